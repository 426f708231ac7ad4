// The image window: title and status line, the folder list, stepping,
// failures, drops, GIF animation and the slide show.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <cmath>
#include <vector>

#include "Browser.h"
#include "Text.h"
#include "Timer.h"
#include "WindowHost.h"
#include "viewer_fixtures.h"

using namespace viewertest;

// Lets the tests start and stop an animation directly on a controller, using frames and delays
// they build in memory instead of ones read from a file.
struct ImageWindowControllerTestPeer {
  static void startAnim(ImageWindowController& c, PVAnimRef a) { c.startAnim(std::move(a)); }
  static void stopAnim(ImageWindowController& c) { c.stopAnim(); }
};

namespace {

// Each test gets a fresh temporary folder: at() builds a path inside it and openIn() opens that
// path in a window through the delegate. FileName and Shown reduce a URL, or the controller's
// current path, to a bare file name. Shown gives an empty name when the controller has no path.
class Window : public DelegateTest {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }
  ImageWindowController* openIn(const std::string& name) { return delegate->newWindow(Url(at(name))); }
  static QString FileName(const QUrl& url) { return QFileInfo(url.toLocalFile()).fileName(); }
  static QString Shown(const ImageWindowController* c) {
    return QFileInfo(c->path().value_or("")).fileName();
  }
};

// A window opened with no file carries the fixed product title on both the window and its host. It
// is visible and unedited, its status and note are empty, and it has neither a path nor a place in
// a folder list.
TEST_F(Window, NewWindowHasTheProductTitleAndAnEmptyStatus) {
  ImageWindowController* c = delegate->newWindow();
  EXPECT_EQ(c->window().title(), "Pravik Image");
  ASSERT_NE(c->window().host(), nullptr);
  EXPECT_EQ(c->window().host()->windowTitle(), "Pravik Image");
  EXPECT_TRUE(c->window().isVisible());
  EXPECT_FALSE(c->window().isDocumentEdited());
  EXPECT_EQ(c->status->text(), "");
  EXPECT_EQ(c->note->text(), "");
  EXPECT_FALSE(c->path());
  EXPECT_FALSE(c->folderIndex());
}

// The keys go to the picture: the current tab's canvas has the keyboard
// when its window is shown and when it switches tab; the tab bar never.
TEST_F(Window, TheCurrentTabsCanvasHasTheKeyboard) {
  WritePicture(at("a.jpg"));
  WritePicture(at("b.jpg"));
  ImageWindowController* a = openIn("a.jpg");
  // Focus arrives through the event loop, so the test waits for it instead of checking at once.
  ASSERT_TRUE(RunUntil([a] { return QApplication::focusWidget() == a->canvas; }));
  // The second file opens as a tab of the same host, as the next assertion requires, and its
  // canvas must take the focus from the first.
  ImageWindowController* b = openIn("b.jpg");
  WindowHost* host = a->window().host();
  ASSERT_EQ(b->window().host(), host);
  EXPECT_TRUE(RunUntil([b] { return QApplication::focusWidget() == b->canvas; }));
  // Switching back to a's page must hand focus to a's canvas at once, with no wait in between.
  host->showPage(a->window().page());
  EXPECT_EQ(QApplication::focusWidget(), a->canvas);
  EXPECT_EQ(host->findChild<QTabBar*>()->focusPolicy(), Qt::NoFocus);
}

TEST_F(Window, StatusOfASixteenBitPngThirdOfTwelve) {
  // Eleven JPEGs named 01 to 12, skipping 03, so that the sixteen-bit PNG takes third place in
  // name order.
  for (int i = 1; i <= 12; ++i) {
    if (i != 3) WritePicture(at(QString::asprintf("%02d.jpg", i).toStdString()));
  }
  WritePicture(at("03.png"), 640, 480, 3, 16);
  // A text file sits in the folder but must not count, so the position reads 3/12 and not 3/13.
  pvtest::WriteText(at("notes.txt"), "not a picture");
  ImageWindowController* c = openIn("03.png");
  EXPECT_EQ(c->window().title(), "03.png");
  EXPECT_EQ(c->current->bits(), 16);
  // Position, size, depth, file size ending in B, then the zoom percent. The zoom is captured so
  // it can be checked against the canvas.
  const QRegularExpression form("^3/12  ·  640 × 480 · 16bit  ·  ([^·]*\\d[^·]*B)  ·  (\\d+)%$");
  const auto m = form.match(c->status->text());
  ASSERT_TRUE(m.hasMatch()) << c->status->text().toStdString();
  // The percent is the canvas zoom times 100, rounded. A fitted zoom of 0.8437, for example, shows
  // as 84.
  EXPECT_EQ(m.captured(2).toLong(), std::lround(c->canvas->zoom() * 100));
  // A selection adds its size in picture pixels after the zoom percent.
  c->canvas->setSelection(QRectF(10, 20, 30, 40));
  EXPECT_TRUE(c->status->text().endsWith("%  ·  ▭ 30 × 40")) << c->status->text().toStdString();
}

