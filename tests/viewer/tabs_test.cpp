// Many tabs in one window: a clean tab out of sight holds no picture, only
// the tab in front is read when many files come at once, and a tab brought
// back shows its file in the view it left.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTabBar>
#include <QTest>
#include <cstdio>
#include <functional>

#include "Alert.h"
#include "Canvas.h"
#include "RecentDocuments.h"
#include "Scratch.h"
#include "Timer.h"
#include "WindowHost.h"
#include "viewer_fixtures.h"

using namespace viewertest;

namespace {

// Counts the alerts that show, sheets included.
class AlertCount final : public QObject {
 public:
  AlertCount() { qApp->installEventFilter(this); }
  ~AlertCount() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && dynamic_cast<Alert*>(o)) ++shown;
    return false;
  }
};

class Tabs : public DelegateTest {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }

  // A lossless file whose every pixel differs from its neighbours'.
  void Write(const std::string& name, int w, int h) {
    const PVSaveResult r = PVImgBridge::save(*Varied(w, h), QString::fromStdString(at(name)), 90, nullptr, false);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
  }
  PVImgRef Stored(const std::string& name) {
    const PVLoadResult r = PVImgBridge::load(QString::fromStdString(at(name)), false);
    return r.doc ? r.doc->image() : nullptr;
  }
  QList<QUrl> Urls(std::initializer_list<const char*> names) {
    QList<QUrl> out;
    for (const char* n : names) out << Url(at(n));
    return out;
  }
  static QTabBar* Bar(ImageWindowController* c) { return c->window().host()->findChild<QTabBar*>(); }
  // As the user does: a click on the tab.
  static void Click(ImageWindowController* c) {
    QTabBar* bar = Bar(c);
    const int i = c->window().host()->findChild<QTabWidget*>()->indexOf(c->window().page());
    ASSERT_GE(i, 0);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    ASSERT_EQ(c->window().host()->currentPage(), c->window().page());
  }
  // Tab pressed and let go while Ctrl stays down (QTest's clicks let go of
  // their modifiers each time).
  static void PressHeld(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods) {
    for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent e(t, key, mods);
      QApplication::sendEvent(w, &e);
    }
  }
  static QString Shown(const ImageWindowController* c) {
    return QFileInfo(c->path().value_or("")).fileName();
  }
};

TEST_F(Tabs, ManyFilesAtOnceReadOnlyTheOneInFront) {
  const char* names[] = {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"};
  for (int i = 0; i < 5; ++i) Write(names[i], 20 + i, 10 + i);
  delegate->applicationWillFinishLaunching();
  delegate->applicationDidFinishLaunching();
  delegate->applicationOpenURLs(Urls({"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"}));
  ASSERT_EQ(delegate->windows.size(), 5);
  ImageWindowController* last = delegate->windows[4];
  WindowHost* host = last->window().host();
  EXPECT_EQ(host->currentPage(), last->window().page());
  QTabBar* bar = Bar(last);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ImageWindowController* c = delegate->windows[i];
    EXPECT_EQ(c->window().host(), host);
    EXPECT_EQ(bar->tabText(i), names[i]);  // in the order given
    EXPECT_EQ(c->window().title(), names[i]);
    EXPECT_EQ(Shown(c), names[i]);
    EXPECT_FALSE(c->isEmpty());
    EXPECT_EQ(c->holdsPicture(), i == 4);
    EXPECT_EQ(c->canvas->imageSize().isEmpty(), i != 4);  // the others were never read
  }
  EXPECT_TRUE(SamePixels(last->current, Stored("p5.png")));
  // Listed, the size is already the header's.
  EXPECT_TRUE(delegate->windows[1]->status->text().startsWith("21 × 11")) << qPrintable(delegate->windows[1]->status->text());

  Click(delegate->windows[1]);
  ImageWindowController* second = delegate->windows[1];
  ASSERT_TRUE(second->holdsPicture());
  EXPECT_TRUE(SamePixels(second->current, Stored("p2.png")));
  EXPECT_EQ(second->canvas->image(), second->current);
  EXPECT_EQ(second->canvas->fit(), FitMode::big);
  EXPECT_TRUE(second->status->text().startsWith("2/5  ·  21 × 11  ·  ")) << qPrintable(second->status->text());
  EXPECT_EQ(host->windowTitle(), "p2.png");
  EXPECT_FALSE(last->holdsPicture());
  EXPECT_FALSE(last->canvas->image());
  EXPECT_EQ(last->window().title(), "p5.png");
  for (int i : {0, 2, 3}) EXPECT_FALSE(delegate->windows[i]->holdsPicture()) << i;
  // The menus are the picture's.
  const QList<QAction*> flip = delegate->actions(QStringLiteral("flipH"));
  ASSERT_FALSE(flip.isEmpty());
  EXPECT_TRUE(flip[0]->isEnabled());
}

