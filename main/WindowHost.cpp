#include "WindowHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <utility>

#include "Desktop.h"
#include "Lifetime.h"
#include "Modal.h"
#include "PVWindow.h"

namespace {

const char kFrameKey[] = "PravikImageMain";

// Hosts by when they were last shown or activated, the latest first.
QList<QPointer<WindowHost>>& Recent() {
  static QList<QPointer<WindowHost>> recent;
  return recent;
}

// The host whose frame is kept in the settings, while it lives.
QPointer<WindowHost>& FrameOwner() {
  static QPointer<WindowHost> owner;
  return owner;
}

bool& FrameKept() {
  static bool kept = true;
  return kept;
}

// After Alt alone the menu bar has the keyboard: Left, Right, Return and the
// rest are its own, not the shortcuts of the window's items (Left and Right
// would step through the folder instead).
class MenuBarKeys final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::ShortcutOverride) return false;
    auto* bar = qobject_cast<QMenuBar*>(watched);
    const auto* key = static_cast<QKeyEvent*>(e);
    if (!bar || !bar->hasFocus() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
      return false;
    e->accept();
    return true;
  }
};

// The window's settings, where QSettings keeps them on this desktop; none
// (the defaults) when something that is not a regular file holds the file's
// or its lock's place.
std::unique_ptr<QSettings> Settings() {
  const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/pravikpc/pravik-image.conf");
  if (!Desktop::ownFileUsable(file) || !Desktop::ownFileUsable(file + QStringLiteral(".lock"))) return nullptr;
  return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// The items under the bar's menus: the window carries them as well, so their
// keys still work while the bar hides in full screen.
QList<QAction*> Items(const QList<QAction*>& actions) {
  QList<QAction*> out;
  for (QAction* a : actions) {
    if (a->menu()) {
      out << Items(a->menu()->actions());
    } else if (!a->isSeparator()) {
      out << a;
    }
  }
  return out;
}

// A pause this long between Ctrl+Tab presses ends a pass, even with Ctrl
// still held: longer than the keyboard's repeat, shorter than a look.
constexpr int kPassPauseMs = 400;

bool PassesTabs(const QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(e);
  return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier);
}

// What ends a pass: Ctrl let go, another key or a click, the window left.
bool EndsPass(const QEvent* e) {
  switch (e->type()) {
    case QEvent::KeyRelease:
      return static_cast<const QKeyEvent*>(e)->key() == Qt::Key_Control ||
             !(static_cast<const QKeyEvent*>(e)->modifiers() & Qt::ControlModifier);
    case QEvent::KeyPress:
      return !PassesTabs(e) && static_cast<const QKeyEvent*>(e)->key() != Qt::Key_Control;
    case QEvent::MouseButtonPress:
    case QEvent::ApplicationDeactivate:
    case QEvent::WindowDeactivate:
      return true;
    default:
      return false;
  }
}

}  // namespace

WindowHost::WindowHost() : tabs_(new QTabWidget(this)), pause_(new QTimer(this)) {
  tabs_->setDocumentMode(true);
  tabs_->setTabBarAutoHide(true);
  tabs_->setTabsClosable(true);
  tabs_->setMovable(true);
  // The keys belong to the picture: the tab bar (the tab widget's focus
  // proxy) never takes the focus; Ctrl+Tab still reaches the tab widget
  // from the canvas.
  tabs_->setFocusPolicy(Qt::NoFocus);
  tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
  setCentralWidget(tabs_);
  setMinimumSize(420, 300);
  setMenuBar(new QMenuBar(this));
  menuBar()->installEventFilter(new MenuBarKeys(this));
  if (menuProvider()) menuProvider()(menuBar());
  addActions(Items(menuBar()->actions()));
  tabs_->installEventFilter(this);
  pause_->setSingleShot(true);
  pause_->setInterval(kPassPauseMs);
  connect(pause_, &QTimer::timeout, this, [this] { settle(); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { currentChanged(); });
  connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int i) { closePage(tabs_->widget(i)); });
  placeFrame();
}

WindowHost::~WindowHost() {
  if (passing_) qApp->removeEventFilter(this);
  Recent().removeAll(this);
  if (keyChanged()) keyChanged()();
}

void WindowHost::placeFrame() {
  resize(960, 680 + menuBar()->sizeHint().height());
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  if (FrameOwner()) return;
  FrameOwner() = this;
  ownsFrame_ = true;
  const std::unique_ptr<QSettings> settings = Settings();
  const QByteArray saved = settings ? settings->value(kFrameKey).toByteArray() : QByteArray();
  if (!saved.isEmpty()) restoreGeometry(saved);
  // The frame is kept, not the full screen a slide show left behind.
  if (isFullScreen()) setWindowState(windowState() & ~Qt::WindowFullScreen);
  // Quitting closes no window, so the frame is kept on the way out too.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { saveFrame(); });
}

