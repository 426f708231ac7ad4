// The main menu: titles, key equivalents and shortcuts, and which items are
// enabled in which state of the key window.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <filesystem>
#include <functional>
#include <map>

#include "Text.h"
#include "Timer.h"
#include "WindowHost.h"
#include "viewer_fixtures.h"

using namespace viewertest;

namespace {

// Fixture that builds the delegate's menu before each test and keeps in menuMisses how far
// PVImgBridge::missCount() rose during buildMenu() alone, which
// TitlesAreTranslatedWithoutTheirHints expects to be zero.
class Menu : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    // Reading the count before and subtracting afterwards leaves out misses from earlier tests and
    // from the base fixture's SetUp.
    const int before = PVImgBridge::missCount();
    delegate->buildMenu();
    menuMisses = PVImgBridge::missCount() - before;
  }
  int menuMisses = 0;
  // Every item of a menu and its submenus, in order.
  static QList<QAction*> Items(QMenu* menu) {
    QList<QAction*> out;
    for (QAction* a : menu->actions()) {
      out << a;
      if (a->menu()) out << Items(a->menu());
    }
    return out;
  }
  static QList<QAction*> AllItems() {
    QList<QAction*> out;
    // Starts from each bar title's menu, so the titles themselves are not among the items.
    for (QAction* m : delegate->menus()) out << Items(m->menu());
    return out;
  }
  // Expects exactly one action of that name; with none, value(0) gives nullptr so callers can
  // ASSERT on it, and with several the test fails but the first is still returned.
  static QAction* One(const char* action) {
    const QList<QAction*> all = delegate->actions(action);
    EXPECT_EQ(all.size(), 1) << action;
    return all.value(0);
  }
  // revalidate() first, so the enabled state reflects the windows as they are now; only the first
  // action of that name is read, and a missing name counts as disabled as well as failing.
  static bool Enabled(const char* action) {
    delegate->revalidate();
    const QList<QAction*> all = delegate->actions(action);
    EXPECT_FALSE(all.isEmpty()) << action;
    return !all.isEmpty() && all[0]->isEnabled();
  }
};

// The bar's titles keep the packs' mnemonics (Alt and the letter open the
// menu); the items show no hints.
TEST_F(Menu, TitlesAreTranslatedWithoutTheirHints) {
  // Exact titles are checked only for ko and en; any other language is held only to the
  // one-ampersand rule below.
  const bool ko = PVImgBridge::lang() == "ko";
  const QList<QAction*>& menus = delegate->menus();
  ASSERT_EQ(menus.size(), 9);
  QStringList titles;
  for (QAction* m : menus) titles << m->text();
  if (ko) {
    EXPECT_EQ(titles, (QStringList{"Pravik Image", "파일(&F)", "편집(&E)", "보기(&V)", "이미지(&I)", "효과(&C)",
                                   "메타데이터(&D)", "Window", "도움말(&H)"}));
  } else if (PVImgBridge::lang() == "en") {
    EXPECT_EQ(titles, (QStringList{"Pravik Image", "&File", "&Edit", "&View", "&Image", "Effe&cts", "Meta&data",
                                   "Window", "&Help"}));
  }
  // At most one '&' per title, so Alt and the letter open just one menu.
  for (QAction* m : menus) EXPECT_LE(m->text().count(u'&'), 1) << m->text().toStdString();
  // Korean keeps the bare title; other languages get M() of the Korean key with its hint, and
  // either way no "Ctrl" survives in the item text.
  EXPECT_EQ(One("openDoc")->text(), ko ? "열기…" : M("열기…\tCtrl+O"));
  EXPECT_FALSE(One("openDoc")->text().contains("Ctrl"));
  EXPECT_EQ(One("brighter")->text(), T("밝게"));
  EXPECT_EQ(One("performMiniaturize:")->text(), "Minimize");
  // Unlike the titles, items lose every ampersand and the tab before a key hint.
  for (QAction* a : AllItems()) {
    EXPECT_FALSE(a->text().contains('&') || a->text().contains('\t')) << a->text().toStdString();
  }
  // Every title has its translation, and so have the window's own texts.
  EXPECT_EQ(menuMisses, 0);
  // Looking up window texts after the menu exists must not raise the miss count either.
  const int before = PVImgBridge::missCount();
  for (const char* key : {"이 폴더에는 넘겨 볼 사진이 한 장뿐입니다", "그림을 열지 못했습니다: %s"}) T(key);
  EXPECT_EQ(PVImgBridge::missCount(), before);
}

