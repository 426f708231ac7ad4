// Uncompressed little-endian TIFF writer that keeps 16-bit samples.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace tiffwrite {

// The whole TIFF file of b: one strip, 8 or 16 bits, 1 to 4 channels, no
// metadata but the colour profile icc when given. out is emptied first.
bool Encode(const imgops::Buf& b, std::vector<uint8_t>& out, std::string& err,
            const std::vector<uint8_t>* icc = nullptr);

}  // namespace tiffwrite
