// The built viewer ended by a signal while it saves: no half-written
// temporary file stays, and the picture is the old file or the whole new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Held between writing and renaming by the test hook while the rotate
// service saves, the viewer gets the signal: the picture stays byte for
// byte and no temporary file is left.
TEST(ViewerSignals, ASignalDuringASaveLeavesNoTemporaryFile) {
  PV_REQUIRE_TOOLS("convert");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    pvtest::TempDir dir;
    const std::string runtime = dir / "run", pic = dir / "a.png", hold = dir / "hold";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(pvtest::Run({"convert", "-size", "16x12", "gradient:red-blue", pic}).status, 0);
    const std::vector<uint8_t> before = pvtest::ReadBytes(pic);
    const int pid = pvtest::Spawn({PV_VIEWER_PROGRAM, "--service", "rotateRight", pic},
                                  {"QT_QPA_PLATFORM=offscreen", "PV_NOUPDATE=1", "HOME=" + dir.path(),
                                   "XDG_RUNTIME_DIR=" + runtime, "PV_TEST_HOLD_SAVE=" + hold});
    ASSERT_GT(pid, 0);
    const bool reached = pvtest::WaitForFile(hold, 60);
    EXPECT_TRUE(reached);
    if (reached) {
      EXPECT_TRUE(pvtest::Exists(pic + ".pvimg-part"));
    }
    kill(pid, sig);
    const int st = pvtest::WaitStatus(pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
    EXPECT_FALSE(pvtest::Exists(pic + ".pvimg-part"));
    EXPECT_EQ(pvtest::ReadBytes(pic), before);
  }
}

}  // namespace
