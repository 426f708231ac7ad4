#include "platform/fileplace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/fileattr.h"

namespace imgmacio {
namespace {

bool Fail(int& error) {
  error = errno;
  return false;
}

// The same file as the one made: a name taken over by someone else meanwhile
// is left alone.
void RemoveIfOurs(const std::string& path, const struct stat& made) {
  struct stat now;
  if (lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
    unlink(path.c_str());
}

bool CopyBytes(int in, int out, int& error) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(error);
      }
      done += w;
    }
  }
}

// The bytes and the attributes into the open new file; false with errno's
// value on the first step that fails.
bool FillCopy(const std::string& from, int in, int out, int& error) {
  if (!CopyBytes(in, out, error)) return false;
  if (fsync(out) != 0) return Fail(error);
  CopyAttributes(from, out, Times::Keep);
  return true;
}

// CopyExclusive, telling the caller which file it made.
bool CopyMade(const std::string& from, const std::string& to, int& error, struct stat& made) {
  // Without waiting: a FIFO is refused below, never read.
  const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return Fail(error);
  struct stat st;
  if (fstat(in, &st) != 0) {
    Fail(error);
    close(in);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(in);
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    Fail(error);
    close(in);
    return false;
  }
  if (fstat(out, &made) != 0) {
    // Without its identity the file cannot be told apart later; it was made
    // exclusively a moment ago, so it goes now.
    Fail(error);
    close(in);
    close(out);
    unlink(to.c_str());
    return false;
  }
  bool ok = FillCopy(from, in, out, error);
  close(in);
  if (close(out) != 0 && ok) ok = Fail(error);
  if (!ok) {
    RemoveIfOurs(to, made);
    return false;
  }
  SavedAcl(from).PutOn(to);
  SyncFolderOf(to);
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside dest that nobody uses yet, for a file of this process.
std::string FreshName(const std::string& dest) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char tag[48];
  std::snprintf(tag, sizeof tag, ".%d-%u-%llx.pvimg-part", int(getpid()), counter++,
                static_cast<unsigned long long>(now) & 0xffffffULL);
  return BesideName(dest, tag);
}

constexpr int kTries = 16;

}  // namespace

std::string BesideName(const std::string& dest, const std::string& tag) {
  constexpr size_t kNameMax = 255;
  const size_t slash = dest.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t nameLen = dest.size() - start;
  if (nameLen + tag.size() <= kNameMax) return dest + tag;
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a of the whole name
  for (size_t i = start; i < dest.size(); ++i) hash = (hash ^ static_cast<unsigned char>(dest[i])) * 1099511628211ULL;
  char mark[20];
  std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(hash));
  const size_t room = kNameMax - std::min(kNameMax, tag.size() + std::strlen(mark));
  size_t keep = std::min(room, nameLen);
  while (keep > 0 && (static_cast<unsigned char>(dest[start + keep]) & 0xC0) == 0x80) --keep;
  return dest.substr(0, start + keep) + mark + tag;
}

void SyncFolderOf(const std::string& path) {
  int fd = open(FolderOf(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool RenameNoReplace(const std::string& from, const std::string& to, int& error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    SyncFolderOf(to);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return Fail(error);
  // File systems without the flag: a hard link fails on an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) return Fail(error);
  if (unlink(from.c_str()) != 0) {
    Fail(error);
    unlink(to.c_str());  // the link just made: the file keeps its one name
    return false;
  }
  SyncFolderOf(to);
  return true;
}

bool CopyExclusive(const std::string& from, const std::string& to, int& error) {
  struct stat made;
  return CopyMade(from, to, error, made);
}

bool MoveNoReplace(const std::string& from, const std::string& to, int& error) {
  if (RenameNoReplace(from, to, error)) return true;
  if (error != EXDEV) return false;
  struct stat made;
  if (!CopyMade(from, to, error, made)) return false;
  if (unlink(from.c_str()) != 0) {
    Fail(error);
    RemoveIfOurs(to, made);
    return false;
  }
  SyncFolderOf(from);
  return true;
}

bool ReadOnly(const std::string& dest) {
  struct stat st;
  if (stat(dest.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0 || access(dest.c_str(), W_OK) != 0;
}

std::string RealDestination(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  return ec || target.empty() ? path : target.string();
}

bool ReplaceKeeping(int tmpFd, const std::string& tmp, const std::string& dest, bool existed, int& error) {
  SavedAcl acl;
  if (existed) {
    CopyAttributes(dest, tmpFd, Times::Fresh);
    acl = SavedAcl(dest);
  }
  if (std::rename(tmp.c_str(), dest.c_str()) != 0) return Fail(error);
  acl.PutOn(dest);
  SyncFolderOf(dest);
  return true;
}

Replacement::Replacement(const std::string& dest) : dest_(RealDestination(dest)) {}

Replacement::~Replacement() {
  if (fd_ >= 0) close(fd_);
  if (!named_.empty()) unlink(named_.c_str());
}

bool Replacement::Begin(int& error) {
  struct stat st;
  existed_ = stat(dest_.c_str(), &st) == 0;
  if (existed_ && !S_ISREG(st.st_mode)) {
    inPlace_ = true;
    writePath_ = dest_;
    return true;
  }
  if (existed_ && ReadOnly(dest_)) {
    error = EACCES;
    return false;
  }
  fd_ = open(FolderOf(dest_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    // Locked as a save's temporary file is, for the name it gets at the end.
    flock(fd_, LOCK_EX | LOCK_NB);
    writePath_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(error);
  for (int i = 0; i < kTries && fd_ < 0; ++i) {
    const std::string name = FreshName(dest_);
    fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // A live writer's file: no folder listing takes it for a leftover.
      flock(fd_, LOCK_EX | LOCK_NB);
      named_ = writePath_ = name;
    } else if (errno != EEXIST) return Fail(error);
  }
  if (fd_ < 0) error = EEXIST;
  return fd_ >= 0;
}

int Replacement::WriteError() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  if (pwrite(fd_, "\n", 1, st.st_size) == 1) {
    if (ftruncate(fd_, st.st_size) != 0) return errno;
    return 0;
  }
  return errno;
}

bool Replacement::Commit(int& error) {
  if (inPlace_) return true;
  if (fd_ < 0) {
    error = EBADF;
    return false;
  }
  if (fsync(fd_) != 0) return Fail(error);
  if (named_.empty()) {
    // The unnamed file gets a name beside dest for the one rename.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int i = 0; i < kTries && named_.empty(); ++i) {
      const std::string name = FreshName(dest_);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) named_ = name;
      else if (errno != EEXIST) return Fail(error);
    }
    if (named_.empty()) {
      error = EEXIST;
      return false;
    }
  }
  if (!ReplaceKeeping(fd_, named_, dest_, existed_, error)) return false;  // the destructor removes it
  named_.clear();
  close(fd_);
  fd_ = -1;
  return true;
}

}  // namespace imgmacio
