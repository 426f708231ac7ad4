#include "meta/exif.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "meta/jpegmeta.h"

namespace jpegmeta {
namespace {

using pvbytes::Fits;
using pvbytes::U16;
using pvbytes::U32;

enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

// One IFD entry; pos is where its value lies in the file's bytes.
struct Ent {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  size_t pos = 0;
};

// Where a TIFF-structured block lies and how its numbers are stored.
struct Block {
  const uint8_t* data;
  size_t begin;
  size_t end;
  bool be;
};

uint64_t TypeSize(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
  }
}

void WalkIfd(const uint8_t* data, size_t begin, size_t end, bool be, uint64_t offset,
             std::vector<Ent>& entries) {
  const uint64_t ifd = uint64_t(begin) + offset;
  if (!Fits(ifd, 2, end)) return;
  const uint32_t count = U16(data + ifd, be);
  if (count == 0 || !Fits(ifd, 2 + uint64_t(count) * 12 + 4, end)) return;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = size_t(ifd + 2 + uint64_t(i) * 12);
    Ent ent;
    ent.tag = uint16_t(U16(data + e, be));
    ent.type = uint16_t(U16(data + e + 2, be));
    ent.count = U32(data + e + 4, be);
    if (ent.type == 0 || ent.type >= 13) continue;
    const uint64_t len = uint64_t(ent.count) * TypeSize(ent.type);
    if (len <= 4) {
      ent.pos = e + 8;
    } else {
      const uint64_t at = uint64_t(begin) + U32(data + e + 8, be);
      if (!Fits(at, len, end)) continue;
      ent.pos = size_t(at);
    }
    entries.push_back(ent);
  }
}

