// The swap script run for real in a temporary install root: the test holds
// app.lock as the viewer would, the staging comes from a tools/mkrelease
// release through the tool's attach, and the bundles' bin/pravik-image is
// a stand-in program that records its start and writes (or not) its pid to
// PV_UPDATE_READY. Whatever happens, CUR must verify and start afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "testutil.h"
#include "update/Install.h"
#include "update/Shell.h"
#include "update/Staging.h"
#include "update/Swap.h"
#include "update_support.h"
#include "update_testutil.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace PVUpdate;
using pvtest::ReadText;
using pvtest::TempDir;

namespace {

const std::string kFakeApp = PV_FAKEAPP;
const std::string kDownload = "pvpc-upd-TEST00000000";

// Releases of a new version whose program acts as `mode` says, made once.
std::string releaseFor(const std::string& mode) {
  static TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(mode);
  if (it != made.end()) return it->second;
  const std::string b = dir / ("bundle-" + mode), out = dir / ("out-" + mode);
  pvtest::MakeBundle(b, kFakeApp);
  pvtest::WriteText(b + "/share/fake-tag", "new\n");
  pvtest::WriteText(b + "/share/fake-mode", mode + "\n");
  pvtest::RunResult r = pvtest::ReleaseBundle(b, out);
  EXPECT_EQ(r.status, 0) << r.err;
  return made[mode] = out + "/dl/zider-ure/Pravik Image 1.5.0.tar.zst";
}

// Our children, orphans of the script included (the test is their
// subreaper).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream in(ReadText(task.path().string() + "/children"));
    for (pid_t p; in >> p;) out.push_back(p);
  }
  return out;
}