TEST_F(Window, TheSizeGoesWhenTheFileCannotBeRead) {
  WritePicture(at("a.jpg"));
  WritePicture(at("b.jpg"));
  ImageWindowController* c = openIn("b.jpg");
  EXPECT_TRUE(c->status->text().startsWith("2/2  ·  16 × 12  ·  "));
  // Deleting the file after it opened makes its size unreadable when the status is next built.
  ASSERT_EQ(unlink(at("b.jpg").c_str()), 0);
  c->refreshStatus();
  // The size piece goes; the list is not read again until the next open.
  EXPECT_EQ(c->status->text(), QString("2/2  ·  16 × 12  ·  %1%").arg(std::lround(c->canvas->zoom() * 100)));
}

// One folder layout per case. Names ending in .txt are written as text and all others as pictures.
// Folders are made empty, and links map a link name to its target. open is the path opened,
// relative to the folder. listed is the expected folder list in order, and index is where the
// opened file must sit in it.
struct ListingCase {
  const char* what;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> links;  // name -> target
  std::string open;
  std::vector<std::string> listed;
  int index;
};

TEST_F(Window, FolderListing) {
  const std::string nfd = "e\xcc\x81t\xc3\xa9.jpg";  // "été" with its first é decomposed
  // In the file-link case the index is 1, the place of the target b.jpg, and not 2 where the link
  // itself is listed. In the folder-link case the list is of the real folder, and the link via
  // does not appear in it. In the first case 9.jpg sorts before 10.jpg, while the hidden file and
  // the text file are left out.
  const ListingCase cases[] = {
      {"hidden files and the order of names",
       {"10.jpg", "9.jpg", "Ab.png", ".hidden.jpg", "notes.txt"},
       {},
       {},
       "10.jpg",
       {"9.jpg", "10.jpg", "Ab.png"},
       1},
      {"a folder named like a picture", {"a.jpg"}, {"x.jpg"}, {}, "a.jpg", {"a.jpg", "x.jpg"}, 0},
      {"a document through a link",
       {"a.jpg", "b.jpg"},
       {},
       {{"see-b.jpg", "b.jpg"}},
       "see-b.jpg",
       {"a.jpg", "b.jpg", "see-b.jpg"},
       1},
      {"a folder through a link", {"a.jpg", "b.jpg"}, {}, {{"via", "."}}, "via/b.jpg", {"a.jpg", "b.jpg"}, 1},
      {"a decomposed name", {nfd, "z.jpg"}, {}, {}, nfd, {nfd, "z.jpg"}, 0},
  };
  for (const ListingCase& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets its own folder, so leftovers from one case cannot enter another's listing.
    pvtest::TempDir d;
    for (const auto& f : k.files) {
      if (f.size() > 4 && f.substr(f.size() - 4) == ".txt") {
        pvtest::WriteText(d / f, "x");
      } else {
        WritePicture(d / f);
      }
    }
    for (const auto& f : k.folders) ASSERT_EQ(mkdir((d / f).c_str(), 0755), 0);
    for (const auto& [name, target] : k.links) ASSERT_EQ(symlink(target.c_str(), (d / name).c_str()), 0);
    ImageWindowController* c = delegate->newWindow(Url(d / k.open));
    // On failure the alert text is printed, since an open that fails leaves doc empty and says why
    // only in the sheet.
    ASSERT_TRUE(c->doc) << TakeSheet(c).toStdString();
    QStringList names;
    for (const QUrl& u : c->folder) names << FileName(u);
    QStringList want;
    for (const auto& n : k.listed) want << QString::fromStdString(n);
    EXPECT_EQ(names, want);
    // folderReal is kept one to one with folder, so an index into one is valid for the other.
    EXPECT_EQ(c->folderReal.size(), c->folder.size());
    EXPECT_EQ(c->folderIndex().value_or(-1), k.index);
    // Closing the window ends each case, so no windows pile up on the delegate across the loop.
    c->window().performClose();
  }
}

