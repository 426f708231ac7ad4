// The built viewer ended by a signal while it saves: no half-written
// temporary file stays, and the picture is the old file or the whole new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Held between writing and renaming by the test hook while the rotate
// service saves, the viewer gets the signal: the picture stays byte for
// byte and no temporary file is left.
TEST(ViewerSignals, ASignalDuringASaveLeavesNoTemporaryFile) {
  PV_REQUIRE_TOOLS("convert");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    pvtest::TempDir dir;
    const std::string runtime = dir / "run", pic = dir / "a.png", hold = dir / "hold";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(pvtest::Run({"convert", "-size", "16x12", "gradient:red-blue", pic}).status, 0);
    pvtest::ExpectSignalLeavesNoPart({PV_VIEWER_PROGRAM, "--service", "rotateRight", pic},
                                     {"QT_QPA_PLATFORM=offscreen", "PV_NOUPDATE=1", "HOME=" + dir.path(),
                                      "XDG_RUNTIME_DIR=" + runtime},
                                     pic, hold, sig);
  }
}

}  // namespace
