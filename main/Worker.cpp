#include "Worker.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <system_error>
#include <thread>

#include "Lifetime.h"

namespace Worker {

namespace {
int g_busy = 0;  // main thread only
}  // namespace

bool idle() { return g_busy == 0; }
Hold::Hold() { ++g_busy; }
Hold::~Hold() { --g_busy; }

bool run(const std::function<void()>& work, std::atomic<bool>& stop) {
  const Hold busy;
  QEventLoop loop;
  std::atomic<bool> over{false};
  // The loop outlives the worker (joined below), so its end may be posted to it.
  auto body = [&work, &loop, &over] {
    work();
    over = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  };
  std::thread worker;
  try {
    worker = std::thread(body);
  } catch (const std::system_error&) {
    work();
    return false;
  }
  {
    const lifetime::Wait working(false);
    loop.exec();
  }
  // Only the worker ends the loop, or the application's exit: then no
  // further file starts, and the one in hand finishes.
  const bool ending = !over;
  stop = true;
  worker.join();
  return ending;
}

void holdForTest(int index) {
  const QString gate = qEnvironmentVariable("PV_TEST_FILE_GATE");
  if (gate.isEmpty()) return;
  QFile held(gate + QStringLiteral("/held-") + QString::number(index));
  held.open(QIODevice::WriteOnly);
  held.close();
  while (!QFileInfo::exists(gate + u'/' + QString::number(index))) QThread::msleep(20);
}

}  // namespace Worker