// Reaps every process left below us, so no stand-in program or sleep of the
// script outlives a row; one still running after a minute is a failure.
void reapAll() {
  for (int looks = 0; looks < 6000; ++looks) {
    int st;
    pid_t w = waitpid(-1, &st, WNOHANG);
    if (w > 0 || (w < 0 && errno == EINTR)) continue;
    if (w < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "processes outlived the script";
  for (pid_t p : children()) kill(p, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

// Waits for something another process does; the bound only stops a broken
// run from hanging.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct FakeStart {
  std::string tag;
  long pid;
  int alive;  // earlier starters still running at this start
};

// One install: CUR (the old version) in an install root, a download folder
// in a private root with the new release attached as the staging, an opener
// that records what it is asked to open.
struct Sandbox {
  TempDir dir;
  std::string apps = dir / "apps", root = dir / "cache/Pravik/zider-ure/tmp", tmp = root + "/" + kDownload;
  std::string cur, mnt = tmp + "/mnt", dmg = tmp + "/update.tar.zst", opener = dir / "open.sh";
  std::string opened = dir / "open.sh.log", fakeLog = dir / "fake.log", newApp, tool;
  updtest::EnvVar log{"PV_FAKE_LOG", fakeLog};
  int lock = -1;

  explicit Sandbox(const std::string& name) : cur(apps + "/" + name) {
    fs::create_directories(tmp);
    chmod(root.c_str(), 0700);
    pvtest::MakeBundle(cur, kFakeApp);
    pvtest::WriteText(cur + "/share/fake-tag", "old\n");
    pvtest::WriteText(cur + "/share/fake-mode", "ready\n");
    EXPECT_EQ(pvtest::SignBundle(cur, pvtest::updateKeys().code, "mac-1.4.0").status, 0);
    pvtest::WriteText(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n");
    chmod(opener.c_str(), 0755);
  }
  ~Sandbox() {
    if (lock >= 0) close(lock);
  }

  // The download attached by the tool, the tool copied, app.lock held.
  void stage(const std::string& mode) {
    fs::copy_file(releaseFor(mode), dmg);
    ShResult r = sh(pvtest::kUpdateTool, {"attach", "--sha256", pvtest::Sha256(dmg), mnt, dmg}, std::nullopt, 60);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> found = appsIn(mnt);
    ASSERT_EQ(found.size(), 1u);
    newApp = found[0];
    tool = copyTool(pvtest::kUpdateTool, tmp).value_or("");
    ASSERT_FALSE(tool.empty());
    lock = holdLock(tmp);
    ASSERT_GE(lock, 0);
  }

  SwapPlan plan() const {
    return SwapPlan{cur, newApp, mnt, tmp, dmg, tool, pvtest::updateKeys().codePub, opener, 30, 600, 0.05};
  }

  // Writes the script (all of it, or its first `lines`); its path.
  std::string write(const SwapPlan& p, int lines = 14) {
    std::string text = swapScript(p);
    size_t end = 0;
    for (int i = 0; i < lines && end != std::string::npos; ++i) end = text.find('\n', end + (i ? 1 : 0));
    if (lines < 14 && end != std::string::npos) text.resize(end);
    std::optional<std::string> path = writeSwapScript(tmp, text);
    EXPECT_TRUE(path);
    return path.value_or("");
  }

  pid_t start(const SwapPlan& p, int lines = 14) { return startScript(write(p, lines)); }

  void quitViewer() {
    close(lock);
    lock = -1;
  }

  // Lets the script run to its end, and everything it started.
  void finish(pid_t script) {
    int st;
    while (waitpid(script, &st, 0) < 0 && errno == EINTR) {
    }
    reapAll();
  }

  std::string tagOf(const std::string& bundle) const { return ReadText(bundle + "/share/fake-tag"); }
  bool exists(const std::string& p) const { return fs::exists(fs::symlink_status(p)); }
  std::string prev() const { return cur.substr(0, cur.size() - 4) + " (previous).app"; }

  std::vector<FakeStart> starts() const {
    std::vector<FakeStart> out;
    std::istringstream in(ReadText(fakeLog));
    FakeStart s;
    while (in >> s.tag >> s.pid >> s.alive) out.push_back(s);
    return out;
  }

  // CUR is a whole bundle of ours that verifies and whose program starts.
  void expectCurStarts() const {
    SCOPED_TRACE("CUR verifies and starts");
    pvtest::RunResult v = pvtest::RunTool({"verify", "--key", pvtest::updateKeys().codePub, cur});
    EXPECT_EQ(v.status, 0) << v.err;
    const size_t before = starts().size();
    pvtest::RunResult r = pvtest::Run({cur + "/bin/pravik-image"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(starts().size(), before + 1);
    EXPECT_EQ(starts().back().tag + "\n", tagOf(cur));
  }
};

class UpdateSwap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void SetUp() override {
    PV_REQUIRE_TOOLS("openssl", "zstd", "tar", "sha256sum", "flock");
    ASSERT_FALSE(pvtest::updateKeys().codePub.empty());
  }

  // A swap that must end with the new version in place.
  void expectSuccess(Sandbox& s) {
    EXPECT_EQ(s.tagOf(s.cur), "new\n");
    EXPECT_FALSE(s.exists(s.prev()));
    EXPECT_FALSE(s.exists(s.cur + ".pvnew"));
    EXPECT_FALSE(s.exists(s.tmp));
    EXPECT_FALSE(s.exists(s.opened));
    std::vector<FakeStart> st = s.starts();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].tag, "new");
    s.expectCurStarts();
  }

  // A swap that put the old version back and started it after the new one
  // had ended.
  void expectRolledBack(Sandbox& s) {
    EXPECT_EQ(s.tagOf(s.cur), "old\n");
    EXPECT_FALSE(s.exists(s.prev()));
    EXPECT_FALSE(s.exists(s.cur + ".pvnew"));
    std::vector<FakeStart> st = s.starts();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].tag, "new");
    EXPECT_EQ(st[1].tag, "old");
    EXPECT_EQ(st[1].alive, 0) << "the new one still ran when the old one came back";
    EXPECT_NE(kill(static_cast<pid_t>(st[0].pid), 0), 0);
    s.expectCurStarts();
  }

  // A swap that gave up before touching CUR and opened the archive, which
  // start-up now keeps for the user; once the viewer had ended, the old
  // version was started again. Nothing holds the lock afterwards.
  void expectHandedOver(Sandbox& s, bool viewerEnded) {
    EXPECT_EQ(s.tagOf(s.cur), "old\n");
    EXPECT_FALSE(s.exists(s.cur + ".pvnew"));
    EXPECT_FALSE(s.exists(s.prev()));
    EXPECT_FALSE(s.exists(s.mnt));
    EXPECT_FALSE(s.exists(s.tmp + "/" + swapRecord));
    EXPECT_TRUE(s.exists(s.tmp + "/" + handedOverMark));
    EXPECT_EQ(ReadText(s.opened), s.dmg + "\n");
    const std::vector<FakeStart> st = s.starts();
    ASSERT_EQ(st.size(), viewerEnded ? 1u : 0u);
    if (viewerEnded) {
      EXPECT_EQ(st[0].tag, "old");
    } else {
      s.quitViewer();
    }
    const int probe = open((s.tmp + "/app.lock").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "the lock is free";
    close(probe);
    s.expectCurStarts();
  }
};

TEST_F(UpdateSwap, TheNewVersionComesUpAndEverythingElseGoes) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  pid_t pid = s.start(s.plan());
  ASSERT_GT(pid, 0);
  s.quitViewer();
  s.finish(pid);
  expectSuccess(s);
}

TEST_F(UpdateSwap, AStagingTamperedBeforeTheViewerQuitsIsNotInstalled) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  pid_t pid = s.start(s.plan());
  const std::string readme = s.newApp + "/share/doc/README";
  chmod(readme.c_str(), 0644);
  pvtest::WriteText(readme, "changed\n");
  s.quitViewer();
  s.finish(pid);
  expectHandedOver(s, true);
}

