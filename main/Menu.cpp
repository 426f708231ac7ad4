// The main menu of AppDelegate: every menu and item, built once.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>

#include "AppDelegate.h"
#include "ImageWindowController.h"
#include "PVWindow.h"
#include "Text.h"
#include "WindowHost.h"

namespace {

// Modifier masks for the menu tables. A mask only takes effect with a key equivalent: command()
// zeroes it when the key is empty, so kNoMask items without a key get no shortcut at all.
constexpr quint32 kCommand = KeyMask::command;
constexpr quint32 kShiftCommand = KeyMask::shift | KeyMask::command;
constexpr quint32 kControlCommand = KeyMask::control | KeyMask::command;
constexpr quint32 kOptionCommand = KeyMask::option | KeyMask::command;
constexpr quint32 kOptionShiftCommand = KeyMask::option | KeyMask::shift | KeyMask::command;
constexpr quint32 kNoMask = 0;

// Key equivalents that are function keys rather than characters.
const QString kLeftArrow(QChar(0xF702));
const QString kRightArrow(QChar(0xF703));
const QString kBackspace(QChar(0x0008));

// Title key hints that become a second shortcut where no item has it yet.
const QStringList kHintKeys = {"F11", "F2", "F3", "Del", "Pause"};

// Keys shown in the menu ahead of the item's own: common Linux desktops keep
// Ctrl+Alt+L for the screen lock, so the slide show would never hear it, and
// F11 is where users look for full screen. The other keys keep working.
struct LeadKey {
  const char* action;
  const char* key;
};
// toggleFullScreen: already gets F11 from its title hint, so here it is only moved to the front;
// toggleSlideshow gets F5 unless another item holds it.
constexpr LeadKey kLeadKeys[] = {{"toggleFullScreen:", "F11"}, {"toggleSlideshow", "F5"}};

// What the tables below are made of.
struct Maker {
  // Bound in buildMenu to AppDelegate::item, sub and separator, so the table functions build real
  // actions without seeing AppDelegate.
  std::function<QAction*(const QString&, const QString&, const QString&, quint32)> item;
  std::function<QAction*(const QString&, const QList<QAction*>&)> sub;
  std::function<QAction*()> sep;

