// The install's pieces in the viewer: the tool runner, the choice between
// swapping in place and handing over, the checks of a staged bundle, the
// clean-up of old download folders, the ready signal and the script's
// quoting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "testutil.h"
#include "update/FsWalk.h"
#include "update/Install.h"
#include "update/Shell.h"
#include "update/Staging.h"
#include "update/Swap.h"
#include "update/Update.h"
#include "update_support.h"
#include "update_testutil.h"

namespace fs = std::filesystem;
using namespace PVUpdate;
using pvtest::TempDir;

namespace {

// The uid and gid given to folders that must belong to another user, and also the identity the
// setpriv rows switch to; it has to agree with the --reuid=65534 and --regid=65534 arguments and
// with the "uid=65534" text the probe prints.
constexpr uid_t kNobody = 65534;

// Restores the update's settings after each test.
class UpdateInstall : public ::testing::Test {
 protected:
  // Config is process-wide and several tests change it with setConfig, so each test saves it first
  // and the next one starts from the same settings.
  void SetUp() override { saved_ = config(); }
  void TearDown() override {
    setConfig(saved_);
    // Clears the quitting flag a test may leave set, since sh and the quitting tests read it and a
    // left-over true would reach later tests.
    setQuitting(false);
  }
  // Built anew for every test, as gtest makes a new fixture object per test.
  TempDir tmp;

