/*
 * Holds the update's shared settings and file plumbing. Settings start from compile-time macros in
 * one static Config, which setConfig may overwrite; a process-wide atomic flag carries the quit
 * request. Folders come from the XDG variables, else $HOME. privateRoot judges every folder on the
 * resolved path with untrustedFolder before and after making its root, and log writes there or to
 * a state folder held to a similar rule. writeAtomic, readSmall and validUtf8 are the write, read
 * and text checks the state files rely on.
 */
#include "update/Update.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "update/FsWalk.h"

// The build's values; other programs sharing this file get the defaults.
#ifndef PV_UPDATE_HOST
#define PV_UPDATE_HOST ""
#endif
#ifndef PV_UPDATE_MANIFEST_KEY
#define PV_UPDATE_MANIFEST_KEY ""
#endif
#ifndef PV_UPDATE_CODE_KEY
#define PV_UPDATE_CODE_KEY ""
#endif
#ifndef PV_UPDATE_TEAM_ID
#define PV_UPDATE_TEAM_ID ""
#endif
#ifndef PV_HOME_PAGE
#define PV_HOME_PAGE ""
#endif
#ifndef PV_BUNDLE_ID
#define PV_BUNDLE_ID "com.pravikpc.image"
#endif
#ifndef PV_INSTALL_ROOT
#define PV_INSTALL_ROOT "~/Applications/"
#endif
#ifndef PV_VERSION
#define PV_VERSION ""
#endif
#ifndef PV_UPDATE_CA_FILE
#define PV_UPDATE_CA_FILE ""
#endif
#ifndef PV_UPDATE_CONNECT_TO
#define PV_UPDATE_CONNECT_TO ""
#endif

namespace PVUpdate {
namespace {

Config built() {
  Config c;
  c.host = PV_UPDATE_HOST;
  c.pubB64 = PV_UPDATE_MANIFEST_KEY;
  c.codePubB64 = PV_UPDATE_CODE_KEY;
  c.teamID = PV_UPDATE_TEAM_ID;
  c.homePage = PV_HOME_PAGE;
  c.bundleID = PV_BUNDLE_ID;
  c.installRoot = PV_INSTALL_ROOT;
  c.version = PV_VERSION;
  c.caFile = PV_UPDATE_CA_FILE;
  c.connectTo = PV_UPDATE_CONNECT_TO;
  return c;
}

Config& current() {
  // Built on first use. setConfig assigns over this same object, so references taken earlier from
  // config() see the new values.
  static Config c = built();
  return c;
}

// Atomic, so a store on one thread can be read on another without a data race.
std::atomic<bool> g_quitting{false};

// An environment folder counts only when absolute (as the XDG rules say).
std::optional<std::string> baseFolder(const std::string& override, const char* var, const char* underHome) {
  // The override is used as given, without the absolute-path test. An unset or relative variable
  // falls through to $HOME plus underHome, and an unset or relative HOME gives none.
  if (!override.empty()) return override;
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + underHome;
  return std::nullopt;
}

// mkdir -p, each new folder 0700; true when path is a folder afterwards.
bool makeFolders(const std::string& path) {
  // This makes each prefix that ends before a slash, then path itself: for "/a/b" it tries "/a",
  // then "/a/b". EEXIST is accepted, so a file in the way shows only if it is the last part,
  // through the stat below. The umask still cuts the 0700.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const Config& config() { return current(); }
void setConfig(const Config& c) { current() = c; }

bool quitting() { return g_quitting.load(); }
void setQuitting(bool on) { g_quitting.store(on); }

std::optional<std::string> stateDir(const std::string& app) {
  const auto base = baseFolder(config().stateRoot, "XDG_DATA_HOME", "/.local/share");
  if (!base) return std::nullopt;
  const std::string dir = *base + "/Pravik/" + app;
  // The result is ignored; a folder that could not be made shows up when the caller uses dir.
  makeFolders(dir);
  return dir;
}

namespace {

// Only permission and special bits are kept, as four digits: a root-owned sticky folder prints
// "1777".
std::string octal(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// The deepest folder of path that exists, resolved; none when not even "/"
// resolves.
std::optional<std::string> deepestResolved(std::string path) {
  for (;;) {
    char buf[PATH_MAX];
    // realpath fails with ENOENT while a part is missing. The path is then cut with folderOf and
    // tried again, so with only "/home/u" present, "/home/u/.cache/Pravik/x/tmp" yields the
    // resolved "/home/u". Any other error gives none.
    if (realpath(path.c_str(), buf)) return std::string(buf);
    if (errno != ENOENT || path == "/" || path.empty()) return std::nullopt;
    path = folderOf(path);
  }
}

}  // namespace

std::string untrustedFolder(const std::string& real) {
  if (real.empty() || real[0] != '/') return real + " not absolute";
  // The walk holds an open descriptor per folder and tests it with fstat. Each check therefore
  // applies to the folder actually opened, not to a second lookup by name.
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string here = "/", why;
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) why = "/ unreadable";
  size_t from = 1;
  while (why.empty()) {
    const size_t slash = std::min(real.find('/', from), real.size());
    const std::string name = real.substr(from, slash - from);
    struct stat below{};
    const bool more = !name.empty();
    // With O_NOFOLLOW and O_DIRECTORY, a link or a non-folder fails to open here and is reported
    // as not a folder.
    const int next = more ? openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (more && (next < 0 || fstat(next, &below) != 0)) {
      why = (here == "/" ? "/" : here + "/") + name + " not a folder";
      if (next >= 0) close(next);
      break;
    }
    // Each folder is judged together with the stat of its next part, held in below. At the last
    // folder more is false, so the sticky bit alone excuses others' write bits there.
    const bool ownerOk = st.st_uid == geteuid() || st.st_uid == 0;
    // Others may add entries to a sticky folder but not rename ours or root's.
    const bool stickyOk = (st.st_mode & S_ISVTX) && (!more || below.st_uid == geteuid() || below.st_uid == 0);
    // For "/tmp/x": root-owned "/" passes. "/tmp" with mode 1777 passes only because x belongs to
    // this user or root. x itself is judged on the last turn.
    if (!ownerOk || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !stickyOk))
      why = here + " uid=" + std::to_string(st.st_uid) + " mode=" + octal(st.st_mode);
    close(fd);
    fd = next;
    if (!more || !why.empty()) break;
    here = (here == "/" ? "/" : here + "/") + name;
    st = below;
    from = slash + 1;
    // At the end of real, or after a trailing slash, from reaches the end. The next turn then has
    // an empty name, judges the last folder and stops.
    if (slash >= real.size()) from = real.size();
  }
  if (fd >= 0) close(fd);
  return why;
}

std::optional<std::string> privateRoot(const std::string& app, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  reason.clear();
  const auto base = baseFolder(config().cacheRoot, "XDG_CACHE_HOME", "/.cache");
  if (!base) return std::nullopt;
  const std::string dir = *base + "/Pravik/" + app + "/tmp";
  // What is there already is judged before anything is made in it.
  const std::optional<std::string> there = deepestResolved(dir);
  reason = there ? untrustedFolder(*there) : dir + " unresolved";
  if (!reason.empty()) return std::nullopt;
  if (!makeFolders(folderOf(dir))) {
    reason = folderOf(dir) + " cannot be made";
    return std::nullopt;
  }
  // Made now: set the mode whatever the umask did; found: taken as it is.
  if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 0700);
  char buf[PATH_MAX];
  struct stat st{};
  // Links above the root are resolved; the root itself is a real folder.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !realpath(dir.c_str(), buf) ||
      lstat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = dir + " not a folder";
    return std::nullopt;
  }
  const std::string real = buf;
  reason = untrustedFolder(real);
  // After making, the resolved path is judged again, and the root itself must be this user's with
  // exactly 0700. For example, 0750 fails with "mode=0750".
  if (reason.empty() && (st.st_uid != geteuid() || (st.st_mode & 07777) != 0700))
    reason = real + " uid=" + std::to_string(st.st_uid) + " mode=" + octal(st.st_mode);
  if (!reason.empty()) return std::nullopt;
  // The resolved path is returned, so later names are built on it rather than on a path through
  // links.
  return real;
}

