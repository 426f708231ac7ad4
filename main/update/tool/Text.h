// Byte-level checks on names and list fields, shared by the archive reader
// and the list reader, and the digest of a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "update/Update.h"

namespace pvtool {

using PVUpdate::validUtf8;

// A byte below 0x20 or 0x7F.
bool hasControl(std::string_view s);

// Exactly 64 characters of 0-9 and a-f.
bool lowerHex64(std::string_view s);

// "a/b/c" split at every "/", empty pieces kept.
std::vector<std::string> splitPath(std::string_view s);

// A relative path whose every component is neither empty, "." nor "..".
bool plainRelative(std::string_view s);

// SHA-256 of everything readable from fd as 64 lower-case hex digits; ""
// when reading fails.
std::string sha256OfFd(int fd);

}  // namespace pvtool