// A save's temporary file that no live writer holds (its writer was killed)
// goes when the viewer lists its folder: opening a picture there, the
// browser. One a live writer holds, and a folder of such a name, stay.
TEST_F(Window, ListingAFolderClearsTheLeftoversOfGoneWriters) {
  pvtest::TempDir d;
  WritePicture(d / "a.jpg");
  // Two unheld leftovers, one of them hidden. Both must be removed by the first listing.
  pvtest::WriteText(d / "a.jpg.pvimg-part", "cut");
  pvtest::WriteText(d / ".h.png.pvimg-part", "cut");
  // A folder whose name ends like a leftover is not a temporary file, so it must stay.
  ASSERT_EQ(mkdir((d / "f.pvimg-part").c_str(), 0755), 0);
  // This part file stays open by a live writer for the whole test, so it must survive both
  // listings.
  pvtest::HeldFile writer(d / "b.png.pvimg-part");
  ASSERT_TRUE(writer.held());
  // Lists every entry, hidden ones included and dot entries excluded, sorted by name so it
  // compares directly with kept.
  const auto entries = [&] {
    return QDir(QString::fromStdString(d.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                             QDir::Name);
  };
  const QStringList kept = {"a.jpg", "b.png.pvimg-part", "f.pvimg-part"};
  ImageWindowController* c = delegate->newWindow(Url(d / "a.jpg"));
  ASSERT_TRUE(c->doc) << TakeSheet(c).toStdString();
  EXPECT_EQ(entries(), kept);
  // Part files, held or not, are never pictures, so only a.jpg is in the window's list.
  ASSERT_EQ(c->folder.size(), 1);

  // A new leftover is written after the window's listing, to show that the browser's own listing
  // removes it too.
  pvtest::WriteText(d / "c.tif.pvimg-part", "cut");
  Browser* b = Browser::show(c);
  ASSERT_TRUE(b);
  EXPECT_EQ(entries(), kept);
  b->close();
  // Runs the deferred deletions so the closed browser is actually gone before the next test.
  DeleteLaterNow();
}

TEST_F(Window, SteppingWrapsAtBothEnds) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WritePicture(at(n));
  ImageWindowController* c = openIn("c.jpg");
  // From the last file, next wraps to the first. From the first, prev wraps to the last, and one
  // more prev lands on the middle file at 2/3.
  c->nextImage();
  EXPECT_EQ(Shown(c), "a.jpg");
  c->prevImage();
  EXPECT_EQ(Shown(c), "c.jpg");
  c->prevImage();
  EXPECT_EQ(Shown(c), "b.jpg");
  EXPECT_TRUE(c->status->text().startsWith("2/3"));
}

TEST_F(Window, SteppingGoesPastAFileThatDoesNotOpenWithOneAlert) {
  for (const char* n : {"a.jpg", "c.jpg"}) WritePicture(at(n));
  pvtest::WriteText(at("b.jpg"), "this is no JPEG");
  // The alert says the open-failure form once, whatever the loader's text.
  const QString broken = TF("그림을 열지 못했습니다: %s", ImageWindowController::openFailureReason(
                                                            PVImgBridge::load(QString::fromStdString(at("b.jpg")), false).error));
  ImageWindowController* c = openIn("a.jpg");
  // press is the step to take, shown is the file that must be on screen afterwards, and alert says
  // whether b.jpg's alert must be up.
  struct Step {
    void (ImageWindowController::*press)();
    const char* shown;
    bool alert;  // the alert of b.jpg
  };
  // The trace shows that the folder position moves onto b.jpg even though a.jpg or c.jpg stays on
  // screen. So the following press steps on from b.jpg: next reaches c.jpg, and prev reaches
  // a.jpg.
  const Step steps[] = {
      {&ImageWindowController::nextImage, "a.jpg", true},   // onto b.jpg: a.jpg stays shown
      {&ImageWindowController::nextImage, "c.jpg", false},  // past it
      {&ImageWindowController::prevImage, "c.jpg", true},   // back onto b.jpg
      {&ImageWindowController::prevImage, "a.jpg", false},
      {&ImageWindowController::nextImage, "a.jpg", true},
      {&ImageWindowController::prevImage, "a.jpg", false},  // back where the picture still is
      {&ImageWindowController::prevImage, "c.jpg", false},  // and on round the folder
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    (c->*step.press)();
    EXPECT_EQ(Shown(c), step.shown);
    // An empty string from TakeSheet means no alert was up after this step.
    EXPECT_EQ(TakeSheet(c), step.alert ? broken : QString());
  }
}

TEST_F(Window, StepsFromAPastedPictureToTheEndsOfTheFolder) {
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WritePicture(at(n));
  ImageWindowController* c = openIn("b.jpg");
  // Makes the window hold an unsaved pasted 4 x 4 picture with no file behind it. The folder list
  // still belongs to b.jpg.
  c->doc = nullptr;
  c->pasted = true;
  c->current = Picture(4, 4);
  c->refreshTitle();
  // The title becomes a bullet plus the paste command's menu text. The window is marked edited and
  // dirty, and it has no path.
  EXPECT_EQ(c->window().title(), "• " + M("붙여넣기\tCtrl+V"));
  EXPECT_TRUE(c->window().isDocumentEdited());
  EXPECT_TRUE(c->dirty());
  EXPECT_FALSE(c->path());
  // The pasted picture is given up at the save-or-discard question.
  int asked = 0;
  // Counts each save-or-discard question and answers with the second button, which gives up the
  // pasted picture.
  Modal::setResponder([&](QDialog&) { return ++asked, Alert::kFirstButton + 1; });
  // From a pasted picture, prev goes to the last file and not to the one before b.jpg, after
  // exactly one question.
  c->prevImage();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Shown(c), "c.jpg");
  EXPECT_FALSE(c->window().isDocumentEdited());
  // Made a pasted picture again, to show that next goes to the first file of the folder.
  c->pasted = true;
  c->doc = nullptr;
  c->nextImage();
  EXPECT_EQ(Shown(c), "a.jpg");
}

