// The batch window: the plan its controls describe, and runs with their log
// lines, confirmations and summaries, in the process language.
#include "BatchWindow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Alert.h"
#include "Modal.h"
#include "PVImgBridge.h"
#include "Text.h"
#include "disk_fixtures.h"
#include "ops_fixtures.h"
#include "pvi18n.h"
#include "testutil.h"
#include "viewer_fixtures.h"
#include "viewer_harness.h"

namespace {

// Converts a std::string path or text to QString as QString::fromStdString reads it (UTF-8), for
// the Qt-side calls below.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A small opaque PNG, written by the engine.
void MakePng(const std::string& path, int w = 8, int h = 6) {
  // Builds a pattern buffer at the given size and saves it as a PNG through the same bridge the
  // window uses, so each source is one the engine can read back.
  imgops::Buf b = opsfix::Pattern(w, h, 3, 8);
  PVImg img(b);
  // The path is streamed into the failure message so that a failing setup names the file.
  ASSERT_TRUE(PVImgBridge::save(img, Q(path), 90, nullptr, false).ok) << path;
}

// Turns paths into local-file URLs, keeping their order; BatchWindow::show takes this form and the
// files member holds it.
QList<QUrl> Urls(const std::vector<std::string>& paths) {
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.append(QUrl::fromLocalFile(Q(p)));
  return urls;
}

// What a modal alert said, and how the test answered it.
struct Asked {
  // The alert's main text, compared with the titles of the confirmation questions.
  QString message;
  // The alert's informative text, which carries the file counts.
  QString informative;
};

// Each test gets a fresh temporary folder and an empty list of answered alerts; TearDown undoes
// the global state a test may leave behind.
class BatchWin : public ::testing::Test {
 protected:
  void TearDown() override {
    // Clears the responder so that a later test's dialogs are not answered by a lambda that
    // captured this fixture.
    Modal::setResponder({});
    // Iterates over a copy because close removes the window from BatchWindow::open, which would
    // otherwise change under the loop.
    for (BatchWindow* w : QList<BatchWindow*>(BatchWindow::open)) w->close();
    // Delivers deferred deletions now, so windows closed above are freed before the fixture and
    // its folder go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The files need not exist, as the plan tests show; the window only lists them until a run.
  BatchWindow* Show(const std::vector<std::string>& paths) { return BatchWindow::show(Urls(paths)); }
  // Answers every alert with button (0 first) and keeps what it said.
  void Answer(int button) {
    // The lambda captures this, so TearDown must clear it. It returns the first-button code offset
    // by button, so Answer(1) picks the second button, which cancels the confirmations below.
    Modal::setResponder([this, button](QDialog& d) {
      auto* a = dynamic_cast<Alert*>(&d);
      // A dialog that is not an Alert fails the test but is still answered.
      EXPECT_TRUE(a);
      if (a) asked_.push_back({a->messageText(), a->informativeText()});
      return Alert::kFirstButton + button;
    });
  }
  // The trash tests look in its files subfolder for moved originals.
  std::string Trash() const { return pvviewertest::Home() + "/data/Trash"; }
  pvtest::TempDir dir_;
  std::vector<Asked> asked_;
};

// Builds one plan step in the form the window emits: the given keys plus kind. The map is taken by
// value, so the caller's literal is not touched.
QVariantMap Step(const char* kind, QVariantMap m = {}) {
  m.insert("kind", QString::fromLatin1(kind));
  return m;
}

TEST_F(BatchWin, ControlsStartAsTheWindowSays) {
  // The folder field starts as the folder of the listed files, and the count shows how many are
  // listed.
  BatchWindow* w = Show({dir_ / "a.png", dir_ / "b.png"});
  EXPECT_EQ(w->window()->windowTitle(), T("일괄편집"));
  EXPECT_EQ(w->window()->size(), QSize(640, 620));
  EXPECT_EQ(w->count->text(), "2");
  EXPECT_EQ(w->folderField->text(), Q(dir_.path()));
  // The first entry, "—", keeps each source's own format: RefusalsAreLogLines turns a.png into
  // a.png. The other entries pick the output extension in this order, and the tests index them by
  // number (1 JPG, 2 PNG).
  const QStringList formats = {"—", "JPG", "PNG", "BMP", "TGA", "WEBP", "TIF", "TIFF", "AVIF"};
  QStringList shown;
  for (int i = 0; i < w->fmt->count(); ++i) shown.append(w->fmt->itemText(i));
  EXPECT_EQ(shown, formats);
  // The rotate entries carry the menu's shortcut after a tab.
  EXPECT_EQ(w->rot->itemText(1), M("우로 90° 회전\tCtrl+Shift+R"));
  EXPECT_EQ(w->sizeMode->itemText(3), T("용량으로 조절하기(JPG)"));
  EXPECT_EQ(w->clash->count(), 3);
  // where_ is never enabled, here or after a run.
  EXPECT_FALSE(w->where_->isEnabled());
  EXPECT_EQ(w->sizeVal->text(), "50");
  EXPECT_EQ(w->quality->text(), "90");
  EXPECT_EQ(w->pattern->text(), T("일괄편집_{n}"));
  EXPECT_TRUE(w->pattern->placeholderText().contains("{n}"));
  // The start button is found by its object name; its label is the translated text with the
  // mnemonic marker removed.
  auto* start = w->window()->findChild<QPushButton*>("start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->text(), T("시작(S)").remove("(S)"));
  EXPECT_FALSE(start->text().contains("(S)"));
  // A new window is appended, so the last entry in open is the newest one.
  EXPECT_EQ(BatchWindow::open.last(), w);
}

TEST_F(BatchWin, PlanFromTheControls) {
  // Each case sets controls on a fresh window, compares the plan's step list exactly, and runs its
  // extra check, if any, on the rest of the plan.
  struct Case {
    const char* name;
    std::function<void(BatchWindow&)> set;
    QVariantList steps;
    std::function<void(const PVBatchPlan&)> check;
  };
  // Shared by the long-side case and the ordered case, so both expect the same step.
  const QVariantMap resizeLong{{"mode", "long"}, {"axis", 800}};
  // Resize on, in the mode of that entry, with that value.
  auto Resize = [](int mode, const char* value) {
    return [=](BatchWindow& w) {
      w.sizeOn->setChecked(true);
      w.sizeMode->setCurrentIndex(mode);
      w.sizeVal->setText(value);
    };
  };
  // Percent values parse as decimals, so 12.5 stays 12.5, but letters, a decimal comma or a
  // leading blank give 0. Side and file-size values are truncated and clamped into int: 600.9
  // gives 600, 1e12 gives INT_MAX, -inf gives INT_MIN and nan gives 0. Rotate indexes 1 to 3 give
  // 90, 180 and 270 degrees; flip index 1 is horizontal and 2 vertical. ~ and ~/ expand to the
  // home folder, while ~root/x is kept as typed.
  const std::vector<Case> cases = {
      {"nothing chosen",
       [](BatchWindow&) {},
       {},
       [&](const PVBatchPlan& p) {
         // With nothing chosen, the plan still holds the defaults: output pinned to the field's
         // folder, the original format, numbered names on a clash, no deletion, quality 90 and no
         // rename parts.
         EXPECT_EQ(p.where, "pinned");
         EXPECT_EQ(p.pinned, Q(dir_.path()));
         EXPECT_TRUE(p.forceExt.isEmpty());
         EXPECT_EQ(p.clash, "number");
         EXPECT_FALSE(p.deleteOriginal);
         EXPECT_EQ(p.quality, 90);
         EXPECT_TRUE(p.subName.isEmpty() && p.prefix.isEmpty() && p.suffix.isEmpty());
       }},
      {"exif", [](BatchWindow& w) { w.exif->setChecked(true); }, {Step("exif")}, {}},
      {"rotate right",
       [](BatchWindow& w) { w.rot->setCurrentIndex(1); },
       {Step("rotate", {{"deg", 90}})},
       {}},
      {"rotate 180", [](BatchWindow& w) { w.rot->setCurrentIndex(2); }, {Step("rotate", {{"deg", 180}})}, {}},
      {"rotate left",
       [](BatchWindow& w) { w.rot->setCurrentIndex(3); },
       {Step("rotate", {{"deg", 270}})},
       {}},
      {"flip horizontal",
       [](BatchWindow& w) { w.flip->setCurrentIndex(1); },
       {Step("flip", {{"h", true}})},
       {}},
      {"flip vertical",
       [](BatchWindow& w) { w.flip->setCurrentIndex(2); },
       {Step("flip", {{"h", false}})},
       {}},
      {"percent", Resize(0, "12.5"), {Step("resize", {{"mode", "percent"}, {"pct", 12.5}})}, {}},
      {"percent not a number", Resize(0, "abc"), {Step("resize", {{"mode", "percent"}, {"pct", 0.0}})}, {}},
      {"percent with a decimal comma",
       Resize(0, "1,5"),
       {Step("resize", {{"mode", "percent"}, {"pct", 0.0}})},
       {}},
      {"percent with a leading blank",
       Resize(0, " 50"),
       {Step("resize", {{"mode", "percent"}, {"pct", 0.0}})},
       {}},
      {"long side", Resize(1, "800"), {Step("resize", resizeLong)}, {}},
      {"short side truncates", Resize(2, "600.9"), {Step("resize", {{"mode", "short"}, {"axis", 600}})}, {}},
      {"file size", Resize(3, "300"), {Step("resize", {{"mode", "kb"}, {"kb", 300}})}, {}},
      {"huge long side is clamped",
       Resize(1, "1e12"),
       {Step("resize", {{"mode", "long"}, {"axis", INT_MAX}})},
       {}},
      {"infinite file size is clamped",
       Resize(3, "-inf"),
       {Step("resize", {{"mode", "kb"}, {"kb", INT_MIN}})},
       {}},
      {"nan side reads as 0", Resize(2, "nan"), {Step("resize", {{"mode", "short"}, {"axis", 0}})}, {}},
      {"rename starts at 0 so that the first file is 1",
       [](BatchWindow& w) {
         // The plan's start is 0 and the first output is numbered 1, as
         // NumbersStartAtOneAndHomeIsExpanded checks on disk.
         w.renameOn->setChecked(true);
         w.pattern->setText("휴가_{n}");
       },
       {Step("rename", {{"pattern", "휴가_{n}"}, {"start", 0}})},
       {}},
      {"every step in its order",
       [&](BatchWindow& w) {
         // The controls are set in the reverse of the plan order. The expected list is exif,
         // rotate, flip, resize, rename, which shows the steps follow a fixed order and not the
         // order of setting.
         w.renameOn->setChecked(true);
         // Resize returns a setter, and calling it applies that setter to this window.
         Resize(1, "800")(w);
         w.flip->setCurrentIndex(1);
         w.rot->setCurrentIndex(2);
         w.exif->setChecked(true);
       },
       {Step("exif"), Step("rotate", {{"deg", 180}}), Step("flip", {{"h", true}}), Step("resize", resizeLong),
        Step("rename", {{"pattern", T("일괄편집_{n}")}, {"start", 0}})},
       {}},
      {"format PNG",
       [](BatchWindow& w) { w.fmt->setCurrentIndex(2); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.forceExt, "png"); }},
      {"format JPG",
       [](BatchWindow& w) { w.fmt->setCurrentIndex(1); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.forceExt, "jpg"); }},
      {"clash skip",
       [](BatchWindow& w) { w.clash->setCurrentIndex(1); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.clash, "skip"); }},
      {"clash overwrite",
       [](BatchWindow& w) { w.clash->setCurrentIndex(2); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.clash, "overwrite"); }},
      {"delete",
       [](BatchWindow& w) { w.delSrc->setChecked(true); },
       {},
       [](const PVBatchPlan& p) { EXPECT_TRUE(p.deleteOriginal); }},
      {"home folder",
       [](BatchWindow& w) { w.folderField->setText("~"); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.pinned, QDir::homePath()); }},
      {"under the home folder",
       [](BatchWindow& w) { w.folderField->setText("~/out"); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.pinned, QDir::homePath() + "/out"); }},
      {"another user's home stays as typed",
       [](BatchWindow& w) { w.folderField->setText("~root/x"); },
       {},
       [](const PVBatchPlan& p) { EXPECT_EQ(p.pinned, "~root/x"); }},
  };
  // Each case gets its own window, closed at the end, so no setting carries over to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchWindow* w = Show({dir_ / "a.png"});
    c.set(*w);
    // plan() reads the controls at the moment of the call; no run is needed.
    const PVBatchPlan p = w->plan();
    EXPECT_EQ(p.steps, c.steps);
    if (c.check) c.check(p);
    w->close();
  }
}