void WindowHost::saveFrame() {
  if (!ownsFrame_ || !FrameKept()) return;
  if (const std::unique_ptr<QSettings> settings = Settings()) settings->setValue(kFrameKey, saveGeometry());
}

void WindowHost::keepNoFrame() { FrameKept() = false; }

void WindowHost::addPage(QWidget* page) {
  const int at = tabs_->count() ? tabs_->currentIndex() + 1 : 0;
  const PVWindow* w = PVWindow::of(page);
  tabs_->insertTab(at, page, w ? w->title() : QString());
}

bool WindowHost::closePage(QWidget* page) {
  // Asked again while its own question is up, or while put off: the same close.
  if (asking_.contains(page) || putOff_.contains(page)) return false;
  PVWindow* w = PVWindow::of(page);
  if (w && w->mustWait && w->mustWait()) {
    putOff_ << page;
    QPointer<QWidget> later(page);
    lifetime::whenFree(this, [this, later] {
      putOff_.removeAll(later);
      putOff_.removeAll(nullptr);
      if (later && tabs_->indexOf(later) >= 0) closePage(later);
    });
    return false;
  }
  asking_ << page;
  const bool agreed = !w || !w->shouldClose || w->shouldClose();
  asking_.removeAll(page);
  asking_.removeAll(nullptr);
  if (!agreed) return false;
  if (front_ == page) front_ = nullptr;  // leaving for good: nothing to tell it
  tabs_->removeTab(tabs_->indexOf(page));
  if (w && w->willClose) w->willClose();
  if (!tabs_->count() && !closing_) close();
  return true;
}

void WindowHost::removePage(QWidget* page) {
  const int i = tabs_->indexOf(page);
  if (i < 0) return;
  // Pages go this way when the program ends; a page left in front is told
  // once control is back in the event loop, which an ending program never
  // reaches.
  if (front_ == page) front_ = nullptr;
  emptying_ = true;
  tabs_->removeTab(i);
  emptying_ = false;
  if (!tabs_->count()) return (void)close();
  QTimer::singleShot(0, this, [this] { syncFront(); });
}

void WindowHost::showPage(QWidget* page) {
  if (holds_ > 0 && page != currentPage()) {
    // Raised now, the window would come up over its own dialog.
    if (tabs_->indexOf(page) >= 0) waiting_ = page;
    if (!isVisible()) show();
    return;
  }
  tabs_->setCurrentWidget(page);
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  becomeKey();
}

void WindowHost::refreshPage(QWidget* page) {
  const int i = tabs_->indexOf(page);
  const PVWindow* w = PVWindow::of(page);
  if (i < 0 || !w) return;
  tabs_->setTabText(i, w->title());
  if (i == tabs_->currentIndex()) setWindowTitle(w->title());
}

QWidget* WindowHost::currentPage() const { return tabs_->currentWidget(); }
int WindowHost::pageCount() const { return tabs_->count(); }

void WindowHost::currentChanged() {
  syncFront();
  if (QWidget* page = currentPage()) refreshPage(page);
  focusPage();
  if (keyChanged()) keyChanged()();
}

void WindowHost::syncFront() {
  QWidget* now = emptying_ ? nullptr : currentPage();
  if (front_ == now) return;
  const PVWindow* behind = front_ ? PVWindow::of(front_) : nullptr;
  front_ = now;
  if (behind && behind->wentBehind) behind->wentBehind();
  const PVWindow* shown = now ? PVWindow::of(now) : nullptr;
  if (shown && shown->cameToFront) shown->cameToFront();
}

bool WindowHost::eventFilter(QObject* watched, QEvent* e) {
  if (watched == tabs_ && PassesTabs(e) && tabs_->count() > 1) {
    // Before the tab widget turns the page, so that the page shown knows.
    if (!passing_) qApp->installEventFilter(this);
    passing_ = true;
    pause_->start();
  } else if (passing_ && EndsPass(e)) {
    settle();
  }
  return QMainWindow::eventFilter(watched, e);
}

void WindowHost::settle() {
  if (!passing_) return;
  passing_ = false;
  pause_->stop();
  qApp->removeEventFilter(this);
  const PVWindow* shown = front_ ? PVWindow::of(front_) : nullptr;
  if (shown && shown->cameToFront) shown->cameToFront();
}

void WindowHost::focusPage() {
  QWidget* page = currentPage();
  if (page && !page->hasFocus()) page->setFocus(Qt::ActiveWindowFocusReason);
}

