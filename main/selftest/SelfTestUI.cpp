/*
 * Drives the viewer's real windows through a scripted session and prints one line per check. run
 * fills a Run with the output folder, a private work folder and copies of the fixtures, then calls
 * the numbered steps in a fixed order. The steps share the Run and its controller r.wc, which
 * Opening creates, so each step starts from the picture state the previous one left. Checks go
 * through ok, which bumps the pass and fail counters, while noSheet turns any alert a step raised
 * into a failure and dismisses it. finish removes the work folder and turns the counters into the
 * exit status.
 */
#include "selftest/SelfTestUI.h"

#include <poppler-document.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>

#include "AppDelegate.h"
#include "BatchWindow.h"
#include "Browser.h"
#include "Canvas.h"
#include "ImageWindowController.h"
#include "Modal.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "Print.h"
#include "ServiceProvider.h"
#include "Text.h"
#include "selftest/SelfTest.h"

namespace {

using SelfTest::Untranslated;
using SelfTestUI::dims;
using SelfTestUI::fileDims;
using SelfTestUI::noSheet;
using SelfTestUI::ok;
using SelfTestUI::spin;

using C = ImageWindowController;

// The pass count finish demands when every step ran; when Browsing stops the run early, 0 is
// passed instead and the total is not compared.
constexpr int kExpectedPasses = 50;
// Stepping calls nextImage this many times, so it only wraps back to index 0 when the folder holds
// exactly this many files; the status line and browser checks also expect this count.
constexpr int kPictures = 7;  // the fixtures, all in the picture folder
// Seconds between wait's looks at its condition.
constexpr double kPoll = 0.05;

// Each fixture and the name of its copy; the names sort so that the photo
// is first.
QList<std::pair<QString, QString>> Fixtures() {
  // Prepare takes r.photo from the first pair, and later steps look up the PNG, GIF and HEIC
  // copies by these same names, so renaming one means changing those lookups too.
  return {
      {"exif_orient6.jpg", Untranslated("가_세로사진.jpg")},
      {"base.png", Untranslated("나_바탕.png")},
      {"anim3.gif", Untranslated("다_움직임.gif")},
      {"sample.heic", Untranslated("라_아이폰.heic")},
      {"sample.webp", Untranslated("마_웹.webp")},
      {"sample.avif", Untranslated("바_에이비아이에프.avif")},
      {"sample.tif", Untranslated("사_티프.tif")},
  };
}

// The folders of one run. Without a working folder every path in it is
// empty, so that the checks that need a file fail and nothing is written
// anywhere else.
struct Run {
  explicit Run(AppDelegate& owner) : app(owner) {}
  AppDelegate& app;
  // Set by Opening; every later step dereferences it, so Opening must run first.
  C* wc = nullptr;
  QString work;      // W
  QString pictures;  // P = W/"한글 폴더 (시험)"
  QString out;       // O
  QString photo;     // P/"가_세로사진.jpg"
  QString refused;   // why fixtures that are no files were not copied

