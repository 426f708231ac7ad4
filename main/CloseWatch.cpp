/*
 * Runs a callback on each close event of a window, through an event filter that is a child of an
 * owner object. With a busy check, a close that arrives while it holds is refused and asked again
 * of the window through lifetime::whenFree, and the shared flag tells callers that a close is
 * waiting.
 */
#include "CloseWatch.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <utility>

#include "Lifetime.h"

namespace {

class Watcher final : public QObject {
 public:
  Watcher(QObject* owner, std::function<void()> fn, std::function<bool()> busy = {})
      : QObject(owner), fn_(std::move(fn)), busy_(std::move(busy)) {}
  const std::shared_ptr<bool>& waits() const { return waits_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    if (busy_ && busy_()) {
      putOff(qobject_cast<QWidget*>(watched));
      event->ignore();
      return true;
    }
    // The event is not consumed, so the window still closes after fn_ has run.
    fn_();
    return QObject::eventFilter(watched, event);
  }

 private:
  // Asked again while put off: the same close.
  void putOff(QWidget* window) {
    // Only the first refusal schedules a retry; later ones while the flag is set return at once.
    if (std::exchange(*waits_, true)) return;
    lifetime::whenFree(this, [this, later = QPointer<QWidget>(window)] {
      *waits_ = false;
      if (later) later->close();
    });
  }

  std::function<void()> fn_;
  std::function<bool()> busy_;
  std::shared_ptr<bool> waits_ = std::make_shared<bool>(false);
};

}  // namespace

namespace closewatch {

void onClose(QWidget* window, QObject* owner, std::function<void()> fn) {
  window->installEventFilter(new Watcher(owner, std::move(fn)));
}

std::shared_ptr<const bool> onCloseWhenFree(QWidget* window, QObject* owner, std::function<void()> fn,
                                            std::function<bool()> busy) {
  auto* watcher = new Watcher(owner, std::move(fn), std::move(busy));
  window->installEventFilter(watcher);
  return watcher->waits();
}

}  // namespace closewatch