// One mnemonic at most, on a letter or digit; the other ampersands and the
// key hint go. Keys that no pack has come back as they are.
TEST(MenuTitles, KeepOneMnemonic) {
  // Worked rows: "가&나(&Y)" drops the inner '&' and keeps (&Y); "가 & 나" drops the lone '&' and
  // leaves two spaces; "끝&" drops a trailing '&'; "&1&2" keeps the mnemonic on 1 and drops the
  // second; the tab and hint go.
  const struct {
    const char* key;
    const char* title;
  } rows[] = {{"가(&X)", "가(&X)"}, {"가&나(&Y)", "가나(&Y)"}, {"가 & 나", "가  나"},
              {"가(&Z)\tCtrl+Z", "가(&Z)"}, {"끝&", "끝"}, {"&1&2", "&12"}};
  for (const auto& r : rows) EXPECT_EQ(MenuTitle(QString::fromUtf8(r.key)), QString::fromUtf8(r.title)) << r.key;
}

TEST_F(Menu, EveryItemOfTheTablesIsThere) {
  // Every named item once, except showProps and resizeDialog, which appear in two menus; seen must
  // equal this map exactly, so an extra, missing or duplicated item fails.
  const std::map<std::string, int> counts = {
      {"about", 1},          {"terminate:", 1},      {"openDoc", 1},        {"saveDoc", 1},
      {"saveAsDoc", 1},      {"revealInFinder", 1},  {"copyToFolder", 1},   {"moveToFolder", 1},
      {"renameFile", 1},     {"trashFile", 1},       {"printDoc", 1},       {"showProps", 2},
      {"rotateDialog", 1},   {"resizeDialog", 2},    {"convertDialog", 1},  {"batchDialog", 1},
      {"performClose:", 1},  {"undoEdit", 1},        {"redoEdit", 1},       {"copyImage", 1},
      {"pasteImage", 1},     {"showBrowser", 1},     {"prevImage", 1},      {"nextImage", 1},
      {"zoomIn", 1},         {"zoomOut", 1},         {"fitNone", 1},        {"fitWindow", 1},
      {"fitBig", 1},         {"fitSmall", 1},        {"fitWidth", 1},       {"fitHeight", 1},
      {"actualSize", 1},     {"resetFit", 1},        {"toggleFullScreen:", 1}, {"toggleSlideshow", 1},
      {"rotateLeft", 1},     {"rotateRight", 1},     {"rotate180", 1},      {"flipH", 1},
      {"flipV", 1},          {"cropToSelection", 1}, {"autoLevel", 1},      {"autoContrast", 1},
      {"gammaDialog", 1},    {"levelsDialog", 1},    {"curveDialog", 1},    {"grayscale", 1},
      {"brighter", 1},       {"darker", 1},          {"moreContrast", 1},   {"lessContrast", 1},
      {"showExif", 1},       {"showLimits", 1},      {"performMiniaturize:", 1},
  };
  std::map<std::string, int> seen;
  for (QAction* a : AllItems()) {
    // Separators and submenu entries carry no "action" property and are not counted.
    const QString name = a->property("action").toString();
    if (!name.isEmpty()) ++seen[name.toStdString()];
  }
  EXPECT_EQ(seen, counts);
}

