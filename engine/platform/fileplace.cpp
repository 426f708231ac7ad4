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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/fileattr.h"
#include "platform/partfile.h"
#include "platform/testhold.h"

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
  for (bool first = true;; first = false) {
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
    // A test may end the program here, mid-copy (unset outside tests).
    if (first) HoldForTest("PV_TEST_HOLD_COPY");
  }
}

// The regular file from, opened without waiting: a FIFO is refused, never
// read. -1 with error set otherwise.
int OpenSource(const std::string& from, int& error) {
  const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  if (fstat(in, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else return in;
  close(in);
  return -1;
}

// The whole copy of from in the locked temporary file part at tmp: the
// bytes, synced, and from's permission bits, owner, group, extended
// attributes, times and access ACL where allowed.
bool FillPart(const std::string& from, PartFile& part, const std::string& tmp, int& error) {
  const int in = OpenSource(from, error);
  if (in < 0) return false;
  bool ok = true;
  switch (part.Create(tmp, error)) {
    case PartFile::Made::Ok:
      break;
    case PartFile::Made::Held:  // another copy or save to the same name is under way
      error = EEXIST;
      ok = false;
      break;
    case PartFile::Made::Failed:
      ok = false;
      break;
  }
  // Private while it is written (where the file system has modes: FAT has
  // none); the source's mode comes with the rest.
  if (ok) fchmod(part.fd(), 0600);
  if (ok) ok = CopyBytes(in, part.fd(), error);
  close(in);
  if (ok && fsync(part.fd()) != 0) ok = Fail(error);
  if (!ok) return false;
  CopyAttributes(from, part.fd(), Times::Keep);
  SavedAcl(from).PutOn(tmp);
  return true;
}

// CopyExclusive, telling the caller which file it made. The copy is written
// beside to under the name a save's temporary file has, and takes the name
// only whole: an ending at any point leaves no part under to.
bool CopyMade(const std::string& from, const std::string& to, int& error, struct stat& made,
              const MakeRoom& room) {
  const std::string tmp = BesideName(to, ".pvimg-part");
  PartFile part;  // removes the temporary file on every failure below
  if (!FillPart(from, part, tmp, error)) return false;
  if (fstat(part.fd(), &made) != 0) return Fail(error);
  if (room) room();
  if (!RenameNoReplace(tmp, to, error)) return false;
  part.Placed();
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

enum class Step { Done, Failed, Missing };

// renameat2 with RENAME_NOREPLACE, or on a file system without that flag a
// hard link (which fails on an existing name too) and the removal of the old
// name; Missing where the file system has neither.
Step UsualNoReplace(const std::string& from, const std::string& to, int& error) {
  // A test's stand-in for a file system that has neither.
  const char* missing = std::getenv("PV_TEST_NO_RENAME_NOREPLACE");
  if (missing && *missing) return Step::Missing;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Step::Done;
  bool linked = false;
  if (errno == EINVAL || errno == ENOSYS) {
    linked = link(from.c_str(), to.c_str()) == 0;
    if (!linked && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) return Step::Missing;
  }
  if (!linked || unlink(from.c_str()) != 0) {
    Fail(error);
    if (linked) unlink(to.c_str());  // the link just made: the file keeps its one name
    return Step::Failed;
  }
  return Step::Done;
}

// Where neither the no-replace rename nor a hard link exists (FAT, exFAT,
// some network shares through FUSE): the name is first taken by an empty
// file of our own, made exclusively, and the plain rename then replaces only
// that file, once it is seen to be still ours.
bool RenameOverPlaceholder(const std::string& from, const std::string& to, int& error) {
  PartFile placeholder;  // removed on a failure, and by a caught ending
  switch (placeholder.Create(to, error, PartFile::Stale::Keep)) {
    case PartFile::Made::Ok:
      break;
    case PartFile::Made::Held:
      error = EEXIST;
      return false;
    case PartFile::Made::Failed:
      return false;
  }
  struct stat made, now;
  if (fstat(placeholder.fd(), &made) != 0) return Fail(error);
  if (lstat(to.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != made.st_dev ||
      now.st_ino != made.st_ino || now.st_size != 0) {
    placeholder.Placed();  // someone else's by now: left to them
    error = EEXIST;
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) return Fail(error);
  placeholder.Placed();
  SyncFolderOf(to);
  return true;
}

// from and the folder of to are on one file system, where a rename moves.
bool OnOneFileSystem(const std::string& from, const std::string& to) {
  struct stat a, b;
  return stat(from.c_str(), &a) == 0 && stat(FolderOf(to).c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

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
  switch (UsualNoReplace(from, to, error)) {
    case Step::Done:
      SyncFolderOf(to);
      return true;
    case Step::Failed:
      return false;
    case Step::Missing:
      break;
  }
  return RenameOverPlaceholder(from, to, error);
}

bool CopyExclusive(const std::string& from, const std::string& to, int& error, const MakeRoom& room) {
  struct stat made;
  return CopyMade(from, to, error, made, room);
}

bool MoveNoReplace(const std::string& from, const std::string& to, int& error, const MakeRoom& room) {
  // The old file goes only once the new one is whole: before a rename, which
  // is whole at once, or else after the copy.
  const bool roomFirst = room && OnOneFileSystem(from, to);
  if (roomFirst) room();
  if (RenameNoReplace(from, to, error)) return true;
  if (error != EXDEV) return false;
  struct stat made;
  if (!CopyMade(from, to, error, made, roomFirst ? MakeRoom() : room)) return false;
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
  // Links that lead back to themselves name no file: the rename would
  // replace the link itself.
  if (!existed_ && (errno == ELOOP || errno == ENAMETOOLONG)) return Fail(error);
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
