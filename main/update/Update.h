// The software update's common ground: its settings, the per-user state and
// private folders, the event log and an atomic text write. Plain C++ without
// Qt, so that the update tool can share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PVUpdate {

// Everything the update reads besides its arguments. The shipped values come
// from the build (config()); tests build their own and install it.
struct Config {
  std::string host;        // update server; empty: greet, never check
  std::string pubB64;      // manifest key: 32 bytes in base64
  std::string codePubB64;  // key that signs a bundle's file list
  std::string teamID;
  std::string bundleID = "com.pravikpc.image";
  std::string homePage;  // opened by the failure alert
  std::string installRoot = "~/Applications/";
  std::string version;   // "1.5.0"; the running version is "mac-" + this
  std::string toolPath;  // empty: <program folder>/../libexec/pvupdate-tool
  std::string caFile;    // extra trusted CA (tests); empty when shipped
  std::string connectTo; // libcurl CONNECT_TO entry (tests); empty when shipped
  std::string opener = "/usr/bin/xdg-open";
  std::string shell = "/bin/sh";  // runs the install script
  std::string bundle;    // the bundle to replace (tests); empty: the running one
  // Stand in for $XDG_DATA_HOME and $XDG_CACHE_HOME when not empty.
  std::string stateRoot;
  std::string cacheRoot;
  // Time limits in seconds.
  double manifestSilence = 6;
  double manifestWait = 12;
  double downloadSilence = 75;
  double transferTotal = 3600;
  double checkDelay = 4.0;
  double greetDelay = 1.2;
  double handOffDelay = 0.6;
  double lockWait = 60;  // the install script's wait for the viewer to end
  int readyLooks = 60;   // and for the new one to come up: looks × step
  double readyStep = 1;
  double idlePause = 5;  // between quit-permission questions
};

// The settings in force (the build's until setConfig).
const Config& config();
// Replaces them; tests only, before anything of the update runs.
void setConfig(const Config& c);

// Install attempts of one target within one window, and the window.
inline constexpr int64_t maxTries = 2;
inline constexpr double guardSec = 86400.0;

// The event words of the log, in one place.
namespace Ev {
inline constexpr char updated[] = "updated";
inline constexpr char noManifest[] = "no-manifest";
inline constexpr char badFormat[] = "bad-format";
inline constexpr char badManifestSig[] = "bad-manifest-sig";
inline constexpr char badJson[] = "bad-json";
inline constexpr char noApp[] = "no-app";
inline constexpr char badEntry[] = "bad-entry";
inline constexpr char upToDate[] = "up-to-date";
inline constexpr char loopGuard[] = "loop-guard";
inline constexpr char noPersist[] = "no-persist";
inline constexpr char cancelled[] = "cancelled";
inline constexpr char net[] = "net";
inline constexpr char dlStall[] = "dl-stall";
inline constexpr char http[] = "http";
inline constexpr char dlLength[] = "dl-length";
inline constexpr char dlTooLong[] = "dl-too-long";
inline constexpr char badFinalHost[] = "bad-final-host";
inline constexpr char dlShort[] = "dl-short";
inline constexpr char dlSha[] = "dl-sha";
inline constexpr char waitIdle[] = "wait-idle";
inline constexpr char badSignature[] = "bad-signature";
inline constexpr char manualDrag[] = "manual-drag";
inline constexpr char handedOff[] = "handed-off";
inline constexpr char runFailed[] = "run-failed";
// Written by the install script: a swap gave up or was undone; the detail
// is the reason (readFailedSwap).
inline constexpr char rolledBack[] = "rolled-back";
// The private root is not this user's alone (or cannot be made): no update
// is tried; the detail says which folder and why.
inline constexpr char noPrivateRoot[] = "no-private-root";
// Storing or unpacking the new version failed for want of space, a quota or
// a read-only file system; the detail is the folder.
inline constexpr char writeFailed[] = "write-failed";
// Another swap of the same copy came first; the detail says what this one
// did: "reopened" (the script started the installed copy with its
// pictures) or "stayed" (the viewer went on running).
inline constexpr char otherSwap[] = "other-swap";
}  // namespace Ev

// $XDG_DATA_HOME/Pravik/<app> (else $HOME/.local/share/…), made with its
// parents, mode 0700; a failure to make it is ignored. None without an
// absolute base folder.
std::optional<std::string> stateDir(const std::string& app);

// Download folders in the private root begin with this.
inline constexpr char downloadPrefix[] = "pvpc-upd-";

// $XDG_CACHE_HOME/Pravik/<app>/tmp (else $HOME/.cache/…), made with its
// parents, mode 0700, with links resolved. Used only when no other user can
// change it: every folder on its resolved path is owned by this user or
// root and writable by nobody else, but for a sticky folder of root or this
// user whose entry below is this user's (or root's); the root itself is a real folder
// of this user with mode exactly 0700. Otherwise, or without an absolute
// base folder, none, with why (empty without a base folder). Every file of
// the update lives here.
std::optional<std::string> privateRoot(const std::string& app, std::string* why = nullptr);

// Empty when no other user can change what the absolute, resolved path
// names (the rule of privateRoot, its last folder included); otherwise the
// first folder that fails, with its owner and mode.
std::string untrustedFolder(const std::string& real);

// Appends "<unix seconds>\t<app>\t<event>[\t<detail>]\n" to
// pvpc-upd-last.txt in the private root (in the state folder when the
// private root cannot be used and the state folder is this user's alone),
// in one write. Never reports.
void log(const std::string& app, const std::string& event, const std::string& detail = "");

// A write failed for the place, not the data: no space, a quota, a
// read-only file system or a file-size limit.
bool noRoomError(int err);

// Writes all size bytes to fd, going on after short writes and EINTR.
bool writeAll(int fd, const void* data, size_t size);

// Replaces path with text: an exclusive temporary file beside it, fsync,
// rename, fsync of the folder. On failure the old file stays as it was.
bool writeAtomic(const std::string& path, const std::string& text);

// The whole of a regular file of at most maxBytes; none when it is missing,
// not a regular file, unreadable or longer.
std::optional<std::string> readSmall(const std::string& path, size_t maxBytes);

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool validUtf8(std::string_view bytes);

// Set by the main thread when the application begins to quit; the check's
// blocking waits read it and give up.
bool quitting();
void setQuitting(bool on);

}  // namespace PVUpdate
