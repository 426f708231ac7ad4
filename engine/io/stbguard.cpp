#include "io/stbguard.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "ops/buf.h"

namespace imgio {

bool StbPnmNumbers(const uint8_t* p, size_t n, uint64_t numbers[3]) {
  if (!p || n < 2 || p[0] != 'P' || (p[1] != '5' && p[1] != '6')) return false;
  // Reads the width, height and maximum as stb does: a character is taken
  // only while more bytes follow it. A number stops growing past INT_MAX.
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
    uint64_t value = 0;
    while (more() && c >= '0' && c <= '9') {
      value = std::min<uint64_t>(value * 10 + uint64_t(c - '0'), uint64_t(INT_MAX) + 1);
      c = next();
    }
    numbers[field] = value;
  }
  return true;
}

bool StbPnmSafe(const uint8_t* p, size_t n) {
  uint64_t numbers[3];
  if (!StbPnmNumbers(p, n, numbers)) return true;
  return std::all_of(numbers, numbers + 3, [](uint64_t v) { return v <= uint64_t(INT_MAX); });
}

namespace {

// Reads a Radiance file as stb does: past the end every byte is 0, and a
// header line ends at a line feed or where fewer than one byte follows.
struct HdrReader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;

  bool More() const { return at < n; }
  unsigned Next() { return at < n ? p[at++] : 0u; }
  std::string Token() {
    std::string t;
    char c = char(Next());
    while (More() && c != '\n') {
      t += c;
      if (t.size() == 1023) {
        while (More() && Next() != '\n') {
        }
        break;
      }
      c = char(Next());
    }
    return t;
  }
};

// The picture size of a run-length coded file, read up to its scanlines;
// false when stb would never read run-length coded scanlines.
bool HdrRleSize(HdrReader& r, int& width, int& height) {
  std::string t = r.Token();
  if (std::strcmp(t.c_str(), "#?RADIANCE") != 0 && std::strcmp(t.c_str(), "#?RGBE") != 0) return false;
  bool valid = false;
  for (;;) {
    t = r.Token();
    if (t.c_str()[0] == 0) break;
    if (std::strcmp(t.c_str(), "FORMAT=32-bit_rle_rgbe") == 0) valid = true;
  }
  if (!valid) return false;
  t = r.Token();
  if (std::strncmp(t.c_str(), "-Y ", 3) != 0) return false;
  char* rest = nullptr;
  height = int(std::strtol(t.c_str() + 3, &rest, 10));
  while (*rest == ' ') ++rest;
  if (std::strncmp(rest, "+X ", 3) != 0) return false;
  width = int(std::strtol(rest + 3, nullptr, 10));
  return width >= 8 && width < 32768 && height >= 1;  // else flat data, or refused by stb
}

// One run-length coded scanline: 0 when it reads through, 1 when stb stops
// safely (flat data from here on, or a file it refuses), -1 when the data
// ends inside it and stb would read zero counts for ever.
int HdrScanline(HdrReader& r, int width) {
  const unsigned c1 = r.Next(), c2 = r.Next(), hi = r.Next();
  if (c1 != 2 || c2 != 2 || (hi & 0x80)) return 1;  // flat from here on: it ends
  if (int(hi << 8 | r.Next()) != width) return 1;   // stb refuses the file
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < width;) {
      if (!r.More()) return -1;
      unsigned count = r.Next();
      if (count > 128) {
        r.Next();
        count -= 128;
      } else {
        for (unsigned z = 0; z < count && r.More(); ++z) r.Next();
      }
      if (int(count) > width - i) return 1;  // stb refuses the file
      i += int(count);
    }
  }
  return 0;
}

}  // namespace

