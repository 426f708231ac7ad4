// PNG writer that keeps 16-bit samples (8-bit PNGs go through stb).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace pngwrite {

// Writes one complete zlib stream (header, Deflate data, Adler-32) of
// data[0..size) into out; false on failure.
using Deflate = bool (*)(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// The whole PNG file of b: 8 or 16 bits, grey, grey+alpha, RGB or RGBA,
// no filtering, one IDAT, no ancillary chunks. out is emptied first.
bool Encode(const imgops::Buf& b, Deflate deflate, std::vector<uint8_t>& out, std::string& err);

}  // namespace pngwrite
