#include "io/stbguard.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "meta/jpegwalk.h"

namespace imgio {

namespace {

// Which Huffman tables the DHT segments so far have defined, and the frame
// type, as stb_image keeps them.
struct Huffman {
  bool dc[4] = {false, false, false, false};
  bool ac[4] = {false, false, false, false};
  bool progressive = false;
};

// Position just past the start-of-image marker; stb takes 0xFF fill bytes
// before it. 0 when the bytes are not a JPEG.
size_t AfterSoi(const uint8_t* p, size_t n) {
  if (!p || n < 2 || p[0] != 0xFF) return 0;
  size_t at = 1;
  while (at < n && p[at] == 0xFF) ++at;
  return at < n && p[at] == 0xD8 ? at + 1 : 0;
}

// stb reads a class byte and 16 counts per table, whatever the length says;
// false when the counts add up to more than its table holds.
bool TakeDht(const uint8_t* p, size_t n, const jpegmeta::Marker& m, Huffman& h) {
  const uint64_t end = m.offset + m.length;
  for (size_t t = m.offset + 4; t < end && t < n;) {
    size_t sum = 0;
    for (size_t i = 1; i <= 16 && t + i < n; ++i) sum += p[t + i];
    if (sum > 256) return false;
    const unsigned cls = p[t] >> 4, id = p[t] & 15;
    if (cls <= 1 && id <= 3) (cls == 0 ? h.dc : h.ac)[id] = true;
    t += 17 + sum;
  }
  return true;
}

// Which tables the scan decodes with, as stb picks them: a sequential scan
// both, a progressive DC scan its DC table on the first pass only, a
// progressive AC scan its AC table. False when one of them is undefined.
bool ScanTablesDefined(const uint8_t* p, size_t n, size_t at, const Huffman& h) {
  if (at + 5 >= n) return true;
  const size_t comps = p[at + 4];
  const size_t spectral = at + 5 + 2 * comps;
  if (spectral + 2 >= n) return true;
  const bool dcScan = p[spectral] == 0;
  const bool firstPass = (p[spectral + 2] >> 4) == 0;
  const bool needDc = !h.progressive || (dcScan && firstPass);
  const bool needAc = !h.progressive || !dcScan;
  for (size_t c = 0; c < comps; ++c) {
    const unsigned dc = p[at + 6 + 2 * c] >> 4, ac = p[at + 6 + 2 * c] & 15;
    if (dc > 3 || ac > 3) continue;  // stb refuses the file itself
    if ((needDc && !h.dc[dc]) || (needAc && !h.ac[ac])) return false;
  }
  return true;
}

}  // namespace

bool StbJpegSafe(const uint8_t* p, size_t n) {
  const size_t start = AfterSoi(p, n);
  if (start == 0) return true;
  Huffman h;
  // Every marker, through the scans too: progressive files define Huffman
  // tables between their scans. A segment whose length is below 2 or runs
  // past the data ends the walk; stb refuses the file or reads no further.
  jpegmeta::SegmentWalker walk(p, n, start, true);
  jpegmeta::Marker m;
  while (walk.Next(m)) {
    if (m.code == 0xC4 && !TakeDht(p, n, m, h)) return false;
    if (m.code >= 0xC0 && m.code <= 0xC2) h.progressive = m.code == 0xC2;
    if (m.code == 0xDA && !ScanTablesDefined(p, n, m.offset, h)) return false;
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

}  // namespace imgio