bool StbHdrSafe(const uint8_t* p, size_t n) {
  auto starts = [&](const char* s) { return n >= std::strlen(s) && std::memcmp(p, s, std::strlen(s)) == 0; };
  if (!p || (!starts("#?RADIANCE\n") && !starts("#?RGBE\n"))) return true;
  HdrReader r{p, n};
  int width = 0, height = 0;
  if (!HdrRleSize(r, width, height)) return true;
  for (int j = 0; j < height; ++j) {
    const int line = HdrScanline(r, width);
    if (line != 0) return line > 0;
  }
  return true;
}

bool StbPngWithoutLeadingEmptyData(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  std::vector<size_t> empties;  // offsets of the 12-byte empty IDAT chunks
  for (uint64_t at = 8; at + 12 <= n;) {
    const uint64_t len = pvbytes::Be32(p + at);
    const bool idat = std::memcmp(p + at + 4, "IDAT", 4) == 0;
    if (idat && len > 0) break;
    if (idat) empties.push_back(size_t(at));
    at += 12 + len;
  }
  if (empties.empty()) return false;
  out.clear();
  out.reserve(n - 12 * empties.size());
  size_t from = 0;
  for (size_t at : empties) {
    out.insert(out.end(), p + from, p + at);
    from = at + 12;
  }
  out.insert(out.end(), p + from, p + n);
  return true;
}

namespace {

// One channel of PackBits runs, need bytes long, appended to out; false
// when a run passes its end. Past the end of the data, zeros.
bool UnpackChannel(const uint8_t*& s, const uint8_t* end, uint64_t need, std::vector<uint8_t>& out) {
  while (need > 0) {
    if (s >= end) {
      out.insert(out.end(), size_t(need), 0);
      return true;
    }
    const unsigned len = *s++;
    if (len == 128) continue;
    const uint64_t count = len < 128 ? len + 1 : 257 - len;
    if (count > need) return false;
    if (len < 128) {
      const uint64_t have = std::min<uint64_t>(count, uint64_t(end - s));
      out.insert(out.end(), s, s + have);
      out.insert(out.end(), size_t(count - have), 0);
      s += have;
    } else {
      out.insert(out.end(), size_t(count), s < end ? *s++ : 0);
    }
    need -= count;
  }
  return true;
}

}  // namespace

PsdUnpack StbPsdDeepRunsRaw(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  if (n < 26 || std::memcmp(p, "8BPS", 4) != 0 || pvbytes::Be16(p + 4) != 1) return PsdUnpack::Untouched;
  const uint64_t channels = pvbytes::Be16(p + 12), h = pvbytes::Be32(p + 14), w = pvbytes::Be32(p + 18);
  if (pvbytes::Be16(p + 22) != 16 || pvbytes::Be16(p + 24) != 3 || channels < 1 || channels > 16)
    return PsdUnpack::Untouched;
  uint64_t at = 26;
  for (int section = 0; section < 3; ++section) {
    if (at + 4 > n) return PsdUnpack::Untouched;
    at += 4 + uint64_t(pvbytes::Be32(p + at));
  }
  if (at + 2 > n || pvbytes::Be16(p + at) != 1) return PsdUnpack::Untouched;
  // What stb reads: the first four channels; stb's own size check judges
  // the sides before any of it is unpacked.
  size_t bytes = 0;
  if (!imgops::SafeSize(int64_t(w), int64_t(h), 4, 2, bytes)) return PsdUnpack::Untouched;
  const uint64_t planes = std::min<uint64_t>(channels, 4), plane = w * h * 2;
  const uint64_t counts = h * channels * 2;  // each row's packed length, not needed
  const uint8_t* s = p + std::min<uint64_t>(n, at + 2 + counts);
  out.clear();
  out.reserve(size_t(at + 2 + planes * plane));
  out.insert(out.end(), p, p + at);
  out.insert(out.end(), {0, 0});  // raw
  for (uint64_t c = 0; c < planes; ++c)
    if (!UnpackChannel(s, p + n, plane, out)) return PsdUnpack::Corrupt;
  return PsdUnpack::Mended;
}

}  // namespace imgio
