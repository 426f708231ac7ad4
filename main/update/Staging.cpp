#include "update/Staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "update/FsWalk.h"
#include "update/Shell.h"
#include "update/Update.h"

namespace PVUpdate {

namespace {

constexpr size_t kPrefixSize = sizeof downloadPrefix - 1;
constexpr size_t kNameSize = kPrefixSize + 12;
constexpr int64_t kMaxAge = 86400;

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

std::vector<std::string> oldFolders(int root, int64_t now) {
  std::vector<std::string> old;
  struct stat st;
  for (const std::string& name : downloadFolders(root))
    if (ownFolder(root, name, st) && now - static_cast<int64_t>(st.st_mtime) > kMaxAge) old.push_back(name);
  return old;
}

// Locks the app.lock of every folder that has one, so that no hand-off can
// begin meanwhile; false (and nothing kept) when any is held by another.
bool lockAll(int root, const std::vector<std::string>& folders, std::vector<int>& held) {
  for (const std::string& name : folders) {
    const int fd = openBeneath(root, name + "/app.lock", O_RDONLY);
    if (fd < 0) continue;
    held.push_back(fd);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  }
  return true;
}

// The swap's leftovers beside cur.
void clearBeside(const std::string& cur) {
  const std::string name = baseName(cur);
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return;
  const int parent = open(folderOf(cur).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  struct stat st;
  for (const std::string& left : {name + ".pvnew", name.substr(0, name.size() - 4) + " (previous).app"})
    if (ownFolder(parent, left, st)) removeTree(parent, left);
  close(parent);
}

}  // namespace

void cleanOld(const std::string& root, const std::string& tool, int64_t now) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const std::string& name : oldFolders(fd, now)) {
    sh(tool, {"detach", root + "/" + name + "/mnt"}, std::nullopt, 120);
    removeTree(fd, name);
  }
  close(fd);
}

void clearLeftovers(const std::string& app, const std::optional<std::string>& cur) {
  // A build that never checks has nothing to clear and makes no folder.
  if (config().host.empty()) return;
  // Without the private root no lock can be seen: touch nothing.
  const std::optional<std::string> root = privateRoot(app);
  const int fd = root ? open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) return;
  const std::vector<std::string> folders = downloadFolders(fd);
  std::vector<int> held;
  if (lockAll(fd, folders, held)) {
    struct stat st;
    for (const std::string& name : folders)
      if (fstatat(fd, (name + "/" + handedOverMark).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) removeTree(fd, name);
    if (cur) clearBeside(*cur);
  }
  for (const int h : held) close(h);
  close(fd);
}

std::optional<std::string> takeReadyRequest(const std::string& app) {
  const char* v = std::getenv("PV_UPDATE_READY");
  if (!v) return std::nullopt;
  const std::string path = v;
  unsetenv("PV_UPDATE_READY");
  const std::optional<std::string> root = privateRoot(app);
  if (!root || path.size() != root->size() + 1 + kNameSize + 6) return std::nullopt;
  const std::string folder = path.substr(root->size() + 1, kNameSize);
  if (path.compare(0, root->size() + 1, *root + "/") != 0 || !downloadName(folder) ||
      path.compare(path.size() - 6, 6, "/ready") != 0)
    return std::nullopt;
  return path;
}

bool announceReady(const std::string& readyPath) {
  const size_t slash = readyPath.rfind('/');
  const size_t before = slash == std::string::npos || slash == 0 ? std::string::npos : readyPath.rfind('/', slash - 1);
  if (before == std::string::npos) return false;
  int root = open(readyPath.substr(0, before).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return false;
  int fd = openBeneath(root, readyPath.substr(before + 1), O_WRONLY | O_CREAT | O_EXCL);
  close(root);
  if (fd < 0) return false;
  const std::string line = std::to_string(getpid()) + "\n";
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && ok;
}

}  // namespace PVUpdate
