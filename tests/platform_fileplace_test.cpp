// Placing files without replacing: the no-replace rename, the exclusive copy
// and the move built on both, across file systems too; and the replacement
// of a file by a whole new one, which leaves nothing when it does not finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileplace.h"
#include "platform/partfile.h"
#include "testutil.h"

namespace {

std::string Text(const std::string& path) {
  const auto bytes = pvtest::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool Missing(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A folder on another file system than the temporary folder, or "".
std::string OtherFileSystem(const pvtest::TempDir& near) {
  struct stat a, b;
  if (stat(near.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
  char tmpl[] = "/dev/shm/pvtest-place-XXXXXX";
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

class OtherFs {
 public:
  explicit OtherFs(const pvtest::TempDir& near) : path_(OtherFileSystem(near)) {}
  ~OtherFs() {
    if (!path_.empty()) pvtest::Run({"rm", "-rf", path_});
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using PlaceFn = bool (*)(const std::string&, const std::string&, int&);

struct NeverReplaces {
  const char* name;
  PlaceFn fn;
  bool keepsSource;
};

const NeverReplaces kPlacers[] = {
    {"rename", imgmacio::RenameNoReplace, false},
    {"copy", [](const std::string& a, const std::string& b, int& e) { return imgmacio::CopyExclusive(a, b, e); },
     true},
    {"move", [](const std::string& a, const std::string& b, int& e) { return imgmacio::MoveNoReplace(a, b, e); },
     false},
};

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  const pvtest::RunResult r = pvtest::Run({"ls", "-A", folder});
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
    out.push_back(r.out.substr(from, nl - from));
  return out;
}

// For its lifetime, the file system seems to have neither the no-replace
// rename nor hard links (as FAT through FUSE has not).
void ExpectTakenNameKept(const NeverReplaces& p, bool usual);

class WithoutUsualSteps {
 public:
  explicit WithoutUsualSteps(bool on) : on_(on) {
    if (on_) setenv("PV_TEST_NO_RENAME_NOREPLACE", "1", 1);
  }
  ~WithoutUsualSteps() {
    if (on_) unsetenv("PV_TEST_NO_RENAME_NOREPLACE");
  }

 private:
  bool on_;
};

TEST(FilePlace, ATakenNameIsNeverReplaced) {
  for (const NeverReplaces& p : kPlacers) {
    for (const bool usual : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (usual ? "" : ", without the usual steps"));
      ExpectTakenNameKept(p, usual);
    }
  }
}

void ExpectTakenNameKept(const NeverReplaces& p, bool usual) {
  {
    const WithoutUsualSteps without(!usual);
    pvtest::TempDir dir;
    pvtest::WriteText(dir / "a.jpg", "mine");
    pvtest::WriteText(dir / "b.jpg", "theirs");
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.jpg").c_str()), 0);
    for (const char* taken : {"b.jpg", "dangling.jpg"}) {
      int error = 0;
      EXPECT_FALSE(p.fn(dir / "a.jpg", dir / taken, error)) << taken;
      EXPECT_EQ(error, EEXIST) << taken;
    }
    EXPECT_EQ(Text(dir / "a.jpg"), "mine");
    EXPECT_EQ(Text(dir / "b.jpg"), "theirs");
    char target[32] = {};
    EXPECT_EQ(readlink((dir / "dangling.jpg").c_str(), target, sizeof target - 1), 7);

    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "dangling.jpg"}));
    int error = 0;
    ASSERT_TRUE(p.fn(dir / "a.jpg", dir / "c.jpg", error)) << error;
    EXPECT_EQ(Text(dir / "c.jpg"), "mine");
    EXPECT_EQ(pvtest::Exists(dir / "a.jpg"), p.keepsSource);
    EXPECT_EQ(Names(dir.path()).size(), p.keepsSource ? 4u : 3u);
  }
}

// On a FAT card through FUSE the usual no-replace steps are missing: a new
// name is still placed, a taken one still never replaced, nothing left over.
TEST(FilePlace, OnAFatCardNewNamesArePlacedAndTakenOnesKept) {
  const pvtest::FatMount card;
  if (card.path().empty()) GTEST_SKIP() << card.why();
  const std::string at = card.path();
  for (const NeverReplaces& p : kPlacers) {
    SCOPED_TRACE(p.name);
    pvtest::WriteText(at + "/a.jpg", "mine");
    pvtest::WriteText(at + "/b.jpg", "theirs");
    int error = 0;
    EXPECT_FALSE(p.fn(at + "/a.jpg", at + "/b.jpg", error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(Text(at + "/b.jpg"), "theirs");
    ASSERT_TRUE(p.fn(at + "/a.jpg", at + "/c.jpg", error)) << std::strerror(error);
    EXPECT_EQ(Text(at + "/c.jpg"), "mine");
    EXPECT_EQ(Names(at), (p.keepsSource ? std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}
                                        : std::vector<std::string>{"b.jpg", "c.jpg"}));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) unlink((at + "/" + name).c_str());
  }
}

std::string PartOf(const std::string& path) { return path + ".pvimg-part"; }

// A copy ended while it writes (SIGTERM caught, SIGKILL not) leaves the name
// as it was, with or without an old file there that the user chose to
// replace; only SIGKILL leaves the temporary file, which the next copy takes
// for the leftover it is.
TEST(FilePlace, ACopyEndedMidWriteLeavesNoPartUnderTheName) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (replacing ? ", replacing" : ""));
      pvtest::TempDir dir;
      const std::string from = dir / "big.png", to = dir / "to/big.png", hold = dir / "hold";
      ASSERT_EQ(mkdir((dir / "to").c_str(), 0755), 0);
      const std::string whole = std::string(5 << 20, 'x') + "end";
      pvtest::WriteText(from, whole);
      if (replacing) pvtest::WriteText(to, "old");
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        imgmacio::RemovePartFilesWhenEnding();
        setenv("PV_TEST_HOLD_COPY", hold.c_str(), 1);
        int error = 0;
        // Replacing: the old file goes aside only once the copy is whole.
        const auto room = [&] { rename(to.c_str(), (dir / "trashed").c_str()); };
        imgmacio::CopyExclusive(from, to, error, replacing ? imgmacio::MakeRoom(room) : imgmacio::MakeRoom());
        _exit(0);
      }
      ASSERT_TRUE(pvtest::WaitForFile(hold, 60));
      const auto part = pvtest::ReadBytes(PartOf(to));
      EXPECT_GT(part.size(), 0u);
      EXPECT_LT(part.size(), whole.size());
      struct stat st;
      ASSERT_EQ(stat(PartOf(to).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << "readable by others while it is written";
      kill(child, sig);
      const int status = pvtest::WaitStatus(child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_TRUE(replacing ? Text(to) == "old" : Missing(to));
      EXPECT_TRUE(Missing(dir / "trashed"));
      EXPECT_EQ(Missing(PartOf(to)), sig == SIGTERM);

      if (replacing) {
        ASSERT_EQ(unlink(to.c_str()), 0);
      }
      int error = 0;
      ASSERT_TRUE(imgmacio::CopyExclusive(from, to, error)) << std::strerror(error);
      EXPECT_EQ(Text(to), whole);
      EXPECT_EQ(Names(dir / "to"), std::vector<std::string>{"big.png"});
    }
  }
}

// The old file goes (to the Trash, here aside) only when the new one is
// whole beside it; one that stays makes the step fail as taken, and nothing
// is left but what was there.
TEST(FilePlace, TheOldFileGoesOnlyOnceTheNewOneIsWhole) {
  pvtest::TempDir dir;
  OtherFs other(dir);
  struct Case {
    const char* name;
    bool copy;
    std::string folder;
  };
  std::vector<Case> cases{{"copy", true, dir / "to"}, {"move", false, dir / "to"}};
  if (!other.path().empty()) cases.push_back({"move across file systems", false, other.path()});
  ASSERT_EQ(mkdir((dir / "to").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir / "a.jpg", to = c.folder + "/a.jpg", aside = c.folder + "/aside.jpg";
    const std::string whole = std::string(3 << 20, 'n') + "new";
    for (const bool trashRefuses : {true, false}) {
      pvtest::WriteText(from, whole);
      pvtest::WriteText(to, "old");
      std::string seen;  // the new file as it was when the old one went
      const imgmacio::MakeRoom room = [&] {
        if (c.copy || c.folder != dir / "to") seen = Text(PartOf(to));
        if (!trashRefuses) rename(to.c_str(), aside.c_str());
      };
      int error = 0;
      const bool ok = c.copy ? imgmacio::CopyExclusive(from, to, error, room)
                             : imgmacio::MoveNoReplace(from, to, error, room);
      if (trashRefuses) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(Text(to), "old");
        EXPECT_EQ(Text(from), whole);
      } else {
        ASSERT_TRUE(ok) << std::strerror(error);
        EXPECT_EQ(Text(to), whole);
        EXPECT_EQ(Text(aside), "old");
        EXPECT_EQ(pvtest::Exists(from), c.copy);
        if (c.copy || c.folder != dir / "to") {
          EXPECT_EQ(seen, whole);
        }
      }
      EXPECT_TRUE(Missing(PartOf(to)));
      unlink(to.c_str());
      unlink(aside.c_str());
    }
  }
}

TEST(FilePlace, AMissingSourceFailsAndMakesNothing) {
  for (const NeverReplaces& p : kPlacers) {
    SCOPED_TRACE(p.name);
    pvtest::TempDir dir;
    int error = 0;
    EXPECT_FALSE(p.fn(dir / "gone.jpg", dir / "new.jpg", error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(Missing(dir / "new.jpg"));
  }
}

TEST(FilePlace, TheCopyCarriesModeTimesAndAttributes) {
  pvtest::TempDir dir;
  const std::string from = dir / "a.jpg";
  pvtest::WriteText(from, std::string(3 << 20, 'x') + "end");  // several reads
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1100000000, 250}};
  ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  const bool xattrs = pvtest::Run({"setfattr", "-n", "user.comment", "-v", "kept", from}).status == 0;
  int error = 0;
  ASSERT_TRUE(imgmacio::CopyExclusive(from, dir / "b.jpg", error)) << error;
  EXPECT_EQ(Text(dir / "b.jpg"), Text(from));
  struct stat st;
  ASSERT_EQ(stat((dir / "b.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250);
  if (xattrs) {
    const auto r = pvtest::Run({"getfattr", "--only-values", "-n", "user.comment", dir / "b.jpg"});
    EXPECT_EQ(r.out, "kept");
  }
}

TEST(FilePlace, OnlyRegularFilesAreCopied) {
  pvtest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "folder.jpg").c_str(), 0755), 0);
  int error = 0;
  EXPECT_FALSE(imgmacio::CopyExclusive(dir / "folder.jpg", dir / "copy.jpg", error));
  EXPECT_EQ(error, EISDIR);
  EXPECT_TRUE(Missing(dir / "copy.jpg"));
}

// A read that fails after the new file was made: that file goes again.
TEST(FilePlace, AFailedCopyRemovesItsOwnFile) {
  pvtest::TempDir dir;
  int error = 0;
  EXPECT_FALSE(imgmacio::CopyExclusive("/proc/self/mem", dir / "copy.jpg", error));
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
}

TEST(FilePlace, AMoveAcrossFileSystemsCopiesThenRemoves) {
  pvtest::TempDir dir;
  OtherFs other(dir);
  if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string from = dir / "a.jpg";
  pvtest::WriteText(from, "picture");
  ASSERT_EQ(chmod(from.c_str(), 0604), 0);
  int error = 0;
  EXPECT_FALSE(imgmacio::RenameNoReplace(from, other.path() + "/a.jpg", error));
  EXPECT_EQ(error, EXDEV);
  pvtest::WriteText(other.path() + "/b.jpg", "theirs");
  EXPECT_FALSE(imgmacio::MoveNoReplace(from, other.path() + "/b.jpg", error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(Text(other.path() + "/b.jpg"), "theirs");

  ASSERT_TRUE(imgmacio::MoveNoReplace(from, other.path() + "/a.jpg", error)) << error;
  EXPECT_TRUE(Missing(from));
  EXPECT_EQ(Text(other.path() + "/a.jpg"), "picture");
  struct stat st;
  ASSERT_EQ(stat((other.path() + "/a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// Whoever may not remove the source keeps it, and no second copy is left.
TEST(FilePlace, ASourceThatCannotGoKeepsTheMoveFromHappening) {
  PV_REQUIRE_ROOT();
  pvtest::TempDir dir;
  OtherFs other(dir);
  if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // nobody reads, but may not remove
  ASSERT_EQ(chmod(other.path().c_str(), 0777), 0);
  const std::string from = dir / "a.jpg";
  const std::string to = other.path() + "/a.jpg";
  pvtest::WriteText(from, "picture");
  ASSERT_EQ(chmod(from.c_str(), 0644), 0);
  const int result = pvtest::AsNobody([&] {
    int error = 0;
    return imgmacio::MoveNoReplace(from, to, error) ? 0 : error;
  });
  ASSERT_NE(result, -1) << "cannot act as nobody";
  EXPECT_EQ(result, EACCES);
  EXPECT_EQ(Text(from), "picture");
  EXPECT_TRUE(Missing(to));
}

TEST(FilePlace, RefusedPermissionsChangeNothing) {
  PV_REQUIRE_ROOT();
  pvtest::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  pvtest::WriteText(dir / "a.jpg", "picture");
  ASSERT_EQ(chmod((dir / "a.jpg").c_str(), 0644), 0);
  for (const NeverReplaces& p : kPlacers) {
    SCOPED_TRACE(p.name);
    const int result = pvtest::AsNobody([&] {
      int error = 0;
      return p.fn(dir / "a.jpg", dir / "b.jpg", error) ? 0 : error;
    });
    ASSERT_NE(result, -1) << "cannot act as nobody";
    EXPECT_EQ(result, EACCES);
    EXPECT_EQ(Text(dir / "a.jpg"), "picture");
    EXPECT_TRUE(Missing(dir / "b.jpg"));
  }
}

}  // namespace

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  return close(fd) == 0 && ok;
}

}  // namespace

TEST(Replacement, TheWholeNewFileTakesThePlaceAndTheOldAttributes) {
  pvtest::TempDir dir;
  const std::string dest = dir / "out.pdf";
  pvtest::WriteText(dest, "old");
  ASSERT_EQ(chmod(dest.c_str(), 0604), 0);
  int error = 0;
  {
    imgmacio::Replacement r(dest);
    ASSERT_TRUE(r.Begin(error)) << error;
    ASSERT_TRUE(WriteText(r.WritePath(), "new whole"));
    // Until the commit, nothing beside the old file and the old file as it was.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(Text(dest), "old");
    EXPECT_EQ(r.WriteError(), 0);
    ASSERT_TRUE(r.Commit(error)) << error;
  }
  EXPECT_EQ(Text(dest), "new whole");
  struct stat st;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.pdf"});

  // Not committed: the old file stays and nothing is left.
  {
    imgmacio::Replacement r(dest);
    ASSERT_TRUE(r.Begin(error));
    ASSERT_TRUE(WriteText(r.WritePath(), "dropped"));
  }
  EXPECT_EQ(Text(dest), "new whole");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.pdf"});
}

// A name of the longest kind (255 bytes), new or replaced: its file is made,
// the temporary name it passes through being cut to fit.
TEST(Replacement, TheLongestNameIsWritten) {
  pvtest::TempDir dir;
  const std::string name = std::string(251, 'p') + ".pdf", dest = dir / name;
  for (const char* text : {"first", "second"}) {
    int error = 0;
    imgmacio::Replacement r(dest);
    ASSERT_TRUE(r.Begin(error)) << error;
    ASSERT_TRUE(WriteText(r.WritePath(), text));
    ASSERT_TRUE(r.Commit(error)) << std::strerror(error);
    EXPECT_EQ(Text(dest), text);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
  }
}

// A writer killed while it writes leaves the old file as it was and no
// temporary file.
TEST(Replacement, AKilledWriterLeavesTheOldFileAndNothingElse) {
  pvtest::TempDir dir;
  const std::string dest = dir / "print.pdf";
  pvtest::WriteText(dest, "the whole old PDF");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int error = 0;
    imgmacio::Replacement r(dest);
    if (!r.Begin(error) || !WriteText(r.WritePath(), std::string(100000, 'x'))) _exit(2);
    if (write(ready[1], "w", 1) != 1) _exit(3);
    pause();  // killed here, in the middle of its work
    _exit(4);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Text(dest), "the whole old PDF");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"print.pdf"});
}

TEST(Replacement, AFileThatMayNotBeWrittenOrAMissingFolderIsRefused) {
  pvtest::TempDir dir;
  const std::string ro = dir / "ro.pdf";
  pvtest::WriteText(ro, "kept");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  int error = 0;
  imgmacio::Replacement r(ro);
  EXPECT_FALSE(r.Begin(error));
  EXPECT_EQ(error, EACCES);
  imgmacio::Replacement none(dir / "none/x.pdf");
  EXPECT_FALSE(none.Begin(error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(Text(ro), "kept");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"ro.pdf"});
}