  // The title is UTF-8 and may carry a "\t" key hint; a key equivalent with no modifiers given
  // means Ctrl plus that key.
  QAction* operator()(const char* key, const char* action, const QString& keyEquivalent = {},
                      quint32 modifiers = kCommand) const {
    return item(QString::fromUtf8(key), QString::fromLatin1(action), keyEquivalent, modifiers);
  }
};

// The empty title leaves this menu untitled; buildMenu names it afterwards, as the first entry of
// menus_.
QAction* AppMenu(const Maker& m) {
  // No services menu on this desktop.
  return m.sub(QString(), {m("정보", "about", {}, kNoMask), m.sep(), m("끝내기", "terminate:", "q")});
}

QAction* FileMenu(const Maker& m) {
  // Nested in the File menu: "t" with the default mask gives Ctrl+T, matching the hint.
  QAction* edit = m.sub("편집하기", {
      m("회전하기…\tCtrl+T", "rotateDialog", "t"),
      m("크기변경…\tCtrl+R", "resizeDialog", "r"),
      m("변환…\tCtrl+E", "convertDialog", "e"),
      m.sep(),
      m("일괄편집…\tF3", "batchDialog", "3", kShiftCommand),
  });
  // Among these hints only F2 and Del become shortcuts, added by addKeyHints; trashFile's own key
  // is Ctrl+Backspace, and saveAsDoc shares "s" with saveDoc but adds Shift.
  return m.sub("파일(&F)", {
      m("열기…\tCtrl+O", "openDoc", "o"),
      m("저장(덮어쓰기)\tCtrl+S", "saveDoc", "s"),
      m("새로 저장(다른 이름으로)…\tCtrl+Shift+S", "saveAsDoc", "s", kShiftCommand),
      m.sep(),
      m("파일 탐색기에서 열기", "revealInFinder", {}, kNoMask),
      m.sep(),
      m("복사…(다른 폴더로)\tAlt+C", "copyToFolder", {}, kNoMask),
      m("이동…(다른 폴더로)\tAlt+M", "moveToFolder", {}, kNoMask),
      m("이름 변경…\tF2", "renameFile", {}, kNoMask),
      m("삭제…(휴지통으로)\tDel", "trashFile", kBackspace),
      m.sep(),
      m("인쇄…\tCtrl+P", "printDoc", "p"),
      m("속성…\tAlt+Enter", "showProps", "i"),
      m.sep(),
      edit,
      m.sep(),
      m("탭 닫기\tCtrl+W", "performClose:", "w"),
  });
}

// redoEdit's shortcut is Shift+Ctrl+Z, built from "z" and kShiftCommand.
QAction* EditMenu(const Maker& m) {
  return m.sub("편집(&E)", {
      m("되돌리기\tCtrl+Z", "undoEdit", "z"),
      m("다시 하기\tCtrl+Y", "redoEdit", "z", kShiftCommand),
      m.sep(),
      m("사진 복사\tCtrl+C", "copyImage", "c"),
      m("붙여넣기\tCtrl+V", "pasteImage", "v"),
  });
}

// "+" with the default mask gives Ctrl++; addKeyHints adds Ctrl+= to zoomIn as well. The arrows
// use kNoMask with a key, so plain Left and Right step through images.
QAction* ViewMenu(const Maker& m) {
  QAction* zoom = m.sub("배율", {
      m("확대\t+", "zoomIn", "+"),
      m("축소\t-", "zoomOut", "-"),
      m.sep(),
      m("맞춤 없음", "fitNone", {}, kNoMask),
      m("이미지를 창에 맞춤", "fitWindow", {}, kNoMask),
      m("큰 이미지만 창에 맞춤\t/", "fitBig", {}, kNoMask),
      m("작은 이미지만 창에 맞춤", "fitSmall", {}, kNoMask),
      m("이미지를 창 너비에 맞춤", "fitWidth", {}, kNoMask),
      m("이미지를 창 높이에 맞춤", "fitHeight", {}, kNoMask),
      m.sep(),
      m("실제 크기\tCtrl+1", "actualSize", "1"),
  });
  // toggleFullScreen: starts with Ctrl+Meta+F and toggleSlideshow with Ctrl+Alt+L; addKeyHints
  // then adds F11, Pause and F5 and puts F11 and F5 first.
  return m.sub("보기(&V)", {
      m("찾아보기(폴더 훑기)\tCtrl+B", "showBrowser", "b"),
      m.sep(),
      m("이전 이미지\t←", "prevImage", kLeftArrow, kNoMask),
      m("다음 이미지\t→", "nextImage", kRightArrow, kNoMask),
      zoom,
      m.sep(),
      m("맞춤으로 되돌리기\t0", "resetFit", "0"),
      m("전체 화면\tF11", "toggleFullScreen:", "f", kControlCommand),
      m("빠른 슬라이드쇼\tPause", "toggleSlideshow", "l", kOptionCommand),
  });
}

// Rotation keys are Shift+Ctrl+L and Shift+Ctrl+R; resizeDialog also sits in the File menu's edit
// submenu, and only that entry has a key.
QAction* ImageMenu(const Maker& m) {
  QAction* turn = m.sub("돌리기·뒤집기", {
      m("좌로 90° 회전\tCtrl+Shift+L", "rotateLeft", "l", kShiftCommand),
      m("우로 90° 회전\tCtrl+Shift+R", "rotateRight", "r", kShiftCommand),
      m("180° 회전", "rotate180", {}, kNoMask),
      m.sep(),
      m("수평 뒤집기\tH", "flipH", {}, kNoMask),
      m("수직 뒤집기\tV", "flipV", {}, kNoMask),
  });
  return m.sub("이미지(&I)", {
      turn,
      m.sep(),
      m("고른 자리로 자르기\tShift+X", "cropToSelection", "x", kShiftCommand),
      m("크기 바꾸기…", "resizeDialog", {}, kNoMask),
  });
}

// autoLevel is bound to Ctrl+Alt+Shift+L by kOptionShiftCommand, so it does not clash with the
// slide show's Ctrl+Alt+L.
QAction* EffectsMenu(const Maker& m) {
  return m.sub("효과(&C)", {
      m("자동 레벨\tCtrl+Alt+L", "autoLevel", "l", kOptionShiftCommand),
      m("자동 대비\tCtrl+Alt+O", "autoContrast", "o", kOptionCommand),
      m("감마…", "gammaDialog", {}, kNoMask),
      m("레벨…\tCtrl+L", "levelsDialog", "l"),
      m("커브…\tCtrl+M", "curveDialog", "m", kOptionCommand),
      m.sep(),
      m("흑백으로\tG", "grayscale", "g", kOptionCommand),
      m("밝게", "brighter", {}, kNoMask),
      m("어둡게", "darker", {}, kNoMask),
      m("또렷하게", "moreContrast", {}, kNoMask),
      m("부드럽게", "lessContrast", {}, kNoMask),
  });
}

// The showProps entry here has no key; the File menu's entry carries Ctrl+I.
QAction* MetadataMenu(const Maker& m) {
  return m.sub("메타데이터(&D)", {
      m("촬영정보(EXIF) 보기\tI", "showExif", "i", kOptionCommand),
      m("속성…\tAlt+Enter", "showProps", {}, kNoMask),
  });
}

QAction* HelpMenu(const Maker& m) {
  return m.sub("도움말(&H)", {m("지원 형식과 안내", "showLimits", {}, kNoMask)});
}

// Command is Ctrl, Option Alt, Control Meta.
QKeySequence Shortcut(const QString& keyEquivalent, quint32 mask) {
  // Needs a non-empty key: command() calls this only when keyEquivalent is set. Uppercasing maps
  // letters and digits onto Qt's key codes, e.g. "t" becomes 'T', which is Qt::Key_T.
  const QChar c = keyEquivalent.at(0);
  Qt::Key key = static_cast<Qt::Key>(c.toUpper().unicode());
  // The private-use characters have no usable uppercase form, so they are replaced after the
  // generic mapping.
  if (keyEquivalent == kLeftArrow) key = Qt::Key_Left;
  if (keyEquivalent == kRightArrow) key = Qt::Key_Right;
  if (keyEquivalent == kBackspace) key = Qt::Key_Backspace;
  Qt::KeyboardModifiers mods;
  // E.g. kOptionShiftCommand yields Ctrl+Alt+Shift.
  if (mask & KeyMask::command) mods |= Qt::ControlModifier;
  if (mask & KeyMask::shift) mods |= Qt::ShiftModifier;
  if (mask & KeyMask::option) mods |= Qt::AltModifier;
  if (mask & KeyMask::control) mods |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(mods, key));
}

}  // namespace

