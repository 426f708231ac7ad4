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

// PV_UPDATE_READY, taken out of the environment at start-up: the path of
// `ready` in a download folder of the private root of app, or none.
std::optional<std::string> takeReadyRequest(const std::string& app);

// Once the first window shows: writes this process's id and a line feed to
// that ready file, made exclusively, never through a link.
bool announceReady(const std::string& readyPath);

}  // namespace PVUpdate
