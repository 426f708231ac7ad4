// What an atomic replacement keeps of the file it replaces: permissions,
// owner and group, times, extended attributes and the access-control list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fileattr.h"
#include "platform_fixtures.h"
#include "testutil.h"

namespace {

// Returns the ACL as getfacl prints it, with -c dropping the header lines that name the file and
// its owner, so lists of two files, or of one file before and after, compare as plain text; a
// failed run is recorded as a test failure but still returns what was printed.
std::string Acl(const std::string& path) {
  auto r = pvtest::Run({"getfacl", "-c", "-p", path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string UserXattrs(const std::string& path) {
  // Prints only attributes whose names start with "user.", with values in hex so binary bytes such
  // as the 0x00ff10 blob compare exactly.
  auto r = pvtest::Run({"getfattr", "-d", "-e", "hex", "-m", "^user\\.", "--absolute-names", path});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = pvtest::Lines(r.out);
  std::string out;
  // Keeps only the name=value lines and drops the "# file:" header and blank lines, so dumps of
  // two different files can be equal.
  for (const auto& l : lines)
    if (l.rfind("user.", 0) == 0) out += l + "\n";
  return out;
}

void SetTimes(const std::string& path, time_t sec) {
  // The first entry is the access time and the second the modification time; for sec 1000000000
  // they are 999999900.000005 s and 1000000000.123456789 s, and the nonzero nanoseconds catch a
  // copy that keeps whole seconds only.
  struct timespec t[2] = {{sec - 100, 5000}, {sec, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

class PlatformFileAttr : public ::testing::Test {
 protected:
  void SetUp() override {
    PV_REQUIRE_TOOLS("setfattr", "getfattr", "setfacl", "getfacl");
    std::string why;
    // Skips instead of failing where the temporary folder's file system cannot hold extended
    // attributes and ACLs.
    if (!pvplat::XattrsAndAclsWork(dir_.path(), why)) GTEST_SKIP() << why;
  }
  // An existing destination dressed with everything that should survive,
  // owned by another user (so only root can make it).
  std::string Destination(const std::string& name) {
    std::string dest = dir_ / name;
    pvtest::WriteText(dest, "old picture");
    EXPECT_EQ(chmod(dest.c_str(), 0640), 0);
    EXPECT_EQ(pvtest::Run({"setfattr", "-n", "user.comment", "-v", "kept", dest}).status, 0);
    EXPECT_EQ(pvtest::Run({"setfattr", "-n", "user.blob", "-v", "0x00ff10", dest}).status, 0);
    EXPECT_EQ(pvtest::Run({"setfacl", "-m", "u:nobody:rw,g:nogroup:r", dest}).status, 0);
    struct passwd* nobody = getpwnam("nobody");
    EXPECT_NE(nobody, nullptr);
    if (nobody) {
      EXPECT_EQ(chown(dest.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Times are set after the content is written, because the write would move the modification
    // time.
    SetTimes(dest, 1000000000);
    return dest;
  }
  std::string NewFile(const std::string& name) {
    std::string tmp = dir_ / name;
    pvtest::WriteText(tmp, "new picture");
    return tmp;
  }
  pvtest::TempDir dir_;
};

// A copy keeps the old times; a save keeps everything else but has its own.
TEST_F(PlatformFileAttr, ReplacementKeepsEverything) {
  PV_REQUIRE_ROOT();
  // Four runs cover kept or fresh times, each through a path and through an open descriptor; every
  // run uses its own names so leftovers of one cannot meet another.
  for (const auto times : {imgmacio::Times::Keep, imgmacio::Times::Fresh})
  for (bool byFd : {false, true}) {
    const bool keep = times == imgmacio::Times::Keep;
    SCOPED_TRACE(std::string(byFd ? "descriptor" : "path") + (keep ? " keeping times" : " fresh times"));
    const std::string stem = std::string(byFd ? "fd" : "path") + (keep ? "-keep" : "-fresh");
    std::string dest = Destination(stem + ".jpg");
    std::string tmp = NewFile(stem + ".jpg.pvimg-part");
    struct stat made;
    // Records the new file's own times before anything is copied; the fresh-times checks compare
    // against them.
    ASSERT_EQ(stat(tmp.c_str(), &made), 0);
    struct stat before;
    ASSERT_EQ(stat(dest.c_str(), &before), 0);
    std::string aclBefore = Acl(dest), xattrsBefore = UserXattrs(dest);

    if (byFd) {
      int fd = open(tmp.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      imgmacio::CopyAttributes(dest, fd, times);
      close(fd);
    } else {
      imgmacio::CopyAttributes(dest, tmp, times);
    }
    // The ACL is read from the old file before the rename and put back on the name afterwards, so
    // it lands on the inode that now holds that name.
    imgmacio::SavedAcl acl(dest);
    EXPECT_FALSE(acl.empty());
    ASSERT_EQ(rename(tmp.c_str(), dest.c_str()), 0);
    acl.PutOn(dest);

    struct stat after;
    ASSERT_EQ(stat(dest.c_str(), &after), 0);
    // A different inode shows that the rename placed the new file rather than rewriting the old
    // one.
    EXPECT_NE(after.st_ino, before.st_ino);  // really the new file
    auto bytes = pvtest::ReadBytes(dest);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new picture");
    // The 07777 mask compares permission, set-id and sticky bits while ignoring the file type
    // bits.
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (keep) {
      EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
      EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
      EXPECT_EQ(after.st_atim.tv_sec, 1000000000 - 100);
    } else {
      EXPECT_EQ(after.st_mtim.tv_sec, made.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
    }
    EXPECT_EQ(UserXattrs(dest), xattrsBefore);
    // Proves the dump before held the binary value, so two empty dumps cannot pass the equality
    // above.
    EXPECT_NE(xattrsBefore.find("user.blob=0x00ff10"), std::string::npos) << xattrsBefore;
    EXPECT_EQ(Acl(dest), aclBefore);
    EXPECT_NE(aclBefore.find("user:nobody:rw-"), std::string::npos) << aclBefore;
  }
}

TEST_F(PlatformFileAttr, PlainPermissionsNeedNoAcl) {
  std::string dest = dir_ / "plain.png";
  pvtest::WriteText(dest, "old");
  // 0604 grants nothing to named users or groups, so the mode bits alone describe the file and the
  // saved ACL should be empty.
  ASSERT_EQ(chmod(dest.c_str(), 0604), 0);
  std::string tmp = NewFile("plain.png.pvimg-part");
  imgmacio::CopyAttributes(dest, tmp, imgmacio::Times::Fresh);
  imgmacio::SavedAcl acl(dest);
  EXPECT_TRUE(acl.empty());
  ASSERT_EQ(rename(tmp.c_str(), dest.c_str()), 0);
  acl.PutOn(dest);
  struct stat st;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // Putting back an empty ACL must add no named entries.
  EXPECT_EQ(Acl(dest).find("user:nobody"), std::string::npos);
}

TEST_F(PlatformFileAttr, MissingDestinationChangesNothing) {
  std::string tmp = NewFile("lone.pvimg-part");
  ASSERT_EQ(chmod(tmp.c_str(), 0600), 0);
  // With no destination there is nothing to copy from, so the temporary file keeps its 0600.
  imgmacio::CopyAttributes(dir_ / "absent.jpg", tmp, imgmacio::Times::Keep);
  imgmacio::SavedAcl acl(dir_ / "absent.jpg");
  EXPECT_TRUE(acl.empty());
  struct stat st;
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A saver who may not give the file away still gets the rest copied.
TEST_F(PlatformFileAttr, OwnerThatMayNotBeGivenIsSkipped) {
  PV_REQUIRE_ROOT();
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the other user must reach both files
  std::string dest = dir_ / "root.jpg";
  pvtest::WriteText(dest, "old");
  ASSERT_EQ(chown(dest.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dest.c_str(), 0644), 0);
  ASSERT_EQ(pvtest::Run({"setfattr", "-n", "user.comment", "-v", "kept", dest}).status, 0);
  SetTimes(dest, 1200000000);
  std::string tmp = NewFile("root.jpg.pvimg-part");
  // The new file belongs to nobody, so the child acting as nobody may change its mode, times and
  // attributes but may not give it to root.
  ASSERT_EQ(chown(tmp.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 0600), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Supplementary groups and gid are dropped before uid, because once setuid succeeds the
    // process may no longer change them; exit status 2 marks a failed switch.
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    imgmacio::CopyAttributes(dest, tmp, imgmacio::Times::Keep);
    // _exit ends the child without running the parent's test teardown or exit handlers a second
    // time.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  struct stat st;
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  // The owner stays nobody because giving the file to root was refused, yet the mode and the time
  // below still come from the destination.
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(UserXattrs(tmp), UserXattrs(dest));
}

}  // namespace
