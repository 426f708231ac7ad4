#include "update/Panel.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <mutex>

#include "Text.h"
#include "update/OnMain.h"

namespace PVUpdate {
namespace {

// Neither Escape nor the window manager's close button closes it: only the
// update does, when it ends. The application's quit, which closes every
// window first and gives up at one that stays, does close it.
class PanelWindow final : public QDialog {
 public:
  PanelWindow() {
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    qApp->installEventFilter(this);
  }
  void reject() override {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == qApp && e->type() == QEvent::Quit) {
      quitAsked_ = true;
      // Another window may keep the application running: then the window
      // manager's close is ignored again.
      QMetaObject::invokeMethod(this, [this] { quitAsked_ = false; }, Qt::QueuedConnection);
    }
    return false;
  }
  void closeEvent(QCloseEvent* e) override {
    if (!quitAsked_) e->ignore();
  }

 private:
  bool quitAsked_ = false;
};

QList<QPointer<QAction>>& panelActions() {
  static QList<QPointer<QAction>> actions;
  return actions;
}

void centre(QWidget* w) {
  const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

struct Panel::Latest {
  std::mutex m;
  bool pending = false;
  int64_t got = 0;
  int64_t size = 0;
  double elapsed = 0;
};

Panel::Panel(const QString& product) : latest_(std::make_shared<Latest>()) {
  Q_ASSERT(onMainThread());
  win = new PanelWindow;
  win->setWindowTitle(TF(QStringLiteral("%ls — 업데이트"), product));
  win->setFixedSize(440, 120);
  label = new QLabel(T(QStringLiteral("새 판을 확인하는 중입니다…")), win);
  label->setTextFormat(Qt::PlainText);  // it may carry a server's or the system's text
  label->setWordWrap(true);
  label->setGeometry(16, 12, 408, 36);
  bar = new QProgressBar(win);
  bar->setRange(0, 1000);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setGeometry(16, 54, 408, 16);
  cancel = new QPushButton(T(QStringLiteral("취소")), win);
  cancel->setAutoDefault(false);
  cancel->setGeometry(324, 80, 100, 30);
  tap_ = QObject::connect(cancel, &QPushButton::clicked, win, [this] { tapCancel(); });
  // A shortcut of the main window's menu does not reach a window of its own.
  for (const QPointer<QAction>& a : panelActions())
    if (a) win->addAction(a);
  centre(win);
  win->show();
  win->raise();
  win->activateWindow();
}

Panel::~Panel() {
  QDialog* w = win;
  if (onMainThread()) {
    delete w;
    return;
  }
  // The window and its button's action live on the main thread; when it no
  // longer turns (quitting), the action at least forgets this object.
  if (!detail::runOnMain([w] { delete w; })) QObject::disconnect(tap_);
}

void Panel::tapCancel() {
  cancel->setEnabled(false);
  label->setText(T(QStringLiteral("업데이트를 멈추는 중입니다…")));
  if (onCancel) onCancel();
}

void Panel::set(const QString& text) {
  QMetaObject::invokeMethod(win, [l = label, text] { l->setText(text); }, Qt::QueuedConnection);
}

void Panel::close() {
  QMetaObject::invokeMethod(win, [w = win] { w->hide(); }, Qt::QueuedConnection);
}

void Panel::show() {
  QMetaObject::invokeMethod(
      win,
      [w = win] {
        w->show();
        w->raise();
        w->activateWindow();
      },
      Qt::QueuedConnection);
}

void Panel::progress(int64_t got, int64_t size, double elapsed) {
  {
    std::lock_guard<std::mutex> lock(latest_->m);
    latest_->got = got;
    latest_->size = size;
    latest_->elapsed = elapsed;
    if (latest_->pending) return;
    latest_->pending = true;
  }
  QMetaObject::invokeMethod(
      win,
      [s = latest_, l = label, b = bar, c = cancel] {
        int64_t g = 0, n = 0;
        double e = 0;
        {
          std::lock_guard<std::mutex> lock(s->m);
          g = s->got;
          n = s->size;
          e = s->elapsed;
          s->pending = false;
        }
        b->setValue(progressValue(g, n));
        if (c->isEnabled()) l->setText(progressText(g, n, e));
      },
      Qt::QueuedConnection);
}

void Panel::hideCancel() {
  onMain([this] { cancel->hide(); });
}

void setPanelActions(const QList<QAction*>& actions) {
  panelActions().clear();
  for (QAction* a : actions) panelActions().append(a);
}

QString progressText(int64_t got, int64_t size, double elapsed) {
  const double done = static_cast<double>(got) / 1024;
  const double total = static_cast<double>(size) / 1024;
  const double rate = elapsed > 0.5 ? done / elapsed : 0;
  if (rate > 0) {
    const double left = (total - done) / rate;
    if (left >= 0 && left < static_cast<double>(INT_MAX))
      return TF(QStringLiteral("새 판을 받는 중입니다 — %.1f / %.1f MB · 남은 시간 약 %d초"), done / 1024,
                total / 1024, static_cast<int>(left) + 1);
  }
  return TF(QStringLiteral("새 판을 받는 중입니다 — %.1f MB"), done / 1024);
}

int progressValue(int64_t got, int64_t size) {
  if (size <= 0) return 0;
  const double v = static_cast<double>(got) * 1000 / static_cast<double>(size);
  return static_cast<int>(std::clamp(v, 0.0, 1000.0));
}

}  // namespace PVUpdate
