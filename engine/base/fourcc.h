// Four-character codes of ISO boxes, as the big-endian number they read as.
#pragma once
#include <cstdint>

namespace pvbytes {

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

}  // namespace pvbytes
