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

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
    return SwapPlan{cur, newApp, mnt, tmp, dmg, tool, pvtest::updateKeys().codePub, opener, "zider-ure", "mac-1.5.0",
                    fileId(cur), {}, 30, 600, 0.05};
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

  // The arguments of each start, "<tag>\t<arg>…" a line.
  std::vector<std::string> startArgs() const { return pvtest::Lines(ReadText(fakeLog + ".args")); }

  // What the script logged and left for the next check.
  std::string logged() const { return ReadText(root + "/pvpc-upd-last.txt"); }
  std::optional<FailedSwap> mark() const { return readFailedSwap(root); }
  void expectMark(const std::string& reason, const std::string& where) const {
    SCOPED_TRACE("the failure is marked and logged");
    const std::optional<FailedSwap> m = mark();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->latest, "mac-1.5.0");
    EXPECT_EQ(m->reason, reason);
    EXPECT_EQ(m->where, where);
    EXPECT_EQ(m->archive, dmg);
    EXPECT_EQ(m->cur, cur);
    EXPECT_FALSE(m->told);
    const std::string line = logged();
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_NE(line.find("\tzider-ure\trolled-back\t" + reason + "\n"), std::string::npos) << line;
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
    EXPECT_FALSE(s.mark());
    EXPECT_EQ(s.logged(), "");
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
    s.expectMark(SwapFailed::notReady, s.cur);
    s.expectCurStarts();
  }

  // A swap that gave up before touching CUR and opened the archive, which
  // start-up now keeps for the user; once the viewer had ended, the old
  // version was started again. Nothing holds the lock afterwards.
  void expectHandedOver(Sandbox& s, bool viewerEnded, const std::string& reason, const std::string& where) {
    EXPECT_EQ(s.tagOf(s.cur), "old\n");
    EXPECT_FALSE(s.exists(s.cur + ".pvnew"));
    EXPECT_FALSE(s.exists(s.prev()));
    EXPECT_FALSE(s.exists(s.mnt));
    EXPECT_FALSE(s.exists(s.tmp + "/" + swapRecord));
    EXPECT_TRUE(s.exists(s.tmp + "/" + handedOverMark));
    EXPECT_EQ(ReadText(s.opened), s.dmg + "\n");
    s.expectMark(reason, where);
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
  SwapPlan p = s.plan();
  p.reopen = {"/photos/a b.png"};
  pid_t pid = s.start(p);
  ASSERT_GT(pid, 0);
  s.quitViewer();
  s.finish(pid);
  expectSuccess(s);
  EXPECT_EQ(s.startArgs().at(0), "new\t/photos/a b.png");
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
  expectHandedOver(s, true, SwapFailed::noCopy, s.apps);
}

