// The download folders ("pvpc-upd-" + 12 characters) in the private root:
// clearing out old ones, and the new viewer's ready signal to the script.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace PVUpdate {

// Removes this user's download folders in root last changed more than 24
// hours before now, but none whose app.lock another process holds: the
// staging through the tool's detach, then the rest, giving folders their
// write bit back on the way and never following a link.
void cleanOld(const std::string& root, const std::string& tool, int64_t now);

// The file that marks a download folder whose archive was handed to the
// user: start-up leaves it for cleanOld.
inline constexpr char handedOverMark[] = "handed-over";

// The install script's record, in its download folder, of the bundle it is
// swapping (the path's bytes, nothing after): written once it has cleared
// the way and before it makes "<cur>.pvnew" or "<cur without .app>
// (previous).app", removed with them. Start-up clears those two names only
// under such a record, so a user's folders of the same names stay.
inline constexpr char swapRecord[] = "swapping";

// Makes app.lock in the new download folder tmp and holds an exclusive
// flock on it until the descriptor is closed (or the process ends): locked
// under another name before it takes its own, so that no start-up ever
// finds the folder's lock free while it is in use. The descriptor, or -1.
int holdLock(const std::string& tmp);

// At start-up (in a build that checks for updates at all), whatever other
// viewers of this user run: every download folder of the private root of
// app whose app.lock this process can take is cleared while it holds that
// lock. Beside a bundle that a swap record names and that may be swapped
// (canSwap), the swap's "<cur>.pvnew" and "<cur without .app>
// (previous).app" are removed when they are real folders of this user;
// then the folder itself, unless its archive was handed to the user. A
// folder without app.lock, or whose lock another process holds (a download
// or an install script under way), is left alone. Never follows a link;
// the bundle itself is never touched.
void clearLeftovers(const std::string& app);

// PV_UPDATE_READY, taken out of the environment at start-up: the path of
// `ready` in a download folder of the private root of app, or none.
std::optional<std::string> takeReadyRequest(const std::string& app);

// Once the first window shows: writes this process's id and a line feed to
// that ready file, made exclusively, never through a link.
bool announceReady(const std::string& readyPath);

}  // namespace PVUpdate
