/*
 * Runs work on the Qt main thread from another thread and blocks until it is done, unless the
 * application starts quitting first. runOnMain posts a lambda by queued invokeMethod on the
 * application object. It then waits on a shared Call whose state both threads change under its
 * mutex. The lambda runs the work only while the state is still queued, so once the caller marks
 * it abandoned it never runs.
 */
#include "update/OnMain.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "update/Update.h"

namespace PVUpdate {

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  // False before the application object exists.
  return app && QThread::currentThread() == app->thread();
}

namespace detail {
namespace {

struct Call {
  enum State { queued, running, finished, abandoned };
  std::mutex m;
  std::condition_variable cv;
  State state = queued;
  std::function<void()> work;
};

}  // namespace

bool runOnMain(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || quitting()) return false;
  // Shared so the queued lambda keeps the Call alive after the caller has returned.
  auto call = std::make_shared<Call>();
  call->work = std::move(work);
  QMetaObject::invokeMethod(
      app,
      [call] {
        {
          std::lock_guard<std::mutex> lock(call->m);
          if (call->state != Call::queued) return;  // the caller gave up
          call->state = Call::running;
        }
        call->work();
        {
          std::lock_guard<std::mutex> lock(call->m);
          call->state = Call::finished;
        }
        call->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(call->m);
  while (call->state != Call::finished) {
    // Work already running is short and ends; work not begun may never be.
    if (call->state == Call::queued && quitting()) {
      // Set under the same lock the lambda checks, so the lambda either sees abandoned and skips,
      // or has already moved to running and the loop waits for finished.
      call->state = Call::abandoned;
      return false;
    }
    // The timeout rechecks quitting() every 50 ms even when no notify comes.
    call->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace detail
}  // namespace PVUpdate
