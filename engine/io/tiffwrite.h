// Uncompressed little-endian TIFF writer that keeps 16-bit samples.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace tiffwrite {

// The whole TIFF file of b: one strip, 8 or 16 bits, 1 to 4 channels,
// no metadata. out is emptied first.
bool Encode(const imgops::Buf& b, std::vector<uint8_t>& out, std::string& err);

}  // namespace tiffwrite