TEST_F(BatchWin, QualityIsAStrictInteger) {
  struct Case {
    const char* text;
    int engine;  // what the engine gets
  };
  // Only an unsigned or plus-signed string of digits with a nonzero value that fits in int counts.
  // A blank at either end, letters, 0 or an overflowing number fall back to 90. Values above 100,
  // such as 150, reach the engine unchanged.
  const std::vector<Case> cases = {{"0", 90},  {"", 90},     {" 85", 90}, {"abc", 90},        {"85 ", 90},
                                   {"85", 85}, {"150", 150}, {"+70", 70}, {"99999999999", 90}};
  // One window serves every case, since only the quality field changes.
  BatchWindow* w = Show({dir_ / "a.png"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    w->quality->setText(c.text);
    // Read through toEnginePlan, which gives the quality the engine receives.
    EXPECT_EQ(PVImgBridge::toEnginePlan(w->plan()).quality, c.engine);
  }
}

TEST_F(BatchWin, RefusalsAreLogLines) {
  // A window with no files refuses with a log line. Its folder field stays empty because there is
  // no file whose folder it could offer.
  BatchWindow* none = BatchWindow::show({});
  none->run();
  EXPECT_EQ(none->log->toPlainText(), "— " + T("먼저 사진을 여십시오") + "\n");
  EXPECT_TRUE(none->folderField->text().isEmpty());

  MakePng(dir_ / "a.png");
  BatchWindow* w = Show({dir_ / "a.png"});
  // The first refusal: no step and no format are chosen.
  w->run();
  w->fmt->setCurrentIndex(2);
  // An empty folder field and a relative folder name get the same refusal, and the relative name
  // is never created in the working directory.
  w->folderField->clear();
  w->run();
  w->folderField->setText("out");
  w->run();
  w->folderField->setText(Q(dir_ / "out"));
  // File-size mode with PNG chosen is refused before anything is written.
  w->sizeOn->setChecked(true);
  w->sizeMode->setCurrentIndex(3);
  w->run();
  // Each refusal is one dash-prefixed line, and a refusal never clears the log, so four runs leave
  // four lines.
  const QString expected = "— " + T("할 일을 하나 이상 고르십시오.") + "\n" +  //
                           "— " + T("저장할 폴더를 골라 주십시오") + "\n" +    //
                           "— " + T("저장할 폴더를 골라 주십시오") + "\n" +    //
                           "— " + T("용량으로 맞추기는 JPG 로 저장할 때만 됩니다") + "\n";
  EXPECT_EQ(w->log->toPlainText(), expected);
  EXPECT_FALSE(QFileInfo::exists("out"));
  EXPECT_FALSE(pvtest::Exists(dir_ / "out"));

  // The file-size mode with the format "—" passes and runs.
  w->fmt->setCurrentIndex(0);
  w->log->clear();
  // The output goes to the out folder set above, which holds no a.png yet, so the name stays
  // a.png.
  w->run();
  // A successful run logs one line per file (source, arrow, result name), then a dash line with
  // the count.
  EXPECT_EQ(w->log->toPlainText(), "a.png  →  a.png\n— " + TF("%d 개 마쳤습니다.", 1) + "\n");
}

TEST_F(BatchWin, CancelledDeleteLeavesEverything) {
  MakePng(dir_ / "a.png");
  MakePng(dir_ / "b.png");
  BatchWindow* w = Show({dir_ / "a.png", dir_ / "b.png"});
  w->fmt->setCurrentIndex(2);
  w->folderField->setText(Q(dir_ / "out"));
  w->delSrc->setChecked(true);
  // line() appends to the log; the check below shows that a cancelled run leaves earlier lines
  // where they are.
  w->line("earlier");
  // Button 1 cancels the delete confirmation.
  Answer(1);
  w->run();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].message, T("원본 삭제 확인"));
  // The informative text counts the listed files, here 2.
  EXPECT_EQ(asked_[0].informative, TF("작업이 끝난 뒤 원본 %d 개를 휴지통으로 보냅니다.\n계속할까요?", 2));
  // Cancelling stops before any work: the log is unchanged, no output folder is created and the
  // sources stay.
  EXPECT_EQ(w->log->toPlainText(), "earlier\n");
  EXPECT_TRUE(pvtest::Exists(dir_ / "a.png"));
  EXPECT_FALSE(pvtest::Exists(dir_ / "out"));
}