TEST_F(Menu, KeyEquivalentsAndShortcuts) {
  struct Row {
    const char* action;
    const char* keyEquivalent;
    quint32 mask;
    QList<QKeySequence> keys;
  };
  // Built from code points so they compare exactly with the keyEquivalent properties of prevImage
  // and trashFile below.
  const QString left(QChar(0xF702)), backspace(QChar(0x0008));
  const Row rows[] = {
      {"openDoc", "o", 0x100000, {QKeySequence("Ctrl+O")}},
      {"saveAsDoc", "s", 0x120000, {QKeySequence("Ctrl+Shift+S")}},
      // The first key is the one the menu shows: F5 and F11 reach the
      // program on Linux desktops, which keep Ctrl+Alt+L for the screen lock.
      {"toggleFullScreen:", "f", 0x140000, {QKeySequence("F11"), QKeySequence("Meta+Ctrl+F")}},
      {"toggleSlideshow", "l", 0x180000, {QKeySequence("F5"), QKeySequence("Alt+Ctrl+L"), QKeySequence("Pause")}},
      {"autoLevel", "l", 0x1A0000, {QKeySequence("Ctrl+Alt+Shift+L")}},
      {"batchDialog", "3", 0x120000, {QKeySequence("Ctrl+Shift+3"), QKeySequence("F3")}},
      {"renameFile", "", 0, {QKeySequence("F2")}},
      {"zoomIn", "+", 0x100000, {QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")}},
      {"fitBig", "", 0, {}},
      {"about", "", 0, {}},
      {"performMiniaturize:", "m", 0x100000, {QKeySequence("Ctrl+M")}},
  };
  // For each row: the key equivalent, the modifier mask, the whole shortcut list in order, and
  // shortcut() equal to its first entry; for fitBig and about, value(0) on the empty list gives an
  // empty QKeySequence.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    QAction* a = One(r.action);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->property("keyEquivalent").toString(), QString::fromLatin1(r.keyEquivalent));
    EXPECT_EQ(a->property("modifierMask").toUInt(), r.mask);
    EXPECT_EQ(a->shortcuts(), r.keys);
    EXPECT_EQ(a->shortcut(), r.keys.value(0));
  }
  // The arrow works with no modifier at all.
  QAction* prev = One("prevImage");
  EXPECT_EQ(prev->property("keyEquivalent").toString(), left);
  EXPECT_EQ(prev->property("modifierMask").toUInt(), 0u);
  EXPECT_EQ(prev->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::Key_Left)});
  QAction* trash = One("trashFile");
  EXPECT_EQ(trash->property("keyEquivalent").toString(), backspace);
  EXPECT_EQ(trash->shortcuts(), (QList<QKeySequence>{QKeySequence("Ctrl+Backspace"), QKeySequence("Del")}));
}

// Items with an empty key equivalent must have mask 0 and only unmodified keys, as renameFile's F2
// is.
TEST_F(Menu, EmptyKeyEquivalentsCarryNoModifiers) {
  for (QAction* a : AllItems()) {
    if (a->isSeparator() || a->menu() || !a->property("keyEquivalent").toString().isEmpty()) continue;
    SCOPED_TRACE(a->property("action").toString().toStdString());
    EXPECT_EQ(a->property("modifierMask").toUInt(), 0u);
    for (const QKeySequence& k : a->shortcuts()) EXPECT_EQ(k[0].keyboardModifiers(), Qt::NoModifier);
  }
}

// Keys compare in PortableText form; emplace reports a second owner of the same key, and the
// message names both actions.
TEST_F(Menu, KeySequencesAreUnique) {
  std::map<QString, QString> owner;
  for (QAction* a : AllItems()) {
    for (const QKeySequence& k : a->shortcuts()) {
      const QString key = k.toString(QKeySequence::PortableText);
      const auto [it, fresh] = owner.emplace(key, a->property("action").toString());
      EXPECT_TRUE(fresh) << key.toStdString() << ": " << it->second.toStdString() << " and "
                         << a->property("action").toString().toStdString();
    }
  }
  // Keeps the test from passing on an empty or nearly empty set of shortcuts.
  EXPECT_GT(owner.size(), 30u);
}

// With no window, even openDoc is off; only about and terminate: work.
TEST_F(Menu, WithoutAnImageWindowOnlyTheApplicationsCommandsWork) {
  for (const char* a : {"about", "terminate:"}) EXPECT_TRUE(Enabled(a)) << a;
  for (const char* a : {"openDoc", "zoomIn", "fitBig", "showLimits", "pasteImage", "performClose:",
                        "toggleFullScreen:", "performMiniaturize:", "undoEdit"}) {
    EXPECT_FALSE(Enabled(a)) << a;
  }
}

