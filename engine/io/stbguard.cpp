#include "io/stbguard.h"

namespace imgio {

bool StbJpegSafe(const uint8_t* p, size_t n) {
  if (!p || n < 2 || p[0] != 0xFF || p[1] != 0xD8) return true;
  // Walk every marker, entropy-coded data included: progressive files define
  // Huffman tables between their scans.
  size_t at = 2;
  while (at + 1 < n) {
    if (p[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t m = p[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    if (m == 0xD9 || at + 4 > n) return true;
    const size_t len = size_t{p[at + 2]} << 8 | p[at + 3];
    const size_t end = at + 2 + len;
    if (m == 0xC4) {
      // stb reads a class byte and 16 counts per table, whatever the length says.
      for (size_t t = at + 4; t < end && t < n;) {
        size_t sum = 0;
        for (size_t i = 1; i <= 16 && t + i < n; ++i) sum += p[t + i];
        if (sum > 256) return false;
        t += 17 + sum;
      }
    }
    if (len < 2) return true;  // stb refuses the file itself
    at = end;
  }
  return true;
}

}  // namespace imgio