TEST_F(BatchWin, OverwriteAsksForTheTakenNamesOnly) {
  for (const char* n : {"a.png", "b.png", "c.png"}) MakePng(dir_ / n);
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "out"));
  // Only b.png is taken in out.
  MakePng(dir_ / "out/b.png", 3, 3);
  BatchWindow* w = Show({dir_ / "a.png", dir_ / "b.png", dir_ / "c.png"});
  w->fmt->setCurrentIndex(2);
  w->folderField->setText(Q(dir_ / "out"));

  // "number" asks nothing; the taken name gets a number.
  Answer(0);
  // With clash on number nothing is asked, and b's result gets a different name that still starts
  // with b.
  w->run();
  EXPECT_TRUE(asked_.empty());
  const QStringList lines = w->log->toPlainText().split('\n');
  // Five pieces: three file lines, the summary, and the empty piece after the final newline.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "a.png  →  a.png");
  EXPECT_TRUE(lines[1].startsWith("b.png  →  b") && lines[1] != "b.png  →  b.png") << lines[1].toStdString();
  EXPECT_EQ(lines[3], "— " + TF("%d 개 마쳤습니다.", 3));

  // "overwrite" names the one taken name and marks its line.
  for (const char* n : {"a.png", "c.png"}) std::filesystem::remove(dir_ / ("out/" + std::string(n)));
  std::filesystem::remove(
      QString("%1/out/%2").arg(Q(dir_.path()), lines[1].section("  →  ", 1)).toStdString());
  // Index 2 is overwrite. The run asks once and counts only the taken names, here 1 and not 3.
  w->clash->setCurrentIndex(2);
  w->run();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].message, T("덮어쓰기 확인"));
  EXPECT_EQ(asked_[0].informative,
            TF("이미 있는 파일 %d 개를 덮어씁니다.\n덮어쓴 파일은 되돌릴 수 없습니다. 계속할까요?", 1));
  // The overwritten file's line gets a marker. The log holds only this run's lines, so a run that
  // goes ahead clears it, while a cancelled one, below, leaves it as it was.
  EXPECT_EQ(w->log->toPlainText(), "a.png  →  a.png\nb.png  →  b.png" + T("  (덮어씀)") +
                                       "\nc.png  →  c.png\n— " + TF("%d 개 마쳤습니다.", 3) + "\n");

  // Cancelled: nothing runs, the log stays.
  asked_.clear();
  Answer(1);
  const QString before = w->log->toPlainText();
  w->run();
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(w->log->toPlainText(), before);
}

