// Moving files to the freedesktop.org Trash. HOME and XDG_DATA_HOME point
// into a temporary folder, set before GIO first reads them (each test runs in
// a process of its own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/imgmacio.h"
#include "testutil.h"

namespace {

// HOME and XDG_DATA_HOME are set once for the whole suite and point into one temporary folder, so
// the Trash lands in data/Trash under it.
class PlatformTrash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Lives on the heap behind a static pointer because it must outlive every test of the suite;
    // TearDownTestSuite deletes it.
    home_ = new pvtest::TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  static std::string Trash() { return *home_ / "data/Trash"; }
  static std::string Home() { return home_->path(); }
  static pvtest::TempDir* home_;
};
pvtest::TempDir* PlatformTrash::home_ = nullptr;

TEST_F(PlatformTrash, FileMovesToTheTrashWithItsInfo) {
  // A plain name and a non-ASCII name with a space. Each must keep its exact name under files/ and
  // get a matching .trashinfo under info/.
  for (const std::string name : {"a.jpg", "사진 1.png"}) {
    SCOPED_TRACE(name);
    std::string path = Home() + "/" + name;
    pvtest::WriteText(path, "picture bytes");
    std::string err;
    ASSERT_TRUE(imgmacio::Trash(path, err)) << err;
    EXPECT_FALSE(pvtest::Exists(path));
    std::string kept = Trash() + "/files/" + name;
    ASSERT_TRUE(pvtest::Exists(kept));
    auto bytes = pvtest::ReadBytes(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "picture bytes");
    auto info = pvtest::ReadBytes(Trash() + "/info/" + name + ".trashinfo");
    std::string text(info.begin(), info.end());
    // Only the header and the presence of Path and DeletionDate are checked, not their values.
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos) << text;
    EXPECT_NE(text.find("Path="), std::string::npos) << text;
    EXPECT_NE(text.find("DeletionDate="), std::string::npos) << text;
  }
}

TEST_F(PlatformTrash, RelativePathAndFolder) {
  std::string dir = Home() + "/album";
  ASSERT_EQ(pvtest::Run({"mkdir", "-p", dir + "/sub"}).status, 0);
  pvtest::WriteText(dir + "/sub/x.png", "x");
  // The relative name is resolved from the working folder, which is set to HOME here. The whole
  // folder moves, contents included.
  ASSERT_EQ(chdir(Home().c_str()), 0);
  std::string err;
  ASSERT_TRUE(imgmacio::Trash("album", err)) << err;
  EXPECT_FALSE(pvtest::Exists(dir));
  EXPECT_TRUE(pvtest::Exists(Trash() + "/files/album/sub/x.png"));
}

TEST_F(PlatformTrash, RefusalsNameThePath) {
  std::string err;
  std::string missing = Home() + "/missing.jpg";
  EXPECT_FALSE(imgmacio::Trash(missing, err));
  // A failed move reports the message followed by the path exactly as it was given.
  EXPECT_EQ(err, "원본을 지우지 못했습니다: " + missing);

  // Not UTF-8: refused, and the file stays.
  std::string latin = Home() + "/caf\xe9.jpg";
  pvtest::WriteText(latin, "x");
  err.clear();
  EXPECT_FALSE(imgmacio::Trash(latin, err));
  EXPECT_EQ(err, "원본을 지우지 못했습니다: " + latin);
  EXPECT_TRUE(pvtest::Exists(latin));

  // An empty path is not the working folder.
  ASSERT_EQ(chdir(Home().c_str()), 0);
  pvtest::WriteText(Home() + "/stay.txt", "x");
  err.clear();
  // An empty path is refused with nothing after the message, and other files in the working folder
  // stay.
  EXPECT_FALSE(imgmacio::Trash("", err));
  EXPECT_EQ(err, "원본을 지우지 못했습니다: ");
  EXPECT_TRUE(pvtest::Exists(Home() + "/stay.txt"));
}

}  // namespace
