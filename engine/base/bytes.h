// Big- and little-endian integers in byte arrays: the one set every reader
// and writer of the engine uses. Readers assemble bytes only; callers check
// bounds first (Fits does that in 64-bit arithmetic).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pvbytes {

inline uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t Le16(const uint8_t* p) { return (uint32_t(p[1]) << 8) | p[0]; }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t Le32(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }
inline uint32_t U16(const uint8_t* p, bool bigEndian) { return bigEndian ? Be16(p) : Le16(p); }
inline uint32_t U32(const uint8_t* p, bool bigEndian) { return bigEndian ? Be32(p) : Le32(p); }

// True when [pos, pos + len) lies within [0, end); 64-bit so no sum wraps.
inline bool Fits(uint64_t pos, uint64_t len, uint64_t end) {
  return pos <= end && len <= end - pos;
}

inline void PutBe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v);
}
inline void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v);
  PutLe16(out, v >> 16);
}
// Overwrites four bytes at out[at], which the caller reserved earlier.
inline void SetBe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v >> 24);
  out[at + 1] = uint8_t(v >> 16);
  out[at + 2] = uint8_t(v >> 8);
  out[at + 3] = uint8_t(v);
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

}  // namespace pvbytes
