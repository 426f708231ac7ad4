/*
 * Manages the download folders in the private root: their strict names, checks that each is a real
 * folder owned by this user without following links, and an flock on app.lock that marks a folder
 * in use. holdLock gives a new folder its lock. cleanOld removes folders older than a day that
 * nobody holds. clearLeftovers, at start-up, removes every folder whose lock it can take, after
 * clearing the swap leftovers beside a recorded bundle. takeReadyRequest and announceReady carry
 * PV_UPDATE_READY to the ready file, into which the new process writes its id.
 */
#include "update/Staging.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "update/FsWalk.h"
#include "update/Install.h"
#include "update/Shell.h"
#include "update/Update.h"

namespace PVUpdate {

namespace {

// sizeof on the character array counts its terminating null, hence the - 1.
constexpr size_t kPrefixSize = sizeof downloadPrefix - 1;
constexpr size_t kNameSize = kPrefixSize + 12;
// 24 hours in seconds.
constexpr int64_t kMaxAge = 86400;

// Exact length, the prefix, then only ASCII letters, digits and '-', so a name can never hold '/'
// or '.' and paths built from it stay one level deep.
bool downloadName(const std::string& name) {
  if (name.size() != kNameSize || name.compare(0, kPrefixSize, downloadPrefix) != 0) return false;
  for (size_t i = kPrefixSize; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// A real folder of this user named name in dirfd; its status in st.
bool ownFolder(int dirfd, const std::string& name, struct stat& st) {
  // With AT_SYMLINK_NOFOLLOW, a link to a folder fails S_ISDIR; the owner must be the effective
  // user.
  return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::vector<std::string> downloadFolders(int root) {
  std::vector<std::string> names, out;
  listNames(root, names);
  struct stat st;
  for (const std::string& name : names)
    if (downloadName(name) && ownFolder(root, name, st)) out.push_back(name);
  return out;
}

// The app.lock of a download folder, locked by this process (the
// descriptor), or -1 when there is none or another process holds it.
int takeLock(int root, const std::string& name) {
  const int fd = openBeneath(root, name + "/app.lock", O_RDONLY);
  if (fd < 0) return -1;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  close(fd);
  return -1;
}

// The bundle a swap record in the folder names, or none.
std::optional<std::string> recordedBundle(int root, const std::string& name) {
  const int fd = openBeneath(root, name + "/" + swapRecord, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  // Stops at end of file, on a read error, or once more than PATH_MAX bytes are in; the check
  // below rejects all but a clean end with an absolute, nonempty path.
  while (text.size() <= PATH_MAX && (n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (n != 0 || text.empty() || text.size() > PATH_MAX || text[0] != '/') return std::nullopt;
  return text;
}

// The swap's leftovers beside cur, when cur may be swapped at all.
void clearBeside(const std::string& cur) {
  if (!canSwap(cur)) return;
  const std::string name = baseName(cur);
  const int parent = open(folderOf(cur).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return;
  struct stat st;
  // For /A/Viewer.app this gives Viewer.app.pvnew and Viewer (previous).app; each is removed only
  // when it is a real folder of this user.
  for (const std::string& left : {name + ".pvnew", name.substr(0, name.size() - 4) + " (previous).app"})
    if (ownFolder(parent, left, st)) removeTree(parent, left);
  close(parent);
}

}  // namespace

int holdLock(const std::string& tmp) {
  const std::string path = tmp + "/app.lock", made = path + ".new";
  // O_EXCL: a leftover app.lock.new makes this fail with -1.
  const int fd = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Never over an app.lock already there. Renamed where the file system
  // can, so that the descriptor goes by the lock's own name; else linked.
  bool named = false;
  // Locked before it gets the name app.lock, so the name never appears unlocked.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // RENAME_NOREPLACE fails when app.lock exists. EINVAL means the file system lacks the flag,
    // and link likewise refuses an existing name.
    named = renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (!named && errno == EINVAL) named = link(made.c_str(), path.c_str()) == 0;
  }
  // After a rename this name is already gone; after a link it drops the extra name; on failure it
  // removes the temporary file.
  unlink(made.c_str());
  if (named) return fd;
  close(fd);
  return -1;
}

void cleanOld(const std::string& root, const std::string& tool, int64_t now) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  for (const std::string& name : downloadFolders(fd)) {
    // Age comes from the folder's mtime: 90000 seconds old is removed, exactly 86400 is kept.
    if (!ownFolder(fd, name, st) || now - static_cast<int64_t>(st.st_mtime) <= kMaxAge) continue;
    // A folder in use keeps its lock however old it is.
    const int lock = openBeneath(fd, name + "/app.lock", O_RDONLY);
    if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
      close(lock);
      continue;
    }
    // Detaches the staging at <folder>/mnt with a 120-second limit; removal follows whatever the
    // tool's result.
    sh(tool, {"detach", root + "/" + name + "/mnt"}, std::nullopt, 120);
    removeTree(fd, name);
    if (lock >= 0) close(lock);
  }
  close(fd);
}

void clearLeftovers(const std::string& app) {
  // A build that never checks has nothing to clear and makes no folder.
  if (config().host.empty()) return;
  const std::optional<std::string> root = privateRoot(app);
  const int fd = root ? open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) return;
  struct stat st;
  for (const std::string& name : downloadFolders(fd)) {
    const int lock = takeLock(fd, name);
    if (lock < 0) continue;
    if (const std::optional<std::string> cur = recordedBundle(fd, name)) clearBeside(*cur);
    // A folder with the handed-over mark is kept here and left to cleanOld's age rule.
    if (fstatat(fd, (name + "/" + handedOverMark).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) removeTree(fd, name);
    close(lock);
  }
  close(fd);
}

std::optional<std::string> takeReadyRequest(const std::string& app) {
  const char* v = std::getenv("PV_UPDATE_READY");
  if (!v) return std::nullopt;
  const std::string path = v;
  // Removed from the environment, so helpers spawned with environ do not receive it.
  unsetenv("PV_UPDATE_READY");
  const std::optional<std::string> root = privateRoot(app);
  // The expected length is root, '/', the folder name and "/ready" (6 characters); any other
  // length is refused before the parts are compared.
  if (!root || path.size() != root->size() + 1 + kNameSize + 6) return std::nullopt;
  const std::string folder = path.substr(root->size() + 1, kNameSize);
  if (path.compare(0, root->size() + 1, *root + "/") != 0 || !downloadName(folder) ||
      path.compare(path.size() - 6, 6, "/ready") != 0)
    return std::nullopt;
  return path;
}

bool announceReady(const std::string& readyPath) {
  const size_t slash = readyPath.rfind('/');
  // before is the second-to-last slash, so <root>/<folder>/ready splits into the root, opened
  // without following a link, and <folder>/ready beneath it.
  const size_t before = slash == std::string::npos || slash == 0 ? std::string::npos : readyPath.rfind('/', slash - 1);
  if (before == std::string::npos) return false;
  int root = open(readyPath.substr(0, before).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return false;
  // O_EXCL: an existing ready file makes this fail.
  int fd = openBeneath(root, readyPath.substr(before + 1), O_WRONLY | O_CREAT | O_EXCL);
  close(root);
  if (fd < 0) return false;
  const std::string line = std::to_string(getpid()) + "\n";
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // False on a short write or a failed close.
  return close(fd) == 0 && ok;
}

}  // namespace PVUpdate
