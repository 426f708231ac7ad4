#include "io/stbguard.h"

#include <climits>

namespace imgio {

bool StbJpegSafe(const uint8_t* p, size_t n) {
  if (!p || n < 2 || p[0] != 0xFF) return true;
  size_t at = 1;
  while (at < n && p[at] == 0xFF) ++at;
  if (at >= n || p[at] != 0xD8) return true;
  ++at;
  bool dcDefined[4] = {false, false, false, false};
  bool acDefined[4] = {false, false, false, false};
  bool progressive = false;
  // Walk every marker, entropy-coded data included: progressive files define
  // Huffman tables between their scans.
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
        const unsigned cls = p[t] >> 4, id = p[t] & 15;
        if (cls <= 1 && id <= 3) (cls == 0 ? dcDefined : acDefined)[id] = true;
        t += 17 + sum;
      }
    } else if (m >= 0xC0 && m <= 0xC2) {
      progressive = m == 0xC2;
    } else if (m == 0xDA && at + 5 < n) {
      // Which tables the scan decodes with, as stb picks them: a sequential
      // scan both, a progressive DC scan its DC table on the first pass only,
      // a progressive AC scan its AC table.
      const size_t comps = p[at + 4];
      const size_t spectral = at + 5 + 2 * comps;
      if (spectral + 2 < n) {
        const bool dcScan = p[spectral] == 0;
        const bool firstPass = (p[spectral + 2] >> 4) == 0;
        for (size_t c = 0; c < comps; ++c) {
          const unsigned dc = p[at + 6 + 2 * c] >> 4, ac = p[at + 6 + 2 * c] & 15;
          if (dc > 3 || ac > 3) continue;  // stb refuses the file itself
          const bool needDc = !progressive || (dcScan && firstPass);
          const bool needAc = !progressive || !dcScan;
          if ((needDc && !dcDefined[dc]) || (needAc && !acDefined[ac])) return false;
        }
      }
    }
    if (len < 2) return true;  // stb refuses the file itself
    at = end;
  }
  return true;
}

bool StbPnmSafe(const uint8_t* p, size_t n) {
  if (!p || n < 2 || p[0] != 'P' || (p[1] != '5' && p[1] != '6')) return true;
  // Reads the width, height and maximum as stb does: a character is taken
  // only while more bytes follow it.
  size_t at = 2;
  auto more = [&] { return at < n; };
  auto next = [&] { return at < n ? char(p[at++]) : char(0); };
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  char c = next();
  for (int field = 0; field < 3; ++field) {
    for (;;) {
      while (more() && space(c)) c = next();
      if (!more() || c != '#') break;
      while (more() && c != '\n' && c != '\r') c = next();
    }
    long long value = 0;
    while (more() && c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > INT_MAX) return false;
      c = next();
    }
  }
  return true;
}

}  // namespace imgio
