/*
 * Works on folders through descriptors without following symbolic links. openBeneath opens a
 * relative path one component at a time. walkTree keeps a stack of frames, each holding a folder's
 * listing and read position, while holding one descriptor: it goes down by opening the entry's
 * name and back up through "..". clearTree drives walkTree, giving folders owner rights and
 * descending, unlinking other entries, and removing each folder once left; removeTree applies this
 * to one named entry.
 */
#include "update/FsWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace PVUpdate {

namespace {

// O_DIRECTORY refuses a non-folder; O_NOFOLLOW makes a link fail instead of being followed.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool badComponent(const std::string& c) { return c.empty() || c == "." || c == ".."; }

}  // namespace

bool listNames(int fd, std::vector<std::string>& out) {
  // fdopendir takes over the descriptor and readdir moves its offset, so a fresh descriptor is
  // used and the caller's stays untouched.
  int dup = openat(fd, ".", kDirFlags);
  if (dup < 0) return false;
  DIR* d = fdopendir(dup);
  if (!d) {
    close(dup);
    return false;
  }
  // readdir returns null both at the end and on error, so errno is cleared first and read
  // afterwards.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  bool ok = errno == 0;
  closedir(d);
  return ok;
}

namespace {

struct Frame {
  std::string name, path;
  struct stat st;
  std::vector<std::string> names;
  size_t next = 0;
};

}  // namespace

std::string folderOf(const std::string& p) {
  size_t slash = p.rfind('/');
  // "a/b" gives "a", "/a" gives "/", "a" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string baseName(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int openBeneath(int dirfd, const std::string& rel, int flags, mode_t mode) {
  // Starts from a duplicate so every step can close the previous descriptor without closing the
  // caller's.
  int fd = openat(dirfd, ".", kDirFlags);
  size_t start = 0;
  while (fd >= 0) {
    size_t slash = rel.find('/', start);
    std::string c = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // "a//b", "a/" and "" each yield an empty component and fail with EINVAL.
    if (badComponent(c)) {
      close(fd);
      errno = EINVAL;
      return -1;
    }
    bool last = slash == std::string::npos;
    int next = last ? openat(fd, c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode) : openat(fd, c.c_str(), kDirFlags);
    // close may overwrite errno, so the openat's value is kept.
    int saved = errno;
    close(fd);
    errno = saved;
    if (last) return next;
    fd = next;
    start = slash + 1;
  }
  return -1;
}

bool walkTree(int top, const std::function<Visit(const WalkItem&)>& enter,
              const std::function<bool(const WalkItem&)>& leave) {
  // The top frame has an empty name and path and is never passed to leave.
  int cur = openat(top, ".", kDirFlags);
  if (cur < 0) return false;
  std::vector<Frame> stack(1);
  bool ok = fstat(cur, &stack[0].st) == 0 && listNames(cur, stack[0].names);
  while (ok && !stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.names.size()) {
      std::string name = f.names[f.next++];
      struct stat st;
      if (fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = false;
        break;
      }
      std::string path = f.path.empty() ? name : f.path + "/" + name;
      Visit v = enter(WalkItem{cur, name, path, st});
      if (v == Visit::Stop) ok = false;
      // Entries come from lstat, so a link to a folder is not S_ISDIR and Descend on it acts as
      // Skip.
      if (v != Visit::Descend || !S_ISDIR(st.st_mode)) continue;
      Frame child{name, path, {}, {}, 0};
      int fd = openat(cur, name.c_str(), kDirFlags);
      if (fd < 0 || fstat(fd, &child.st) != 0 || !listNames(fd, child.names)) {
        if (fd >= 0) close(fd);
        ok = false;
        break;
      }
      // The walk swaps to the child's descriptor, so only one is open at any depth.
      close(cur);
      cur = fd;
      stack.push_back(std::move(child));
      continue;
    }
    if (stack.size() == 1) break;
    // Back up through "..": the folder was entered without following a
    // link, so its parent is the folder we came from.
    int parent = openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(cur);
    cur = parent;
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (cur < 0) return false;
    // leave gets the parent's descriptor, so it can act on the finished folder by name.
    if (leave && !leave(WalkItem{cur, done.name, done.path, done.st})) ok = false;
  }
  close(cur);
  return ok;
}

bool clearTree(int dirfd) {
  bool ok = true;
  bool walked = walkTree(
      dirfd,
      [&](const WalkItem& it) {
        if (S_ISDIR(it.st.st_mode)) {
          // Keeps the mode bits and adds owner rwx so the contents can be listed and removed: 0555
          // becomes 0755.
          if (fchmodat(it.dirfd, it.name.c_str(), (it.st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0)
            ok = false;
          return Visit::Descend;
        }
        // Non-folders, links included, are unlinked themselves; a failure is noted but the walk
        // goes on.
        if (unlinkat(it.dirfd, it.name.c_str(), 0) != 0) ok = false;
        return Visit::Skip;
      },
      [&](const WalkItem& it) {
        if (unlinkat(it.dirfd, it.name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        return true;
      });
  return walked && ok;
}

bool removeTree(int dirfd, const std::string& name) {
  // name must be a single plain component.
  if (badComponent(name) || name.find('/') != std::string::npos) return false;
  struct stat st;
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name.c_str(), 0) == 0;
  // The result is ignored; a folder still closed to the owner fails at the openat or in clearTree.
  fchmodat(dirfd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  int fd = openat(dirfd, name.c_str(), kDirFlags);
  if (fd < 0) return false;
  bool ok = clearTree(fd);
  close(fd);
  return unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace PVUpdate