const Ent* First(const std::vector<Ent>& entries, uint16_t tag) {
  for (const Ent& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// A SHORT or LONG value; false for any other type or a value past the block.
bool NumberOf(const Block& b, const Ent& e, uint32_t& v) {
  if (e.type == kShort && Fits(e.pos, 2, b.end)) {
    v = U16(b.data + e.pos, b.be);
    return true;
  }
  if (e.type == kLong && Fits(e.pos, 4, b.end)) {
    v = U32(b.data + e.pos, b.be);
    return true;
  }
  return false;
}

uint32_t NumberOr0(const Block& b, const Ent* e) {
  uint32_t v = 0;
  return e && NumberOf(b, *e, v) ? v : 0;
}

// The i-th rational at pos; both halves unsigned, whatever the type says.
double RationalAt(const Block& b, size_t pos) {
  const uint32_t num = U32(b.data + pos, b.be);
  const uint32_t den = U32(b.data + pos + 4, b.be);
  return den == 0 ? 0.0 : double(num) / double(den);
}

double RationalOf(const Block& b, const Ent* e) {
  if (!e || (e->type != kRational && e->type != kSRational) || e->count < 1 ||
      !Fits(e->pos, 8, b.end))
    return 0;
  return RationalAt(b, e->pos);
}

std::string AsciiOf(const uint8_t* data, size_t end, const Ent* e) {
  if (!e || e->type != kAscii || !Fits(e->pos, e->count, end)) return {};
  const char* s = reinterpret_cast<const char*>(data + e->pos);
  size_t n = e->count;
  while (n > 0 && s[n - 1] == 0) --n;
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  size_t i = 0;
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  return std::string(s + i, n - i);
}

double DmsOf(const uint8_t* data, size_t end, bool be, const Ent* e) {
  if (!e || e->type != kRational || e->count < 3 || !Fits(e->pos, 24, end)) return 0;
  const Block b{data, 0, end, be};
  return RationalAt(b, e->pos) + RationalAt(b, e->pos + 8) / 60.0 +
         RationalAt(b, e->pos + 16) / 3600.0;
}

// What a later block may no longer change.
struct Taken {
  bool gps = false;
  bool captureDate = false;
};

void ReadBlock(const uint8_t* data, const ExifBlock& blk, Exif& x, Taken& taken) {
  if (blk.end < blk.begin || blk.end - blk.begin < 8) return;
  Block b{data, blk.begin, blk.end, false};
  if (!pvbytes::TiffHeader(data + b.begin, b.be)) return;
  std::vector<Ent> ifd0;
  WalkIfd(data, b.begin, b.end, b.be, U32(data + b.begin + 4, b.be), ifd0);
  if (ifd0.empty()) return;
  x.has = true;

  if (x.orientation == 0) {
    uint32_t v = 0;
    const Ent* e = First(ifd0, 274);
    if (e && NumberOf(b, *e, v) && v >= 1 && v <= 8) x.orientation = int(v);
  }
  if (x.make.empty()) x.make = AsciiOf(data, b.end, First(ifd0, 271));
  if (x.model.empty()) x.model = AsciiOf(data, b.end, First(ifd0, 272));
  if (x.software.empty()) x.software = AsciiOf(data, b.end, First(ifd0, 305));
  if (x.dateTaken.empty()) x.dateTaken = AsciiOf(data, b.end, First(ifd0, 306));

  const double resX = RationalOf(b, First(ifd0, 282));
  const double resY = RationalOf(b, First(ifd0, 283));
  double factor = 1;  // inches when no unit is stated
  if (const Ent* unit = First(ifd0, 296)) {
    uint32_t v = 0;
    factor = !NumberOf(b, *unit, v) ? 0 : v == 2 ? 1 : v == 3 ? 2.54 : 0;
  }
  if (factor > 0 && resX > 0 && resY > 0 && x.dpiX == 0) {
    x.dpiX = resX * factor;
    x.dpiY = resY * factor;
  }

  std::vector<Ent> sub;
  WalkIfd(data, b.begin, b.end, b.be, NumberOr0(b, First(ifd0, 34665)), sub);
  if (!sub.empty()) {
    if (!taken.captureDate) {
      std::string d = AsciiOf(data, b.end, First(sub, 36867));
      if (!d.empty()) {
        x.dateTaken = std::move(d);
        taken.captureDate = true;
      }
    }
    if (x.exposure == 0) x.exposure = RationalOf(b, First(sub, 33434));
    if (x.fnumber == 0) x.fnumber = RationalOf(b, First(sub, 33437));
    if (x.focal == 0) x.focal = RationalOf(b, First(sub, 37386));
    if (x.iso == 0) x.iso = int(std::min<uint32_t>(NumberOr0(b, First(sub, 34855)), INT_MAX));
    if (x.lens.empty()) x.lens = AsciiOf(data, b.end, First(sub, 42036));
  }

  std::vector<Ent> gps;
  WalkIfd(data, b.begin, b.end, b.be, NumberOr0(b, First(ifd0, 34853)), gps);
  const Ent* lat = First(gps, 2);
  const Ent* lon = First(gps, 4);
  if (lat && lon && !taken.gps) {
    x.lat = DmsOf(data, b.end, b.be, lat);
    x.lon = DmsOf(data, b.end, b.be, lon);
    if (AsciiOf(data, b.end, First(gps, 1)) == "S") x.lat = -x.lat;
    if (AsciiOf(data, b.end, First(gps, 3)) == "W") x.lon = -x.lon;
    x.hasGps = x.lat != 0 || x.lon != 0;
    taken.gps = true;
  }
}

bool Is(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }

void PngBlocks(const uint8_t* data, size_t size, std::vector<ExifBlock>& out) {
  size_t pos = 8;
  while (pos + 8 <= size) {
    const uint64_t len = pvbytes::Be32(data + pos);
    if (!Fits(pos + 8, len + 4, size)) return;
    const uint8_t* type = data + pos + 4;
    if (Is(type, "eXIf", 4) && len >= 8) out.push_back({pos + 8, size_t(pos + 8 + len)});
    if (Is(type, "IDAT", 4) && !out.empty()) return;
    pos = size_t(pos + 12 + len);
  }
}

void WebpBlocks(const uint8_t* data, size_t size, std::vector<ExifBlock>& out) {
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint64_t len = pvbytes::Le32(data + pos + 4);
    if (!Fits(pos + 8, len, size)) return;
    if (Is(data + pos, "EXIF", 4) && len >= 8) {
      size_t begin = pos + 8;
      const size_t end = size_t(begin + len);
      if (len >= 14 && Is(data + begin, "Exif\0\0", 6)) begin += 6;
      if (end - begin >= 8) out.push_back({begin, end});
    }
    pos = size_t(pos + 8 + len + (len & 1));
  }
}

}  // namespace

std::vector<ExifBlock> FindExifBlocks(const uint8_t* data, size_t size) {
  std::vector<ExifBlock> out;
  if (!data || size < 12) return out;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (Is(data, "II\x2A\0", 4) || Is(data, "MM\0\x2A", 4)) {
    out.push_back({0, size});
  } else if (data[0] == 0xFF && data[1] == 0xD8) {
    for (const Segment& seg : Scan(data, size).segments) {
      if (seg.kind != "exif") continue;
      const size_t begin = seg.offset + 10;
      const size_t end = std::min<uint64_t>(uint64_t(seg.offset) + seg.length, size);
      if (end >= begin && end - begin >= 8) out.push_back({begin, end});
    }
  } else if (std::memcmp(data, kPng, 8) == 0) {
    if (size >= 16) PngBlocks(data, size, out);
  } else if (Is(data, "RIFF", 4) && Is(data + 8, "WEBP", 4)) {
    WebpBlocks(data, size, out);
  }
  return out;
}

Exif ReadExif(const uint8_t* data, size_t size) {
  Exif x;
  Taken taken;
  for (const ExifBlock& blk : FindExifBlocks(data, size)) ReadBlock(data, blk, x, taken);
  return x;
}

}  // namespace jpegmeta