TEST_F(UpdateSwap, AViewerThatNeverQuitsGetsTheArchiveOpened) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  SwapPlan p = s.plan();
  p.lockWait = 1;
  s.finish(s.start(p));
  expectHandedOver(s, false);
}

// The copy step fails (a cp that gives up half way): the copy goes, the
// archive is opened for the user by an opener that leaves a program
// running, which must not hold the lock, and the old version runs again.
TEST_F(UpdateSwap, AFailingCopyLetsGoOfTheLockAndStartsTheOldVersion) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  const std::string bin = s.dir / "bin", lingering = s.dir / "lingering.pid";
  fs::create_directories(bin);
  pvtest::WriteText(bin + "/cp", "#!/bin/sh\n/bin/cp \"$@\"; exit 1\n");
  chmod((bin + "/cp").c_str(), 0755);
  pvtest::WriteText(s.opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\nsleep 60 & echo $! > " +
                                  shellQuote(lingering) + "\n");
  updtest::EnvVar path("PATH", bin + ":" + std::string(std::getenv("PATH")));
  const pid_t pid = s.start(s.plan());
  s.quitViewer();
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  ASSERT_TRUE(waitUntil([&] { return !ReadText(lingering).empty(); }));
  EXPECT_TRUE(waitUntil([&] { return !s.starts().empty(); }));
  expectHandedOver(s, true);
  kill(static_cast<pid_t>(std::stol(ReadText(lingering))), SIGKILL);
  reapAll();
}

TEST_F(UpdateSwap, ANewVersionThatNeverComesUpIsStoppedAndTheOldOneRestarted) {
  for (const char* mode : {"never", "wrongpid", "stubborn"}) {
    SCOPED_TRACE(mode);
    Sandbox s("Pravik Image.app");
    s.stage(mode);
    SwapPlan p = s.plan();
    p.readyLooks = 3;
    p.readyStep = 0.05;
    pid_t pid = s.start(p);
    s.quitViewer();
    s.finish(pid);
    expectRolledBack(s);
  }
}

TEST_F(UpdateSwap, NamesWithQuotesBlanksAndShellCharactersArriveUnchanged) {
  const std::string names[] = {
      "Viewer's Copy.app",
      std::string("it's \"odd\"\n$(touch made-by-dollar) `touch made-by-backtick` back\\slash \xff.app"),
  };
  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof here));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Sandbox s(name);
    s.stage("ready");
    ASSERT_EQ(chdir(s.dir.path().c_str()), 0);
    pid_t pid = s.start(s.plan());
    ASSERT_EQ(chdir(here), 0);
    s.quitViewer();
    s.finish(pid);
    expectSuccess(s);
    EXPECT_FALSE(s.exists(s.dir / "made-by-dollar"));
    EXPECT_FALSE(s.exists(s.dir / "made-by-backtick"));
  }
}

