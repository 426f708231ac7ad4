/*
 * Finds the running bundle, the update tool and the install root on disk, and decides whether the
 * running copy may be replaced in place. currentBundle reads /proc/self/exe and goes two folders
 * up. rememberBundle stores that result once at start so bundleMoved can compare against it later.
 * canSwap requires the bundle path to equal installRoot plus installedName, and checks the
 * ownership and write bits of it and its parent. installedVersion, appsIn and verifyApp run the
 * external tool, or scan a mounted folder, to read and check the versions of installed and staged
 * bundles.
 */
#include "update/Install.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "update/FsWalk.h"
#include "update/Shell.h"
#include "update/Update.h"

namespace PVUpdate {

namespace {

// Seconds allowed for each tool call, passed as the last argument of sh.
constexpr double kToolLimit = 120;

// The bundle the program started from (rememberBundle).
std::optional<std::string> g_startBundle;
// Makes rememberBundle snapshot only once; a later call keeps the first value even when that was
// nullopt.
bool g_remembered = false;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<std::string> resolved(const std::string& path) {
  char buf[PATH_MAX];
  // realpath resolves links, "." and "..", and fails when the path does not exist.
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// A real folder of this user that nobody else may write and we may.
bool ownWritableFolder(const std::string& path) {
  struct stat st;
  // lstat is used, so a link to a folder is not S_ISDIR and is refused; the group and other write
  // bits must both be clear.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && access(path.c_str(), W_OK) == 0;
}

}  // namespace

std::string toolPath() {
  if (!config().toolPath.empty()) return config().toolPath;
  std::optional<std::string> self = resolved("/proc/self/exe");
  // Empty when the program path cannot be resolved.
  return self ? folderOf(*self) + "/../libexec/pvupdate-tool" : std::string();
}

std::optional<std::string> currentBundle() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so n gives the length; one byte is left spare.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string exe(buf, static_cast<size_t>(n));
  // Linux appends " (deleted)" to the link target once the running file is unlinked.
  if (endsWith(exe, " (deleted)")) return std::nullopt;
  std::optional<std::string> real = resolved(exe);
  if (!real) return std::nullopt;
  // /home/u/Apps/Pravik Image.app/bin/pvimage gives /home/u/Apps/Pravik Image.app.
  return folderOf(folderOf(*real));
}

std::optional<std::string> installRoot() {
  std::string root = config().installRoot;
  // Only a "~/" prefix is expanded: with HOME=/home/u, "~/Apps" becomes "/home/u/Apps", because
  // substr(1) keeps the slash.
  if (root.compare(0, 2, "~/") == 0) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    root = std::string(home) + root.substr(1);
  }
  std::optional<std::string> real = resolved(root);
  if (!real) return std::nullopt;
  // The trailing slash lets canSwap append installedName directly.
  if (real->back() != '/') *real += '/';
  return real;
}

bool canSwap(const std::string& cur) {
  std::optional<std::string> root = installRoot();
  // This is a plain string compare, so cur must already be in resolved form to match.
  if (!root || cur != *root + installedName) return false;
  // The script goes by these paths: no other user may change any folder on them.
  return ownWritableFolder(cur) && ownWritableFolder(folderOf(cur)) && untrustedFolder(folderOf(cur)).empty();
}

void rememberBundle() {
  if (g_remembered) return;
  g_remembered = true;
  g_startBundle = currentBundle();
}

bool bundleMoved() {
  const std::optional<std::string> now = currentBundle();
  // An unknown bundle on either side counts as moved.
  return !now || !g_startBundle || *now != *g_startBundle;
}

std::string installedVersion(const std::string& tool) {
  const std::optional<std::string> root = installRoot();
  if (!root) return {};
  const ShResult shown = sh(tool, {"display", *root + installedName}, std::nullopt, kToolLimit);
  if (shown.status != 0) return {};
  const std::string key = "\nVersion=";
  // The "\n" prefix lets a first-line Version match too. For output "Version=2.1\n", at=0,
  // from=0+9-1=8 (back in unprefixed terms), end=11, and the result is "2.1".
  const size_t at = ("\n" + shown.output).find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() - 1, end = shown.output.find('\n', from);
  return shown.output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::vector<std::string> appsIn(const std::string& mnt) {
  std::vector<std::string> apps, names;
  // O_NOFOLLOW makes the open fail when mnt itself is a link.
  int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return apps;
  listNames(fd, names);
  for (const std::string& name : names) {
    struct stat st;
    // size > 4 rejects a bare ".app"; AT_SYMLINK_NOFOLLOW skips links whose names end ".app".
    if (name.size() > 4 && endsWith(name, ".app") && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
      apps.push_back(mnt + "/" + name);
  }
  close(fd);
  return apps;
}

bool verifyApp(const std::string& tool, const std::string& bundle, const std::string& latest) {
  const Config& c = config();
  if (sh(tool, {"verify", "--key", c.codePubB64, bundle}, std::nullopt, kToolLimit).status != 0) return false;
  if (sh(tool, {"assess", bundle}, std::nullopt, kToolLimit).status != 0) return false;
  ShResult shown = sh(tool, {"display", bundle}, std::nullopt, kToolLimit);
  // The whole output must match exactly, so an extra, missing or reordered line fails.
  return shown.status == 0 &&
         shown.output == "Identifier=" + c.bundleID + "\nTeamIdentifier=" + c.teamID + "\nVersion=" + latest + "\n";
}

}  // namespace PVUpdate