TEST_F(Window, OnePhotoOnlySaysSo) {
  WritePicture(at("a.jpg"));
  pvtest::WriteText(at("notes.txt"), "x");
  ImageWindowController* c = openIn("a.jpg");
  const PVDocRef before = c->doc;
  // With one picture in the folder, stepping keeps the same document and only puts up the note.
  c->nextImage();
  EXPECT_EQ(c->note->text(), T("이 폴더에는 넘겨 볼 사진이 한 장뿐입니다"));
  EXPECT_EQ(c->doc, before);
  // Clears the note, so the identical text that follows must come from the slide show refusing.
  c->say("");
  c->toggleSlideshow();
  EXPECT_EQ(c->note->text(), T("이 폴더에는 넘겨 볼 사진이 한 장뿐입니다"));
  // The refused show leaves no timer and does not enter full screen.
  EXPECT_FALSE(c->slideTimer);
  EXPECT_FALSE(c->window().isFullScreen());
}

TEST_F(Window, AFileThatDoesNotLoadLeavesThePictureAndShowsTheLoadersText) {
  WritePicture(at("good.jpg"));
  pvtest::WriteText(at("bad.jpg"), "this is no JPEG");
  ASSERT_EQ(mkdir(at("x.jpg").c_str(), 0755), 0);
  // A folder and a FIFO, each with a picture name. Opening the FIFO must not block waiting for a
  // writer.
  ASSERT_EQ(mkfifo(at("pipe.jpg").c_str(), 0644), 0);
  ImageWindowController* c = openIn("good.jpg");
  const PVDocRef doc = c->doc;
  const PVImgRef pic = c->current;
  // Covers bad content, a folder, a FIFO and a file that does not exist. Each one must fail
  // without touching what the window shows.
  for (const char* name : {"bad.jpg", "x.jpg", "pipe.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    const QString path = QString::fromStdString(at(name));
    // The loader is asked directly to get the error text the window is expected to show.
    const QString error = PVImgBridge::load(path, false).error;
    ASSERT_FALSE(error.isEmpty());
    // A folder or a FIFO is refused as no file, without waiting on it.
    if (name == std::string("x.jpg") || name == std::string("pipe.jpg")) {
      EXPECT_EQ(error, TF(QStringLiteral("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s"), path));
    }
    c->open(QUrl::fromLocalFile(path));
    // The prefix once, whether the loader's text has it or not; the
    // informative text names the file.
    const auto* alert = dynamic_cast<const Alert*>(c->window().attachedSheet());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), name);
    const QString message = TakeSheet(c);
    // The prefix alone, made by formatting the failure message with an empty argument.
    const QString prefix = TF("그림을 열지 못했습니다: %s", QString());
    EXPECT_EQ(message.count(prefix), 1) << message.toStdString();
    // The loader's text is used as it is when it already starts with the prefix, and otherwise the
    // prefix is added. So the prefix appears exactly once in either case.
    EXPECT_EQ(message, error.startsWith(prefix) ? error : TF("그림을 열지 못했습니다: %s", error));
    // Document, current picture, canvas image and title all still belong to good.jpg.
    EXPECT_EQ(c->doc, doc);
    EXPECT_EQ(c->current, pic);
    EXPECT_EQ(c->canvas->image(), pic);
    EXPECT_EQ(c->window().title(), "good.jpg");
  }
}

// Files handed over together (a launch, the file manager): one that fails
// leaves no empty tab behind, only its alert, and the others open.
TEST_F(Window, FilesThatFailTogetherLeaveNoEmptyTabs) {
  WritePicture(at("good.jpg"));
  for (const char* n : {"bad1.jpg", "bad2.jpg"}) pvtest::WriteText(at(n), "no picture");
  // The first file is a failing one, so it is the one given the window of its own.
  delegate->open({Url(at("bad1.jpg")), Url(at("good.jpg")), Url(at("bad2.jpg"))});
  // The first had a window to itself, which stays (empty) to carry the alerts.
  ASSERT_EQ(delegate->windows.size(), 2);
  ImageWindowController* first = delegate->windows[0];
  // That first window stays with no document and is the one holding the alerts of both failures.
  EXPECT_FALSE(first->doc);
  EXPECT_EQ(Shown(delegate->windows[1]), "good.jpg");
  WindowHost* host = first->window().host();
  EXPECT_EQ(host->pageCount(), 2);
  EXPECT_EQ(delegate->windows[1]->window().host(), host);
  QStringList named;
  // Collects the file name from every alert queued on the first window, in order, removing each
  // one in turn.
  while (const auto* a = dynamic_cast<const Alert*>(first->window().attachedSheet())) {
    named << a->informativeText();
    TakeSheet(first);
  }
  EXPECT_EQ(named, (QStringList{"bad1.jpg", "bad2.jpg"}));
  // Flushes deferred deletions to show that the empty first window is not removed afterwards.
  DeleteLaterNow();
  EXPECT_EQ(delegate->windows.size(), 2);
}