TEST_F(BatchWin, LinesAndSummaryWithTheFirstError) {
  MakePng(dir_ / "a.png");
  // b.png holds text and c.png is empty, so both fail to load; d's JPG result is already taken in
  // out.
  pvtest::WriteText(dir_ / "b.png", "not a picture");
  pvtest::WriteText(dir_ / "c.png", "");
  MakePng(dir_ / "d.png");
  // Read straight from the bridge so that the expected line can quote the exact error text.
  const PVLoadResult bad = PVImgBridge::load(Q(dir_ / "b.png"), false);
  ASSERT_FALSE(bad.error.isEmpty());
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "out"));
  MakePng(dir_ / "out/d.jpg");
  BatchWindow* w = Show({dir_ / "a.png", dir_ / "b.png", dir_ / "c.png", dir_ / "d.png"});
  w->fmt->setCurrentIndex(1);
  // Clash index 1 skips taken names.
  w->clash->setCurrentIndex(1);
  w->folderField->setText(Q(dir_ / "out"));
  w->line("old run");
  w->run();
  const QStringList lines = w->log->toPlainText().split('\n');
  // Six pieces: four file lines, the summary, and the trailing empty piece.
  ASSERT_EQ(lines.size(), 6) << w->log->toPlainText().toStdString();
  EXPECT_EQ(lines[0], "a.png  →  a.jpg");
  EXPECT_EQ(lines[1], TF("%ls  →  실패: %ls", "b.png", bad.error));
  // c's error text is not fixed, so only the prefix is compared.
  EXPECT_TRUE(lines[2].startsWith(TF("%ls  →  실패: %ls", "c.png", "")));
  EXPECT_EQ(lines[3], TF("%ls  →  건너뜀(이미 있습니다)", "d.png"));
  // The summary counts done, skipped and failed files (1, 1, 2) and appends the first failure's
  // error, which is b's and not c's.
  EXPECT_EQ(lines[4], "— " + TF("%d 개 마쳤습니다(건너뜀 %d · 실패 %d). %s", 1, 1, 2, bad.error));
  EXPECT_TRUE(pvtest::Exists(dir_ / "out/a.jpg"));
}

TEST_F(BatchWin, EveryFileSkipped) {
  MakePng(dir_ / "a.png");
  MakePng(dir_ / "b.png");
  BatchWindow* w = Show({dir_ / "a.png", dir_ / "b.png"});
  w->fmt->setCurrentIndex(2);
  w->clash->setCurrentIndex(1);
  // With the format forced to PNG, each result would have its source's own name.
  w->run();  // into the sources' own folder, where both names are taken
  // With nothing written, the summary still shows 0 done and the skipped count; the failed part is
  // left out when no file failed.
  EXPECT_EQ(w->log->toPlainText(), TF("%ls  →  건너뜀(이미 있습니다)", "a.png") + "\n" +
                                       TF("%ls  →  건너뜀(이미 있습니다)", "b.png") + "\n— " +
                                       TF("%d 개 마쳤습니다(건너뜀 %d).", 0, 2) + "\n");
}

// Return and Enter start a run only as the default button: a key that
// chooses in an open drop-down ends there, a focused button presses itself.
TEST_F(BatchWin, ReturnAndEnterStartTheRunOnlyWhenNoControlTakesThem) {
  // A window with no files answers any run with this refusal line, so seeing it shows that a run
  // started.
  const QString started = "— " + T("먼저 사진을 여십시오") + "\n";
  struct Case {
    const char* what;
    const char* focus;  // object name, or "" for the turn drop-down
    bool popup;         // the drop-down's list is open: Down, then the key
    // Whether the key should start a run.
    bool runs;
  };
  // The open button's click brings up a file panel, which the responder counts, instead of
  // starting a run.
  const Case cases[] = {
      {"in a field", "sizeVal", false, true},
      {"on a closed drop-down", "", false, true},
      {"in an open drop-down", "", true, false},
      {"on the start button", "start", false, true},
      {"on the open button", "open", false, false},
  };
  for (const Case& k : cases) {
    // Key_Enter is the keypad key, and it is sent with KeypadModifier below.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(std::string(k.what) + (key == Qt::Key_Return ? " with Return" : " with Enter"));
      BatchWindow* w = BatchWindow::show({});
      // The size field gets an object name here so that findChild can reach it the same way as the
      // buttons.
      w->sizeVal->setObjectName("sizeVal");
      // The window is made active so that focus and default-button handling apply to the key
      // events.
      QApplication::setActiveWindow(w->window());
      // An empty focus name means the rotate drop-down.
      QWidget* target = *k.focus ? w->window()->findChild<QWidget*>(k.focus) : w->rot;
      ASSERT_TRUE(target);
      target->setFocus();
      int panels = 0;
      // Every dialog is rejected and counted; only the open button should bring one up.
      Modal::setResponder([&panels](QDialog&) { return ++panels, int(QDialog::Rejected); });
      if (k.popup) {
        // In the popup case the key goes to the open list. Down moves to entry 1, and the key then
        // chooses it and closes the list without starting a run.
        w->rot->showPopup();
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_TRUE(popup);
        target = popup->focusWidget() ? popup->focusWidget() : popup;
        QTest::keyClick(target, Qt::Key_Down);
      }
      const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
      QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
      EXPECT_EQ(w->log->toPlainText(), k.runs ? started : QString());
      // No case leaves a popup open.
      EXPECT_FALSE(QApplication::activePopupWidget());
      if (k.popup) {
        EXPECT_EQ(w->rot->currentIndex(), 1);  // chosen
      }
      // Only the open button shows a panel, and it shows exactly one.
      EXPECT_EQ(panels, QString(k.focus) == "open" ? 1 : 0);
      Modal::setResponder({});
      w->close();
    }
  }
}

TEST_F(BatchWin, NumbersStartAtOneAndHomeIsExpanded) {
  MakePng(dir_ / "a.png");
  MakePng(dir_ / "b.png");
  BatchWindow* w = Show({dir_ / "a.png", dir_ / "b.png"});
  w->renameOn->setChecked(true);
  w->pattern->setText("휴가_{n}");
  // ~/out expands to the test home, and the out folder there is made by the run.
  w->folderField->setText("~/out");
  w->run();
  // {n} becomes 1 and 2 in list order. The extension stays .png because no format was chosen.
  EXPECT_EQ(w->log->toPlainText(),
            "a.png  →  휴가_1.png\nb.png  →  휴가_2.png\n— " + TF("%d 개 마쳤습니다.", 2) + "\n");
  EXPECT_TRUE(pvtest::Exists(pvviewertest::Home() + "/out/휴가_1.png"));
  EXPECT_TRUE(pvtest::Exists(pvviewertest::Home() + "/out/휴가_2.png"));
}