void WindowHost::becomeKey() {
  Recent().removeAll(this);
  Recent().prepend(this);
  if (keyChanged()) keyChanged()();
}

bool WindowHost::mustWait() const {
  // A dialog of the window is answered first: it may still work on a tab.
  if (Modal::attachedSheet(this)) return true;
  for (int i = 0; i < tabs_->count(); ++i) {
    const PVWindow* w = PVWindow::of(tabs_->widget(i));
    if (w && w->mustWait && w->mustWait()) return true;
  }
  return false;
}

void WindowHost::closeEvent(QCloseEvent* e) {
  // Asked again while its tabs are being asked: the same close.
  if (closing_) return e->ignore();
  // A tab in the middle of something: the whole window is closed once it
  // is free, as then asked.
  if (mustWait()) {
    if (!std::exchange(closeLater_, true)) {
      lifetime::whenFree(this, [this] {
        closeLater_ = false;
        if (isVisible()) close();
      });
    }
    return e->ignore();
  }
  // Each tab is asked in turn; a refusal keeps it and the rest, and the one
  // left in front is shown as a tab brought to the front is.
  emptying_ = true;
  closing_ = true;
  while (QWidget* page = currentPage()) {
    if (!closePage(page)) {
      emptying_ = closing_ = false;
      syncFront();
      return e->ignore();
    }
  }
  emptying_ = closing_ = false;
  saveFrame();
  Recent().removeAll(this);
  e->accept();
  // Once nothing waits on the stack: a question that closed the last tab
  // may still be running on it.
  lifetime::dispose(this);
}

void WindowHost::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    focusPage();
    becomeKey();
  }
  // Full screen (and so the slide show) hides the menu bar, as the
  // platform's own full screen does; leaving it ends the show.
  if (e->type() != QEvent::WindowStateChange) return;
  menuBar()->setVisible(!isFullScreen());
  const bool wasFull = static_cast<QWindowStateChangeEvent*>(e)->oldState().testFlag(Qt::WindowFullScreen);
  const PVWindow* shown = currentPage() ? PVWindow::of(currentPage()) : nullptr;
  if (wasFull && !isFullScreen() && shown && shown->leftFullScreen) shown->leftFullScreen();
}

// Escape that no view took still leaves full screen.
void WindowHost::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && isFullScreen()) {
    showNormal();
    return e->accept();
  }
  QMainWindow::keyPressEvent(e);
}

void WindowHost::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  focusPage();
  becomeKey();
}

WindowHost::FrontHold::FrontHold(const QWidget* within) {
  if (auto* h = dynamic_cast<WindowHost*>(within ? within->window() : nullptr)) hold(h);
}

WindowHost::FrontHold::FrontHold() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* h = dynamic_cast<WindowHost*>(w)) hold(h);
}

void WindowHost::FrontHold::hold(WindowHost* h) {
  ++h->holds_;
  hosts_ << Held{h, h->alive_};
}

WindowHost::FrontHold::~FrontHold() {
  for (const Held& h : hosts_)
    if (!h.alive.expired()) h.host->release();
}

// The waiting page comes to the front once the dialog's answer has been
// acted on: its caller still works on the tab that was held.
void WindowHost::release() {
  if (--holds_ > 0 || !waiting_) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (holds_ > 0) return;  // held again meanwhile: the next release shows it
        QWidget* page = std::exchange(waiting_, nullptr);
        if (page && tabs_->indexOf(page) >= 0) showPage(page);
      },
      Qt::QueuedConnection);
}

bool WindowHost::holdsFront(const QWidget* page) {
  const WindowHost* h = hostOf(page);
  return h && h->holds_ > 0 && h->currentPage() == page;
}

WindowHost* WindowHost::keyHost() {
  for (const QPointer<WindowHost>& h : Recent()) {
    if (h && h->isVisible()) return h;
  }
  return dynamic_cast<WindowHost*>(QApplication::activeWindow());
}

WindowHost* WindowHost::hostOf(const QWidget* page) {
  // A page taken out of its tabs keeps its parent until it goes away.
  for (QWidget* w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget()) {
    auto* h = dynamic_cast<WindowHost*>(w);
    if (h) return h->tabs_->indexOf(const_cast<QWidget*>(page)) >= 0 ? h : nullptr;
  }
  return nullptr;
}

std::function<void(QMenuBar*)>& WindowHost::menuProvider() {
  static std::function<void(QMenuBar*)> provider;
  return provider;
}

std::function<void()>& WindowHost::keyChanged() {
  static std::function<void()> hook;
  return hook;
}
