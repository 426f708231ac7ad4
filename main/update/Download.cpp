/*
 * Makes a new private folder holding a lock and an exclusively created archive file, then points a
 * Fetch at that file so the body is written and hashed as it arrives; it also fetches the manifest
 * into memory. In download the order matters: place makes the folder, lock and file, then the
 * Fetch gets the file and size and the panel hooks, then the session and transfer run, and only
 * after the file is closed are err, got and digest copied into the Download. A failed placement
 * returns at once with either failure or err set.
 */
#include "update/Download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "Text.h"
#include "update/Fetch.h"
#include "update/Manifest.h"
#include "update/OnMain.h"
#include "update/Panel.h"
#include "update/Staging.h"
#include "update/Update.h"

namespace PVUpdate {
namespace {

// "pvpc-upd-" + the first 12 characters of a new upper-case UUID, made
// exclusively (another UUID when the name is taken), mode 0700.
std::optional<std::string> makeFolder(const std::string& root) {
  // At most 16 names are tried, and only EEXIST tries again; any other mkdir error, or 16 taken
  // names, gives none.
  for (int tries = 0; tries < 16; ++tries) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(12);
    const std::string dir = root + "/" + downloadPrefix + id.toStdString();
    if (mkdir(dir.c_str(), 0700) == 0) {
      // mkdir's mode passes through the umask, so chmod sets exactly 0700.
      if (chmod(dir.c_str(), 0700) != 0) return std::nullopt;
      return dir;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The file name of key, which the manifest's rules keep to one plain name.
std::optional<std::string> fileName(const std::string& app, const std::string& key) {
  const std::string prefix = app + "/";
  // With app "pv": "pv/a.zip" gives "a.zip"; "pv/x/a.zip" and "other/a.zip" give none.
  if (key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string name = key.substr(prefix.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// The folder with its lock held and the empty archive file, or the failure
// message.
bool place(Download& d, const std::string& app, const std::string& key, int* fd) {
  const auto root = privateRoot(app);
  const auto name = fileName(app, key);
  // makeFolder runs only when both the root and the name exist.
  const auto dir = root && name ? makeFolder(*root) : std::nullopt;
  if (dir) {
    d.folder = *dir;
    d.path = *dir + "/" + *name;
    d.lock = holdLock(*dir);
    // O_EXCL and O_NOFOLLOW: the archive must be a new file, not a link; when the lock fails, fd
    // stays -1.
    if (d.lock >= 0) *fd = open(d.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (*fd >= 0) return true;
  // errno is whatever the last failing step left; a lack of room becomes the transfer word with
  // failure left empty.
  if (root && noRoomError(errno)) {
    d.err = Ev::writeFailed;
    return false;
  }
  d.failure = T(QStringLiteral("새 판을 받을 자리를 만들지 못했습니다."));
  return false;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::string pathEncode(const std::string& key) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : key) {
    const auto b = static_cast<unsigned char>(ch);
    // "pv/a b.zip" becomes "pv/a%20b.zip"; byte 0xE9 becomes "%E9" (0xE9 >> 4 is 14, giving 'E';
    // 0xE9 & 15 is 9).
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~' || b == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

ManifestFetch fetchManifest() {
  const Config& cfg = config();
  Fetch f;
  f.wait = cfg.manifestWait;
  Session s = session(f, cfg.manifestSilence);
  // The current time in the query makes every request's address differ.
  const std::string url = "https://" + cfg.host + "/update/v1?t=" + std::to_string(static_cast<long long>(time(nullptr)));
  perform(f, s, url, "Cache-Control: no-cache");
  // On failure the bytes are empty, so ok() is false even when the word is empty.
  if (!f.err.empty()) return {{}, f.err};
  return {std::move(f.data), {}};
}

Download download(Fetch& f, const std::string& app, const Entry& entry, Panel* panel) {
  const std::string& key = entry.key;
  const int64_t size = entry.size;
  Download d;
  d.expect = size;
  int fd = -1;
  if (!place(d, app, key, &fd)) return d;
  // A file of 0 or more puts the body callback in download mode, writing and hashing instead of
  // collecting data.
  f.file = fd;
  f.expect = size;
  const auto start = std::chrono::steady_clock::now();
  if (panel) {
    f.onProgress = [panel, size, start](int64_t got) { panel->progress(got, size, secondsSince(start)); };
    // The panel's Cancel is set on the main thread; it only raises the atomic flag, which the
    // transfer looks at within its poll interval.
    onMain([panel, &f] { panel->onCancel = [&f] { f.cancelled = true; }; });
  }
  Session s = session(f, config().downloadSilence);
  perform(f, s, "https://" + config().host + "/dl/" + pathEncode(key));
  // Closed before the results are read; file is reset so f no longer names a closed descriptor.
  close(fd);
  f.file = -1;
  d.err = f.err;
  d.got = f.got;
  // hexFinal spends the hasher, so one Fetch gives one digest.
  d.digest = f.hasher.hexFinal();
  return d;
}

}  // namespace PVUpdate
