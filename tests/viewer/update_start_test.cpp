// The update's start at launch and the greeting after an update. start acts
// once per process and reads the real process arguments, so each row of its
// table runs in a child process of this test program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "Alert.h"
#include "Modal.h"
#include "Timer.h"
#include "testutil.h"
#include "update/Start.h"
#include "update/Update.h"
#include "update_testutil.h"

namespace {

// Rewrites the whole file with the line added, so lines appear in call order, each ending in a
// newline as the expected strings such as "…|main\n" require.
void append(const std::string& path, const std::string& line) {
  pvtest::WriteText(path, updtest::ReadText(path) + line + "\n");
}

// Collects the still valid Timer objects among the application object's direct children, in the
// order Qt keeps children, so a timer made after a count is taken is the last element.
std::vector<Timer*> pendingTimers() {
  std::vector<Timer*> out;
  for (QObject* o : qApp->children())
    if (auto* t = dynamic_cast<Timer*>(o); t && t->isValid()) out.push_back(t);
  return out;
}

// The expected alert text follows PV_LANG: only the exact value "en" expects English, and anything
// else, unset included, expects the Korean text.
bool english() {
  const char* lang = std::getenv("PV_LANG");
  return lang && std::string(lang) == "en";
}

// readlink does not add a terminating NUL, so only the n bytes it returns are used; a failure
// gives an empty path.
std::string selfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// What a launch does, in a process of its own. PVT_MODE: "seam" (a recording
// schedule that runs its job at once), "norun" (no check registered),
// "twice" (start under PV_NOUPDATE, then again without it), "default" (the
// real schedule: a main-thread timer that starts the worker).
TEST(UpdateStartChild, Run) {
  // launch() sets this variable for the child process it starts; in an ordinary run of the suite
  // the test skips.
  const char* dirEnv = std::getenv("PVT_START_DIR");
  if (!dirEnv) GTEST_SKIP() << "runs only as a child of the UpdateStart tests";
  const std::string dir = dirEnv;
  // With no PVT_MODE the mode is "seam".
  const std::string mode = std::getenv("PVT_MODE") ? std::getenv("PVT_MODE") : "seam";
  PVUpdate::Config c;
  c.stateRoot = dir + "/data";
  c.cacheRoot = dir + "/cache";
  c.version = "1.2.10";
  // An empty PVT_HOST is passed on as it stands; the "empty host" row expects a greeting but
  // nothing scheduled.
  c.host = std::getenv("PVT_HOST") ? std::getenv("PVT_HOST") : "updates.pravik.test";
  PVUpdate::setConfig(c);
  // Taken here so the check can tell whether the schedule ran it on this thread or on a worker.
  const auto mainThread = std::this_thread::get_id();
  if (mode != "norun")
    PVUpdate::setRun([=](const std::string& app, const std::string& product, const std::string& cur) {
      const bool onMain = std::this_thread::get_id() == mainThread;
      // One line per call: app, product, the version start passes (the expected "mac-1.2.10" for
      // the configured "1.2.10") and the thread.
      append(dir + "/ran", app + "|" + product + "|" + cur + "|" + (onMain ? "main" : "worker"));
      // Under the recording schedule the job runs on the main thread, where waiting for quit would
      // never end.
      if (onMain) return;
      // The worker's check goes on until the application quits.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!PVUpdate::quitting() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      append(dir + "/ran", PVUpdate::quitting() ? "quit seen" : "never told");
    });
  if (mode != "default")
    PVUpdate::setSchedule([=](double seconds, std::function<void()> job) {
      std::ostringstream s;
      s << "scheduled " << seconds;
      append(dir + "/scheduled", s.str());
      job();
    });
  // Both calls happen in one process, so the "second call" row expecting nothing shows that a
  // first call skipped by PV_NOUPDATE still uses up start's single action.
  if (mode == "twice") {
    setenv("PV_NOUPDATE", "", 1);
    PVUpdate::start("zider-ure", "Pravik Image");
    unsetenv("PV_NOUPDATE");
  }
  if (mode != "default") {
    PVUpdate::start("zider-ure", "Pravik Image");
    return;
  }
  // Counted first so the timer start makes can be told from any that already exist.
  const size_t before = pendingTimers().size();
  // The third argument is kept and handed back by canQuitCallback, as the next two checks show.
  PVUpdate::start("zider-ure", "Pravik Image", [] { return true; });
  ASSERT_TRUE(PVUpdate::canQuitCallback());
  EXPECT_TRUE(PVUpdate::canQuitCallback()());
  const auto timers = pendingTimers();
  ASSERT_EQ(timers.size(), before + 1);
  Timer* check = timers.back();
  // The same four seconds that the recording schedule logs in the other modes.
  EXPECT_DOUBLE_EQ(check->interval(), 4.0);
  EXPECT_FALSE(pvtest::Exists(dir + "/ran"));  // nothing before the timer
  // Firing the timer runs its job now, which starts the worker; the worker then loops until it
  // sees quitting.
  check->fire();
  // Quitting tells the worker and waits for it: its last line is written
  // by the time the signal returns.
  ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
  EXPECT_TRUE(PVUpdate::quitting());
  EXPECT_EQ(updtest::ReadText(dir + "/ran"), "zider-ure|Pravik Image|mac-1.2.10|worker\nquit seen\n");
  PVUpdate::finish();  // again: nothing left to wait for
}

class UpdateStart : public ::testing::Test {
 protected:
  // One child launch's results; each text is the whole content of the file the child wrote, or
  // empty when it wrote none.
  struct Launch {
    int status = -1;
    std::string lastVersion;  // empty: not written
    std::string scheduled;
    std::string ran;
  };