TEST_F(UpdateSwap, LeftoversOfAnInterruptedRunAreReplaced) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  // A read-only copy, as a run cut after its copy leaves it.
  ASSERT_EQ(pvtest::Run({"cp", "-a", s.newApp, s.cur + ".pvnew"}).status, 0);
  pid_t pid = s.start(s.plan());
  s.quitViewer();
  s.finish(pid);
  expectSuccess(s);
}

// A "(previous).app" the update did not make (a run cut while it was there
// left a record, which start-up acts on) is the user's, a backup say: the
// swap leaves it as it is and gives up as before touching CUR.
TEST_F(UpdateSwap, AUsersPreviousFolderIsNeverTouched) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  fs::create_directories(s.prev() + "/bin");
  pvtest::WriteText(s.prev() + "/bin/mine", "the user's\n");
  pid_t pid = s.start(s.plan());
  s.quitViewer();
  s.finish(pid);
  EXPECT_EQ(ReadText(s.prev() + "/bin/mine"), "the user's\n");
  fs::remove_all(s.prev());
  expectHandedOver(s, true);
}

TEST_F(UpdateSwap, AReadOnlyLeftoverCopyIsReplacedAlsoForAnUnprivilegedUser) {
  PV_REQUIRE_ROOT();
  PV_REQUIRE_TOOLS("setpriv");
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  ASSERT_EQ(pvtest::Run({"cp", "-a", s.newApp, s.cur + ".pvnew"}).status, 0);
  const std::string script = s.write(s.plan());
  // Everything the user's own: the install root, the private root, the staging.
  ASSERT_EQ(pvtest::Run({"chown", "-R", "65534:65534", s.dir.path()}).status, 0);
  std::vector<std::string> args{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", script};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ), 0);
  s.quitViewer();
  s.finish(pid);
  expectSuccess(s);
}

// Then the next viewer's start-up (a program of its own) clears what the
// cut run made beside CUR, and CUR still starts.
TEST_F(UpdateSwap, AScriptCutAfterAnyLineLeavesACurThatVerifiesAndStarts) {
  for (int lines = 1; lines <= 14; ++lines) {
    SCOPED_TRACE("cut after line " + std::to_string(lines));
    Sandbox s("Pravik Image.app");
    s.stage("ready");
    s.quitViewer();
    s.finish(s.start(s.plan(), lines));
    s.expectCurStarts();
    EXPECT_EQ(s.tagOf(s.cur), lines >= 8 ? "new\n" : "old\n");
    const pvtest::RunResult r =
        pvtest::Run({PV_UPDATE_PROBE, "startup", s.apps + "/"}, {"XDG_CACHE_HOME=" + (s.dir / "cache")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(s.exists(s.cur + ".pvnew"));
    EXPECT_FALSE(s.exists(s.prev()));
    EXPECT_FALSE(s.exists(s.tmp));
    s.expectCurStarts();
  }
}

TEST_F(UpdateSwap, AScriptKilledWhileWaitingForTheViewerLeavesCurAsItWas) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  pid_t pid = s.start(s.plan());
  // Waiting at the lock: its flock runs.
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  ASSERT_TRUE(waitUntil([&] { return !ReadText(children).empty(); }));
  kill(pid, SIGKILL);
  s.quitViewer();
  s.finish(pid);
  EXPECT_EQ(s.tagOf(s.cur), "old\n");
  EXPECT_FALSE(s.exists(s.cur + ".pvnew"));
  s.expectCurStarts();
}

TEST_F(UpdateSwap, AScriptKilledWhileWaitingForTheNewVersionLeavesItInPlace) {
  Sandbox s("Pravik Image.app");
  s.stage("never");
  pid_t pid = s.start(s.plan());
  s.quitViewer();
  ASSERT_TRUE(waitUntil([&] { return !s.starts().empty(); }));
  // The script keeps app.lock to its end, so that no viewer takes its files
  // for leftovers; the new viewer does not inherit it.
  const int probe = open((s.tmp + "/app.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  kill(pid, SIGKILL);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(waitUntil([&] { return flock(probe, LOCK_EX | LOCK_NB) == 0; })) << "held past the script";
  close(probe);
  kill(static_cast<pid_t>(s.starts()[0].pid), SIGTERM);
  reapAll();
  EXPECT_EQ(s.tagOf(s.cur), "new\n");
  s.expectCurStarts();
}

}  // namespace
