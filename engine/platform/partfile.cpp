#include "platform/partfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace imgmacio {
namespace {

// The files being written, for a signal handler: plain memory and lock-free
// atomics only, so that the handler may read them at any moment. An entry
// goes Free -> Filling -> Live, and back to Free when its writer is done; a
// handler takes a Live entry to Taken and keeps it (the process is ending),
// so that no writer refills an entry it is reading.
enum : int { kFree, kFilling, kLive, kTaken };

struct Entry {
  std::atomic<int> state{kFree};
  dev_t dev = 0;
  ino_t ino = 0;
  char path[PATH_MAX] = {};
};

constexpr int kEntries = 64;
Entry gEntries[kEntries];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");
// Set once the process ends: a file entered afterwards is removed by its own
// writer, since the ending has already swept the entries.
std::atomic<bool> gEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

// -1 when the path is too long or every entry is in use: that file is then
// only not removed on a signal.
int Enter(const std::string& path, const struct stat& st) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kEntries; ++i) {
    int expected = kFree;
    if (!gEntries[i].state.compare_exchange_strong(expected, kFilling)) continue;
    gEntries[i].dev = st.st_dev;
    gEntries[i].ino = st.st_ino;
    std::memcpy(gEntries[i].path, path.c_str(), path.size() + 1);
    gEntries[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void Leave(int slot) {
  if (slot < 0) return;
  int expected = kLive;
  gEntries[slot].state.compare_exchange_strong(expected, kFree);
}

bool IsFile(const char* path, dev_t dev, ino_t ino) {
  struct stat st;
  return lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// path still names the file open at fd.
bool Names(const std::string& path, int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && IsFile(path.c_str(), st.st_dev, st.st_ino);
}

// Async-signal-safe: atomics, lstat and unlink.
void RemoveEntered() {
  gEnding.store(true);
  for (Entry& e : gEntries) {
    int expected = kLive;
    if (!e.state.compare_exchange_strong(expected, kTaken)) continue;
    // The name may have been put in place, or be another writer's by now.
    if (IsFile(e.path, e.dev, e.ino)) unlink(e.path);
  }
}

// exit() from any thread, also one that Qt calls on a lost display: the
// other threads may be writing still, so the sweep is the handlers' one.
extern "C" void RemoveEnteredAtExit() { RemoveEntered(); }

void OnEndingSignal(int sig) {
  const int saved = errno;
  RemoveEntered();
  // SA_RESETHAND gave the signal its default action back; blocked while we
  // are here, it ends the process as soon as the handler returns.
  raise(sig);
  errno = saved;
}

// Opened without waiting and without following a link; read-only first,
// write-only for a file its owner may only write: the lock needs neither.
int OpenExisting(const std::string& path) {
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | flags);
  return fd;
}

enum class Leftover { Gone, Held };

// A file at path that no live writer holds is removed while we hold its
// lock, so that no one else is writing it or taking it for stale at the
// same time. Anything we cannot lock, or that is not a plain file, is left
// as another writer's.
Leftover RemoveStale(const std::string& path) {
  const int fd = OpenExisting(path);
  if (fd < 0) return errno == ENOENT ? Leftover::Gone : Leftover::Held;
  struct stat st;
  Leftover result = Leftover::Held;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Locked: its writer is gone. Only the file we locked goes; one that
    // took the name meanwhile is tried again by the caller.
    if (!IsFile(path.c_str(), st.st_dev, st.st_ino) || unlink(path.c_str()) == 0 || errno == ENOENT)
      result = Leftover::Gone;
  }
  close(fd);
  return result;
}

}  // namespace

PartFile::~PartFile() { Remove(); }

PartFile::Made PartFile::Create(const std::string& path, int& error, Stale stale) {
  Remove();
  // A few rounds: each one that finds a stale leftover removes it.
  for (int round = 0; round < 4; ++round) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno != EEXIST || stale == Stale::Keep) {
        error = errno;
        return Made::Failed;
      }
      if (RemoveStale(path) == Leftover::Held) return Made::Held;
      continue;
    }
    // Between the creation and the lock another writer may have found the
    // file unlocked and removed it as stale: the name is then theirs.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((!locked && errno == EWOULDBLOCK) || !Names(path, fd)) {
      close(fd);
      return Made::Held;
    }
    // A file system without locks: the file is ours, as before locks.
    path_ = path;
    fd_ = fd;
    struct stat st;
    if (fstat(fd, &st) == 0) slot_ = Enter(path, st);
    if (gEnding.load()) {
      Remove();
      error = ECANCELED;
      return Made::Failed;
    }
    return Made::Ok;
  }
  return Made::Held;
}

void PartFile::Close() {
  Leave(slot_);
  slot_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
}

void PartFile::Placed() { Close(); }

bool PartFile::Remove() {
  if (fd_ < 0) return true;
  bool gone = true;
  if (Names(path_, fd_) && unlink(path_.c_str()) != 0) gone = !Names(path_, fd_);
  Close();
  return gone;
}

bool IsPartFileName(const std::string& name) {
  static const std::string suffix = ".pvimg-part";
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void RemoveIfLeftover(const std::string& path) {
  if (IsPartFileName(path)) RemoveStale(path);
}

void RemovePartFilesWhenEnding() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  std::atexit(RemoveEnteredAtExit);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  // SIGABRT: abort() from a failed assertion or a fatal message of a library.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT}) {
    struct sigaction old;
    // Ignored (nohup): the program is meant to outlive it.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace imgmacio