namespace {

// The state folder when it is a real folder of this user that nobody else
// may write: where the log goes when the private root cannot be used.
std::optional<std::string> ownStateDir(const std::string& app) {
  const auto dir = stateDir(app);
  char buf[PATH_MAX];
  struct stat st{};
  // This is the same walk as privateRoot, but the folder's own mode needs only to lack group and
  // other write: 0755 passes.
  if (!dir || !realpath(dir->c_str(), buf) || lstat(buf, &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !untrustedFolder(buf).empty())
    return std::nullopt;
  return std::string(buf);
}

}  // namespace

void log(const std::string& app, const std::string& event, const std::string& detail) {
  auto root = privateRoot(app);
  // The private root is tried first, then this user's state folder. With neither, the event is
  // dropped without any report.
  if (!root) root = ownStateDir(app);
  if (!root) return;
  std::string line = std::to_string(static_cast<long long>(std::time(nullptr))) + "\t" + app + "\t" + event;
  if (!detail.empty()) line += "\t" + detail;
  line += "\n";
  const std::string path = *root + "/pvpc-upd-last.txt";
  // Non-blocking: a FIFO in its place must not hold the caller.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st{};
  // O_NOFOLLOW refuses a link as the last part, and S_ISREG refuses a FIFO or device that did
  // open. O_APPEND puts each write at the end.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  // One write, so that lines of two processes never interleave.
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

bool noRoomError(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS || err == EFBIG; }

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero counts as a failure, so the loop cannot spin.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeAtomic(const std::string& path, const std::string& text) {
  std::string tmp = path + ".XXXXXX";
  // mkostemp replaces the six X with a unique suffix and creates the file exclusively, so two
  // writers never share a temporary file.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // fsync comes before rename, so the name never points at bytes not yet stored.
  const bool ok = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // The folder's fsync makes the rename durable. Its failure is not reported, since the new text
  // is already in place.
  const int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::optional<std::string> readSmall(const std::string& path, size_t maxBytes) {
  // Non-blocking open, so that a FIFO in the way cannot hang the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[16384];
    bool ok = true;
    // One byte past the limit tells a longer file; nothing more is read.
    while (text.size() <= maxBytes) {
      // With maxBytes 65536, four reads of 16384 fill the limit, and then want is 1. A 65537th
      // byte ends the loop and refuses the file; end of file instead keeps the 65536 bytes.
      const size_t want = std::min(sizeof buf, maxBytes + 1 - text.size());
      const ssize_t n = read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    // A read error drops even the bytes already gathered.
    if (ok && text.size() <= maxBytes) out = std::move(text);
  }
  close(fd);
  return out;
}

bool validUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Lead bytes 0xC0 and 0xC1 are refused, as they could only start overlong two-byte forms.
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
    else return false;
    // A sequence cut off by the end of bytes fails.
    if (bytes.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    // E0 80 80 decodes to 0, under 0x800, and fails as overlong. ED A0 80 decodes to 0xD800, a
    // surrogate, and fails. E2 82 AC decodes to 0x20AC and passes.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace PVUpdate