// The recent list is the desktop's, often thousands of entries long: many
// files at once, handed over or dropped, rewrite it once, and all are in it.
TEST_F(Tabs, ManyFilesAtOnceWriteTheRecentListOnce) {
  const char* names[] = {"r1.png", "r2.png", "r3.png", "r4.png"};
  for (const char* n : names) Write(n, 12, 8);
  const std::function<void(const QList<QUrl>&)> ways[] = {
      [this](const QList<QUrl>& urls) { delegate->open(urls); },
      [this](const QList<QUrl>& urls) { delegate->newWindow()->canvas->onDropFiles(urls); },
  };
  for (const auto& way : ways) {
    QFile::remove(RecentDocuments::file());
    const int before = RecentDocuments::writeCount();
    way(Urls({"r1.png", "r2.png", "r3.png", "r4.png"}));
    EXPECT_EQ(RecentDocuments::writeCount() - before, 1);
    QFile list(RecentDocuments::file());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(list.readAll());
    for (const char* n : names) {
      EXPECT_EQ(xml.count("href=\"" + QString::fromLatin1(Url(at(n)).toEncoded()) + "\""), 1) << n;
    }
    delete delegate;
    delegate = new AppDelegate;
  }
  // One file alone is written as it opens.
  const int before = RecentDocuments::writeCount();
  delegate->open(Urls({"r1.png"}));
  EXPECT_EQ(RecentDocuments::writeCount() - before, 1);
}

TEST_F(Tabs, ATabBroughtBackShowsItsFileInTheViewItLeft) {
  Write("a.png", 1600, 1200);
  Write("b.png", 30, 20);
  ImageWindowController* a = delegate->newWindow(Url(at("a.png")));
  a->canvas->setZoom(2, QPointF(100, 80));
  a->canvas->setSelection(QRectF(10, 20, 30, 40));
  const double zoom = a->canvas->zoom();
  const QPointF offset = a->canvas->offset();
  ASSERT_NE(offset, QPointF((a->canvas->width() - 3200) / 2.0, (a->canvas->height() - 2400) / 2.0));
  const QString status = a->status->text();

  delegate->open(Urls({"b.png"}));
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_FALSE(a->holdsPicture());
  EXPECT_FALSE(a->doc);
  EXPECT_FALSE(a->canvas->image());
  EXPECT_EQ(a->window().title(), "a.png");
  EXPECT_EQ(a->status->text(), status);
  // The window changes size while the tab is out of sight.
  a->window().host()->resize(a->window().host()->size() + QSize(40, 30));

  Click(a);
  ASSERT_TRUE(a->holdsPicture());
  EXPECT_TRUE(SamePixels(a->current, Stored("a.png")));
  EXPECT_EQ(a->current, a->doc->image());
  EXPECT_EQ(a->canvas->image(), a->current);
  EXPECT_EQ(a->canvas->fit(), FitMode::none);
  EXPECT_EQ(a->canvas->zoom(), zoom);
  EXPECT_EQ(a->canvas->offset(), offset);
  EXPECT_EQ(a->canvas->selection(), QRectF(10, 20, 30, 40));
  EXPECT_FALSE(a->dirty());
  EXPECT_EQ(a->window().title(), "a.png");
  EXPECT_FALSE(delegate->windows[1]->holdsPicture());
}

// Edits and a paste are the user's work: they stay in memory behind other
// tabs.
TEST_F(Tabs, WorkInATabKeepsItsPicture) {
  Write("edited.png", 20, 10);
  Write("undone.png", 20, 10);
  Write("other.png", 20, 10);

  ImageWindowController* edited = delegate->newWindow(Url(at("edited.png")));
  edited->flipH();
  ImageWindowController* undone = delegate->newWindow(Url(at("undone.png")));
  undone->flipV();
  undone->undoEdit();
  ASSERT_TRUE(undone->undo.isEmpty());
  ASSERT_FALSE(undone->redo.isEmpty());
  ImageWindowController* pasted = delegate->newWindow(Url(at("other.png")));
  pasted->current = Varied(12, 8);
  pasted->doc = nullptr;
  pasted->pasted = true;
  pasted->canvas->setImage(pasted->current);

  QList<PVImgRef> held;
  const QList<ImageWindowController*> all = {edited, undone, pasted};
  for (ImageWindowController* c : all) held << c->current;
  delegate->newWindow(Url(at("other.png")));
  for (qsizetype i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(all[i]->holdsPicture());
    EXPECT_EQ(all[i]->current, held[i]);
    EXPECT_EQ(all[i]->canvas->image() != nullptr, true);
  }
  EXPECT_TRUE(edited->dirty());

  // Its edits saved, the tab is clean and lets go when next behind.
  Click(edited);
  edited->saveDoc();
  ASSERT_FALSE(edited->dirty());
  Click(delegate->windows.last());
  EXPECT_FALSE(edited->holdsPicture());
}