  // An empty work folder gives an empty path, so a save into it fails as a check instead of
  // writing next to the current folder.
  QString inWork(const QString& name) const { return work.isEmpty() ? QString() : work + u'/' + name; }
  QString inPictures(const QString& name) const { return pictures.isEmpty() ? QString() : pictures + u'/' + name; }
  // Never empty once run has accepted --out, since folderArg treats an empty value as none.
  QString inOut(const char* name) const { return out + u'/' + QString::fromLatin1(name); }
};

QUrl FileUrl(const QString& path) { return QUrl::fromLocalFile(path); }
QString Flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// Section headings go straight to standard output and touch neither counter.
void Header(const QString& text) { SelfTest::put(stdout, text); }

// Why the picture the window shows from path does not count as that file
// opened whole in its own format; empty when it does.
QString Opened(const C& wc, const QString& path) { return SelfTest::problems(path, wc.doc.get()); }

// Creates the output folder, the private work folder and its picture subfolder, then copies each
// fixture in. When makeWorkFolder fails, work and pictures stay empty: no copy is tried and every
// in-path is empty. The reasons for refused copies are joined into r.refused so that the checks
// that fail because of them can show why.
void Prepare(Run& r, const QString& fixtures) {
  QDir().mkpath(r.out);
  r.work = SelfTest::makeWorkFolder(QStringLiteral("pvimg-ui-"));
  if (!r.work.isEmpty()) {
    r.pictures = r.work + Untranslated("/한글 폴더 (시험)");
    QDir().mkpath(r.pictures);
  }
  QStringList refused;
  for (const auto& [fixture, copy] : Fixtures()) {
    QString why;
    if (!r.pictures.isEmpty() && !SelfTest::copyFixture(QDir(fixtures).filePath(fixture), r.inPictures(copy), why))
      refused << why;
  }
  r.refused = SelfTest::joined(refused);
  // Empty without a picture folder, and the checks in Opening then fail on the empty path.
  r.photo = r.inPictures(Fixtures().first().second);
}

// --- 1 -------------------------------------------------------------------------

void Opening(Run& r) {
  Header(Untranslated("== 열기 · 폴더 · 제목 · 상태줄 =="));
  r.wc = r.app.newWindow(FileUrl(r.photo));
  C& wc = *r.wc;
  // Lets the window finish loading and drawing before its state is read.
  spin(0.5);
  const QString wrong = Opened(wc, r.photo);
  // The pixels shown, not only their size: a photo turned the other way
  // has the same size.
  const QString upright = SelfTest::uprightProblem(r.photo, wc.doc.get(), wc.canvas->image().get());
  ok(dims(wc) == u"480x640" && wrong.isEmpty() && upright.isEmpty(), Untranslated("EXIF 6 사진이 바로 서서 열린다"),
     SelfTest::joined({dims(wc), wrong, upright, r.refused}));
  const QString title = wc.window().title();
  ok(title == Untranslated("가_세로사진.jpg"), Untranslated("창 제목 = 파일 이름"), title);
  const QString status = wc.status->text();
  const QString position = QStringLiteral("1/%1").arg(kPictures);
  // The status line may carry more text after the position, but a blank has to follow it, so "1/7
  // …" passes while "1/70" does not.
  const bool first = status == position || status.startsWith(position + u' ');
  ok(wc.folderIndex() == 0 && first,
     Untranslated("같은 폴더 ") + QString::number(kPictures) + Untranslated(" 장 중 1번째(상태줄)"),
     SelfTest::joined({status, r.refused}));
  noSheet(wc, Untranslated("열기"));
}

// --- 2 -------------------------------------------------------------------------

void UndoRedo(C& wc) {
  wc.rotateRight();
  ok(dims(wc) == u"640x480" && wc.dirty() && wc.window().title().startsWith(QStringLiteral("• ")),
     Untranslated("오른쪽 돌리기 → 640×480 · 바뀜 표시"), dims(wc) + u' ' + wc.window().title());
  wc.undoEdit();
  ok(dims(wc) == u"480x640" && !wc.dirty(), Untranslated("되돌리기 → 처음 그대로 · 바뀜 표시 없음"), dims(wc));
  wc.redoEdit();
  ok(dims(wc) == u"640x480", Untranslated("다시 하기"), dims(wc));
  // Takes back the redone rotation, so that Edits starts its eleven undos from the picture as
  // opened.
  wc.undoEdit();
}

void Edits(Run& r) {
  Header(Untranslated("== 돌리기 · 되돌리기 · 다시 하기 =="));
  C& wc = *r.wc;
  UndoRedo(wc);
  // Each entry pairs a report name with a controller member function that takes no arguments; the
  // loop calls it through the pointer to member.
  const std::pair<QString, C::Action> edits[] = {
      {Untranslated("왼쪽 돌리기"), &C::rotateLeft},  {Untranslated("180°"), &C::rotate180},
      {Untranslated("좌우 뒤집기"), &C::flipH},       {Untranslated("위아래 뒤집기"), &C::flipV},
      {Untranslated("흑백"), &C::grayscale},          {Untranslated("자동 레벨"), &C::autoLevel},
      {Untranslated("자동 대비"), &C::autoContrast},  {Untranslated("밝게"), &C::brighter},
      {Untranslated("어둡게"), &C::darker},           {Untranslated("또렷하게"), &C::moreContrast},
      {Untranslated("부드럽게"), &C::lessContrast},
  };
  for (const auto& [name, action] : edits) {
    // Only the reference is compared: an action passes when it installs a different current
    // picture; its pixels are not compared.
    const PVImgRef before = wc.current;
    (wc.*action)();
    noSheet(wc, name);
    ok(wc.current && wc.current != before, name + Untranslated(" 이 그림을 바꾼다"), {});
  }
  // One undo per entry (eleven) has to land on the 480x640 picture UndoRedo left, with no changed
  // mark.
  for (size_t i = 0; i < std::size(edits); ++i) wc.undoEdit();
  ok(dims(wc) == u"480x640" && !wc.dirty(), Untranslated("11번 되돌려 처음으로"), dims(wc));
}

// --- 3 -------------------------------------------------------------------------

void Tones(Run& r) {
  Header(Untranslated("== 고른 자리 자르기 · 레벨 · 커브 · 감마 · 크기 =="));
  C& wc = *r.wc;
  wc.canvas->setSelection(QRectF(40, 60, 200, 300));
  wc.cropToSelection();
  ok(dims(wc) == u"200x300", Untranslated("고른 자리(200×300)로 자른다"), dims(wc));
  noSheet(wc, Untranslated("자르기"));
  // Cleared before the tone edits; the resize below gives the 100x150 that Saving expects to find
  // on disk.
  wc.canvas->setSelection(std::nullopt);
  wc.applyEdit(QStringLiteral("lv"),
               [](const PVImgRef& p) { return PVImgBridge::levels(*p, 20, 230, 1.2, 0, 255); });
  noSheet(wc, Untranslated("레벨"));
  const std::optional<QByteArray> lut =
      PVImgBridge::curveLut({QPointF(0, 0), QPointF(128, 160), QPointF(255, 255)}, nullptr);
  ok(lut && lut->size() == 256, Untranslated("커브 점 세 개 → 표 256 칸"), {});
  if (lut) {
    const QByteArray table = *lut;
    wc.applyEdit(QStringLiteral("cv"), [table](const PVImgRef& p) { return PVImgBridge::applyLut(*p, table); });
  }
  noSheet(wc, Untranslated("커브"));
  wc.applyEdit(QStringLiteral("gm"), [](const PVImgRef& p) { return PVImgBridge::gamma(*p, 0.8); });
  noSheet(wc, Untranslated("감마"));
  wc.applyEdit(QStringLiteral("rs"), [](const PVImgRef& p) { return PVImgBridge::resize(*p, 100, 150); });
  ok(dims(wc) == u"100x150", Untranslated("크기 바꾸기 100×150"), dims(wc));
}

// --- 4 -------------------------------------------------------------------------

void Saving(Run& r) {
  Header(Untranslated("== 저장(덮어쓰기) · 다른 이름 · 촬영정보 =="));
  C& wc = *r.wc;
  wc.saveDoc();
  noSheet(wc, Untranslated("저장"));
  ok(!wc.dirty(), Untranslated("같은 자리에 저장(⌘S) → 바뀜 표시 없음"), {});
  const QString stored = fileDims(r.photo);
  const QString wrong = SelfTest::formatProblem(r.photo);
  ok(stored == u"100x150" && wrong.isEmpty(), Untranslated("디스크의 파일이 100×150"),
     SelfTest::joined({stored, wrong}));
  ok(PVImgBridge::exif(r.photo).has, Untranslated("저장 뒤에도 촬영정보가 남아 있다"), {});
  wc.open(FileUrl(r.photo));
  ok(dims(wc) == u"100x150" && !wc.dirty() && wc.folderIndex() == 0,
     Untranslated("다시 열면 100×150 · 두 번 돌지 않는다 · 폴더 1번째"), dims(wc));
  // Only extensions the engine reports as writable are tried; each copy has to be saved, probe as
  // 100x150 and be detected as its extension's format.
  for (const char* ext : {"png", "jpg", "bmp", "tga", "tif", "webp", "avif"}) {
    const QString e = QString::fromLatin1(ext);
    if (!PVImgBridge::canWriteExtension(e)) continue;
    // Empty without a work folder, so save fails and the check fails instead of writing somewhere
    // else.
    const QString path = r.work.isEmpty() ? QString() : r.work + Untranslated("/다른이름.") + e;
    const bool saved = wc.save(path);
    const QString written = fileDims(path);
    // The format is probed only for a file that was saved.
    const QString other = saved ? SelfTest::formatProblem(path) : QString();
    ok(saved && written == u"100x150" && other.isEmpty(), Untranslated("다른 이름으로 .") + e,
       SelfTest::joined({written, other}));
    noSheet(wc, Untranslated("다른 이름 ") + e);
  }
}

// --- 5 -------------------------------------------------------------------------

void Stepping(C& wc) {
  QStringList entries;
  QStringList wrong;  // files whose picture does not count as their format's
  QSet<QString> names;
  for (int i = 0; i < kPictures; ++i) {
    wc.nextImage();
    spin(0.2);
    noSheet(wc, Untranslated("다음 이미지"));
    const std::optional<QString> path = wc.path();
    // A step without a path records "-", so such steps also merge into one name in the set.
    const QString name = path ? QFileInfo(*path).fileName() : QStringLiteral("-");
    names.insert(name);
    entries << name + u'=' + dims(wc);
    const QString problem = path ? Opened(wc, *path) : QString();
    if (!problem.isEmpty()) wrong << name + u' ' + problem;
  }
  const QString all = entries.join(u' ');
  ok(names.size() == kPictures && wc.folderIndex() == 0,
     Untranslated("다음 이미지로 한 바퀴(") + QString::number(kPictures) + Untranslated(" 장 · 처음으로 돌아옴)"),
     all);
  // An entry ends in "=-" when dims found no current picture.
  const bool shown = std::none_of(entries.begin(), entries.end(),
                                  [](const QString& e) { return e.endsWith(QStringLiteral("=-")); });
  ok(shown && wrong.isEmpty(), Untranslated("한 바퀴 동안 모든 형식이 열렸다"),
     SelfTest::joined({all, wrong.join(QStringLiteral("; "))}));
}

void Formats(Run& r) {
  Header(Untranslated("== 이전·다음 · 여러 형식 열기(HEIC·WebP·AVIF·TIFF·GIF) =="));
  C& wc = *r.wc;
  Stepping(wc);
  // From index 0, previous has to wrap to the last index: 6 with seven pictures.
  wc.prevImage();
  ok(wc.folderIndex() == kPictures - 1, Untranslated("이전 이미지는 끝으로 감긴다"), {});
  // A failed open leaves the last picture on show: the window must be on
  // the HEIC file for the picture to count as the HEIC's.
  const QString heic = r.inPictures(Untranslated("라_아이폰.heic"));
  wc.open(FileUrl(heic));
  // The picture is judged only when the open landed on the HEIC file; otherwise the path
  // comparison fails on its own.
  const QString wrong = wc.path() == heic ? Opened(wc, heic) : QString();
  ok(dims(wc) != u"-" && wc.path() == heic && wrong.isEmpty(), Untranslated("HEIC 를 연다(ImageIO)"),
     SelfTest::joined({dims(wc), wrong, r.refused}));
  wc.open(FileUrl(r.inPictures(Untranslated("다_움직임.gif"))));
  // The first frame's reference: the animation passes once the canvas shows a different picture
  // within 3 s.
  const PVImgRef first = wc.canvas->image();
  // Guarded, so a canvas destroyed while waiting makes the condition false instead of reading a
  // freed object.
  const QPointer<Canvas> canvas(wc.canvas);
  ok(SelfTestUI::wait(3.0, [&] { return canvas && canvas->image() != first; }),
     Untranslated("움직이는 GIF 가 움직인다"), {});
}

// --- 6 -------------------------------------------------------------------------

void Clipboard(Run& r) {
  Header(Untranslated("== 복사·붙여넣기(클립보드는 시험 뒤 되돌린다) =="));
  C& wc = *r.wc;
  // The user's clipboard is saved before copyImage overwrites it and put back right after the
  // paste check.
  const SelfTestUI::ClipboardCopy saved = SelfTestUI::saveClipboard();
  wc.open(FileUrl(r.photo));
  wc.canvas->setSelection(QRectF(0, 0, 50, 60));
  wc.copyImage();
  wc.canvas->setSelection(std::nullopt);
  wc.pasteImage();
  spin(0.2);
  // A pasted picture has no path and counts as changed until it is saved.
  ok(dims(wc) == u"50x60" && !wc.path() && wc.dirty(), Untranslated("고른 자리 복사 → 붙여넣기 50×60 · 아직 파일 아님"),
     dims(wc));
  SelfTestUI::restoreClipboard(saved);
  // On an X server, data restored by this process would be lost when it ends; the helper keeps
  // them.
  SelfTestUI::handOverClipboard(saved);
  const QString pasted = r.inWork(Untranslated("붙임.png"));
  ok(wc.save(pasted), Untranslated("붙여넣은 그림 저장"), {});
  // Switches the window to the saved file, so it then shows that path and no changed mark.
  wc.reopenAfterSave(pasted);
  const QString stored = fileDims(pasted);
  ok(!wc.dirty() && wc.path() == pasted && stored == u"50x60", Untranslated("저장한 뒤엔 그 파일을 본다(바뀜 없음)"),
     Flag(wc.dirty()) + u' ' + stored);
}

// --- 7 -------------------------------------------------------------------------

// False when there is no browser window: the run ends there.
bool Browsing(Run& r) {
  Header(Untranslated("== 찾아보기(썸네일) =="));
  C& wc = *r.wc;
  wc.open(FileUrl(r.photo));
  Browser::show(&wc);
  spin(0.2);
  // The browser most recently opened, taken to be the one show just made; guarded, so a browser
  // that closes later reads as null.
  const QPointer<Browser> b = Browser::open.isEmpty() ? nullptr : Browser::open.last();
  if (!b) {
    ok(false, Untranslated("찾아보기 창"), {});
    return false;
  }
  ok(b->files.size() == kPictures,
     Untranslated("찾아보기가 폴더 ") + QString::number(kPictures) + Untranslated(" 장을 센다"),
     QString::number(b->files.size()));
  // Waits up to 15 s for every thumbnail; a browser closed meanwhile ends the wait and counts as
  // not all drawn.
  const bool all = SelfTestUI::wait(15, [&] { return !b || b->thumbs.size() == b->files.size(); }) && b;
  ok(all, Untranslated("썸네일 ") + QString::number(kPictures) + Untranslated(" 장이 다 그려진다"),
     b ? QString::number(b->thumbs.size()) + u'/' + QString::number(b->files.size()) : QString());
  const bool small = b && std::all_of(b->thumbs.cbegin(), b->thumbs.cend(), [](const QImage& t) {
                       return std::max(t.width(), t.height()) <= 112;
                     });
  ok(small, Untranslated("썸네일 긴 변 ≤ 112"), {});
  SelfTestUI::shotWindow(b ? b->window() : nullptr, r.inOut("ui-browser.png"));
  if (b) b->close();
  // True even when checks failed; only a missing browser stops the run.
  return true;
}

// --- 8 -------------------------------------------------------------------------

void FillAndRun(BatchWindow& bw, const QString& folder) {
  bw.folderField->setText(folder);
  bw.sizeOn->setChecked(true);
  bw.sizeMode->setCurrentIndex(0);
  bw.sizeVal->setText(QStringLiteral("50"));
  // findText gives -1 when no item reads "JPG", and that index leaves the combo with no current
  // item.
  bw.fmt->setCurrentIndex(bw.fmt->findText(QStringLiteral("JPG")));
  bw.run();
}

void Batch(Run& r) {
  Header(Untranslated("== 일괄편집 창(실제 창 · 시작 단추와 같은 run) =="));
  // Two sources, the PNG and the photo, so the output folder has to end up with exactly two files.
  BatchWindow::show({FileUrl(r.inPictures(Untranslated("나_바탕.png"))), FileUrl(r.photo)}, r.wc);
  spin(0.2);
  const QPointer<BatchWindow> bw = BatchWindow::open.isEmpty() ? nullptr : BatchWindow::open.last();
  // ok returns void, so this both records the failure and leaves the step.
  if (!bw) return ok(false, Untranslated("일괄편집 창"), {});
  const QString folder = r.inWork(Untranslated("일괄 결과"));
  FillAndRun(*bw, folder);
  spin(0.3);
  // Lists every entry, hidden and system ones included, so any stray file breaks the count of two.
  const QStringList names =
      folder.isEmpty() ? QStringList()
                       : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                QDir::Name);
  const bool jpegs = names.size() == 2 && std::all_of(names.begin(), names.end(), [](const QString& n) {
                       return n.endsWith(QStringLiteral(".jpg"));
                     });
  ok(jpegs, Untranslated("일괄: 지정 폴더에 JPG 2 장"), names.join(u','));
  const QString log = bw ? bw->log->toPlainText() : QString();
  // Looks for TF's text for the finishing message with the count 2 anywhere in the log; a failure
  // shows the log's last 120 characters.
  ok(log.contains(TF(QStringLiteral("%d 개 마쳤습니다."), 2)), Untranslated("일괄: «2 개 마쳤습니다» 기록"),
     log.right(120));
  SelfTestUI::shotWindow(bw ? bw->window() : nullptr, r.inOut("ui-batch.png"));
  if (bw) bw->close();
}