TEST_F(UpdateSwap, AViewerThatNeverQuitsGetsTheArchiveOpened) {
  Sandbox s("Pravik Image.app");
  s.stage("ready");
  SwapPlan p = s.plan();
  p.lockWait = 1;
  s.finish(s.start(p));
  expectHandedOver(s, false, SwapFailed::noQuit, s.cur);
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
  SwapPlan p = s.plan();
  p.reopen = {"/photos/it's a \"cat\" $HOME.png", "/photos/b.jpg"};
  const pid_t pid = s.start(p);
  s.quitViewer();
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  ASSERT_TRUE(waitUntil([&] { return !ReadText(lingering).empty(); }));
  EXPECT_TRUE(waitUntil([&] { return !s.starts().empty(); }));
  expectHandedOver(s, true, SwapFailed::noCopy, s.apps);
  EXPECT_EQ(s.startArgs().at(0), "old\t/photos/it's a \"cat\" $HOME.png\t/photos/b.jpg") << "the pictures reopen";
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

// A ".pvnew" or "(previous)" beside CUR that the script did not make is
// the user's (a backup, a note, a link into their photos, or what a run
// cut short left, which start-up clears under its record): the swap leaves
// it and what it leads to exactly as they were and gives up before
// touching CUR, naming it.
TEST_F(UpdateSwap, AFolderInTheWayIsNeverChangedOrFollowed) {
  struct Row {
    const char* label;
    bool previous;  // in the way as "(previous)", else as ".pvnew"
    bool link;
    std::function<void(const std::string& at, const std::string& photos, const std::string& newApp)> make;
  } rows[] = {
      {"a user's .pvnew with a note", false, false,
       [](const std::string& at, const std::string&, const std::string&) {
         fs::create_directories(at);
         pvtest::WriteText(at + "/note.txt", "mine\n");
       }},
      {"a .pvnew linking to read-only photos", false, true,
       [](const std::string& at, const std::string& photos, const std::string&) {
         fs::create_directory_symlink(photos, at);
       }},
      {"a read-only copy an interrupted run left", false, false,
       [](const std::string& at, const std::string&, const std::string& newApp) {
         ASSERT_EQ(pvtest::Run({"cp", "-a", newApp, at}).status, 0);
       }},
      {"a user's (previous) copy", true, false,
       [](const std::string& at, const std::string&, const std::string&) {
         fs::create_directories(at + "/bin");
         pvtest::WriteText(at + "/bin/mine", "the user's\n");
       }},
      {"a (previous) linking to read-only photos", true, true,
       [](const std::string& at, const std::string& photos, const std::string&) {
         fs::create_directory_symlink(photos, at);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Sandbox s("Pravik Image.app");
    s.stage("ready");
    const std::string photos = s.dir / "photos", at = row.previous ? s.prev() : s.cur + ".pvnew";
    fs::create_directories(photos + "/2024");
    pvtest::WriteText(photos + "/2024/cat.jpg", "jpeg");
    chmod((photos + "/2024/cat.jpg").c_str(), 0444);
    chmod((photos + "/2024").c_str(), 0555);
    row.make(at, photos, s.newApp);
    const std::string beforeAt = pvtest::Snapshot(at, ""), beforePhotos = pvtest::Snapshot(photos, "");
    pid_t pid = s.start(s.plan());
    s.quitViewer();
    s.finish(pid);
    EXPECT_EQ(pvtest::Snapshot(at, ""), beforeAt);
    EXPECT_EQ(pvtest::Snapshot(photos, ""), beforePhotos);
    EXPECT_EQ(fs::is_symlink(at), row.link);
    // What the row made goes before the common checks, which want none.
    pvtest::Run({"chmod", "-R", "u+w", at});
    if (fs::is_symlink(at)) fs::remove(at);
    else fs::remove_all(at);
    expectHandedOver(s, true, SwapFailed::inTheWay, at);
    pvtest::Run({"chmod", "-R", "u+w", photos});
  }
}

// Every name the script writes, with a link to a file of the user's, a link
// to a FIFO or a FIFO planted there: nothing is written through it, nothing
// blocks, the file linked to stays as it was, and the swap still ends as
// it would (here by handing the archive over).
TEST_F(UpdateSwap, NothingIsWrittenThroughALinkOrIntoAFifo) {
  struct Row {
    std::string name;  // below the private root
    bool inTheWay;     // a .pvnew makes the swap fail before the record
  };
  const Row names[] = {
      {"pvpc-upd-last.txt", true},
      {std::string(failedSwapFile) + ".new", true},
      {failedSwapFile, true},
      {kDownload + "/" + handedOverMark, true},
      {kDownload + "/" + swapRecord, false},
  };
  for (const Row& row : names)
    for (const char* kind : {"a link to a file", "a link to a FIFO", "a FIFO"}) {
      SCOPED_TRACE(row.name + ": " + kind);
      Sandbox s("Pravik Image.app");
      s.stage("ready");
      const std::string victim = s.dir / "victim.txt", fifo = s.dir / "fifo", at = s.root + "/" + row.name;
      pvtest::WriteText(victim, "keep\n");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const std::string k = kind;
      if (k == "a FIFO") ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      else ASSERT_EQ(symlink((k == "a link to a file" ? victim : fifo).c_str(), at.c_str()), 0);
      if (row.inTheWay) fs::create_directories(s.cur + ".pvnew");
      const pid_t pid = s.start(s.plan());
      s.quitViewer();
      s.finish(pid);
      EXPECT_EQ(ReadText(victim), "keep\n");
      EXPECT_EQ(s.tagOf(s.cur), "old\n");
      EXPECT_EQ(ReadText(s.opened), s.dmg + "\n") << "the archive handed over";
      struct stat st{};
      const bool stays = row.name != failedSwapFile && row.name != std::string(failedSwapFile) + ".new" &&
                         row.name != kDownload + "/" + swapRecord;
      if (stays) {
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), k != "a FIFO") << "left as it was";
      }
      if (row.name == failedSwapFile) {
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the name itself replaced";
      }
      const std::optional<FailedSwap> m = s.mark();
      if (row.name != failedSwapFile + std::string(".new") || k != "a FIFO") {
        ASSERT_TRUE(m) << "the failure is still recorded";
        EXPECT_EQ(m->reason, row.inTheWay ? SwapFailed::inTheWay : SwapFailed::noCopy);
      }
      pvtest::Run({"rm", "-rf", s.cur + ".pvnew"});
    }
}

// As the user, not root: an old copy with read-only folders goes once the
// new one runs; an install root the user cannot write keeps the old copy,
// gives up once with the reason, and the old version runs again.
TEST_F(UpdateSwap, AsAnUnprivilegedUserReadOnlyFoldersNeitherStopNorLoseAnything) {
  PV_REQUIRE_ROOT();
  PV_REQUIRE_TOOLS("setpriv");
  for (const bool rootReadOnly : {false, true}) {
    SCOPED_TRACE(rootReadOnly ? "a read-only install root" : "read-only folders in the old copy");
    Sandbox s("Pravik Image.app");
    s.stage("ready");
    const std::string script = s.write(s.plan());
    // Everything the user's own: the install root, the private root, the staging.
    ASSERT_EQ(pvtest::Run({"chown", "-R", "65534:65534", s.dir.path()}).status, 0);
    chmod(s.dir.path().c_str(), 0755);
    chmod((s.cur + "/share/doc").c_str(), 0555);
    if (rootReadOnly) chmod(s.apps.c_str(), 0555);
    std::vector<std::string> args{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", script};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ), 0);
    s.quitViewer();
    s.finish(pid);
    if (!rootReadOnly) {
      expectSuccess(s);
      continue;
    }
    chmod(s.apps.c_str(), 0755);
    expectHandedOver(s, true, SwapFailed::noCopy, s.apps);
    chmod((s.cur + "/share/doc").c_str(), 0755);
  }
}

// The script's pid is waiting in `flock ... 8` on CUR's parent.
bool waitingForTheSwapLock(pid_t script) {
  const std::string kids = ReadText("/proc/" + std::to_string(script) + "/task/" + std::to_string(script) + "/children");
  std::istringstream in(kids);
  for (pid_t p; in >> p;) {
    const std::string cmd = ReadText("/proc/" + std::to_string(p) + "/cmdline");
    if (cmd.rfind("flock", 0) == 0 && cmd.size() >= 3 && cmd.compare(cmd.size() - 3, 3, std::string("\0" "8\0", 3)) == 0)
      return true;
  }
  return false;
}

// Two viewers of one user, on other runtime and cache folders, hand off the
// same release: the second script finds the first swap under way (held in
// its copy step by the test), waits for it, and, as when it starts once
// that swap is done, finds CUR replaced: its folder goes, nothing is opened
// or marked, the installed (new) version starts with the second viewer's
// pictures, and its log says so. The first swap goes through untouched.
TEST_F(UpdateSwap, OneSwapOfACopyAtATime) {
  Sandbox a("Pravik Image.app");
  a.stage("ready");
  const std::string hook = a.dir / "hook", bin = a.dir / "bin";
  fs::create_directories(hook);
  fs::create_directories(bin);
  ASSERT_EQ(mkfifo((hook + "/go").c_str(), 0600), 0);
  pvtest::WriteText(bin + "/cp", "#!/bin/sh\n: >\"" + hook + "/in-cp\"\nread x <\"" + hook + "/go\"\nexec /bin/cp \"$@\"\n");
  chmod((bin + "/cp").c_str(), 0755);
  auto other = [&] {
    auto s = std::make_unique<Sandbox>("unused.app");
    s->cur = a.cur;
    s->stage("ready");
    s->fakeLog = a.fakeLog;
    s->opened = s->dir / ("open.sh.log");
    return s;
  };
  std::unique_ptr<Sandbox> during = other(), after = other();
  updtest::EnvVar log("PV_FAKE_LOG", a.fakeLog);
  SwapPlan duringPlan = during->plan(), afterPlan = after->plan();
  duringPlan.reopen = {"/photos/during.png"};
  afterPlan.reopen = {"/photos/after.png"};
  pid_t first = -1;
  {
    updtest::EnvVar path("PATH", bin + ":" + std::string(std::getenv("PATH")));
    first = a.start(a.plan());
  }
  a.quitViewer();
  ASSERT_TRUE(waitUntil([&] { return a.exists(hook + "/in-cp"); }));
  for (Sandbox* b : {during.get(), after.get()}) {
    SCOPED_TRACE(b == during.get() ? "during the first swap" : "after it");
    const pid_t second = b->start(b == during.get() ? duringPlan : afterPlan);
    b->quitViewer();
    if (b == during.get()) {
      ASSERT_TRUE(waitUntil([&] { return waitingForTheSwapLock(second); }));
      EXPECT_TRUE(a.starts().empty()) << "nothing started while the first swap goes";
      // Let the first go on, and to its end.
      const int go = open((hook + "/go").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(go, 0);
      ASSERT_EQ(write(go, "\n", 1), 1);
      close(go);
    }
    int st = 0;
    while (waitpid(second, &st, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    if (b == during.get()) {
      int fst;
      while (waitpid(first, &fst, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFEXITED(fst) && WEXITSTATUS(fst) == 0);
    }
    reapAll();
    EXPECT_FALSE(b->exists(b->tmp)) << "its own folder goes";
    EXPECT_FALSE(b->exists(b->opened));
    EXPECT_FALSE(b->mark());
    EXPECT_NE(b->logged().find("\tzider-ure\tother-swap\treopened\n"), std::string::npos) << b->logged();
    const std::vector<std::string> args = a.startArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "new\t" + (b == during.get() ? duringPlan : afterPlan).reopen[0])
        << "the installed version with this viewer's pictures";
    EXPECT_EQ(a.tagOf(a.cur), "new\n");
    EXPECT_FALSE(a.exists(a.prev()));
    EXPECT_FALSE(a.exists(a.tmp));
  }
  EXPECT_EQ(a.startArgs().size(), 3u) << "the first swap's start and one for each other viewer";
  a.expectCurStarts();
}

// A new version that ends at once without coming up is rolled back as soon
// as it has ended, not after the whole wait (which here outlasts the test).
TEST_F(UpdateSwap, TheWaitForTheNewVersionEndsWhenItEnds) {
  Sandbox s("Pravik Image.app");
  s.stage("exit");
  SwapPlan p = s.plan();
  p.readyLooks = 1000000;
  p.readyStep = 1;
  const pid_t pid = s.start(p);
  s.quitViewer();
  int st = 0;
  EXPECT_TRUE(waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; })) << "still waiting";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  reapAll();
  expectRolledBack(s);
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
