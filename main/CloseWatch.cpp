#include "CloseWatch.h"

#include <QEvent>
#include <QWidget>

namespace {

class Watcher final : public QObject {
 public:
  Watcher(QObject* owner, std::function<void()> fn) : QObject(owner), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) fn_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

namespace closewatch {

void onClose(QWidget* window, QObject* owner, std::function<void()> fn) {
  window->installEventFilter(new Watcher(owner, std::move(fn)));
}

}  // namespace closewatch