TEST_F(Window, DropsOpenPicturesOnlyTheRestGoToTheDelegate) {
  WritePicture(at("a.jpg"));
  WritePicture(at("b.jpg"));
  pvtest::WriteText(at("notes.txt"), "x");
  ImageWindowController* c = delegate->newWindow();
  // The window must have set the canvas's drop callback, since the test calls it directly as a
  // drop would.
  ASSERT_TRUE(c->canvas->onDropFiles);
  // A drop with no picture opens nothing and makes no new window or tab.
  c->canvas->onDropFiles({Url(at("notes.txt"))});
  EXPECT_FALSE(c->doc);
  EXPECT_EQ(delegate->windows.size(), 1);
  // The first picture of the drop opens here and the second opens in a new tab. The text file is
  // ignored.
  c->canvas->onDropFiles({Url(at("a.jpg")), Url(at("notes.txt")), Url(at("b.jpg"))});
  EXPECT_EQ(Shown(c), "a.jpg");
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(Shown(delegate->windows[1]), "b.jpg");
  EXPECT_EQ(delegate->windows[1]->window().host(), c->window().host());  // a tab of this window
  // Only the picture in front was read: this canvas never had a picture.
  EXPECT_FALSE(c->holdsPicture());
  EXPECT_TRUE(c->canvas->imageSize().isEmpty());
  EXPECT_TRUE(delegate->windows[1]->holdsPicture());
  // A later drop of only a text file leaves the shown picture and the tab count as they were.
  c->canvas->onDropFiles({Url(at("notes.txt"))});
  EXPECT_EQ(Shown(c), "a.jpg");
  EXPECT_EQ(delegate->windows.size(), 2);

  // Dropped on a window that shows a picture, whose other files do not open:
  // the first shows here, read once it is in front again.
  pvtest::WriteText(at("bad.jpg"), "no picture");
  ImageWindowController* d = delegate->windows[1];
  // d shows b.jpg. The drop must show a.jpg in d, and bad.jpg must fail with an alert on d without
  // opening a tab.
  d->canvas->onDropFiles({Url(at("a.jpg")), Url(at("bad.jpg"))});
  EXPECT_FALSE(TakeSheet(d).isEmpty());
  ASSERT_EQ(delegate->windows.size(), 2);
  // d stays the page in front, so its picture is read at once and matches current.
  EXPECT_EQ(d->window().host()->currentPage(), d->window().page());
  EXPECT_EQ(Shown(d), "a.jpg");
  ASSERT_TRUE(d->holdsPicture());
  EXPECT_EQ(d->canvas->image(), d->current);
  // Replacing the picture through a drop is not an edit, so nothing is put on the undo stack.
  EXPECT_TRUE(d->undo.isEmpty());
}

TEST_F(Window, OpenPanelOpensTheFirstHereAndTheRestElsewhere) {
  WritePicture(at("a.jpg"));
  WritePicture(at("b.jpg"));
  ImageWindowController* c = delegate->newWindow();
  // The first answer cancels the panel, after checking that it is the open panel. Nothing must
  // open.
  Modal::setResponder([&](QDialog& d) {
    EXPECT_EQ(d.objectName(), "openPanel");
    return int(QDialog::Rejected);
  });
  c->openDoc();
  EXPECT_FALSE(c->doc);
  // The second answer picks two files in the fixture folder and accepts them. The panel must allow
  // choosing several existing files.
  Modal::setResponder([&](QDialog& d) {
    auto* panel = dynamic_cast<QFileDialog*>(&d);
    EXPECT_NE(panel, nullptr);
    if (!panel) return int(QDialog::Rejected);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    panel->setDirectory(QString::fromStdString(dir.path()));
    // Several files are selected as quoted names separated by spaces, which is how QFileDialog
    // takes a multiple selection.
    panel->selectFile("\"a.jpg\" \"b.jpg\"");
    return int(QDialog::Accepted);
  });
  c->openDoc();
  // The first choice opens here and the second in a new window. As with drops, only the page in
  // front reads its picture.
  EXPECT_EQ(Shown(c), "a.jpg");
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(Shown(delegate->windows[1]), "b.jpg");
  EXPECT_FALSE(c->holdsPicture());
  EXPECT_TRUE(c->canvas->imageSize().isEmpty());  // never read
  EXPECT_TRUE(delegate->windows[1]->holdsPicture());
}

TEST_F(Window, ZoomAndFitActions) {
  // A picture larger than the window, so that fitting on open gives a zoom below 1.
  WritePicture(at("big.jpg"), 2400, 1800);
  ImageWindowController* c = openIn("big.jpg");
  const double fitted = c->canvas->zoom();
  EXPECT_LT(fitted, 1);
  c->zoomIn();
  // Zooming in multiplies the zoom by 1.25 and leaves fitting. Zooming out divides it back
  // exactly.
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), fitted * 1.25);
  EXPECT_EQ(c->canvas->fit(), FitMode::none);
  c->zoomOut();
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), fitted);
  c->actualSize();
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), 1);
  // Actual size shows at 100 percent and ends the status line.
  EXPECT_TRUE(c->status->text().endsWith("  ·  100%"));
  // Each fit action paired with the mode it must set. The table ends with resetFit, which sets
  // big.
  const std::pair<void (ImageWindowController::*)(), FitMode> fits[] = {
      {&ImageWindowController::fitWindow, FitMode::window},
      {&ImageWindowController::fitSmall, FitMode::small},
      {&ImageWindowController::fitWidth, FitMode::width},
      {&ImageWindowController::fitHeight, FitMode::height},
      {&ImageWindowController::fitNone, FitMode::none},
      {&ImageWindowController::resetFit, FitMode::big},
  };
  for (const auto& [fn, mode] : fits) {
    (c->*fn)();
    EXPECT_EQ(c->canvas->fit(), mode);
  }
  // After resetFit the zoom is again the one the picture opened with.
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), fitted);
}

