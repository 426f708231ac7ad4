// Saving off the main thread: while the engine's write is held by its test
// hook (PV_TEST_HOLD_SAVE), the window says it is saving, other tabs and
// later starts are served at once, the saving tab takes no edit, open or
// close and keeps its picture, and a close or quit asked for meanwhile waits
// for the file and then acts. The file comes out whole.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QSlider>
#include <QTimer>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "Desktop.h"
#include "Text.h"
#include "WindowHost.h"
#include "dialog_script.h"
#include "testutil.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The picture's samples as a file of it reads back.
std::vector<uint8_t> Samples(const PVImg& img) {
  const QImage q = img.cgImage().convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> out;
  for (int y = 0; y < q.height(); ++y) {
    const uint8_t* line = q.constScanLine(y);
    out.insert(out.end(), line, line + q.width() * 3);
  }
  return out;
}

class Saving : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate->launched = true;
    hold = dir / "hold";
  }
  std::string at(const std::string& name) const { return dir / name; }
  void picture(const std::string& name, int w, int h) {
    ASSERT_TRUE(PVImgBridge::save(*Varied(w, h), Q(at(name)), 90, nullptr, false).ok);
  }
  ImageWindowController* openIn(const std::string& name) {
    ImageWindowController* c = delegate->newWindow(Url(at(name)));
    EXPECT_TRUE(c->doc);
    return c;
  }
  // Runs whileHeld once the write is held (its temporary file written,
  // not yet in place), then lets it go; save runs meanwhile. A second
  // write of the same save goes at once.
  void holdDuring(const std::function<void()>& save, const std::function<void()>& whileHeld) {
    bool ran = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (!pvtest::Exists(hold)) return;
      if (!std::exchange(ran, true)) whileHeld();
      std::remove(hold.c_str());
    });
    check.start(10);
    setenv("PV_TEST_HOLD_SAVE", hold.c_str(), 1);
    save();
    unsetenv("PV_TEST_HOLD_SAVE");
    EXPECT_TRUE(ran) << "the write was never held";
  }

  pvtest::TempDir dir;
  std::string hold;
};

}  // namespace

// Ctrl+S of an edited tab and Save As of a clean one.
TEST_F(Saving, TheWindowsAnswerWhileAFileIsWritten) {
  struct Row {
    const char* command;
    bool edited;
    const char* written;
  };
  for (const Row& row : {Row{"saveDoc", true, "a.png"}, Row{"saveAsDoc", false, "b.png"}}) {
    SCOPED_TRACE(row.command);
    picture("a.png", 40, 30);
    picture("other.png", 20, 20);
    ImageWindowController* c = openIn("a.png");
    if (row.edited) c->perform("flipH");
    ASSERT_EQ(c->dirty(), row.edited);
    const PVImgRef written = c->current;
    Script panel({[&](QDialog& d) {
      auto* p = qobject_cast<QFileDialog*>(&d);
      if (!p) return int(QDialog::Rejected);
      p->selectFile(Q(at(row.written)));
      Find<QSlider>(d, "quality")->setValue(90);
      return int(QDialog::Accepted);
    }});
    ImageWindowController* later = nullptr;
    holdDuring([&] { c->perform(row.command); }, [&] {
      EXPECT_EQ(c->note->text(), T("저장하는 중…"));
      // Nothing reaches the picture being written.
      EXPECT_FALSE(c->validateMenuItem("rotateLeft"));
      EXPECT_TRUE(c->validateMenuItem("zoomIn"));
      c->perform("rotateLeft");
      c->canvas->onDropFiles({Url(at("other.png"))});
      EXPECT_EQ(c->current, written);
      EXPECT_EQ(c->undo.size(), row.edited ? 1 : 0);
      // A later start gets its tab at once, in front with its picture;
      // the saving tab behind keeps its own.
      delegate->serve(Desktop::kOpen, {Q(at("other.png"))});
      ASSERT_EQ(delegate->windows.size(), 2);
      later = delegate->windows.last();
      EXPECT_TRUE(later->holdsPicture());
      EXPECT_EQ(delegate->keyController(), later);
      EXPECT_EQ(c->current, written);
      later->perform("flipH");
      EXPECT_TRUE(later->dirty());
    });
    // What was written lands on the tab that saved, clean; the tab edited
    // meanwhile keeps its edit.
    EXPECT_EQ(c->note->text(), T("저장했습니다"));
    EXPECT_FALSE(c->dirty());
    EXPECT_EQ(c->path(), Q(at(row.written)));
    const PVLoadResult back = PVImgBridge::load(Q(at(row.written)), true);
    ASSERT_TRUE(back.doc);
    EXPECT_EQ(Samples(*back.doc->image()), Samples(*written));
    EXPECT_EQ(c->current, c->doc->image());
    EXPECT_FALSE(pvtest::Exists(at(row.written) + ".pvimg-part"));
    EXPECT_TRUE(later->dirty());
    later->undo.clear();
    for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) w->window().performClose();
    DeleteLaterNow();
  }
}

