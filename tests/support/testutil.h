// Shared helpers for the tests: temporary folders, running programs
// (the built pravik-img and the independent fixture tools), file bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bigalloc.h"

namespace pvtest {

// A fresh folder under TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A FAT card image mounted through FUSE (fusefat) on a folder of its own: a
// file system with neither a no-replace rename nor hard links. path() is
// empty, and why() says what is missing, where it cannot be had here.
class FatMount {
 public:
  FatMount();
  ~FatMount();
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  TempDir t_;
  std::string path_;
  std::string why_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with exactly these arguments, no shell.
// env: extra "NAME=value" entries (a bare "NAME" removes the variable).
RunResult Run(const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {},
              const std::string& stdinText = "");

// Runs a shell command line; for fixture making only, with trusted text.
RunResult Shell(const std::string& cmd);

// Runs the built pravik-img with these arguments.
RunResult RunCli(const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});

bool HaveTool(const std::string& name);
// The tools of the list that are not in PATH, as "a, b"; empty when all are.
std::string MissingTools(const std::vector<std::string>& names);
bool IsRoot();
// Runs fn in a child process as the user nobody (needs root) and gives its
// result (0..255), or -1 when the child could not become nobody or died.
int AsNobody(const std::function<int()>& fn);

// A file held under an advisory lock (flock) by a live child process, as a
// save still at work holds its temporary file; made (empty) when missing.
// The child ends, and the lock goes, on destruction.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return pid_ > 0; }

 private:
  int pid_ = -1;
  int release_ = -1;  // the pipe whose end the child waits for
};

// Runs prog (looked up in PATH) with these arguments and extra environment
// entries in the background, standard output and error to /dev/null.
// Returns its process id, -1 on failure.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Waits for the file at path to appear, at most seconds; false when it did not.
bool WaitForFile(const std::string& path, double seconds);
// Waits for the process and gives its waitpid status.
int WaitStatus(int pid);

// Starts argv (env entries added) with the save hook holding its save
// between writing and renaming (PV_TEST_HOLD_SAVE, the file hold), sends
// sig once the temporary file of dest is written, and checks that the
// program ended by the signal, leaving no temporary file and dest byte for
// byte as it was.
void ExpectSignalLeavesNoPart(const std::vector<std::string>& argv, std::vector<std::string> env,
                              const std::string& dest, const std::string& hold, int sig);
// A Unix socket bound at path (the descriptor, to close; -1 on failure).
int BoundSocket(const std::string& path);

// Read-only bytes of a file or of a picture's samples (whatever the vector's
// allocator), for the comparison helpers.
class Samples {
 public:
  template <typename Alloc>
  Samples(const std::vector<uint8_t, Alloc>& v) : p_(v.data()), n_(v.size()) {}  // NOLINT: implicit on purpose
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  uint8_t operator[](size_t i) const { return p_[i]; }
  const uint8_t* begin() const { return p_; }
  const uint8_t* end() const { return p_ + n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// A JPEG cut keep bytes past its start-of-scan marker, so that the decoder
// meets the end inside the picture data; empty when the cut would not lie
// inside the file.
std::vector<uint8_t> CutIntoScan(const std::vector<uint8_t>& jpeg, size_t keep);

// Lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Path of a file in the source tree.
std::string SourcePath(const std::string& rel);

}  // namespace pvtest

namespace bigalloc {

// Picture samples against plain bytes, found by argument lookup, so that
// EXPECT_EQ(b.px, std::vector<uint8_t>{...}) reads as it says.
template <typename T>
bool operator==(const std::vector<T, DefaultInitAllocator<T>>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
template <typename T>
bool operator==(const std::vector<T>& a, const std::vector<T, DefaultInitAllocator<T>>& b) {
  return b == a;
}
template <typename T>
bool operator!=(const std::vector<T, DefaultInitAllocator<T>>& a, const std::vector<T>& b) {
  return !(a == b);
}
template <typename T>
bool operator!=(const std::vector<T>& a, const std::vector<T, DefaultInitAllocator<T>>& b) {
  return !(b == a);
}

}  // namespace bigalloc

// Skip the test (from its body or SetUp) with the reason when an independent
// tool it needs is not installed or it cannot act as root; ./pv installs
// every tool, so a skip there means a broken setup, not a passing test.
#define PV_REQUIRE_TOOLS(...)                                                 \
  do {                                                                        \
    const std::string pvMissing_ = ::pvtest::MissingTools({__VA_ARGS__});     \
    if (!pvMissing_.empty()) GTEST_SKIP() << "not installed: " << pvMissing_; \
  } while (0)
#define PV_REQUIRE_ROOT()                                                           \
  do {                                                                              \
    if (!::pvtest::IsRoot()) GTEST_SKIP() << "needs root, to act as another user"; \
  } while (0)