// Builds all menus once. The menus_ order is the menu bar order, and the window menu comes from
// windowMenu() rather than the table functions.
void AppDelegate::buildMenu() {
  const Maker m{[this](const QString& key, const QString& action, const QString& keyEquivalent,
                       quint32 modifiers) { return item(key, action, keyEquivalent, modifiers); },
                [this](const QString& key, const QList<QAction*>& items) { return sub(key, items); },
                [this] { return separator(); }};
  menus_ = {AppMenu(m),     FileMenu(m),     EditMenu(m), ViewMenu(m), ImageMenu(m),
            EffectsMenu(m), MetadataMenu(m), windowMenu(), HelpMenu(m)};
  menus_.first()->menu()->setTitle(QStringLiteral("Pravik Image"));
  // Has to run after every item exists, since it reads the shortcuts of all of actions_ to avoid
  // giving one key to two items.
  addKeyHints();
  // Each WindowHost bar gets the same shared actions. revalidate runs on key changes, focus
  // changes, each menu opening and once now, because command() creates every action disabled.
  WindowHost::menuProvider() = [this](QMenuBar* bar) { bar->addActions(menus_); };
  WindowHost::keyChanged() = [this] { revalidate(); };
  connect(qApp, &QApplication::focusChanged, this, [this] { revalidate(); });
  revalidate();
}

QAction* AppDelegate::item(const QString& key, const QString& action, const QString& keyEquivalent,
                           quint32 modifiers) {
  // The property holds the text between the first and second tab, empty when the title has no tab:
  // "확대\t+" gives "+".
  QAction* a = command(M(key), action, keyEquivalent, modifiers);
  a->setProperty("keyHint", key.section(QLatin1Char('\t'), 1));
  return a;
}

QAction* AppDelegate::command(const QString& title, const QString& action, const QString& keyEquivalent,
                              quint32 modifiers) {
  auto* a = new QAction(title, this);
  // The mask is kept only with a key, so "modifierMask" reads 0 for items that have no shortcut.
  const quint32 mask = keyEquivalent.isEmpty() ? 0 : modifiers;
  a->setProperty("action", action);
  a->setProperty("keyEquivalent", keyEquivalent);
  a->setProperty("modifierMask", mask);
  if (!keyEquivalent.isEmpty()) a->setShortcut(Shortcut(keyEquivalent, mask));
  a->setEnabled(false);
  actions_.emplace(action, a);
  // A trigger sends the action's name, not the action, to dispatch.
  connect(a, &QAction::triggered, this, [this, action] { dispatch(action); });
  return a;
}

QAction* AppDelegate::sub(const QString& key, const QList<QAction*>& items) {
  // The QMenu has no parent, so menuStore_ owns it for as long as the delegate lives; an empty key
  // leaves the menu untitled.
  menuStore_.push_back(std::make_unique<QMenu>(key.isEmpty() ? QString() : MenuTitle(key)));  // untitled
  QMenu* menu = menuStore_.back().get();
  menu->addActions(items);
  connect(menu, &QMenu::aboutToShow, this, [this] { revalidate(); });
  return menu->menuAction();
}