TEST_F(Window, OpeningRecordsTheFileInTheRecentList) {
  WritePicture(at("a b.jpg"));
  // Opening the same file twice, with a space in its name, must give one entry in the recent list
  // and not two.
  openIn("a b.jpg");
  openIn("a b.jpg");
  QFile list(QString::fromStdString(pvviewertest::Home() + "/data/recently-used.xbel"));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QString xml = QString::fromUtf8(list.readAll());
  // The list stores the encoded URL, so the space appears as %20.
  const QString href = QString::fromLatin1(Url(at("a b.jpg")).toEncoded());
  EXPECT_EQ(xml.count("href=\"" + href + "\""), 1);
  // The entry records the file's MIME type and the application's name.
  EXPECT_TRUE(xml.contains("type=\"image/jpeg\""));
  EXPECT_TRUE(xml.contains("name=\"Pravik Image\""));
}

// Pipes where the recent list and the settings live would hold the viewer
// at its first picture: they are refused at once and the window goes on with
// its defaults, leaving them as they are.
TEST_F(Window, OwnFilesThatAreNotRegularFilesAreRefusedAtOnce) {
  // Both paths live under the test home that the fixture provides.
  const std::string list = pvviewertest::Home() + "/data/recently-used.xbel";
  const std::string config = pvviewertest::Home() + "/config/pravikpc";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config)));
  const std::string settings = config + "/pravik-image.conf";
  for (const std::string& pipe : {list, settings}) {
    // Any earlier file is removed so mkfifo can create the pipe in its place.
    std::remove(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;
  }
  WritePicture(at("a.jpg"));
  // Opening must return and show the picture. If either pipe were opened for reading or writing,
  // this call would block.
  ImageWindowController* c = openIn("a.jpg");
  EXPECT_EQ(Shown(c), "a.jpg");
  // Closing the window gives the settings and the recent list one more chance to be written, and
  // the pipes must still survive that.
  c->window().performClose();
  for (const std::string& pipe : {list, settings}) {
    struct stat st {};
    EXPECT_TRUE(stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << pipe;
    std::remove(pipe.c_str());
  }
}

// --- animation and slide show ---------------------------------------------------

class Timers : public Window {
 protected:
  // Records how many timers are already alive, so each test can check that the timers it started
  // have all gone.
  void SetUp() override {
    Window::SetUp();
    live = Timer::liveCount();
  }
  // A GIF of three 8 x 6 frames with delays of 10, 0 and 5 hundredths,
  // made once (ImageMagick takes its time over GIFs) and linked in as name.
  void gif(const std::string& name) {
    // Static, so the GIF is made once per process and shared by every test that calls gif().
    static pvtest::TempDir made;
    static const bool ok = pvtest::Run({"convert", "-size", "8x6", "-delay", "10", "xc:red", "-delay", "0",
                                        "xc:lime", "-delay", "5", "xc:blue", made / "anim.gif"})
                               .status == 0;
    ASSERT_TRUE(ok);
    // A hard link into this test's folder, so each test has the GIF under the name it wants
    // without running convert again.
    ASSERT_EQ(link((made / "anim.gif").c_str(), at(name).c_str()), 0);
  }
  int live = 0;
};

TEST_F(Timers, AGifPlaysItsFramesAfterTheirDelays) {
  PV_REQUIRE_TOOLS("convert");
  // A delay of 0 plays as the usual 100 ms.
  gif("anim.gif");
  ImageWindowController* c = openIn("anim.gif");
  // The GIF opens as an animation of all three frames. current stays the first still, and the
  // frames go only to the canvas.
  ASSERT_TRUE(c->anim);
  ASSERT_EQ(c->anim->frames.size(), 3);
  const PVImgRef still = c->current;
  EXPECT_EQ(c->canvas->image(), still);
  // The interval before each fire belongs to the frame on screen: 10 hundredths gives 0.1, the
  // zero delay gives 0.1, 5 hundredths gives 0.05, and the wrap back to frame 0 gives 0.1 again.
  const double want[] = {0.1, 0.1, 0.05, 0.1};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(c->animTimer);
    EXPECT_DOUBLE_EQ(c->animTimer->interval(), want[i]) << i;
    c->animTimer->fire();
    // Each fire moves the canvas to the next frame, wrapping after the third.
    EXPECT_EQ(c->canvas->image(), c->anim->frames[(i + 1) % 3]);
    EXPECT_EQ(c->current, still);
  }
}

