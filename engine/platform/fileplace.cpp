#include "platform/fileplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC);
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

}  // namespace imgmacio