QAction* AppDelegate::separator() {
  auto* a = new QAction(this);
  a->setSeparator(true);
  return a;
}

// Not translated, and lists the image windows.
QAction* AppDelegate::windowMenu() {
  // Titled and filled here rather than through the tables; Minimize is Ctrl+M.
  QAction* carrier = sub(QString(), {command(QStringLiteral("Minimize"), QStringLiteral("performMiniaturize:"),
                                             QStringLiteral("m"), KeyMask::command)});
  QMenu* menu = carrier->menu();
  menu->setTitle(QStringLiteral("Window"));
  // Connected after sub's revalidate, so the window list is rebuilt after the items are
  // revalidated on each opening.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { listWindows(menu); });
  return carrier;
}

void AppDelegate::listWindows(QMenu* menu) {
  // Deletes the separator and window entries added last time before adding fresh ones, so repeated
  // openings do not pile up entries.
  qDeleteAll(std::exchange(windowItems_, {}));
  windowItems_ << menu->addSeparator();
  const PVWindow* key = keyWindow();
  for (ImageWindowController* c : windows) {
    QAction* a = menu->addAction(c->window().title());
    a->setCheckable(true);
    a->setChecked(&c->window() == key);
    // The guard lets an entry whose controller has since been destroyed do nothing when chosen.
    QPointer<ImageWindowController> target(c);
    connect(a, &QAction::triggered, this, [target] {
      if (target) target->window().makeKeyAndOrderFront();
    });
    windowItems_ << a;
  }
}

// F11, F2, F3, Del and Pause from the titles, and Ctrl+= beside Ctrl++, each
// only where no item has that key already; then the lead keys go first.
void AppDelegate::addKeyHints() {
  // Starts from every key set by command(), so a hint is added only when no item has that key yet;
  // later additions also count as taken.
  QSet<QKeySequence> taken;
  for (const auto& [name, a] : actions_) {
    for (const QKeySequence& k : a->shortcuts()) taken.insert(k);
  }
  auto add = [&](QAction* a, const QKeySequence& k) {
    if (taken.contains(k)) return;
    taken.insert(k);
    a->setShortcuts(a->shortcuts() << k);
  };
  for (const auto& [name, a] : actions_) {
    const QString hint = a->property("keyHint").toString();
    if (kHintKeys.contains(hint)) add(a, QKeySequence::fromString(hint, QKeySequence::PortableText));
    if (name == QLatin1String("zoomIn")) add(a, QKeySequence(Qt::CTRL | Qt::Key_Equal));
  }
  for (const LeadKey& lead : kLeadKeys) {
    const QKeySequence k = QKeySequence::fromString(QString::fromLatin1(lead.key), QKeySequence::PortableText);
    for (QAction* a : actions(QString::fromLatin1(lead.action))) {
      QList<QKeySequence> keys = a->shortcuts();
      // If the action already has the key (F11 from its hint), it is moved to the front; if
      // another item holds it, the action is skipped. Example: [Ctrl+Meta+F, F11] becomes [F11,
      // Ctrl+Meta+F].
      if (!keys.contains(k) && taken.contains(k)) continue;
      keys.removeAll(k);
      keys.prepend(k);
      taken.insert(k);
      a->setShortcuts(keys);  // the first is the one the menu shows
    }
  }
}

// Gives a window its own Ctrl+Q, Ctrl+W and Ctrl+O, active only while that window is active;
// quitting goes through the delegate's dispatch when a delegate exists.
void AppDelegate::carryKeys(QWidget* window, const std::function<void()>& close,
                            const std::function<void()>& open) {
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {Shortcut(QStringLiteral("q"), kCommand),
       [] {
         if (delegate) delegate->dispatch(QStringLiteral("terminate:"));
       }},
      {Shortcut(QStringLiteral("w"), kCommand), close},
      {Shortcut(QStringLiteral("o"), kCommand), open},
  };
  for (const auto& [key, fn] : keys) {
    auto* a = new QAction(window);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    // Queued: a close or quit must not pull the window away under the key
    // event that is still being delivered to it.
    QObject::connect(a, &QAction::triggered, window, [window, fn] { QTimer::singleShot(0, window, fn); });
    window->addAction(a);
  }
}

// Returns every action registered under that name, in the order actions_ holds them.
QList<QAction*> AppDelegate::actions(const QString& action) const {
  QList<QAction*> out;
  const auto range = actions_.equal_range(action);
  for (auto it = range.first; it != range.second; ++it) out << it->second;
  return out;
}