  // Runs this same test binary filtered to the child test; the row's arguments follow the filter
  // and so are part of the process arguments that start inspects.
  Launch launch(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    pvtest::TempDir dir;
    std::vector<std::string> argv = {selfPath(), "--gtest_filter=UpdateStartChild.Run"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The row's own environment entries come after these, so a row's "PV_NOUPDATE=…" follows the
    // bare PV_NOUPDATE entry.
    std::vector<std::string> fullEnv = {"PV_NOUPDATE", "PVT_START_DIR=" + dir.path()};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    const auto r = pvtest::Run(argv, fullEnv);
    Launch out;
    out.status = r.status;
    // A child whose test failed is reported here along with its output.
    if (r.status != 0) ADD_FAILURE() << r.out << r.err;
    out.lastVersion = updtest::ReadText(dir / "data/Pravik/zider-ure/last-version.txt");
    out.scheduled = updtest::ReadText(dir / "scheduled");
    out.ran = updtest::ReadText(dir / "ran");
    return out;
  }
};

// greets: last-version.txt written; schedules: the check scheduled after 4 seconds and run once.
// "--shot" skips only as a whole argument: "--shotx" and the value "x--shot" do not.
TEST_F(UpdateStart, SkipsOnlyWhereItMust) {
  struct Row {
    const char* what;
    std::vector<std::string> args, env;
    bool greets;
    bool schedules;
  };
  const Row rows[] = {
      {"plain", {}, {}, true, true},
      {"PV_NOUPDATE empty", {}, {"PV_NOUPDATE="}, false, false},
      {"PV_NOUPDATE set", {}, {"PV_NOUPDATE=1"}, false, false},
      {"--selftest-ui", {"--selftest-ui"}, {}, false, false},
      {"--selftest", {"--selftest"}, {}, false, false},
      {"--i18n-dump", {"--i18n-dump"}, {}, false, false},
      {"--shot", {"--open", "x", "--shot"}, {}, false, false},
      {"--shotx", {"--shotx"}, {}, true, true},
      {"a value that ends in --shot", {"--lang", "x--shot"}, {}, true, true},
      {"empty host", {}, {"PVT_HOST="}, true, false},
      {"no check registered", {}, {"PVT_MODE=norun"}, true, false},
      {"second call", {}, {"PVT_MODE=twice"}, false, false},
  };
  // Each row gets a fresh child and a fresh temporary folder, since start acts only once per
  // process.
  for (const auto& r : rows) {
    const Launch l = launch(r.args, r.env);
    EXPECT_EQ(l.lastVersion, r.greets ? "mac-1.2.10\n" : "") << r.what;
    EXPECT_EQ(l.scheduled, r.schedules ? "scheduled 4\n" : "") << r.what;
    EXPECT_EQ(l.ran, r.schedules ? "zider-ure|Pravik Image|mac-1.2.10|main\n" : "") << r.what;
  }
}

TEST_F(UpdateStart, TheRealScheduleRunsTheCheckOnTheWorker) {
  const Launch l = launch({}, {"PVT_MODE=default"});
  EXPECT_EQ(l.lastVersion, "mac-1.2.10\n");
  EXPECT_EQ(l.ran, "zider-ure|Pravik Image|mac-1.2.10|worker\nquit seen\n");
}

class UpdateGreet : public ::testing::Test {
 protected:
  // Every modal dialog is answered with its first button at once; an Alert is recorded as
  // "message|informative", any other dialog as "?".
  void SetUp() override {
    timersBefore_ = pendingTimers().size();
    Modal::setResponder([this](QDialog& d) {
      auto* a = dynamic_cast<Alert*>(&d);
      alerts_.push_back(a ? a->messageText() + "|" + a->informativeText() : QStringLiteral("?"));
      return Alert::kFirstButton;
    });
  }
  void TearDown() override {
    // Invalidating leftovers keeps a pending greeting timer from firing in a later test or being
    // counted among its new timers.
    for (Timer* t : pendingTimers()) t->invalidate();
    Modal::setResponder({});
  }