TEST_F(Menu, EnabledItemsFollowTheKeyWindowsState) {
  pvtest::TempDir dir;
  for (const char* n : {"solo/a.jpg", "three/a.jpg", "three/b.jpg", "three/c.jpg"}) {
    std::filesystem::create_directories(std::filesystem::path(dir / n).parent_path());
    WritePicture(dir / n);
  }
  // Actions: built ones by the state they need; the later issues' stay off.
  const char* actions[] = {"openDoc",  "zoomIn",           "prevImage", "toggleSlideshow", "performClose:",
                           "undoEdit", "toggleFullScreen:", "trashFile", "showLimits",      "about",
                           "saveDoc",  "showExif"};
  struct State {
    const char* what;
    std::function<void()> make;
    std::vector<bool> on;
  };
  // Windows pile up across states; each row is read after its window is made. In "one picture in
  // its folder" prevImage and toggleSlideshow are off because the folder holds one picture; with b
  // of three both turn on. undoEdit stays off since nothing was edited.
  const State states[] = {
      {"empty window", [] { delegate->newWindow(); }, {1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0}},
      {"one picture in its folder", [&] { delegate->newWindow(Url(dir / "solo/a.jpg")); },
       {1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1}},
      {"one of three", [&] { delegate->newWindow(Url(dir / "three/b.jpg")); },
       {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.what);
    s.make();
    for (size_t i = 0; i < std::size(actions); ++i) EXPECT_EQ(Enabled(actions[i]), s.on[i]) << actions[i];
  }
}

TEST_F(Menu, TheWindowsOwnValidationTable) {
  pvtest::TempDir dir;
  for (const char* n : {"a.jpg", "b.jpg"}) WritePicture(dir / n);
  // validateMenuItem is asked directly, without revalidate(); on an empty window only openDoc and
  // batchDialog pass.
  ImageWindowController* c = delegate->newWindow();
  const char* names[] = {"undoEdit",  "redoEdit",  "cropToSelection", "trashFile", "showExif",
                         "nextImage", "openDoc",   "batchDialog",     "rotateLeft", "zoomIn"};
  auto row = [&] {
    std::vector<bool> out;
    for (const char* n : names) out.push_back(c->validateMenuItem(n));
    return out;
  };
  EXPECT_EQ(row(), (std::vector<bool>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0}));
  // An open file turns on everything but undo, redo and crop.
  c->open(Url(dir / "a.jpg"));
  EXPECT_EQ(row(), (std::vector<bool>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
  // A selection enables cropToSelection and one undo entry enables undoEdit.
  c->canvas->setSelection(QRectF(0, 0, 4, 4));
  c->undo << c->current;
  EXPECT_EQ(row(), (std::vector<bool>{1, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Moving the entry to redo flips undo and redo; with doc null and pasted set, trashFile and
  // showExif go while nextImage stays on.
  c->undo.clear();
  c->redo << c->current;
  c->doc = nullptr;
  c->pasted = true;  // no file: the file commands go
  EXPECT_EQ(row(), (std::vector<bool>{0, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
}

TEST_F(Menu, ATriggeredItemRunsTheKeyWindowsCommand) {
  pvtest::TempDir dir;
  WritePicture(dir / "a.jpg", 64, 48);
  ImageWindowController* c = delegate->newWindow(Url(dir / "a.jpg"));
  // zoomIn multiplies by 1.25: a zoom of 0.5 becomes 0.625.
  const double z = c->canvas->zoom();
  delegate->revalidate();
  One("zoomIn")->trigger();
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), z * 1.25);
  One("resetFit")->trigger();
  EXPECT_EQ(c->canvas->fit(), FitMode::big);
  // A disabled item does nothing, even when asked directly.
  c->say("");
  delegate->dispatch("nextImage");
  EXPECT_EQ(c->note->text(), "");
}

TEST_F(Menu, EveryHostShowsTheSharedMenusAndTheWindowMenuListsTheWindows) {
  pvtest::TempDir dir;
  WritePicture(dir / "a.jpg");
  ImageWindowController* a = delegate->newWindow(Url(dir / "a.jpg"));
  ImageWindowController* b = delegate->newWindow();
  // Both hosts show the very same action objects as delegate->menus().
  EXPECT_EQ(a->window().host()->menuBar()->actions(), delegate->menus());
  EXPECT_EQ(b->window().host()->menuBar()->actions(), delegate->menus());
  // Index 7 is the Window title in the bar order; aboutToShow is emitted by hand so the menu
  // rebuilds its list, whose checkable entries are the windows, with the checked one marked "*".
  QMenu* windowMenu = delegate->menus()[7]->menu();
  emit windowMenu->aboutToShow();
  QStringList listed;
  for (QAction* item : windowMenu->actions()) {
    if (!item->isSeparator() && item->isCheckable()) listed << item->text() + (item->isChecked() ? "*" : "");
  }
  EXPECT_EQ(listed, (QStringList{"a.jpg", "Pravik Image*"}));
}

}  // namespace

namespace {

TEST_F(Menu, ShortcutsReachTheKeyWindow) {
  pvtest::TempDir dir;
  for (const char* n : {"a.jpg", "b.jpg"}) WritePicture(dir / n, 64, 48);
  ImageWindowController* c = delegate->newWindow(Url(dir / "a.jpg"));
  QWidget* host = c->window().host();
  // Shortcuts go to the active window, so the host is made active before the key clicks.
  QApplication::setActiveWindow(host);
  const double z = c->canvas->zoom();
  // Ctrl+= is zoomIn's second shortcut, so zoom rises by 1.25 as in the menu test.
  QTest::keyClick(host, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(c->canvas->zoom(), z * 1.25);
  QTest::keyClick(host, Qt::Key_Right);
  EXPECT_EQ(QFileInfo(c->path().value_or("")).fileName(), "b.jpg");
  QTest::keyClick(host, Qt::Key_F11);  // no view takes F11: only the menu's shortcut
  EXPECT_TRUE(c->window().isFullScreen());
  // The second host's menu bar shares the same items.
  ImageWindowController* other = delegate->newWindow();
  ASSERT_NE(other->window().host(), host);
  QApplication::setActiveWindow(other->window().host());
  // Full screen is per window: the second host enters it and the first stays in it.
  QTest::keyClick(other->window().host(), Qt::Key_F11);
  EXPECT_TRUE(other->window().isFullScreen());
  EXPECT_TRUE(c->window().isFullScreen());
}

// The words of the two items stay the language's own; only the keys are the
// desktop's.
TEST_F(Menu, FullScreenAndSlideShowKeepTheirTitles) {
  // M() of the Korean title and its hint gives the same text whatever key the desktop uses.
  EXPECT_EQ(One("toggleFullScreen:")->text(), M("전체 화면\tF11"));
  EXPECT_EQ(One("toggleSlideshow")->text(), M("빠른 슬라이드쇼\tPause"));
  if (PVImgBridge::lang() == "en") {
    EXPECT_EQ(One("toggleFullScreen:")->text(), "Full screen");
    EXPECT_EQ(One("toggleSlideshow")->text(), "Quick slideshow");
  }
}

// Full screen hides the menu bar as the desktop's own full screen does; the
// menu's keys still reach the window, and Escape or F11 bring the bar back.
TEST_F(Menu, FullScreenHidesTheMenuBarButNotItsKeys) {
  pvtest::TempDir dir;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WritePicture(dir / n, 64, 48);
  ImageWindowController* c = delegate->newWindow(Url(dir / "a.jpg"));
  WindowHost* host = c->window().host();
  QApplication::setActiveWindow(host);
  ASSERT_TRUE(host->menuBar()->isVisible());
  struct Leave {
    const char* how;
    Qt::Key key;
  };
  // Each pass enters full screen with F11 and leaves by that pass's key; Right moves a→b in the
  // first pass and b→c in the second, so three pictures keep each step a change.
  for (const Leave& leave : {Leave{"F11", Qt::Key_F11}, Leave{"Escape", Qt::Key_Escape}}) {
    SCOPED_TRACE(leave.how);
    QTest::keyClick(host, Qt::Key_F11);
    ASSERT_TRUE(c->window().isFullScreen());
    EXPECT_FALSE(host->menuBar()->isVisible());
    const QString before = QFileInfo(c->path().value_or("")).fileName();
    QTest::keyClick(host, Qt::Key_Right);  // a menu item's key, with the bar hidden
    EXPECT_NE(QFileInfo(c->path().value_or("")).fileName(), before);
    QTest::keyClick(host, leave.key);
    EXPECT_FALSE(c->window().isFullScreen());
    EXPECT_TRUE(host->menuBar()->isVisible());
  }
  // The slide show's F5 goes to full screen and hides the bar too; its
  // keys still stop it there.
  QTest::keyClick(host, Qt::Key_F5);
  EXPECT_TRUE(c->slideTimer);
  EXPECT_TRUE(c->window().isFullScreen());
  EXPECT_FALSE(host->menuBar()->isVisible());
  QTest::keyClick(host, Qt::Key_Pause);
  EXPECT_FALSE(c->slideTimer);
  QTest::keyClick(host, Qt::Key_Escape);
  EXPECT_FALSE(c->window().isFullScreen());
  EXPECT_TRUE(host->menuBar()->isVisible());
}

}  // namespace