// A close of the saving tab and a quit asked for while the file is held:
// nothing is asked or closed until it is written; then the tab closes and
// the quit asks about the other edited tab (cancelled here, so the test's
// process goes on).
TEST_F(Saving, CloseAndQuitWaitForTheFileAndThenAct) {
  picture("a.png", 40, 30);
  picture("other.png", 20, 20);
  ImageWindowController* other = openIn("other.png");
  other->perform("flipH");
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  QPointer<ImageWindowController> saving(c);
  Script answers({Answer(Alert::kFirstButton + 2)});
  holdDuring([&] { c->perform("saveDoc"); }, [&] {
    EXPECT_FALSE(c->windowShouldClose());
    c->window().performClose();
    delegate->dispatch(QStringLiteral("terminate:"));
    // The quit path's own question waits too: it would save this tab twice.
    EXPECT_FALSE(c->confirmDiscard());
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(delegate->windows.contains(c));
  });
  EXPECT_TRUE(answers.seen().empty());
  ASSERT_TRUE(RunUntil([&] { return !saving && !answers.seen().empty(); }));
  EXPECT_FALSE(delegate->windows.contains(c));
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].informative, "other.png");
  EXPECT_TRUE(other->dirty());
  const PVLoadResult back = PVImgBridge::load(Q(at("a.png")), true);
  ASSERT_TRUE(back.doc);
  EXPECT_EQ(back.doc->image()->width(), 40);
}

// The quit's own save ("save" to its question) is the quit in hand: a second
// Ctrl+Q meanwhile asks nothing more, and the quit goes on once the file
// is written, the tab clean.
TEST_F(Saving, TheQuitsOwnSaveIsNotAskedTwice) {
  picture("a.png", 40, 30);
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  Script save({Answer(Alert::kFirstButton)});
  holdDuring([&] { delegate->dispatch(QStringLiteral("terminate:")); }, [&] {
    EXPECT_EQ(c->note->text(), T("저장하는 중…"));
    delegate->dispatch(QStringLiteral("terminate:"));
    EXPECT_EQ(save.seen().size(), 1u);
  });
  QCoreApplication::processEvents();
  EXPECT_EQ(save.seen().size(), 1u);
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->note->text(), T("저장했습니다"));
}

namespace {

enum class Outside { replaced, deleted, failed };

// What happens to the file while its save is held (another picture waits
// beside it, made before: a save now would be held too).
void HappenTo(const std::string& file, Outside what) {
  switch (what) {
    case Outside::replaced:
      ASSERT_EQ(std::rename((file + ".other.png").c_str(), file.c_str()), 0);
      break;
    case Outside::deleted:
      ASSERT_EQ(std::remove(file.c_str()), 0);
      break;
    case Outside::failed:
      // The written temporary file goes: putting it in place fails.
      ASSERT_EQ(std::remove((file + ".pvimg-part").c_str()), 0);
      break;
  }
}

// A dialog's answer given after the events that came meanwhile have run, as
// they do in the dialog's own loop; a close or a quit asked there too.
Script::Step Meanwhile(int answer, const std::function<void()>& ask = {}) {
  return [answer, ask](QDialog&) {
    if (ask) ask();
    QCoreApplication::processEvents();
    return answer;
  };
}

}  // namespace