TEST_F(Timers, FrameDelaysHaveAFloor) {
  WritePicture(at("a.jpg"));
  ImageWindowController* c = openIn("a.jpg");
  auto anim = std::make_shared<PVAnim>();
  anim->frames = {Picture(2, 2), Picture(2, 2), Picture(2, 2)};
  // Delays set directly here: a zero delay becomes 0.02 s and not the 0.1 s the GIF reading gives
  // it.
  anim->delayMs = {100, 0, 50};
  // An animation's note is put up on the window when it starts.
  anim->note = "only some frames";
  ImageWindowControllerTestPeer::startAnim(*c, anim);
  EXPECT_EQ(c->note->text(), "only some frames");
  const double want[] = {0.1, 0.02, 0.05, 0.1};
  // Playing starts on frame 0, so the first fire shows frame 1. Four fires end on frame 1.
  const int shown[] = {1, 2, 0, 1};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(c->animTimer);
    EXPECT_DOUBLE_EQ(c->animTimer->interval(), want[i]) << i;
    c->animTimer->fire();
    EXPECT_EQ(c->canvas->image(), anim->frames[shown[i]]) << i;
  }
  // An edit ends it where it stands.
  c->undo << c->current;
  c->animTimer->fire();
  // The timer is either gone or no longer valid.
  EXPECT_FALSE(c->animTimer && c->animTimer->isValid());
  // The canvas keeps the frame showing when playback stopped, and the timer count returns to its
  // baseline.
  EXPECT_EQ(c->canvas->image(), anim->frames[1]);
  EXPECT_EQ(Timer::liveCount(), live);
}

// Zoomed into a part of an animation, the user stays there from frame to
// frame and when it stops; a frame of another size is fitted afresh.
TEST_F(Timers, FramesKeepTheZoomScrollAndSelection) {
  WritePicture(at("a.jpg"), 1600, 1200);
  ImageWindowController* c = openIn("a.jpg");
  auto anim = std::make_shared<PVAnim>();
  // Two frames match the picture's size and the third is much smaller, to show when the view is
  // kept and when it is fitted again.
  anim->frames = {Picture(1600, 1200), Picture(1600, 1200), Picture(40, 30)};
  anim->delayMs = {100, 100, 100};
  ImageWindowControllerTestPeer::startAnim(*c, anim);
  c->canvas->setZoom(2, QPointF(100, 80));
  c->canvas->setSelection(QRectF(10, 20, 30, 40));
  const double zoom = c->canvas->zoom();
  const QPointF offset = c->canvas->offset();
  // 3200 x 2400 is the picture at zoom 2. This check shows the offset is not the centred one, so
  // keeping it means something.
  ASSERT_NE(offset, QPointF((c->canvas->width() - 3200) / 2.0, (c->canvas->height() - 2400) / 2.0));
  // Checks that zoom, offset and selection are exactly as set and that no fit mode came back.
  auto kept = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(c->canvas->fit(), FitMode::none);
    EXPECT_EQ(c->canvas->zoom(), zoom);
    EXPECT_EQ(c->canvas->offset(), offset);
    EXPECT_EQ(c->canvas->selection(), QRectF(10, 20, 30, 40));
  };
  c->animTimer->fire();
  EXPECT_EQ(c->canvas->image(), anim->frames[1]);
  kept("next frame");
  ImageWindowControllerTestPeer::stopAnim(*c);
  EXPECT_EQ(c->canvas->image(), c->current);
  kept("stopped");
  // Restarting begins again at frame 0, so two fires reach the 40 x 30 frame. Its different size
  // drops the selection and moves the view.
  ImageWindowControllerTestPeer::startAnim(*c, anim);
  c->animTimer->fire();
  c->animTimer->fire();
  EXPECT_EQ(c->canvas->image(), anim->frames[2]);
  EXPECT_FALSE(c->canvas->selection());
  EXPECT_NE(c->canvas->offset(), offset);
}

TEST_F(Timers, OpeningAStillPictureStopsTheAnimation) {
  PV_REQUIRE_TOOLS("convert");
  gif("anim.gif");
  WritePicture(at("still.png"));
  ImageWindowController* c = openIn("anim.gif");
  ASSERT_TRUE(c->animTimer);
  c->animTimer->fire();
  // After one fire the canvas shows frame 1, which differs from the still in current.
  EXPECT_NE(c->canvas->image(), c->current);
  c->open(Url(at("still.png")));
  // Opening a still picture clears the animation and its timer, and the canvas shows the new
  // picture.
  EXPECT_FALSE(c->anim);
  EXPECT_FALSE(c->animTimer);
  EXPECT_EQ(c->canvas->image(), c->current);
  EXPECT_EQ(Timer::liveCount(), live);
}

TEST_F(Timers, ClosingLeavesNoTimer) {
  PV_REQUIRE_TOOLS("convert");
  gif("anim.gif");
  WritePicture(at("b.png"));
  ImageWindowController* c = openIn("anim.gif");
  // The slide show adds a second timer, so two are live beyond the baseline.
  c->toggleSlideshow();
  ASSERT_TRUE(c->animTimer);
  ASSERT_TRUE(c->slideTimer);
  EXPECT_EQ(Timer::liveCount(), live + 2);
  // Watches the controller so the test can see when it has been deleted.
  QPointer<ImageWindowController> gone(c);
  c->window().performClose();
  // Closing stops both timers at once and removes the window from the delegate.
  EXPECT_EQ(Timer::liveCount(), live);
  EXPECT_TRUE(delegate->windows.isEmpty());
  // The controller itself is deleted only when the deferred deletions run.
  DeleteLaterNow();
  EXPECT_FALSE(gone);
}