// Holding Ctrl over Ctrl+Tab passes tabs by: none is read on the way, the
// one where the keys stop is read when Ctrl is let go.
TEST_F(Tabs, TabsPassedWithCtrlTabAreNotRead) {
  const char* names[] = {"k1.png", "k2.png", "k3.png", "k4.png", "k5.png"};
  for (const char* n : names) Write(n, 20, 10);
  delegate->open(Urls({"k1.png", "k2.png", "k3.png", "k4.png", "k5.png"}));
  ASSERT_EQ(delegate->windows.size(), 5);
  WindowHost* host = delegate->windows[0]->window().host();
  auto front = [&] { return delegate->windows.indexOf(delegate->keyController()); };
  ASSERT_EQ(front(), 4);
  struct Pass {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int ends;
  };
  const Pass passes[] = {{Qt::Key_Tab, Qt::ControlModifier, 2},
                         {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 4}};
  for (const auto& [key, mods, ends] : passes) {
    SCOPED_TRACE(int(key));
    QTest::keyPress(host->currentPage(), Qt::Key_Control);
    for (int i = 0; i < 3; ++i) PressHeld(host->currentPage(), key, mods);
    ASSERT_EQ(front(), ends);
    EXPECT_TRUE(host->passing());
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(delegate->windows[i]->holdsPicture()) << i;
    EXPECT_EQ(host->windowTitle(), names[ends]);  // the name shows at once
    QTest::keyRelease(host->currentPage(), Qt::Key_Control);
    EXPECT_FALSE(host->passing());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(delegate->windows[i]->holdsPicture(), i == ends) << i;
    EXPECT_TRUE(SamePixels(delegate->windows[ends]->current, Stored(names[ends])));
  }
  // A click ends a pass as well.
  PressHeld(host->currentPage(), Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(front(), 0);
  EXPECT_FALSE(delegate->windows[0]->holdsPicture());
  QTest::mouseClick(delegate->windows[0]->canvas, Qt::LeftButton);
  EXPECT_TRUE(delegate->windows[0]->holdsPicture());
  EXPECT_FALSE(delegate->windows[4]->holdsPicture());
}

// An animation out of sight stops and lets go of its frames; shown again, it
// plays from its first frame.
TEST_F(Tabs, AnAnimationOutOfSightLetsGoOfItsFrames) {
  PV_REQUIRE_TOOLS("convert");
  ASSERT_EQ(pvtest::Shell("convert -delay 10 -size 8x8 xc:red xc:blue xc:lime '" + at("anim.gif") + "'").status, 0);
  Write("other.png", 20, 10);
  ImageWindowController* playing = delegate->newWindow(Url(at("anim.gif")));
  ASSERT_TRUE(playing->anim);
  playing->animTimer->fire();
  ASSERT_EQ(playing->animIndex, 1);
  const int timers = Timer::liveCount();
  ImageWindowController* other = delegate->newWindow(Url(at("other.png")));

  EXPECT_FALSE(playing->anim);
  EXPECT_FALSE(playing->animTimer);
  EXPECT_EQ(Timer::liveCount(), timers - 1);
  EXPECT_FALSE(playing->holdsPicture());
  EXPECT_FALSE(playing->canvas->image());

  Click(playing);
  ASSERT_TRUE(playing->anim);
  EXPECT_EQ(playing->anim->frames.size(), 3);
  EXPECT_EQ(playing->animIndex, 0);
  ASSERT_TRUE(playing->animTimer);
  playing->animTimer->fire();
  EXPECT_EQ(playing->animIndex, 1);
  EXPECT_FALSE(other->holdsPicture());
}

QByteArray Sum(const PVImgRef& p) {
  if (!p) return {};
  const imgops::Pixels& px = p->buf()->px;
  return QCryptographicHash::hash(QByteArrayView(px.data(), static_cast<qsizetype>(px.size())),
                                  QCryptographicHash::Sha256) +
         QByteArray::number(p->width()) + 'x' + QByteArray::number(p->height());
}

QStringList ScratchFiles() {
  return QDir(scratch::folder()).entryList({QStringLiteral("*.px")}, QDir::Files);
}

// The budget given back whatever a test's end.
struct Budget {
  explicit Budget(long long bytes) { scratch::setBudget(bytes); }
  ~Budget() { scratch::setBudget(0); }
};

// Over the memory budget, the edits of a tab out of sight wait in private
// scratch files, come back as they were when it is shown, and go with it.
TEST_F(Tabs, EditsOutOfSightOverTheBudgetWaitInScratchFiles) {
  Write("a.png", 300, 200);
  Write("b.png", 300, 200);
  ImageWindowController* a = delegate->newWindow(Url(at("a.png")));
  a->flipH();
  a->rotateLeft();
  ImageWindowController* b = delegate->newWindow(Url(at("b.png")));
  ASSERT_FALSE(a->spilledOut());  // the measured budget is far away
  const long long one = b->current->byteSize();
  const QByteArray shown = Sum(a->current), flipped = Sum(a->undo[1]);
  // b's picture, its edit and a's stored picture fit; a's edits do not.
  const Budget budget(4 * one);
  b->flipV();
  ASSERT_EQ(b->undo.size(), 1);
  ASSERT_TRUE(a->spilledOut());
  EXPECT_FALSE(a->current);
  EXPECT_FALSE(a->canvas->image());
  EXPECT_EQ(a->heldBytes(), 0);  // its stored picture waits too
  EXPECT_TRUE(a->dirty());
  EXPECT_EQ(a->window().title(), "• a.png");
  const QStringList files = ScratchFiles();
  ASSERT_EQ(files.size(), 3);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(scratch::folder()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  for (const QString& f : files) {
    ASSERT_EQ(::stat(QFile::encodeName(scratch::folder() + '/' + f).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600) << qPrintable(f);
  }

  Click(a);  // b goes behind and out to its files in turn
  ASSERT_FALSE(a->spilledOut());
  EXPECT_EQ(Sum(a->current), shown);
  EXPECT_EQ(a->canvas->image(), a->current);
  ASSERT_EQ(a->undo.size(), 2);
  EXPECT_EQ(Sum(a->undo[1]), flipped);
  EXPECT_TRUE(b->spilledOut());
  EXPECT_EQ(ScratchFiles().size(), 2);  // its undo step is its stored picture: one file
  EXPECT_EQ(b->heldBytes(), 0);
  a->undoEdit();
  a->undoEdit();
  EXPECT_TRUE(SamePixels(a->current, Stored("a.png")));
  a->redoEdit();
  EXPECT_EQ(Sum(a->current), flipped);

  // Closing b asks about its edits (with them back) and leaves no file.
  Modal::setResponder([](QDialog&) { return Alert::kFirstButton + 1; });  // don't save
  ASSERT_TRUE(b->window().host()->closePage(b->window().page()));
  EXPECT_TRUE(ScratchFiles().isEmpty());
}

// Quitting asks about edits waiting in scratch files as about any others,
// and saves them whole.
TEST_F(Tabs, QuittingSavesEditsThatWaitInScratchFiles) {
  Write("a.png", 300, 200);
  Write("b.png", 300, 200);
  ImageWindowController* a = delegate->newWindow(Url(at("a.png")));
  a->flipH();
  const QByteArray flipped = Sum(a->current);
  ImageWindowController* b = delegate->newWindow(Url(at("b.png")));
  const Budget budget(3 * b->current->byteSize());
  b->flipV();
  ASSERT_TRUE(a->spilledOut());
  int asked = 0;
  Modal::setResponder([&](QDialog&) { return ++asked, Alert::kFirstButton; });  // save
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Sum(Stored("a.png")), flipped);
  EXPECT_FALSE(a->dirty());
}

// When even the tabs out of sight leave no room, the edit is refused with a
// word, before it is made.
TEST_F(Tabs, AnEditBeyondTheBudgetIsRefusedAndSaid) {
  Write("a.png", 300, 200);
  ImageWindowController* a = delegate->newWindow(Url(at("a.png")));
  a->flipH();
  const QByteArray before = Sum(a->current);
  const Budget budget(a->heldBytes());
  AlertCount alerts;
  a->rotateLeft();
  EXPECT_EQ(alerts.shown, 1);
  EXPECT_FALSE(TakeSheet(a).isEmpty());
  EXPECT_EQ(a->undo.size(), 1);
  EXPECT_EQ(Sum(a->current), before);
}

// Scratch folders of processes that are gone are removed at the start; one
// whose process holds its lock stays.
TEST_F(Tabs, AStartRemovesScratchFoldersLeftBehind) {
  const QString parent = QFileInfo(scratch::folder()).absolutePath();
  const QString left = parent + "/scratch-999999991", live = parent + "/scratch-999999992";
  for (const QString& d : {left, live}) {
    ASSERT_TRUE(QDir().mkpath(d));
    QFile px(d + "/1.px"), lock(d + "/lock");
    ASSERT_TRUE(px.open(QIODevice::WriteOnly) && lock.open(QIODevice::WriteOnly));
  }
  const int held = ::open(QFile::encodeName(live + "/lock").constData(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  delegate->applicationWillFinishLaunching();
  EXPECT_FALSE(QFileInfo::exists(left));
  EXPECT_TRUE(QFileInfo::exists(live + "/1.px"));
  EXPECT_TRUE(QFileInfo::exists(scratch::folder()));
  ::close(held);
  QDir(live).removeRecursively();
}

TEST_F(Tabs, AFileChangedOrGoneMeanwhileIsShownAsItNowIs) {
  Write("a.png", 20, 10);
  Write("b.png", 20, 10);
  ImageWindowController* a = delegate->newWindow(Url(at("a.png")));
  ImageWindowController* b = delegate->newWindow(Url(at("b.png")));
  ASSERT_FALSE(a->holdsPicture());

  Write("a.png", 30, 15);
  Click(a);
  ASSERT_TRUE(a->holdsPicture());
  EXPECT_TRUE(SamePixels(a->current, Stored("a.png")));
  EXPECT_EQ(a->canvas->image(), a->current);

  Click(b);
  ASSERT_FALSE(a->holdsPicture());
  ASSERT_EQ(std::remove(at("a.png").c_str()), 0);
  AlertCount alerts;
  Click(a);
  EXPECT_EQ(alerts.shown, 1);
  EXPECT_FALSE(TakeSheet(a).isEmpty());
  // Gone, the tab keeps its file's name and place, and is not an empty tab
  // that a file handed over would fill: that one opens beside it, in front.
  EXPECT_FALSE(a->isEmpty());
  EXPECT_EQ(a->window().title(), "a.png");
  EXPECT_FALSE(a->canvas->image());
  Write("c.png", 20, 10);
  delegate->open(Urls({"c.png"}));
  ASSERT_EQ(delegate->windows.size(), 3);
  EXPECT_EQ(Shown(a), "a.png");
  ImageWindowController* c = delegate->windows[2];
  EXPECT_EQ(Shown(c), "c.png");
  EXPECT_EQ(c->window().host()->currentPage(), c->window().page());
}

// Tabs passed on the way while a window closes, or while the program ends,
// are not read: their files are gone, and no alert says so.
TEST_F(Tabs, ClosingOrEndingReadsNoTabBehind) {
  for (const char* n : {"a.png", "b.png", "c.png", "d.png", "e.png"}) Write(n, 20, 10);
  delegate->open(Urls({"a.png", "b.png", "c.png"}));
  ASSERT_EQ(delegate->windows.size(), 3);
  WindowHost* first = delegate->windows[0]->window().host();
  for (const char* n : {"a.png", "b.png"}) ASSERT_EQ(std::remove(at(n).c_str()), 0);
  AlertCount alerts;
  QPointer<WindowHost> closing(first);
  first->close();
  DeleteLaterNow();
  EXPECT_FALSE(closing);
  EXPECT_TRUE(delegate->windows.isEmpty());
  EXPECT_EQ(alerts.shown, 0);

  delegate->open(Urls({"c.png", "d.png", "e.png"}));
  ASSERT_EQ(delegate->windows.size(), 3);
  Click(delegate->windows[0]);
  for (const char* n : {"d.png", "e.png"}) ASSERT_EQ(std::remove(at(n).c_str()), 0);
  delete delegate;
  EXPECT_EQ(alerts.shown, 0);
}

// A window whose close is refused half way shows the tab left in front.
TEST_F(Tabs, AClosingCancelledShowsTheTabLeftInFront) {
  for (const char* n : {"a.png", "b.png", "c.png"}) Write(n, 20, 10);
  delegate->open(Urls({"a.png", "b.png", "c.png"}));
  ImageWindowController* a = delegate->windows[0];
  Click(a);
  a->flipH();
  Click(delegate->windows[2]);
  Modal::setResponder([](QDialog&) { return Alert::kFirstButton + 2; });  // Cancel
  a->window().host()->close();
  EXPECT_EQ(delegate->windows.size(), 1);
  EXPECT_EQ(a->window().host()->currentPage(), a->window().page());
  EXPECT_TRUE(a->holdsPicture());
  EXPECT_TRUE(a->dirty());
}

}  // namespace