TEST_F(BatchWin, OriginalsGoToTheTrash) {
  MakePng(dir_ / "trash-me.png");
  BatchWindow* w = Show({dir_ / "trash-me.png"});
  w->fmt->setCurrentIndex(1);
  w->delSrc->setChecked(true);
  Answer(0);
  w->run();
  EXPECT_EQ(w->log->toPlainText(), "trash-me.png  →  trash-me.jpg\n— " + TF("%d 개 마쳤습니다.", 1) + "\n");
  EXPECT_FALSE(pvtest::Exists(dir_ / "trash-me.png"));
  // The original lands in the Trash's files folder under its own name.
  EXPECT_TRUE(pvtest::Exists(Trash() + "/files/trash-me.png"));
}

// Two sources that the plan gives one name: the second fails naming the file
// the run made, which stays, and its source stays out of the Trash.
TEST_F(BatchWin, AResultNeverReplacesOneTheRunMade) {
  MakePng(dir_ / "p.png", 8, 6);
  // The 4 by 4 size lets the check below tell which source p.jpg came from.
  MakePng(dir_ / "p.tga", 4, 4);
  BatchWindow* w = Show({dir_ / "p.png", dir_ / "p.tga"});
  w->fmt->setCurrentIndex(1);
  // Even with overwrite, the second result would replace p.jpg, which this run made. That result
  // is refused and counted as a failure.
  w->clash->setCurrentIndex(2);
  w->delSrc->setChecked(true);
  Answer(0);
  w->run();
  // The error names the full path of the file that was kept.
  const QString error = QString::fromStdString(
      TRAF("이번 작업에서 먼저 만든 파일을 덮어쓰게 되어 그대로 두었습니다: %s", (dir_ / "p.jpg").c_str()));
  EXPECT_EQ(w->log->toPlainText(), "p.png  →  p.jpg\n" + TF("%ls  →  실패: %ls", QStringLiteral("p.tga"), error) +
                                       "\n— " + TF("%d 개 마쳤습니다(건너뜀 %d · 실패 %d). %s", 1, 0, 1, error) +
                                       "\n");
  // Width 8 shows that p.jpg still holds p.png's picture.
  EXPECT_EQ(PVImgBridge::info(Q(dir_ / "p.jpg"))->value("w"), 8);
  EXPECT_TRUE(pvtest::Exists(dir_ / "p.tga"));
  // Only a source whose result was written goes to the Trash.
  EXPECT_FALSE(pvtest::Exists(Trash() + "/files/p.tga"));
  EXPECT_TRUE(pvtest::Exists(Trash() + "/files/p.png"));
}

// The result is saved but the Trash refuses the source: done, with the reason.
TEST_F(BatchWin, RefusedTrashIsToldOnTheDoneLine) {
  // Any existing Trash is moved aside and replaced by a plain file, so moving the original there
  // fails. Both are put back right after the run, before any check can stop the test.
  const std::string kept = Trash() + ".kept";
  if (pvtest::Exists(Trash())) {
    ASSERT_EQ(std::rename(Trash().c_str(), kept.c_str()), 0);
  }
  pvtest::WriteText(Trash(), "not a folder");
  MakePng(dir_ / "keep.png");
  BatchWindow* w = Show({dir_ / "keep.png"});
  w->fmt->setCurrentIndex(1);
  w->delSrc->setChecked(true);
  Answer(0);
  w->run();
  std::filesystem::remove(Trash());
  if (pvtest::Exists(kept)) std::rename(kept.c_str(), Trash().c_str());
  // The reason follows the file's line after a dot. The summary still counts the file as done,
  // since its result was saved.
  const QString why = TF("원본을 지우지 못했습니다: %s", Q(dir_ / "keep.png"));
  EXPECT_EQ(w->log->toPlainText(),
            "keep.png  →  keep.jpg · " + why + "\n— " + TF("%d 개 마쳤습니다.", 1) + "\n");
  // The refused original and its result are both on disk.
  EXPECT_TRUE(pvtest::Exists(dir_ / "keep.png"));
  EXPECT_TRUE(pvtest::Exists(dir_ / "keep.jpg"));
}