TEST_F(Timers, SlideShowOfFourStartedOnTheSecond) {
  for (const char* n : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) WritePicture(at(n));
  ImageWindowController* c = openIn("2.jpg");
  EXPECT_FALSE(c->window().isFullScreen());
  // Starting the show enters full screen and makes a repeating timer of 3 seconds.
  c->toggleSlideshow();
  EXPECT_TRUE(c->window().isFullScreen());
  ASSERT_TRUE(c->slideTimer);
  EXPECT_TRUE(c->slideTimer->repeats());
  EXPECT_DOUBLE_EQ(c->slideTimer->interval(), 3.0);
  // Starting on 2.jpg, the fires show 3.jpg and 4.jpg, then wrap to 1.jpg.
  for (const char* next : {"3.jpg", "4.jpg", "1.jpg"}) {
    ASSERT_TRUE(c->slideTimer);
    c->slideTimer->fire();
    EXPECT_EQ(Shown(c), next);
  }
  ASSERT_TRUE(c->slideTimer);
  // The next fire would bring back 2.jpg, where the show began. Instead the show ends on 1.jpg,
  // its timer is gone, and full screen stays.
  c->slideTimer->fire();
  EXPECT_FALSE(c->slideTimer);
  EXPECT_EQ(Shown(c), "1.jpg");
  EXPECT_TRUE(c->window().isFullScreen());
  EXPECT_EQ(Timer::liveCount(), live);
  // On again in full screen stays there; off again keeps it.
  c->toggleSlideshow();
  EXPECT_TRUE(c->window().isFullScreen());
  c->toggleSlideshow();
  EXPECT_FALSE(c->slideTimer);
  EXPECT_TRUE(c->window().isFullScreen());
}

// Escape leaves full screen and ends the show, whichever widget takes it.
TEST_F(Timers, EscapeEndsTheSlideShowWithFullScreen) {
  for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) WritePicture(at(n));
  ImageWindowController* c = openIn("1.jpg");
  WindowHost* host = c->window().host();
  // Escape is sent first to the canvas and then to the host window. Each time a fresh show is
  // started first.
  for (QWidget* to : std::initializer_list<QWidget*>{c->canvas, host}) {
    SCOPED_TRACE(to->metaObject()->className());
    c->toggleSlideshow();
    ASSERT_TRUE(c->slideTimer);
    ASSERT_TRUE(host->isFullScreen());
    QTest::keyClick(to, Qt::Key_Escape);
    EXPECT_FALSE(host->isFullScreen());
    EXPECT_FALSE(c->slideTimer);
    // No fire happened, so the picture is still 1.jpg.
    EXPECT_EQ(Shown(c), "1.jpg");
    EXPECT_EQ(Timer::liveCount(), live);
  }
}

// A show in a tab that goes behind stops there: it opens nothing out of
// sight, and the tab can let go of its picture as any clean tab does.
TEST_F(Timers, ASlideShowStopsWhenItsTabGoesBehind) {
  for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) WritePicture(at(n));
  ImageWindowController* c = openIn("1.jpg");
  c->toggleSlideshow();
  ASSERT_TRUE(c->slideTimer);
  // Opening another file brings its tab to the front of the same host, which must stop c's show.
  ImageWindowController* other = openIn("3.jpg");
  ASSERT_EQ(other->window().host(), c->window().host());
  ASSERT_EQ(c->window().host()->currentPage(), other->window().page());
  EXPECT_FALSE(c->slideTimer);
  EXPECT_EQ(Timer::liveCount(), live);
  // Coming back to the front shows 1.jpg again, so the show did not step while behind.
  c->window().makeKeyAndOrderFront();
  EXPECT_EQ(Shown(c), "1.jpg");
}

TEST_F(Timers, ASlideShowFromAPastedPictureSkipsTheFirstEntry) {
  for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) WritePicture(at(n));
  ImageWindowController* c = openIn("1.jpg");
  // A pasted picture in place of 1.jpg. Its question is answered with discard.
  c->doc = nullptr;
  c->pasted = true;
  Modal::setResponder([](QDialog&) { return Alert::kFirstButton + 1; });  // don't save
  c->toggleSlideshow();
  // The show steps from 1.jpg's place: 2.jpg, then 3.jpg.
  for (const char* next : {"2.jpg", "3.jpg"}) {
    ASSERT_TRUE(c->slideTimer);
    c->slideTimer->fire();
    EXPECT_EQ(Shown(c), next);
  }
  // The third fire ends the show on 3.jpg instead of showing 1.jpg.
  c->slideTimer->fire();
  EXPECT_FALSE(c->slideTimer);
  EXPECT_EQ(Shown(c), "3.jpg");
}

}  // namespace