// --- 9 -------------------------------------------------------------------------

void Service(Run& r) {
  Header(Untranslated("== Finder 서비스 «오른쪽으로 회전»(창 없이 그 자리 덮어쓰기) =="));
  const QString file = r.inPictures(Untranslated("나_바탕.png"));
  const QString before = fileDims(file);
  // The file manager's selection as the service receives it.
  QMimeData pboard;
  pboard.setObjectName(QStringLiteral("pvimg-selftest-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  pboard.setUrls({FileUrl(file)});
  ServiceProvider services(&r.app);
  QString error;
  services.rotateRight(pboard, QString(), &error);
  const QStringList sides = before.split(u'x');
  const QString after = fileDims(file);
  // Passes when the sides swap, e.g. "640x480" before and "480x640" after; a "-" probe before
  // splits into one part and fails.
  const bool turned = sides.size() == 2 && !sides[0].isEmpty() && !sides[1].isEmpty() &&
                      after == sides[1] + u'x' + sides[0];
  ok(turned, Untranslated("서비스 회전: ") + before + Untranslated(" → 가로세로 바뀜"), after);
}

// --- 10 ------------------------------------------------------------------------

int PdfPages(const QString& path) {
  const std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_file(QFile::encodeName(path).toStdString()));
  return doc ? doc->pages() : 0;
}

void Printing(Run& r) {
  Header(Untranslated("== 인쇄(같은 인쇄 일감 · PDF 로 저장 처분) =="));
  // The default page, saved as a PDF file instead of printed.
  PrintInfo info = PrintInfo::sharedPrintInfo();
  info.savingPath = r.inWork(Untranslated("인쇄.pdf"));
  // Without a current picture there is nothing to print: one failure, and the step ends.
  if (!r.wc->current) return ok(false, Untranslated("인쇄"), {});
  const std::shared_ptr<PrintOperation> op = PrintSupport::operation(r.wc->current, info);
  // With both panels off, the job runs without waiting on a person.
  op->setShowsPrintPanel(false);
  op->setShowsProgressPanel(false);
  // Without a file to save to, the job would go to a real printer.
  const bool ran = !info.savingPath.isEmpty() && op->runOperation();
  // One picture on the default page has to give exactly one PDF page.
  const int pages = info.savingPath.isEmpty() ? 0 : PdfPages(info.savingPath);
  ok(ran && pages == 1, Untranslated("인쇄 한 장(PDF 1 쪽)"),
     QStringLiteral("run=") + Flag(ran) + QStringLiteral(" pages=") + QString::number(pages));
}

// --- 11 ------------------------------------------------------------------------

void Snapshot(Run& r) {
  Header(Untranslated("== 창 그림 =="));
  C& wc = *r.wc;
  wc.open(FileUrl(r.photo));
  wc.rotateRight();
  SelfTestUI::shotWindow(wc.window().page(), r.inOut("ui-main.png"));
  wc.undoEdit();
}

}  // namespace

