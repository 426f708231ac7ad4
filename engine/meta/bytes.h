// Byte readers for the metadata parsers. Callers check bounds first; these
// only assemble the bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace jpegmeta {
namespace bytes {

inline uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t Le16(const uint8_t* p) { return (uint32_t(p[1]) << 8) | p[0]; }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t Le32(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
inline uint32_t U16(const uint8_t* p, bool bigEndian) { return bigEndian ? Be16(p) : Le16(p); }
inline uint32_t U32(const uint8_t* p, bool bigEndian) { return bigEndian ? Be32(p) : Le32(p); }

// True when [pos, pos + len) lies within [0, end); 64-bit so no sum wraps.
inline bool Fits(uint64_t pos, uint64_t len, uint64_t end) {
  return pos <= end && len <= end - pos;
}

// A TIFF header ("II" 42 little-endian or "MM" 42 big-endian) at p, which
// must have 4 readable bytes.
inline bool TiffHeader(const uint8_t* p, bool& bigEndian) {
  if (p[0] == 'I' && p[1] == 'I' && Le16(p + 2) == 42) {
    bigEndian = false;
    return true;
  }
  if (p[0] == 'M' && p[1] == 'M' && Be16(p + 2) == 42) {
    bigEndian = true;
    return true;
  }
  return false;
}

}  // namespace bytes
}  // namespace jpegmeta