  std::string versionFile() const { return dir_ / "data/Pravik/zider-ure/last-version.txt"; }
  std::string logFile() const { return dir_ / "cache/Pravik/zider-ure/tmp/pvpc-upd-last.txt"; }
  // The state folder does not exist until something makes it, so it is created first.
  void writeVersion(const std::string& text) {
    ASSERT_EQ(pvtest::Run({"mkdir", "-p", dir_ / "data/Pravik/zider-ure"}).status, 0);
    pvtest::WriteText(versionFile(), text);
  }
  // Timers past the count taken in SetUp, for example 2 before and 3 now gives the last one; min
  // yields none when fewer exist than before.
  std::vector<Timer*> newTimers() const {
    auto all = pendingTimers();
    return std::vector<Timer*>(all.begin() + static_cast<long>(std::min(timersBefore_, all.size())), all.end());
  }

  // Declared before config_, so it is constructed first and config_ can use its path.
  pvtest::TempDir dir_;
  updtest::ScopedConfig config_{dir_.path()};
  size_t timersBefore_ = 0;
  std::vector<QString> alerts_;
};

// With no previous version file there is nothing to compare, so only the current version is
// written.
TEST_F(UpdateGreet, FirstLaunchWritesTheVersionOnly) {
  PVUpdate::Greet::run("zider-ure", "Pravik Image", "mac-1.2.10");
  EXPECT_EQ(updtest::ReadText(versionFile()), "mac-1.2.10\n");
  EXPECT_FALSE(pvtest::Exists(logFile()));
  EXPECT_TRUE(newTimers().empty());
}

TEST_F(UpdateGreet, AnUpdateIsLoggedAndAnnouncedOnce) {
  // A trailing blank line after the version is still read as mac-1.2.9.
  writeVersion("mac-1.2.9\n\n");
  PVUpdate::Greet::run("zider-ure", "Pravik Image", "mac-1.2.10");
  EXPECT_EQ(updtest::ReadText(versionFile()), "mac-1.2.10\n");
  const auto lines = pvtest::Lines(updtest::ReadText(logFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tzider-ure\tupdated\tmac-1.2.9->mac-1.2.10"), std::string::npos) << lines[0];
  EXPECT_TRUE(alerts_.empty());  // not at once
  const auto timers = newTimers();
  ASSERT_EQ(timers.size(), 1u);
  // The announcement waits 1.2 seconds on a timer; firing it below shows the alert.
  EXPECT_DOUBLE_EQ(timers[0]->interval(), 1.2);
  timers[0]->fire();
  ASSERT_EQ(alerts_.size(), 1u);
  // The alert names the versions without the "mac-" prefix.
  EXPECT_EQ(alerts_[0], english() ? QStringLiteral("Pravik Image|Pravik Image has been updated to 1.2.10.\n"
                                                   "Previous version: 1.2.9")
                                  : QStringLiteral("Pravik Image|Pravik Image 1.2.10(으)로 업데이트되었습니다.\n"
                                                   "이전 판: 1.2.9"));
  // The next launch of the same version says nothing.
  PVUpdate::Greet::run("zider-ure", "Pravik Image", "mac-1.2.10");
  EXPECT_TRUE(newTimers().empty());
  EXPECT_EQ(pvtest::Lines(updtest::ReadText(logFile())).size(), 1u);
}

TEST_F(UpdateGreet, NoGreetingWithoutANewerReadableVersion) {
  struct Row {
    const char* what;
    std::string prev, cur;
  };
  // Downgrades, equal versions, unparsable or non-UTF-8 contents and blank files all end with the
  // current version written and no log or timer.
  const Row rows[] = {
      {"downgrade", "mac-2.0.0\n", "mac-1.9.0"},
      {"same version", "mac-1.2.10\n", "mac-1.2.10"},
      {"unreadable previous", "garbage\n", "mac-1.2.10"},
      {"not UTF-8", "mac-1.0.0\xff\n", "mac-1.2.10"},
      {"current without a version", "mac-1.0.0\n", "mac-"},
      {"only blanks", " \n\t\n", "mac-1.2.10"},
  };
  for (const auto& r : rows) {
    writeVersion(r.prev);
    // The inode is compared afterwards: the same inode means the file was left as it was, a
    // different one means a new file replaced it.
    struct stat before{};
    stat(versionFile().c_str(), &before);
    PVUpdate::Greet::run("zider-ure", "Pravik Image", r.cur);
    EXPECT_EQ(updtest::ReadText(versionFile()), r.cur + "\n") << r.what;
    struct stat after{};
    stat(versionFile().c_str(), &after);
    // The same version is left alone; any other is written anew.
    EXPECT_EQ(before.st_ino == after.st_ino, r.prev == r.cur + "\n") << r.what;
    EXPECT_FALSE(pvtest::Exists(logFile())) << r.what;
    EXPECT_TRUE(newTimers().empty()) << r.what;
  }
}

TEST_F(UpdateGreet, NothingWithoutAStateFolder) {
  // With stateRoot cleared the state folder has to come from the environment, which the scope
  // below removes.
  PVUpdate::Config c = PVUpdate::config();
  c.stateRoot.clear();
  PVUpdate::setConfig(c);
  // Taken before the scope below unsets it, to check afterwards that nothing was written under it.
  const std::string data = std::getenv("XDG_DATA_HOME");
  {
    // Both variables are unset only for this block and restored when it ends.
    updtest::EnvVar noHome("HOME", std::nullopt);
    updtest::EnvVar noData("XDG_DATA_HOME", std::nullopt);
    PVUpdate::Greet::run("zider-ure", "Pravik Image", "mac-1.2.10");
  }
  EXPECT_TRUE(newTimers().empty());
  EXPECT_FALSE(pvtest::Exists(data + "/Pravik/zider-ure/last-version.txt"));
}
