// The download folders ("pvpc-upd-" + 12 characters) in the private root:
// clearing out old ones, and the new viewer's ready signal to the script.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace PVUpdate {

// Removes this user's download folders in root last changed more than 24
// hours before now: the staging through the tool's detach, then the rest,
// giving folders their write bit back on the way and never following a link.
void cleanOld(const std::string& root, const std::string& tool, int64_t now);

// The file that marks a download folder whose archive was handed to the
// user: start-up leaves it for cleanOld.
inline constexpr char handedOverMark[] = "handed-over";

// At start-up, with no other viewer of this user running (and a build that
// checks for updates at all): unless an install
// script holds the app.lock of a download folder, removes this user's
// download folders in the private root of app (all but those handed to the
// user) and, beside the bundle cur when its name ends ".app", the swap's
// "<cur>.pvnew" and "<cur without .app> (previous).app" when they are real
// folders of this user. Never follows a link; cur itself is never touched.
void clearLeftovers(const std::string& app, const std::optional<std::string>& cur);

// PV_UPDATE_READY, taken out of the environment at start-up: the path of
// `ready` in a download folder of the private root of app, or none.
std::optional<std::string> takeReadyRequest(const std::string& app);

// Once the first window shows: writes this process's id and a line feed to
// that ready file, made exclusively, never through a link.
bool announceReady(const std::string& readyPath);

}  // namespace PVUpdate