// Ctrl+W or Ctrl+Q while an edited tab's file is held, and then the file
// is replaced, deleted, or the write fails: the save asks its question or
// shows its alert on the tab whole, and the same request comes again
// meanwhile; only once the save has been answered does the close or quit
// act, on the state it then finds: nothing to ask after a save that went
// through, the save-or-discard question after one that did not.
TEST_F(Saving, ACloseOrQuitDuringASaveWaitsForAllTheSaveAsks) {
  const int save = Alert::kFirstButton, dontSave = Alert::kFirstButton + 1, cancel = Alert::kFirstButton + 2;
  struct Row {
    bool quit;
    Outside outside;
    std::vector<int> answers;  // to the save's question (not the alert), then to the close's or quit's
    std::vector<const char*> asked;
    bool gone;  // the tab closed (a quit closes nothing here)
    bool written;
  };
  const Row rows[] = {
      {false, Outside::replaced, {save}, {"changedQuestion"}, true, true},
      {false, Outside::replaced, {Alert::kFirstButton + 1, dontSave}, {"changedQuestion", "discardQuestion"}, true, false},
      {false, Outside::replaced, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {false, Outside::deleted, {save}, {"changedQuestion"}, true, true},
      {false, Outside::deleted, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {false, Outside::failed, {dontSave}, {"discardQuestion"}, true, false},
      {false, Outside::failed, {cancel}, {"discardQuestion"}, false, false},
      {true, Outside::replaced, {save}, {"changedQuestion"}, false, true},
      {true, Outside::replaced, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {true, Outside::deleted, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {true, Outside::failed, {cancel}, {"discardQuestion"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.quit ? "quit" : "close") << " outside " << int(row.outside)
                                    << " answers " << row.answers.size() << " first " << row.answers[0]);
    picture("a.png", 40, 30);
    picture("a.png.other.png", 8, 8);
    ImageWindowController* c = openIn("a.png");
    c->perform("flipH");
    const PVImgRef edited = c->current;
    QPointer<ImageWindowController> tab(c);
    const auto request = [&] {
      if (row.quit) return delegate->dispatch(QStringLiteral("terminate:"));
      c->window().performClose();
    };
    std::vector<Script::Step> steps;
    for (int a : row.answers) steps.push_back(Meanwhile(a, request));
    Script answers(std::move(steps));
    holdDuring([&] { c->perform("saveDoc"); }, [&] {
      request();
      HappenTo(at("a.png"), row.outside);
      EXPECT_TRUE(answers.seen().empty());
    });
    ASSERT_TRUE(tab) << "the tab went while its save still ran";
    if (row.outside == Outside::failed) {
      // The alert is not hidden: nothing is asked until it is answered.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(answers.seen().empty());
      ASSERT_TRUE(tab);
      request();  // asked again while the alert is up: one request all the same
      EXPECT_EQ(TakeSheet(c), T("저장하지 못했습니다"));
    }
    RunUntil([&] {
      return answers.seen().size() >= row.asked.size() && (!row.gone || !delegate->windows.contains(tab.data()));
    });
    QCoreApplication::processEvents();
    DeleteLaterNow();
    std::vector<std::string> names;
    for (const Seen& s : answers.seen()) names.push_back(s.name.toStdString());
    EXPECT_EQ(names, std::vector<std::string>(row.asked.begin(), row.asked.end()));
    EXPECT_EQ(!tab, row.gone);
    if (tab) {
      EXPECT_EQ(tab->dirty(), !row.written);
      EXPECT_EQ(delegate->windows.contains(tab.data()), true);
    }
    const PVLoadResult back = PVImgBridge::load(Q(at("a.png")), true);
    EXPECT_EQ(back.doc && SamePixels(back.doc->image(), edited), row.written);
    for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) {
      w->undo.clear();
      w->window().performClose();
    }
    DeleteLaterNow();
    QCoreApplication::processEvents();
  }
}

// A window closed by another program, or by the window manager, while its
// tab asks a question: the question is answered on the tab whole, and the
// close then comes as asked, on the state found: a second question is
// never put over the first.
TEST_F(Saving, AWindowClosedFromOutsideWhileItAsksClosesAfterTheAnswer) {
  const int save = Alert::kFirstButton, dontSave = Alert::kFirstButton + 1, cancel = Alert::kFirstButton + 2;
  struct Row {
    const char* command;
    std::vector<int> answers;
    std::vector<const char*> asked;
    bool gone;
  };
  const Row rows[] = {
      // Ctrl+W: its own question, and the window closed meanwhile.
      {"performClose:", {dontSave}, {"discardQuestion"}, true},
      {"performClose:", {cancel, cancel}, {"discardQuestion", "discardQuestion"}, false},
      {"performClose:", {cancel, dontSave}, {"discardQuestion", "discardQuestion"}, true},
      // Ctrl+Q's question.
      {"terminate:", {cancel, dontSave}, {"discardQuestion", "discardQuestion"}, true},
      // The Trash question, the rename prompt, the folder panel of a move.
      {"trashFile", {cancel, cancel}, {"trashQuestion", "discardQuestion"}, false},
      {"renameFile", {QDialog::Rejected, dontSave}, {"form", "discardQuestion"}, true},
      {"moveToFolder", {QDialog::Rejected, save}, {"folderPanel", "discardQuestion"}, true},
      {"openDoc", {QDialog::Rejected, cancel}, {"openPanel", "discardQuestion"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    picture("a.png", 40, 30);
    picture("b.png", 20, 20);
    ImageWindowController* c = openIn("a.png");
    c->perform("flipH");
    QPointer<ImageWindowController> tab(c);
    QPointer<WindowHost> host(c->window().host());
    ASSERT_TRUE(host);
    std::vector<Script::Step> steps;
    steps.push_back(Meanwhile(row.answers[0], [host] {
      if (host) host->close();
    }));
    for (size_t i = 1; i < row.answers.size(); ++i) steps.push_back(Meanwhile(row.answers[i]));
    Script answers(std::move(steps));
    delegate->dispatch(QString::fromLatin1(row.command));
    ASSERT_TRUE(tab) << "the tab went under its own question";
    RunUntil([&] {
      return answers.seen().size() >= row.asked.size() && (!row.gone || !delegate->windows.contains(tab.data()));
    });
    QCoreApplication::processEvents();
    DeleteLaterNow();
    std::vector<std::string> names;
    for (const Seen& s : answers.seen()) names.push_back(s.name.toStdString());
    EXPECT_EQ(names, std::vector<std::string>(row.asked.begin(), row.asked.end()));
    EXPECT_EQ(!tab, row.gone);
    for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) {
      w->undo.clear();
      w->window().performClose();
    }
    DeleteLaterNow();
    QCoreApplication::processEvents();
  }
}
