// Many tabs in one window: a clean tab out of sight holds no picture, only
// the tab in front is read when many files come at once, and a tab brought
// back shows its file in the view it left.
#include <QAction>
#include <QEvent>
#include <QFile>
#include <QTabBar>
#include <QTest>
#include <cstdio>

#include "Alert.h"
#include "Canvas.h"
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

// Edits, a paste and a playing animation are the user's work or what the
// tab is doing: they stay in memory behind other tabs.
TEST_F(Tabs, WorkInATabKeepsItsPicture) {
  PV_REQUIRE_TOOLS("convert");
  Write("edited.png", 20, 10);
  Write("undone.png", 20, 10);
  Write("other.png", 20, 10);
  ASSERT_EQ(pvtest::Shell("convert -delay 10 -size 8x8 xc:red xc:blue '" + at("anim.gif") + "'").status, 0);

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
  ImageWindowController* playing = delegate->newWindow(Url(at("anim.gif")));
  ASSERT_TRUE(playing->anim);

  QList<PVImgRef> held;
  const QList<ImageWindowController*> all = {edited, undone, pasted, playing};
  for (ImageWindowController* c : all) held << c->current;
  delegate->newWindow(Url(at("other.png")));
  for (qsizetype i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(all[i]->holdsPicture());
    EXPECT_EQ(all[i]->current, held[i]);
    EXPECT_EQ(all[i]->canvas->image() != nullptr, true);
  }
  EXPECT_TRUE(edited->dirty());
  EXPECT_TRUE(playing->anim);

  // Its edits saved, the tab is clean and lets go when next behind.
  Click(edited);
  edited->saveDoc();
  ASSERT_FALSE(edited->dirty());
  Click(delegate->windows.last());
  EXPECT_FALSE(edited->holdsPicture());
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