// A run works off the main thread. While the second file is held back the
// main thread goes on with its events (the checks below run from a timer):
// the first file's line is in the log, the controls are disabled and a second
// start does nothing; run returns after the summary. A window closed by its
// title bar meanwhile stops the run after the file in hand, and is released
// only once its run has ended.
TEST_F(BatchWin, TheWindowLivesWhileARunGoes) {
  MakePng(dir_ / "a.png");
  MakePng(dir_ / "b.png");
  MakePng(dir_ / "c.png");
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "out"));
  // The second pass uses PNG so that its results do not clash with the first pass's JPGs in the
  // shared out folder.
  for (bool closeMeanwhile : {false, true}) {
    SCOPED_TRACE(closeMeanwhile ? "closed while running" : "left open");
    // QPointer shows whether the window has been deleted; the closed pass expects it to be.
    QPointer<BatchWindow> w = Show({dir_ / "a.png", dir_ / "b.png", dir_ / "c.png"});
    w->fmt->setCurrentIndex(closeMeanwhile ? 2 : 1);  // JPG, then PNG
    w->folderField->setText(Q(dir_ / "out"));
    auto* start = w->window()->findChild<QPushButton*>("start");
    ASSERT_TRUE(start);
    std::promise<void> held, release;
    std::future<void> reached = held.get_future(), released = release.get_future();
    // Called before each file with its index, from the run's worker thread. At index 1 it signals
    // the main thread and waits to be released, holding the second file back.
    BatchWindow::beforeFile = [&](int i) {
      if (i != 1) return;
      held.set_value();
      // Bounded, so that a run that holds the main thread fails the checks
      // instead of hanging the suite.
      released.wait_for(std::chrono::seconds(20));
    };
    bool returned = false, checked = false;
    const QString ext = closeMeanwhile ? "png" : "jpg";
    // The first nonempty change means a file line was logged. The checks are put on a timer so
    // they run from the event loop that run keeps going, not inside the signal.
    QMetaObject::Connection first = QObject::connect(w->log, &QPlainTextEdit::textChanged, [&] {
      if (w->log->toPlainText().isEmpty()) return;  // the log being cleared
      QObject::disconnect(first);
      QTimer::singleShot(0, [&] {
        // Blocks until the worker is held at the second file, so the log holds exactly the first
        // line.
        reached.wait();  // the worker holds the second file
        checked = true;
        EXPECT_FALSE(returned);
        EXPECT_TRUE(w->running());
        EXPECT_EQ(w->log->toPlainText(), "a.png  →  a." + ext + "\n");
        for (QWidget* c : std::initializer_list<QWidget*>{start, w->fmt, w->folderField, w->sizeOn, w->rot})
          EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
        EXPECT_TRUE(w->log->isEnabled());  // it still scrolls
        w->run();  // a second start while running does nothing
        EXPECT_EQ(w->log->toPlainText(), "a.png  →  a." + ext + "\n");
        if (closeMeanwhile) {
          // Closing through the window handle acts like the title bar. The window stays in open
          // while its run goes.
          w->window()->windowHandle()->close();
          EXPECT_TRUE(BatchWindow::open.contains(w.data()));
        }
        // Lets the worker finish the second file; in the closed pass the third file never starts.
        release.set_value();
      });
    });
    QStringList alerts;
    // Alerts are answered with the first button and recorded. The stop alert is the only one
    // expected, and only in the closed pass.
    Modal::setResponder([&alerts](QDialog& d) {
      auto* a = dynamic_cast<Alert*>(&d);
      alerts << (a ? a->messageText() : QStringLiteral("(not an alert)"));
      return Alert::kFirstButton;
    });
    // run returns only after the summary, so returned is still false inside the timer.
    w->run();
    Modal::setResponder({});
    returned = true;
    // Clears the static hook so that later tests run without it.
    BatchWindow::beforeFile = nullptr;
    EXPECT_TRUE(checked);
    ASSERT_TRUE(w);
    // Closed meanwhile: the file in hand is finished, the next never starts;
    // the stop is also said in an alert, the window being gone.
    const QString done = "a.png  →  a." + ext + "\nb.png  →  b." + ext + "\n";
    // The counts 2 and 1 mean a and b were finished and c was never started.
    const QString stopped = TF("멈췄습니다: %d 개 마쳤고 %d 개는 손대지 않았습니다.", 2, 1);
    EXPECT_EQ(alerts, closeMeanwhile ? QStringList{stopped} : QStringList{});
    if (closeMeanwhile) {
      EXPECT_EQ(w->log->toPlainText(), done + "— " + stopped + "\n");
      EXPECT_TRUE(pvtest::Exists(dir_ / "out/b.png"));
      EXPECT_FALSE(pvtest::Exists(dir_ / "out/c.png"));
    } else {
      EXPECT_EQ(w->log->toPlainText(), done + "c.png  →  c." + ext + "\n— " + TF("%d 개 마쳤습니다.", 3) + "\n");
    }
    EXPECT_FALSE(w->running());
    // A closed window leaves open once its run has ended; the deferred-delete pass below frees it.
    EXPECT_EQ(BatchWindow::open.contains(w.data()), !closeMeanwhile);
    for (QWidget* c : std::initializer_list<QWidget*>{start, w->fmt, w->folderField, w->sizeOn, w->rot})
      EXPECT_TRUE(c->isEnabled()) << c->metaObject()->className();
    EXPECT_FALSE(w->where_->isEnabled());  // never a choice
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.isNull(), closeMeanwhile);
  }
}

TEST_F(BatchWin, CloseReleasesTheWindowBothWays) {
  for (bool titleBar : {false, true}) {
    SCOPED_TRACE(titleBar ? "title bar" : "close()");
    QPointer<BatchWindow> w = BatchWindow::show({});
    QPointer<QWidget> window = w->window();
    if (titleBar) {
      ASSERT_TRUE(window->windowHandle());
      window->windowHandle()->close();
    } else {
      w->close();
    }
    // Both ways remove the window from open at once and hide it; the objects are freed only when
    // deferred deletions are delivered.
    EXPECT_FALSE(BatchWindow::open.contains(w.data()));
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
    EXPECT_FALSE(window);
  }
}

TEST_F(BatchWin, PanelsAddFilesAndPickTheFolder) {
  MakePng(dir_ / "a.png");
  BatchWindow* w = BatchWindow::show({});
  // The add panel and the folder panel are told apart by object name. Each one is steered to a
  // selection and accepted.
  Modal::setResponder([&](QDialog& d) {
    auto& panel = dynamic_cast<QFileDialog&>(d);
    if (panel.objectName() == "batchAdd") {
      EXPECT_EQ(panel.fileMode(), QFileDialog::ExistingFiles);
      panel.setDirectory(Q(dir_.path()));
      panel.selectFile("a.png");
    } else {
      EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
      EXPECT_EQ(panel.windowTitle(), T("저장할 폴더를 고르십시오"));
      panel.setDirectory(Q(pvviewertest::Home()));
      panel.selectFile(Q(pvviewertest::Home()));
    }
    return int(QDialog::Accepted);
  });
  w->add();
  // Adding the same file again keeps both entries, so the count becomes 2.
  w->add();  // duplicates stay
  ASSERT_EQ(w->files.size(), 2);
  EXPECT_EQ(w->files[0], QUrl::fromLocalFile(Q(dir_ / "a.png")));
  EXPECT_EQ(w->count->text(), "2");
  // The empty folder field was filled with the added file's folder.
  EXPECT_EQ(w->folderField->text(), Q(dir_.path()));
  w->pickFolder();
  // Compared as canonical paths so that differently written paths to the same folder match.
  EXPECT_EQ(QDir(w->folderField->text()).canonicalPath(), QDir(Q(pvviewertest::Home())).canonicalPath());
}