 private:
  Config saved_;
};

// --- sh ---

TEST_F(UpdateInstall, ShDeliversInputAndCollectsOutputAndErrors) {
  // The third argument becomes the tool's standard input; cat hands it back, so output must equal
  // it byte for byte.
  ShResult r = sh("/bin/cat", {}, std::string("hello\nworld\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "hello\nworld\n");
  // Standard error is collected into the same output after standard output, and the tool's exit
  // code 3 comes back unchanged as status.
  r = sh("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "out\nerr\n");
  // Without input the tool reads the end at once.
  EXPECT_EQ(sh("/bin/cat", {}).status, 0);
}

// head writes 3145728 bytes (3 MiB) and then "done" on standard error; sh keeps only the first 1
// << 20 bytes, yet must go on draining the pipe. Otherwise the tool would block on a full pipe and
// end by the 60 s limit rather than with status 0.
TEST_F(UpdateInstall, ShKeepsTheFirstMebibyteOfALongOutputWithoutBlocking) {
  ShResult r = sh("/bin/sh", {"-c", "head -c 3145728 /dev/zero; echo done >&2"}, std::nullopt, 60);
  EXPECT_EQ(r.status, 0) << "ended by itself, not by the limit";
  EXPECT_EQ(r.output.size(), 1u << 20);
}

TEST_F(UpdateInstall, ShSurvivesAToolThatLeavesWhileInputIsOffered) {
  // /bin/true leaves without reading the 1 MiB offered; writing to its closed pipe must not leave
  // a SIGPIPE pending for this thread.
  ShResult r = sh("/bin/true", {}, std::string(1u << 20, 'x'));
  EXPECT_EQ(r.status, 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  // head reads only 10 of the 1 MiB; the unread rest is dropped and the tool's own output still
  // arrives.
  r = sh("/bin/sh", {"-c", "head -c 10 >/dev/null; echo took"}, std::string(1u << 20, 'y'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "took\n");
}

TEST_F(UpdateInstall, ShEndsAToolThatOverrunsItsLimitEvenIfItIgnoresSigterm) {
  // The limit is 0.2 s. The shell ignores SIGTERM, so sh must follow with SIGKILL; the status is
  // 128 + SIGKILL, and "started", written before the limit, is kept.
  ShResult r = sh("/bin/sh", {"-c", "echo started; trap '' TERM; while :; do sleep 1; done"}, std::nullopt, 0.2);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.output, "started\n");
  // With exec, sleep itself gets the SIGTERM and dies of it, so here no SIGKILL is needed and the
  // status is 128 + SIGTERM.
  r = sh("/bin/sh", {"-c", "exec sleep 600"}, std::nullopt, 0.2);
  EXPECT_EQ(r.status, 128 + SIGTERM);
}

TEST_F(UpdateInstall, ShEndsItsToolWhenTheApplicationQuits) {
  // Set before the call, with a 600 s limit, so only the quitting flag can end the tool within the
  // test.
  setQuitting(true);
  ShResult r = sh("/bin/sh", {"-c", "exec sleep 600"}, std::nullopt, 600);
  EXPECT_EQ(r.status, 128 + SIGTERM);
}

TEST_F(UpdateInstall, ShReportsStartFailuresAndSignals) {
  // A path that cannot be started gives -1 and no output, as does a plain file that is not a
  // program; a tool that dies of a signal gives 128 plus the signal's number, here SIGUSR1, which
  // the shell sends itself.
  ShResult r = sh(tmp / "missing", {});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.output, "");
  pvtest::WriteText(tmp / "plain", "not a program");
  EXPECT_EQ(sh(tmp / "plain", {}).status, -1);
  EXPECT_EQ(sh("/bin/sh", {"-c", "kill -USR1 $$"}).status, 128 + SIGUSR1);
}

// --- canSwap ---

struct SwapCase {
  // Shown by SCOPED_TRACE for the row that fails.
  const char* label;
  std::function<void(const std::string& apps)> arrange;  // apps holds "Pravik Image.app", 0755, ours
  const char* cur;                                        // below the sandbox
  // What canSwap must answer for that row.
  bool expected;
};

// Relative to each case's sandbox: the copy named exactly "Pravik Image.app" directly inside the
// install root.
const char kInstalled[] = "apps/Pravik Image.app";

// Only the installed copy is ever swapped: a user's other copies, the
// "(previous)" one above all, are handed over.
const SwapCase kSwapCases[] = {
    {"the installed copy", [](const std::string&) {}, kInstalled, true},
    {"the user's (previous) copy beside it",
     [](const std::string& a) { fs::create_directories(a + "/Pravik Image (previous).app"); },
     "apps/Pravik Image (previous).app", false},
    {"another name in the root", [](const std::string& a) { fs::create_directories(a + "/Viewer.app"); },
     "apps/Viewer.app", false},
    {"deeper under the root", [](const std::string& a) { fs::create_directories(a + "/sub/Pravik Image.app"); },
     "apps/sub/Pravik Image.app", false},
    {"not named .app", [](const std::string& a) { fs::create_directories(a + "/Viewer"); }, "apps/Viewer", false},
    {"named only .app", [](const std::string& a) { fs::create_directories(a + "/.app"); }, "apps/.app", false},
    {"outside the root", [](const std::string& a) { fs::create_directories(a + "/../else/Pravik Image.app"); },
     "else/Pravik Image.app", false},
    {"a prefix of the root's name", [](const std::string& a) { fs::create_directories(a + "2/Pravik Image.app"); },
     "apps2/Pravik Image.app", false},
    {"CUR a link", [](const std::string& a) {
       // The installed name is made a link to a real bundle outside the root; canSwap must refuse
       // it even though the target is a folder.
       fs::remove_all(a + "/Pravik Image.app");
       fs::create_directories(a + "/../real.app");
       fs::create_directory_symlink(a + "/../real.app", a + "/Pravik Image.app");
     }, kInstalled, false},
    {"CUR missing", [](const std::string& a) { fs::remove_all(a + "/Pravik Image.app"); }, kInstalled, false},
    {"parent 0775", [](const std::string& a) { chmod(a.c_str(), 0775); }, kInstalled, false},
    {"parent 1777", [](const std::string& a) { chmod(a.c_str(), 01777); }, kInstalled, false},
    {"CUR 0757", [](const std::string& a) { chmod((a + "/Pravik Image.app").c_str(), 0757); }, kInstalled, false},
    {"parent of another uid", [](const std::string& a) { (void)!chown(a.c_str(), kNobody, kNobody); }, kInstalled,
     false},
    {"CUR of another uid",
     [](const std::string& a) { (void)!chown((a + "/Pravik Image.app").c_str(), kNobody, kNobody); }, kInstalled,
     false},
};

// Each case gets its own sandbox, so one row's changes of mode or owner never reach the next.
TEST_F(UpdateInstall, CanSwapTable) {
  for (const SwapCase& c : kSwapCases) {
    SCOPED_TRACE(c.label);
    TempDir box;
    const std::string apps = box / "apps";
    fs::create_directories(apps + "/Pravik Image.app");
    // Set explicitly so the umask does not decide the parent's mode; a row's arrange runs
    // afterwards and may change it.
    chmod(apps.c_str(), 0755);
    c.arrange(apps);
    Config cfg = config();
    // The trailing slash marks a folder; the "apps2" row shows that a mere text prefix of the root
    // does not count as inside it.
    cfg.installRoot = apps + "/";
    setConfig(cfg);
    EXPECT_EQ(canSwap(box / c.cur), c.expected);
  }
}

// installRoot starts with "~", which is taken from HOME at each call rather than once.
TEST_F(UpdateInstall, CanSwapResolvesTheRootEachTime) {
  const std::string home = tmp / "home", link = tmp / "homelink";
  fs::create_directories(home + "/Applications/Pravik Image.app");
  fs::create_directory_symlink(home, link);
  const std::string cur = home + "/Applications/Pravik Image.app";
  Config cfg = config();
  cfg.installRoot = "~/Applications/";
  setConfig(cfg);
  {
    // HOME points through a link, yet the bundle's real path is accepted, so the root is compared
    // after its links are resolved.
    updtest::EnvVar h("HOME", link);
    EXPECT_TRUE(canSwap(cur)) << "HOME reached through a link";
    fs::remove_all(home + "/Applications");
    EXPECT_FALSE(canSwap(cur)) << "a root that does not resolve";
  }
  // This EnvVar replaces the one above, which was restored at the end of its block; a relative
  // HOME gives no root, so nothing can be swapped.
  updtest::EnvVar h("HOME", std::string("relative/home"));
  EXPECT_FALSE(canSwap(cur));
}

TEST_F(UpdateInstall, CanSwapAsAnUnprivilegedUser) {
  // Root is needed both to give folders away with chown and to run the probe under another uid
  // with setpriv.
  PV_REQUIRE_ROOT();
  PV_REQUIRE_TOOLS("setpriv");
  // A sandbox of the unprivileged user; the rows take writing rights away.
  const std::string box = tmp / "box", apps = box + "/apps", cur = apps + "/Pravik Image.app";
  struct Row {
    const char* label;
    mode_t parent, bundle;
    bool expected;
  } rows[] = {
      {"both writable", 0755, 0755, true},
      {"parent read-only", 0555, 0755, false},
      {"bundle read-only", 0755, 0555, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::create_directories(cur);
    // Every folder on the path, tmp included, goes to the unprivileged user, so only the modes set
    // below can take its writing rights away.
    for (const std::string& p : {tmp.path(), box, apps, cur}) (void)!chown(p.c_str(), kNobody, kNobody);
    chmod(tmp.path().c_str(), 0755);
    chmod(apps.c_str(), row.parent);
    chmod(cur.c_str(), row.bundle);
    // setpriv drops to uid and gid 65534 with no extra groups; the probe runs canswap and exits 0
    // for yes and 1 for no.
    pvtest::RunResult r = pvtest::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PV_UPDATE_PROBE,
                                       "canswap", apps + "/", cur});
    EXPECT_EQ(r.status, row.expected ? 0 : 1) << r.err;
    chmod(apps.c_str(), 0755);
    // The next row makes the folders again from nothing, so its modes start fresh.
    fs::remove_all(box);
  }
}

// The private root as an unprivileged user would find it: used only when
// no other user can change any folder on its resolved path. Refused: the
// probe says which folder, and nothing is made below it.
TEST_F(UpdateInstall, PrivateRootAsAnUnprivilegedUser) {
  PV_REQUIRE_ROOT();
  PV_REQUIRE_TOOLS("setpriv");
  const std::string t = tmp.path();
  chmod(t.c_str(), 0755);
  struct Dir {
    const char* path;
    uid_t owner;
    mode_t mode;
  };
  // Each folder gets an owner and a mode; 4242 is a uid other than the probe user's, and 0 is
  // root.
  const Dir dirs[] = {
      {"mine", kNobody, 0755},           {"shared", 4242, 0777},          {"shared/cache", kNobody, 0755},
      {"sticky", 4242, 01777},           {"sticky/cache", kNobody, 0755}, {"rootsticky", 0, 01777},
      {"rootsticky/cache", kNobody, 0755}, {"rootsticky/theirs", 4242, 0755}, {"group", kNobody, 0775},
      {"group/cache", kNobody, 0755},    {"rootowned", 0, 0755},          {"rootowned/cache", kNobody, 0700},
  };
  for (const Dir& d : dirs) {
    const std::string p = t + "/" + d.path;
    fs::create_directories(p);
    // Asserted, because a folder left with the wrong owner would make its rows pass or fail for
    // the wrong reason.
    ASSERT_EQ(chown(p.c_str(), d.owner, d.owner), 0);
    chmod(p.c_str(), d.mode);
  }
  // Links inside the user's own folder: one leads into the shared 0777 folder, which is refused,
  // and one into the user's folder under root's 1777 folder, which is accepted.
  fs::create_directory_symlink(t + "/shared/cache", t + "/mine/cachelink");
  fs::create_directory_symlink(t + "/rootsticky/cache", t + "/mine/stickylink");
  (void)!lchown((t + "/mine/cachelink").c_str(), kNobody, kNobody);
  struct Row {
    const char* label;
    std::string cache;
    std::string refused;  // the folder named, or empty when accepted
  } rows[] = {
      {"a cache of the user's own", t + "/mine/cache", ""},
      {"a parent of another uid with mode 0777", t + "/shared/cache", t + "/shared uid=4242 mode=0777"},
      {"a link on the way to one", t + "/mine/cachelink", t + "/shared uid=4242 mode=0777"},
      {"a 1777 parent not owned by the user", t + "/sticky/cache", t + "/sticky uid=4242 mode=1777"},
      {"a 1777 parent of root holding the user's folder", t + "/rootsticky/cache", ""},
      {"reached through a link", t + "/mine/stickylink", ""},
      {"made new in a 1777 folder of root", t + "/rootsticky/new", ""},
      {"another user's folder in a 1777 folder of root", t + "/rootsticky/theirs/cache",
       t + "/rootsticky uid=0 mode=1777"},
      {"a parent writable by its group", t + "/group/cache", t + "/group uid=65534 mode=0775"},
      {"a folder of root holding the user's", t + "/rootowned/cache", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // On success the probe prints the private root and exits 0; on refusal it prints the refused
    // folder as "path uid=N mode=MMMM" and exits 1.
    const pvtest::RunResult r = pvtest::Run(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PV_UPDATE_PROBE, "privateroot", row.cache});
    if (row.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      // canonical resolves links, so the root printed is below the real path: for mine/stickylink
      // that is t/rootsticky/cache/Pravik/zider-ure/tmp.
      const std::string real = fs::canonical(row.cache).string() + "/Pravik/zider-ure/tmp";
      EXPECT_EQ(r.out, real + "\n");
      struct stat st{};
      ASSERT_EQ(lstat(real.c_str(), &st), 0);
      // Made by the unprivileged user with mode 0700, so no other user can enter or change it.
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, row.refused + "\n");
      // A refused path gets nothing made below it.
      EXPECT_FALSE(fs::exists(fs::path(row.cache) / "Pravik")) << "nothing made there";
    }
  }
}

// A viewer whose bundle another viewer's swap moved aside (to its
// "(previous)" name) or removed knows it is no longer the installed copy.
TEST_F(UpdateInstall, AViewerKnowsWhenItsBundleWasMovedOrDeleted) {
  struct Row {
    const char* label;
    std::vector<std::string> to;
    // The probe's exit status: 1 while the bundle is still where it started, 0 once it has been
    // moved or removed.
    int expected;
  } rows[] = {
      {"left where it started", {}, 1},
      {"moved to (previous)", {"apps/Pravik Image (previous).app"}, 0},
      {"its program deleted", {"-"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir box;
    const std::string bundle = box / "apps/Pravik Image.app";
    pvtest::MakeBundle(bundle, PV_UPDATE_PROBE);
    // The program inside the bundle is run with "moved" and the install root; each of the row's
    // targets follows, joined to the sandbox, except "-", which is passed as it stands.
    std::vector<std::string> argv{bundle + "/bin/pravik-image", "moved", box / "apps/"};
    for (const std::string& t : row.to) argv.push_back(t == "-" ? t : box / t);
    const pvtest::RunResult r = pvtest::Run(argv);
    EXPECT_EQ(r.status, row.expected) << r.err;
  }
}

// --- the staged bundle ---

TEST_F(UpdateInstall, OnlyRealTopLevelAppFoldersCount) {
  const std::string mnt = tmp / "mnt";
  fs::create_directories(mnt + "/A.app");
  fs::create_directories(mnt + "/D");
  fs::create_directories(mnt + "/.app");
  fs::create_directory_symlink(mnt + "/A.app", mnt + "/Pravik Image.app");
  pvtest::WriteText(mnt + "/C.app", "file");
  // Only A.app counts: D lacks the suffix, ".app" is the suffix alone, the "Pravik Image.app" link
  // is skipped though it leads to a real bundle, and C.app is a file.
  EXPECT_EQ(appsIn(mnt), std::vector<std::string>{mnt + "/A.app"});
  EXPECT_TRUE(appsIn(tmp / "none").empty());
  fs::create_directory_symlink(mnt, tmp / "mntlink");
  // A folder reached through a link lists nothing, even though its target holds A.app.
  EXPECT_TRUE(appsIn(tmp / "mntlink").empty());
}

struct StagedCase {
  const char* label;
  // Extra arguments for SignBundle, such as another identifier or team.
  std::vector<std::string> signExtra;
  // The version the manifest names, which verifyApp compares with the signed one.
  std::string latest;
  // A change made after signing, or null for none.
  std::function<void(const std::string& bundle)> after;
  bool expected;
};

TEST_F(UpdateInstall, VerifyAppNeedsTheListTheProgramAndOurNames) {
  PV_REQUIRE_TOOLS("openssl", "sha256sum");
  const auto& keys = pvtest::updateKeys();
  ASSERT_FALSE(keys.codePub.empty());
  Config cfg = config();
  cfg.codePubB64 = keys.codePub;
  // Team and bundle identifiers are compared exactly, so "AB12CD34EF " with its trailing blank is
  // refused.
  cfg.teamID = "AB12CD34EF";
  cfg.bundleID = "com.pravikpc.image";
  setConfig(cfg);
  const StagedCase cases[] = {
      {"ours", {}, "mac-1.5.0", nullptr, true},
      {"another version than the manifest's", {}, "mac-1.6.0", nullptr, false},
      {"another identifier", {"--identifier", "com.other.app"}, "mac-1.5.0", nullptr, false},
      {"a team with a trailing blank", {"--team", "AB12CD34EF "}, "mac-1.5.0", nullptr, false},
      {"a changed file", {}, "mac-1.5.0",
       [](const std::string& b) { pvtest::WriteText(b + "/share/doc/README", "changed\n"); }, false},
      {"a script for a program", {}, "mac-1.5.0",
       [](const std::string& b) {
         // The program becomes a shell script and the bundle is signed again; verifyApp must still
         // refuse it.
         pvtest::WriteText(b + "/bin/pravik-image", "#!/bin/sh\n");
         pvtest::SignBundle(b, pvtest::updateKeys().code);
       },
       false},
  };
  for (const StagedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string b = tmp / "B.app";
    // Removed first, so each case signs a fresh bundle and never one changed by the row before.
    fs::remove_all(b);
    pvtest::MakeBundle(b);
    // Asserted, since an unsigned bundle would make every expected refusal pass for the wrong
    // reason.
    ASSERT_EQ(pvtest::SignBundle(b, keys.code, "mac-1.5.0", c.signExtra).status, 0);
    if (c.after) c.after(b);
    EXPECT_EQ(verifyApp(pvtest::kUpdateTool, b, c.latest), c.expected);
  }
}

// --- the 24-hour clean-up ---

void age(const std::string& path, int64_t seconds) {
  // Sets both the access and modification times to the given number of seconds ago; lutimes
  // changes a link itself, not its target, which the aged LNK entry needs.
  const struct timeval t[2] = {{static_cast<time_t>(time(nullptr) - seconds), 0},
                               {static_cast<time_t>(time(nullptr) - seconds), 0}};
  lutimes(path.c_str(), t);
}

TEST_F(UpdateInstall, CleanUpRemovesDownloadFoldersOlderThanADayNeverThroughALink) {
  const std::string root = tmp / "root", outside = tmp / "outside";
  fs::create_directories(outside + "/dir");
  pvtest::WriteText(outside + "/dir/keep.txt", "keep");
  // The outside folder is made read-only, and the Snapshot compare afterwards shows that nothing
  // was changed through the links pointing into it.
  chmod((outside + "/dir/keep.txt").c_str(), 0444);
  chmod((outside + "/dir").c_str(), 0555);
  // Only names starting with pvpc-upd- are download folders; "unrelated" stays even though it is
  // 48 hours old.
  const std::string old = root + "/pvpc-upd-OLD000000000", recent = root + "/pvpc-upd-NEW000000000";
  for (const std::string& d : {old, recent}) {
    fs::create_directories(d + "/mnt/B.app/bin");
    pvtest::WriteText(d + "/update.tar.zst", "archive");
    fs::create_directory_symlink(outside + "/dir", d + "/mnt/B.app/out");
    fs::create_directory_symlink(outside + "/dir", d + "/out");
    // Read-only staging, as a cut-short run leaves it; removing the old folder therefore needs
    // writing rights given back on the way down.
    chmod((d + "/mnt/B.app/bin").c_str(), 0555);
    chmod((d + "/mnt/B.app").c_str(), 0555);
    chmod((d + "/mnt").c_str(), 0500);
  }
  fs::create_directories(root + "/unrelated");
  // A link carrying a download folder's name: it is kept, and its target is never entered.
  fs::create_directory_symlink(outside + "/dir", root + "/pvpc-upd-LNK000000000");
  chmod(root.c_str(), 0700);
  // An old folder still in use: its lock is held.
  const std::string busy = root + "/pvpc-upd-BUSY00000000";
  fs::create_directories(busy);
  pvtest::WriteText(busy + "/app.lock", "");
  const int held = open((busy + "/app.lock").c_str(), O_RDONLY | O_CLOEXEC);
  // The lock is held by this process, so cleanOld cannot take it and must leave the folder even
  // though it is 48 hours old.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // The ages are set only after every entry is made, since creating an entry inside a folder
  // updates that folder's time.
  age(busy, 48 * 3600);
  // 25 and 23 hours fall on either side of the 24-hour limit, counted from the time passed to
  // cleanOld.
  age(old, 25 * 3600);
  age(recent, 23 * 3600);
  age(root + "/unrelated", 48 * 3600);
  age(root + "/pvpc-upd-LNK000000000", 48 * 3600);
  const std::string before = pvtest::Snapshot(outside, "");
  cleanOld(root, pvtest::kUpdateTool, time(nullptr));
  // symlink_status, so nothing at all, not even a link, may be left at that name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_TRUE(fs::exists(recent + "/mnt/B.app/bin"));
  EXPECT_TRUE(fs::exists(root + "/unrelated"));
  EXPECT_TRUE(fs::is_symlink(root + "/pvpc-upd-LNK000000000"));
  EXPECT_TRUE(fs::exists(busy + "/app.lock"));
  EXPECT_EQ(pvtest::Snapshot(outside, ""), before);
  close(held);
  // Once the lock is closed, the same call removes the busy folder too.
  cleanOld(root, pvtest::kUpdateTool, time(nullptr));
  EXPECT_FALSE(fs::exists(busy)) << "once let go";
}

// Runs the start-up clean-up as a viewer program of its own: the probe
// stands in as the bundle's bin/pravik-image, with the private root below
// cache and the given runtime folder.
pvtest::RunResult startUp(const std::string& bundle, const std::string& installRoot, const std::string& cache,
                          const std::string& runtime) {
  // The bundle is made only when missing, so a bundle a row built itself is kept.
  if (!fs::exists(bundle + "/bin/pravik-image")) pvtest::MakeBundle(bundle, PV_UPDATE_PROBE);
  // The child gets its own cache and runtime folders through XDG_CACHE_HOME and XDG_RUNTIME_DIR.
  return pvtest::Run({bundle + "/bin/pravik-image", "startup", installRoot},
                     {"XDG_CACHE_HOME=" + cache, "XDG_RUNTIME_DIR=" + runtime});
}

// A folder as a run cut short leaves it: read-only staging with a link out.
void leftover(const std::string& d, const std::string& outside) {
  fs::create_directories(d + "/mnt/B.app/bin");
  pvtest::WriteText(d + "/update.tar.zst", "archive");
  fs::create_directory_symlink(outside, d + "/mnt/B.app/out");
  chmod((d + "/mnt/B.app/bin").c_str(), 0555);
  chmod((d + "/mnt/B.app").c_str(), 0555);
  chmod((d + "/mnt").c_str(), 0500);
}

// At start-up a viewer clears the download folders whose lock it can take
// (not one whose archive went to the user) and, only where an install
// script recorded a swap of a bundle that may be swapped, the swap's two
// copies beside it. A user's folders of those names stay, beside a copy
// outside the install root and inside it; nothing is cleared while an
// install script holds its lock; never a link or what it points at.
TEST_F(UpdateInstall, StartUpClearsOnlyWhatTheUpdateMadeAndWhatNobodyHolds) {
  struct Row {
    const char* name;
    bool inside;     // the bundle lies in the install root
    bool recorded;   // a swap record names it
    bool held;       // an install script holds the folder's lock
    // The "(previous)" name is a link to the outside folder rather than a copy.
    bool prevIsLink;
    bool besideGoes;  // .pvnew and (previous).app are removed
  } rows[] = {
      {"outside the install root, the user's copies", false, false, false, false, false},
      {"outside the install root, even under a record", false, true, false, false, false},
      {"inside, a kept (previous).app", true, false, false, false, false},
      {"inside, after a swap cut short", true, true, false, false, true},
      {"inside, a script holds the lock", true, true, true, false, false},
      {"inside, a link where the old copy would be", true, true, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    Config c = config();
    c.cacheRoot = t / "cache";
    setConfig(c);
    const std::string root = privateRoot("zider-ure").value_or("");
    ASSERT_FALSE(root.empty());
    const std::string outside = t / "outside", apps = t / "apps";
    const std::string cur = (row.inside ? apps : t / "elsewhere") + "/Pravik Image.app";
    // Both copies a swap leaves lie beside the bundle: its .pvnew and the "(previous)" folder in
    // the same parent.
    const std::string pvnew = cur + ".pvnew", prev = folderOf(cur) + "/Pravik Image (previous).app";
    fs::create_directories(apps);
    fs::create_directories(outside + "/dir");
    pvtest::WriteText(outside + "/dir/keep.txt", "keep");
    pvtest::MakeBundle(cur, PV_UPDATE_PROBE);
    // The swap folder has a lock and, in recorded rows, a swap record; the handed folder has a
    // lock and the handed-over mark; the unlocked folder has no app.lock at all.
    const std::string swap = root + "/pvpc-upd-SWAP00000000", handed = root + "/pvpc-upd-HANDED000000",
                      unlocked = root + "/pvpc-upd-NOLOCK000000";
    for (const std::string& d : {swap, handed, unlocked}) leftover(d, outside + "/dir");
    for (const std::string& d : {swap, handed}) pvtest::WriteText(d + "/app.lock", "");
    pvtest::WriteText(handed + "/" + handedOverMark, "");
    // The record holds the swapped bundle's path, which must match cur for the copies beside it to
    // go.
    if (row.recorded) pvtest::WriteText(swap + "/" + swapRecord, cur);
    leftover(pvnew, outside + "/dir");
    if (row.prevIsLink) fs::create_directory_symlink(outside + "/dir", prev);
    else leftover(prev, outside + "/dir");
    // Locked in this process before the child starts, so the child's attempt to take the lock
    // fails.
    const int lock = row.held ? open((swap + "/app.lock").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (row.held) {
      ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    const std::string before = pvtest::Snapshot(outside, "");
    const pvtest::RunResult r = startUp(cur, apps + "/", t / "cache", t / "runtime");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(cur + "/bin/pravik-image"));
    EXPECT_TRUE(fs::exists(handed + "/update.tar.zst")) << "the user was told where it is";
    EXPECT_TRUE(fs::exists(unlocked + "/update.tar.zst")) << "no lock to take";
    EXPECT_EQ(fs::exists(swap), row.held);
    EXPECT_EQ(fs::exists(pvnew), !row.besideGoes);
    // symlink_status, so a link at the "(previous)" name counts; it stays even in rows where the
    // copies beside are cleared.
    EXPECT_EQ(fs::exists(fs::symlink_status(prev)), !row.besideGoes || row.prevIsLink);
    EXPECT_EQ(pvtest::Snapshot(outside, ""), before);
    if (lock >= 0) close(lock);
    // Gives writing rights back to the read-only leftovers so TempDir can remove them.
    pvtest::Run({"chmod", "-R", "u+w", t.path()});
  }
}

// The download folder's lock is held from its making: it is never found
// free under its name, and a second lock is refused.
TEST_F(UpdateInstall, AFolderLockIsHeldFromItsMaking) {
  const std::string folder = tmp / "pvpc-upd-LOCK00000000";
  fs::create_directories(folder);
  // holdLock makes app.lock and returns its locked descriptor, or a negative value when it cannot.
  const int held = holdLock(folder);
  ASSERT_GE(held, 0);
  struct stat st;
  ASSERT_EQ(lstat((folder + "/app.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const int other = open((folder + "/app.lock").c_str(), O_RDONLY | O_CLOEXEC);
  // Another descriptor on the same file cannot take the lock while the first is held.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_LT(holdLock(folder), 0) << "one lock per folder";
  // Only app.lock is present, so making it leaves no other file in the folder.
  EXPECT_EQ(pvtest::Run({"ls", "-A", folder}).out, "app.lock\n");
  close(held);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// --- the ready signal ---

TEST_F(UpdateInstall, TheReadySignalGoesOnlyToAReadyFileOfADownloadFolder) {
  const std::optional<std::string> root = privateRoot("zider-ure");
  ASSERT_TRUE(root);
  const std::string folder = *root + "/pvpc-upd-READY0000000";
  fs::create_directories(folder);
  const std::string ready = folder + "/ready";
  updtest::EnvVar request("PV_UPDATE_READY", ready);
  std::optional<std::string> asked = takeReadyRequest("zider-ure");
  // Taking the request also removes PV_UPDATE_READY from the environment.
  EXPECT_EQ(std::getenv("PV_UPDATE_READY"), nullptr);
  ASSERT_EQ(asked, ready);
  EXPECT_TRUE(announceReady(*asked));
  // The file holds this process's pid and a newline, with mode 0600.
  EXPECT_EQ(pvtest::ReadText(ready), std::to_string(getpid()) + "\n");
  struct stat st;
  lstat(ready.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The file is made exclusively, so a second announcement fails, and an empty path fails too.
  EXPECT_FALSE(announceReady(*asked)) << "made exclusively";
  EXPECT_FALSE(announceReady(""));

  // A ready file planted as a link: its target stays as it was.
  fs::remove(ready);
  pvtest::WriteText(tmp / "target", "old");
  fs::create_symlink(tmp / "target", ready);
  // Fails on a planted link, and the file the link points at keeps its old text.
  EXPECT_FALSE(announceReady(ready));
  EXPECT_EQ(pvtest::ReadText(tmp / "target"), "old");

  // Refused: a file outside the private root, the root itself, a folder name that is too short, a
  // wrong prefix, and a wrong file name in a good folder.
  for (const std::string& bad : {tmp / "ready", *root + "/ready", *root + "/pvpc-upd-SHORT/ready",
                                 *root + "/xxxx-upd-READY0000000/ready", folder + "/ready2"}) {
    setenv("PV_UPDATE_READY", bad.c_str(), 1);
    EXPECT_FALSE(takeReadyRequest("zider-ure")) << bad;
  }
  unsetenv("PV_UPDATE_READY");
  EXPECT_FALSE(takeReadyRequest("zider-ure"));
  fs::remove_all(folder);
}

// --- the script's text ---

TEST_F(UpdateInstall, TheScriptHasFourteenLinesAndNoLineEndAfterTheLast) {
  // The fields run CUR, NEW, MNT, TMP, DMG, TOOL, KEY, OPEN, APP, VER and ID, then the list, then
  // lockWait, readyLooks and readyStep.
  SwapPlan p{"/a/Viewer.app", "/m/N.app", "/m", "/t", "/t/u.tar.zst", "/t/pvupdate-tool", "KEY=", "/usr/bin/xdg-open",
             "zider-ure", "mac-1.5.0", "1:2", {}, 60, 60, 1};
  const std::string s = swapScript(p);
  // 13 line ends with none after the last line make 14 lines.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 13);
  EXPECT_NE(s.back(), '\n');
  EXPECT_EQ(s.substr(0, 10), "#!/bin/sh\n");
  // OTHER: the longest a swap of another viewer may hold the copy's folder.
  EXPECT_NE(s.find("WAIT='60'; LOOKS='60'; STEP='1'; OTHER='130'\n"), std::string::npos);
  p.lockWait = 1;
  p.readyLooks = 3;
  p.readyStep = 0.05;
  EXPECT_NE(swapScript(p).find("WAIT='1'; LOOKS='3'; STEP='0.05'; OTHER='11.15'\n"), std::string::npos);
}

TEST_F(UpdateInstall, QuotedValuesReachTheShellUnchangedAndRunNothing) {
  // Quotes, blanks, a tab, a line feed, command substitutions, backslashes and a byte that is not
  // UTF-8.
  const std::string hostile[] = {
      "/a/Viewer's Copy.app",
      "/a/with  blanks\tand tab.app",
      "/a/line\nfeed.app",
      "/a/$(touch made-by-dollar).app",
      "/a/`touch made-by-backtick`.app",
      "/a/back\\slash\\'.app",
      std::string("/a/byte\xff.app"),
      "/a/''''.app",
  };
  for (const std::string& v : hostile) {
    SCOPED_TRACE(v);
    // Every field carries the value, each with its own suffix, so a field that came back swapped
    // or cut would show in the output.
    SwapPlan p{v, v + "N", v + "M", v + "T", v + "D", v + "X", v + "K", v + "O", v + "A", v + "V", v + "I", {v}, 60, 60, 1};
    const std::string s = swapScript(p);
    // Keeps the text up to the PREV= line, which holds the assignments of the values.
    const std::string head = s.substr(0, s.find("\nPREV="));
    // Only the first two lines, then print what the shell holds.
    pvtest::WriteText(tmp / "show.sh", head + "\nprintf '%s|' \"$CUR\" \"$NEW\" \"$MNT\" \"$TMP\" \"$DMG\" \"$TOOL\" \"$KEY\" \"$OPEN\" \"$APP\" \"$VER\" \"$ID\"\n");
    // Runs in tmp, so a substitution that ran would leave its made-by file there.
    pvtest::RunResult r = pvtest::Run({"/bin/sh", "-c", "cd \"$0\" && exec /bin/sh show.sh", tmp.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each value comes back exactly, even across a line feed or the 0xff byte.
    EXPECT_EQ(r.out, v + "|" + v + "N|" + v + "M|" + v + "T|" + v + "D|" + v + "X|" + v + "K|" + v + "O|" + v + "A|" + v +
                         "V|" + v + "I|");
    EXPECT_FALSE(fs::exists(tmp / "made-by-dollar"));
    EXPECT_FALSE(fs::exists(tmp / "made-by-backtick"));
  }
}

}  // namespace