namespace SelfTestUI {

int run(AppDelegate& app) {
  // Unbuffered, so each line is out at once and keeps its order relative to standard error.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::optional<QString> fixtures = SelfTest::folderArg(QStringLiteral("--fixtures"));
  const std::optional<QString> out = SelfTest::folderArg(QStringLiteral("--out"));
  // Checked before anything is created: with either value missing or empty, nothing is made and
  // the status is 2.
  if (!fixtures || !out) {
    SelfTest::put(stdout, Untranslated("selftest-ui: --fixtures · --out 필요"));
    return 2;
  }
  // Nobody answers a question in this run: any that comes up is declined
  // at once rather than waited on.
  Modal::setResponder([](QDialog&) { return int(QDialog::Rejected); });
  Run r(app);
  r.out = *out;
  Prepare(r, *fixtures);
  Opening(r);
  Edits(r);
  Tones(r);
  Saving(r);
  Formats(r);
  Clipboard(r);
  // Without a browser the remaining steps are skipped; expect 0 makes finish judge only by
  // failures.
  if (!Browsing(r)) return finish(r.work, 0);
  Batch(r);
  Service(r);
  Printing(r);
  Snapshot(r);
  // With every step run, finish also needs exactly kExpectedPasses passes, so a check that never
  // reported still gives status 1.
  return finish(r.work, kExpectedPasses);
}

void ok(bool condition, const QString& name, const QString& detail) {
  // Counted before printing, so the summary includes this check.
  ++(condition ? pass : fail);
  SelfTest::report(condition, name, detail);
}

// Runs a local event loop for the duration, so timers, drawing and thumbnails go on while the step
// waits; a negative time is clamped to zero.
void spin(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(std::max(0, int(seconds * 1000)), &loop, &QEventLoop::quit);
  loop.exec();
}

// Polls every kPoll seconds until the deadline, then looks once more, so a condition that turns
// true during the last spin still counts; a zero or negative time gives only that final look.
bool wait(double seconds, const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(std::max<qint64>(0, qint64(seconds * 1000)));
  while (!deadline.hasExpired()) {
    if (condition()) return true;
    spin(kPoll);
  }
  return condition();
}

// Collects only the sheet's visible direct labels, each flattened to one line, so the report stays
// one line; rejecting the sheet clears the way for the next step.
void noSheet(ImageWindowController& wc, const QString& name) {
  QDialog* sheet = Modal::attachedSheet(wc.window().page());
  if (!sheet) return;
  QStringList texts;
  for (const QLabel* label : sheet->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (!label->isHidden()) texts << SelfTest::oneLine(label->text());
  // Counted here and printed by hand, since this line's text differs from ok's.
  ++fail;
  SelfTest::put(stdout, QStringLiteral("  FAIL ") + name + Untranslated(": 오류 알림 없음 ") +
                            texts.join(QStringLiteral(" | ")));
  sheet->done(QDialog::Rejected);
}

QString dims(const ImageWindowController& wc) {
  if (!wc.current) return QStringLiteral("-");
  return QString::number(wc.current->width()) + u'x' + QString::number(wc.current->height());
}

// Reads "w" and "h" from the engine's info map; a missing key reads as 0, giving "0x0".
QString fileDims(const QString& path) {
  const std::optional<QVariantMap> info = PVImgBridge::info(path);
  if (!info) return QStringLiteral("-");
  return QString::number(info->value(QStringLiteral("w")).toInt()) + u'x' +
         QString::number(info->value(QStringLiteral("h")).toInt());
}

void shotWindow(QWidget* window, const QString& path) {
  // Climbs to the top-level window; guarded, so a window closed during the spin below reads as
  // null.
  const QPointer<QWidget> top(window ? window->window() : nullptr);
  if (!top) {
    ++fail;
    // Written by hand: named by the whole path, not the file's name, and without ok's layout.
    SelfTest::put(stdout, QStringLiteral("  FAIL ") + Untranslated("창 그림 ") + path + u' ');
    return;
  }
  spin(0.3);
  const QByteArray png = top ? SelfTest::png(top->grab()) : QByteArray();
  QString why;
  const bool written = !png.isEmpty() && SelfTest::writeFile(path, png, &why);
  // Needs a written PNG above kLeastShotBytes; a smaller one is still written but fails.
  ok(written && png.size() > SelfTest::kLeastShotBytes, Untranslated("창 그림 ") + QFileInfo(path).fileName(),
     SelfTest::joined({QString::number(png.size()) + u'B', why}));
}

// Removes the work folder before reporting, so nothing stays even after a failed run. Example:
// pass 49, fail 0, expect 50 gives 1; expect 0 with no failures gives 0 whatever the pass count.
int finish(const QString& folder, int expect) {
  if (!folder.isEmpty()) QDir(folder).removeRecursively();
  QString line = Untranslated("결과: 맥 Image 창 흐름 통과 ") + QString::number(pass) + Untranslated(" · 실패 ") +
                 QString::number(fail);
  // With expect 0, the expected count is left out of the summary.
  if (expect >= 1) line += Untranslated(" (정본 ") + QString::number(expect) + u')';
  SelfTest::put(stdout, line);
  return fail != 0 || (expect != 0 && expect != pass) ? 1 : 0;
}

// Copies the bytes out, since the data object belongs to the clipboard and can change under it;
// null data gives an empty copy.
ClipboardCopy saveClipboard() {
  ClipboardCopy saved;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return saved;
  for (const QString& format : data->formats()) {
    const QByteArray bytes = data->data(format);
    if (!bytes.isEmpty()) saved.append({format, bytes});
  }
  return saved;
}

void restoreClipboard(const ClipboardCopy& saved) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  if (saved.isEmpty()) return;
  // setMimeData makes the clipboard the owner of this object, so it is not deleted here.
  auto* data = new QMimeData;
  for (const auto& [format, bytes] : saved) data->setData(format, bytes);
  clipboard->setMimeData(data);
}

void handOverClipboard(const ClipboardCopy& saved) {
  if (saved.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  QTemporaryFile file(QDir::tempPath() + QStringLiteral("/pvimg-clipboard-XXXXXX"));
  // Stays on disk after this object is gone; the helper reads and removes it.
  file.setAutoRemove(false);
  if (!file.open()) return;
  {
    QDataStream out(&file);
    // The count first, then format and bytes pairs: the order holdClipboardIfAsked reads them in.
    out << quint32(saved.size());
    for (const auto& [format, bytes] : saved) out << format << bytes;
  }
  // The stream is finished and the file closed before the helper starts, so it reads complete
  // data.
  file.close();
  QProcess helper;
  helper.setProgram(QCoreApplication::applicationFilePath());
  helper.setArguments({QStringLiteral("--hold-clipboard"), file.fileName()});
  // All three standard streams go to the null device, so the detached helper is tied to no
  // terminal.
  helper.setStandardInputFile(QProcess::nullDevice());
  helper.setStandardOutputFile(QProcess::nullDevice());
  helper.setStandardErrorFile(QProcess::nullDevice());
  // If the helper did not start, nothing else will remove the file.
  if (!helper.startDetached()) file.remove();
}

std::optional<int> holdClipboardIfAsked(int& argc, char** argv) {
  // Exactly the program, this switch and a file; any other command line gives nothing and normal
  // start-up goes on.
  if (argc != 3 || std::strcmp(argv[1], "--hold-clipboard") != 0) return std::nullopt;
  QFile file(QFile::decodeName(argv[2]));
  // The clipboard needs a GUI application object, which lives until this function returns.
  QGuiApplication app(argc, argv);
  if (!file.open(QIODevice::ReadOnly)) return 1;
  ClipboardCopy saved;
  QDataStream in(&file);
  quint32 count = 0;
  in >> count;
  // Stops at the first read error and keeps the pairs read before it, so a count larger than the
  // file holds yields only the pairs present.
  for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
    QString format;
    QByteArray bytes;
    in >> format >> bytes;
    if (in.status() == QDataStream::Ok) saved.append({format, bytes});
  }
  // Removed whether or not it read fully.
  file.remove();
  if (saved.isEmpty()) return 1;
  restoreClipboard(saved);
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Ends once another program owns the clipboard; the change this process made itself leaves
  // ownsClipboard true.
  QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard] {
    if (!clipboard->ownsClipboard()) QCoreApplication::quit();
  });
  return app.exec();
}

}  // namespace SelfTestUI