// Both panels open where the user works: the folder typed, else the first
// file's folder; with neither, wherever the panel would.
TEST_F(BatchWin, PanelsStartInTheFolderTypedOrListed) {
  const std::string typed = dir_ / "out", listed = dir_ / "in";
  std::filesystem::create_directories(typed);
  std::filesystem::create_directories(listed);
  MakePng(listed + "/a.png");
  BatchWindow* w = BatchWindow::show({});
  std::map<QString, QString> startedIn;
  Modal::setResponder([&](QDialog& d) {
    auto& panel = dynamic_cast<QFileDialog&>(d);
    // Records where each panel started, as a canonical path. Each panel is rejected so that
    // nothing changes between cases.
    startedIn[panel.objectName()] = QDir(panel.directory().absolutePath()).canonicalPath();
    return int(QDialog::Rejected);
  });
  struct Case {
    const char* what;
    QList<QUrl> files;
    QString field;
    QString want;
  };
  const QString in = QDir(Q(listed)).canonicalPath(), out = QDir(Q(typed)).canonicalPath();
  // A typed path is used only when it is an existing folder, with ~ expanded. Otherwise the first
  // listed file's folder is used.
  const Case cases[] = {
      {"typed folder", {}, Q(typed), out},
      {"the home folder as ~", {}, "~", QDir(Q(pvviewertest::Home())).canonicalPath()},
      {"typed over a listed file", {QUrl::fromLocalFile(Q(listed + "/a.png"))}, Q(typed), out},
      {"a typed file, not a folder", {QUrl::fromLocalFile(Q(listed + "/a.png"))}, Q(listed + "/a.png"), in},
      {"nothing typed", {QUrl::fromLocalFile(Q(listed + "/a.png"))}, "", in},
      {"a typed folder that is missing", {QUrl::fromLocalFile(Q(listed + "/a.png"))}, Q(dir_ / "gone"), in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // files is set directly so that each case decides the list without going through the panels.
    w->files = c.files;
    w->folderField->setText(c.field);
    startedIn.clear();
    // Both panels are rejected, so neither the list nor the field changes.
    w->add();
    w->pickFolder();
    EXPECT_EQ(startedIn["batchAdd"], c.want);
    EXPECT_EQ(startedIn["batchFolder"], c.want);
  }
}

// The image window hands its folder, or given files, to a new batch window.
class BatchHandOff : public viewertest::DelegateTest {
 protected:
  void TearDown() override {
    // Batch windows are closed before the delegate's own teardown.
    for (BatchWindow* w : QList<BatchWindow*>(BatchWindow::open)) w->close();
    DelegateTest::TearDown();
  }
  pvtest::TempDir dir_;
};

TEST_F(BatchHandOff, FolderOrGivenFiles) {
  // The folder hand-off lists pictures by name, a before b although b was made first, and leaves
  // out notes.txt.
  for (const char* n : {"b.png", "a.png"}) MakePng(dir_ / n);
  pvtest::WriteText(dir_ / "notes.txt", "not a picture");
  ImageWindowController* c = delegate->newWindow(viewertest::Url(dir_ / "b.png"));
  ASSERT_TRUE(c->validateMenuItem("batchDialog"));
  ASSERT_TRUE(c->perform("batchDialog"));
  ASSERT_EQ(BatchWindow::open.size(), 1);
  EXPECT_EQ(BatchWindow::open.last()->files, Urls({dir_ / "a.png", dir_ / "b.png"}));
  EXPECT_EQ(BatchWindow::open.last()->count->text(), "2");
  EXPECT_TRUE(BatchWindow::open.last()->window()->isVisible());

  // Files given directly are handed over as they are, even one that is not a picture.
  c->batch(Urls({dir_ / "notes.txt"}));
  ASSERT_EQ(BatchWindow::open.size(), 2);
  EXPECT_EQ(BatchWindow::open.last()->files, Urls({dir_ / "notes.txt"}));

  // A window without a folder hands over an empty list.
  ImageWindowController* empty = delegate->newWindow();
  ASSERT_TRUE(empty->perform("batchDialog"));
  EXPECT_TRUE(BatchWindow::open.last()->files.isEmpty());
}

}  // namespace

// A damaged source is converted from what could be read, and its line says so.
TEST_F(BatchWin, ADamagedSourceIsNotedOnItsLine) {
  MakePng(dir_ / "src.png", 64, 48);
  // The JPEG is written by the engine from the loaded PNG. It is then replaced by the bytes
  // CutIntoScan returns, which leave a partly readable picture.
  ASSERT_TRUE(PVImgBridge::save(*PVImgBridge::load(Q(dir_ / "src.png"), false).doc->image(), Q(dir_ / "cut.jpg"), 90,
                                nullptr, false)
                  .ok);
  const std::vector<uint8_t> jpeg = pvtest::CutIntoScan(pvtest::ReadBytes(dir_ / "cut.jpg"), 40);
  ASSERT_FALSE(jpeg.empty());
  pvtest::WriteBytes(dir_ / "cut.jpg", jpeg);
  BatchWindow* w = Show({dir_ / "cut.jpg"});
  // The format is chosen by its text, so the case does not depend on the list's order.
  w->fmt->setCurrentIndex(w->fmt->findText("PNG"));
  w->run();
  // The note follows the name after a dot, and the file still counts as done.
  EXPECT_EQ(w->log->toPlainText(), "cut.jpg  →  cut.png · " + T("파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다") +
                                       "\n— " + TF("%d 개 마쳤습니다.", 1) + "\n");
  EXPECT_TRUE(pvtest::Exists(dir_ / "cut.png"));
}

// A result that left out an animation, further pages or 16-bit depth names
// them on its line; with the originals to go to the Trash, such a source
// stays, and its line says why, while one written whole goes.
TEST_F(BatchWin, WhatAResultDroppedIsNamedAndItsSourceKept) {
  // convert builds the sources: a two-frame GIF, a two-page TIFF and a 16-bit PNG.
  if (!pvtest::HaveTool("convert")) GTEST_SKIP() << "convert needed";
  // Runs once keeping the originals and once sending them to the Trash.
  for (const bool del : {false, true}) {
    SCOPED_TRACE(del ? "deleting originals" : "keeping originals");
    pvtest::TempDir d;
    ASSERT_EQ(pvtest::Shell("cd '" + d.path() + "' && convert -size 8x8 xc:red r.png && convert -size 8x8 xc:blue u.png &&"
                            " convert -delay 10 r.png u.png anim.gif && convert r.png u.png -type TrueColor pages.tif &&"
                            " convert r.png -depth 16 PNG48:deep.png")
                  .status,
              0);
    MakePng(d / "whole.png");
    BatchWindow* w = Show({d / "anim.gif", d / "pages.tif", d / "deep.png", d / "whole.png"});
    w->fmt->setCurrentIndex(w->fmt->findText("WEBP"));
    w->delSrc->setChecked(del);
    Answer(0);
    w->run();
    // When originals are to be deleted, each result that dropped something gets the same note and
    // its source stays; only whole.png goes.
    const QString kept = del ? " · " + T("결과에 빠진 것이 있어 원본을 남겼습니다") : QString();
    EXPECT_EQ(w->log->toPlainText(),
              "anim.gif  →  anim.webp · " + T("움직임(첫 장면만 저장됩니다)") + kept + "\n" +
                  "pages.tif  →  pages.webp · " + T("뒤쪽 쪽들(첫 쪽만 저장됩니다)") + kept + "\n" +
                  "deep.png  →  deep.webp · " + TF("색 깊이(%d비트가 %d비트로 줄어듭니다)", 16, 8) + kept + "\n" +
                  "whole.png  →  whole.webp\n— " + TF("%d 개 마쳤습니다.", 4) + "\n");
    for (const char* src : {"anim.gif", "pages.tif", "deep.png"}) EXPECT_TRUE(pvtest::Exists(d / src)) << src;
    EXPECT_EQ(pvtest::Exists(d / "whole.png"), !del);
    w->close();
  }
}

