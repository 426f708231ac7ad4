// Fixture helpers for the platform services' tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace pvplat {

// The 8-bit samples of the first picture in a file as ImageMagick decodes
// them, with 1, 3 or 4 channels; an empty buffer when that fails.
imgops::Buf Pixels(const std::string& path, int channels);

// A Display P3 ICC profile (matrix and sRGB curve), built here so that the
// tests need no profile file that may be missing.
std::vector<uint8_t> DisplayP3Profile();

// The first of these files that exists, or "".
std::string FirstExisting(const std::vector<std::string>& paths);

// Whether files in dir take user extended attributes and POSIX ACLs (through
// setfattr and setfacl); why says what is missing.
bool XattrsAndAclsWork(const std::string& dir, std::string& why);

}  // namespace pvplat
