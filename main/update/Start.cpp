/*
 * The update's launch-time entry. start runs once on the main thread: it records the bundle, keeps
 * the quit callback, stops early under PV_NOUPDATE or a self-test argument, greets, and hands the
 * registered check to the Schedule. The default schedule is a main-thread timer that starts the
 * single worker thread. g_worker is guarded by g_workerLock, and finish, connected to aboutToQuit
 * when the worker starts, sets quitting and joins it.
 */
#include "update/Start.h"

#include <QCoreApplication>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Alert.h"
#include "Text.h"
#include "Timer.h"
#include "update/Install.h"
#include "update/State.h"
#include "update/Update.h"

namespace PVUpdate {
namespace {

bool started = false;
CanQuit canQuit;
Run g_run;
Schedule g_schedule;
std::mutex g_workerLock;
std::thread g_worker;

// The process arguments, the program path first, as the kernel holds them.
std::vector<std::string> processArguments() {
  // The arguments are separated by null bytes, up to 1 MiB: "a\0b\0" gives {"a", "b"}, with no
  // empty entry after the final null.
  const auto raw = readSmall("/proc/self/cmdline", size_t(1) << 20);
  std::vector<std::string> out;
  if (!raw) return out;
  size_t from = 0;
  while (from < raw->size()) {
    const size_t end = raw->find('\0', from);
    const size_t stop = end == std::string::npos ? raw->size() : end;
    out.push_back(raw->substr(from, stop - from));
    from = stop + 1;
  }
  return out;
}

bool skippedByArguments() {
  for (const auto& a : processArguments())
    if (a.rfind("--selftest", 0) == 0 || a.rfind("--i18n", 0) == 0 || a == "--shot") return true;
  return false;
}

void startWorker(std::function<void()> job) {
  std::lock_guard<std::mutex> hold(g_workerLock);
  // After finish joins, the thread is no longer joinable, but quitting() still refuses a new one.
  if (g_worker.joinable() || quitting()) return;  // one check per process, none once quitting
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { finish(); });
  g_worker = std::thread(std::move(job));
}

void defaultSchedule(double seconds, std::function<void()> job) {
  Timer::singleShot(qApp, seconds, [job = std::move(job)]() mutable { startWorker(std::move(job)); });
}

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\n\r\v\f";
  const size_t from = s.find_first_not_of(blanks);
  if (from == std::string::npos) return {};
  // "  mac-1.2\n" gives "mac-1.2"; all blanks give an empty string.
  return s.substr(from, s.find_last_not_of(blanks) - from + 1);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void start(const std::string& app, const std::string& product, CanQuit callback) {
  if (started) return;
  started = true;
  rememberBundle();
  canQuit = std::move(callback);
  if (std::getenv("PV_NOUPDATE")) return;
  if (skippedByArguments()) return;
  const std::string cur = "mac-" + config().version;
  // The greeting runs even with an empty host or no registered check.
  Greet::run(app, product, cur);
  if (config().host.empty() || !g_run) return;
  Schedule schedule = g_schedule ? g_schedule : Schedule(defaultSchedule);
  // g_run is copied now, so a later setRun does not change the scheduled check.
  schedule(config().checkDelay, [run = g_run, app, product, cur] { run(app, product, cur); });
}

CanQuit canQuitCallback() { return canQuit; }
void setRun(Run run) { g_run = std::move(run); }
void setSchedule(Schedule schedule) { g_schedule = std::move(schedule); }

void finish() {
  // Set before taking the lock, so that sh, which polls quitting(), stops its child and the worker
  // can end while this waits.
  setQuitting(true);
  std::lock_guard<std::mutex> hold(g_workerLock);
  if (g_worker.joinable()) g_worker.join();
}

void Greet::run(const std::string& app, const std::string& product, const std::string& cur) {
  const auto dir = stateDir(app);
  if (!dir) return;
  const std::string path = *dir + "/" + lastVersionFile;
  const auto text = readSmall(path, stateFileLimit);
  // An unreadable or invalid UTF-8 file counts as empty: no greeting, and the file is rewritten
  // with cur.
  const std::string prev = text && validUtf8(*text) ? trimmed(*text) : std::string();
  if (prev != cur) writeAtomic(path, cur + "\n");
  // Greets only when compare gives -1; a first launch, the same version or a newer previous one
  // stays silent.
  if (prev.empty() || compare(prev, cur) != -1) return;
  log(app, Ev::updated, prev + "->" + cur);
  // Both are version strings here, so each has its "mac-" to cut.
  const QString message = TF("%ls %ls(으)로 업데이트되었습니다.\n이전 판: %ls", qs(product), qs(cur.substr(4)),
                             qs(prev.substr(4)));
  // The alert shows greetDelay seconds later, on the main thread.
  Timer::singleShot(qApp, config().greetDelay, [title = qs(product), message] { Alert::inform(title, message); });
}

}  // namespace PVUpdate