// The window closed from outside (the title bar, the window manager, another
// client) while a question or panel of its own is up: the window is not
// taken away under the dialog, even when the events of the dialog's own loop
// run (the deletions posted meanwhile included), and it closes once the
// dialog is answered. A run it was asking about does not start.
TEST_F(BatchWin, AWindowClosedWhileItAsksClosesAfterTheAnswer) {
  struct Row {
    const char* dialog;
    std::function<void(BatchWindow&)> ask;
    int answer;
  };
  // Each row brings up one dialog: the add panel, the folder panel, the delete confirmation, or
  // the overwrite confirmation.
  const std::vector<Row> rows = {
      {"batchAdd", [](BatchWindow& w) { w.add(); }, QDialog::Rejected},
      {"batchFolder", [](BatchWindow& w) { w.pickFolder(); }, QDialog::Accepted},
      {"deleteOriginal",
       [](BatchWindow& w) {
         w.fmt->setCurrentIndex(2);
         w.delSrc->setChecked(true);
         w.run();
       },
       Alert::kFirstButton},
      {"overwrite",
       [](BatchWindow& w) {
         w.fmt->setCurrentIndex(1);
         w.clash->setCurrentIndex(2);
         w.run();
       },
       Alert::kFirstButton},
  };
  const std::string out = dir_ / "out";
  // out already holds a.jpg, so the overwrite row has a taken name to ask about.
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  MakePng(dir_ / "a.png");
  MakePng(out + "/a.jpg");
  // The source's bytes are kept to show that no run changed or removed it.
  const std::vector<uint8_t> source = pvtest::ReadBytes(dir_ / "a.png");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dialog);
    BatchWindow* shown = Show({dir_ / "a.png"});
    shown->folderField->setText(Q(out));
    QPointer<BatchWindow> w(shown);
    int asked = 0;
    bool wholeUnderIt = false;
    // While the dialog is up, the window is closed twice and pending events and deferred deletions
    // are run, as in the dialog's own loop. The window must still exist and be visible after that.
    Modal::setResponder([&](QDialog& d) {
      ++asked;
      w->window()->close();
      w->window()->close();  // asked again meanwhile: the same close
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      wholeUnderIt = w && w->window()->isVisible();
      // The folder panel is accepted on out. The add panel is rejected, so its selection is
      // unused.
      if (auto* panel = dynamic_cast<QFileDialog*>(&d)) panel->selectFile(Q(out));
      return row.answer;
    });
    row.ask(*shown);
    // Closing the window during the question does not bring up a second dialog.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(wholeUnderIt) << "the window went under its own dialog";
    ASSERT_TRUE(w) << "freed before the dialog's caller returned";
    // Once the dialog is answered, the window closes and is freed within the loop that RunUntil
    // drives.
    EXPECT_TRUE(viewertest::RunUntil([&] { return !w; }));
    EXPECT_FALSE(BatchWindow::open.contains(shown));
    EXPECT_EQ(pvtest::ReadBytes(dir_ / "a.png"), source);
    // Even a confirmed question starts no run: out still holds only a.jpg.
    EXPECT_EQ(QDir(Q(out)).entryList(QDir::Files), QStringList{"a.jpg"}) << "no run started";
    Modal::setResponder({});
  }
}

namespace {

using viewertest::AsNobody;
using viewertest::SmallDisk;

// A write the system refuses: the file's line says why in the words a
// single save uses, and so does the summary, which quotes the first failure.
TEST_F(BatchWin, AFailedWriteSaysWhyOnItsLine) {
  struct Row {
    const char* name;
    const char* place;  // "disk": a small disk of its own; "locked": a folder nobody may write
    bool readOnly;      // the disk is made read-only before the run
    const char* failure;
    const char* why;
  };
  const Row rows[] = {
      {"full disk", "disk", false, "저장하다 끊겼습니다(원본은 그대로 있습니다): %s", "디스크에 남은 자리가 없습니다"},
      {"read-only disk", "disk", true, "저장할 자리에 쓸 수 없습니다: %s", "읽기 전용 디스크입니다"},
      {"folder made unwritable", "locked", false, "저장할 자리에 쓸 수 없습니다: %s", "그 폴더에 쓸 권한이 없습니다"},
  };
  // Others pass through to the folders below as "nobody", and read the source.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string source = dir_ / "a.png";
  ASSERT_TRUE(PVImgBridge::save(*viewertest::Noise(200, 200), Q(source), 90, nullptr, false).ok);
  ASSERT_EQ(chmod(source.c_str(), 0644), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool onDisk = std::string(row.place) == "disk";
    // Each row gets its own folder, named from its place and its index in rows.
    const std::string folder = dir_ / (std::string(row.place) + "-" + std::to_string(&row - rows));
    std::unique_ptr<SmallDisk> disk;
    if (onDisk) {
      disk = std::make_unique<SmallDisk>(folder, 64);
      // The test is skipped when the small disk cannot be mounted, and the message gives the
      // reason.
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk->why();
      if (row.readOnly) {
        ASSERT_TRUE(disk->makeReadOnly()) << std::strerror(errno);
      }
    } else {
      // The locked folder can be read and entered but not written, and it is handed to another
      // owner, so the run under AsNobody cannot write into it.
      ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    BatchWindow* w = Show({source});
    w->fmt->setCurrentIndex(2);  // PNG
    w->folderField->setText(Q(folder));
    {
      // The user switch lasts only for the run, so the checks and cleanup run as before.
      std::unique_ptr<AsNobody> user;
      if (!onDisk) {
        user = std::make_unique<AsNobody>();
        ASSERT_TRUE(user->ok()) << std::strerror(errno);
      }
      w->run();
    }
    // The failure text names the target path, then the system's reason after a dot; the summary
    // quotes the same text as the first failure.
    const QString error = TF(row.failure, Q(folder + "/a.png")) + " · " + T(row.why);
    EXPECT_EQ(w->log->toPlainText(), TF("%ls  →  실패: %ls", QStringLiteral("a.png"), error) + "\n— " +
                                         TF("%d 개 마쳤습니다(건너뜀 %d · 실패 %d). %s", 0, 0, 1, error) + "\n");
    // A failed write leaves nothing behind in the target folder.
    EXPECT_TRUE(QDir(Q(folder)).isEmpty());
    w->close();
  }
}

}  // namespace
