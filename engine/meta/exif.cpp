/*
 * Gathers the Exif fields shown to users from every TIFF-structured block in a raw TIFF, JPEG, PNG
 * or WebP file. FindExifBlocks finds the blocks for each container. ReadExif passes them in file
 * order to ReadBlock, which shares one Exif and one Taken across all blocks. Most fields are
 * filled only while they are still empty, so the first block that has a field wins. Two cases
 * differ: a DateTimeOriginal overrides any earlier date once, and GPS comes from the first block
 * that has both coordinates. Each value read is bounds-checked against the block's end, and a
 * value that fails the check leaves its field 0 or empty.
 */
#include "meta/exif.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "base/tiffdir.h"
#include "base/tifftags.h"
#include "meta/jpegmeta.h"

namespace jpegmeta {
namespace {

using pvbytes::Fits;
using pvbytes::U16;
using pvbytes::U32;
using tiffdir::Block;
using tiffdir::Entry;
using tiffdir::First;
namespace tag = tifftag;

// The entries of the directory at block begin + offset; none unless the
// directory, with its link to the next one, lies within the block.
std::vector<Entry> WalkIfd(const Block& b, uint64_t offset) {
  std::vector<Entry> entries;
  tiffdir::Read(b, offset, true, entries);
  return entries;
}

// A SHORT or LONG value; false for any other type or a value past the block.
bool NumberOf(const Block& b, const Entry& e, uint32_t& v) {
  // Only the first value is read: 2 bytes for a SHORT, 4 for a LONG, at the entry's position in
  // data.
  if (e.type == tag::kShort && Fits(e.pos, 2, b.end)) {
    v = U16(b.data + e.pos, b.be);
    return true;
  }
  if (e.type == tag::kLong && Fits(e.pos, 4, b.end)) {
    v = U32(b.data + e.pos, b.be);
    return true;
  }
  return false;
}

uint32_t NumberOr0(const Block& b, const Entry* e) {
  uint32_t v = 0;
  return e && NumberOf(b, *e, v) ? v : 0;
}

// The i-th rational at pos; both halves unsigned, whatever the type says.
double RationalAt(const Block& b, uint64_t pos) {
  // No bounds check is done here; callers make sure that 8 bytes at pos fit. A zero denominator
  // gives 0. For example, 1/250 gives 0.004.
  const uint32_t num = U32(b.data + pos, b.be);
  const uint32_t den = U32(b.data + pos + 4, b.be);
  return den == 0 ? 0.0 : double(num) / double(den);
}

double RationalOf(const Block& b, const Entry* e) {
  if (!e || (e->type != tag::kRational && e->type != tag::kSRational) || e->count < 1 ||
      !Fits(e->pos, 8, b.end))
    return 0;
  return RationalAt(b, e->pos);
}

std::string AsciiOf(const Block& b, const Entry* e) {
  if (!e || e->type != tag::kAscii || !Fits(e->pos, e->count, b.end)) return {};
  const char* s = reinterpret_cast<const char*>(b.data + e->pos);
  // Trailing zeros are removed first, then spaces and tabs on both ends. For example, "Canon  \0"
  // with count 8 gives "Canon".
  size_t n = e->count;
  while (n > 0 && s[n - 1] == 0) --n;
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  size_t i = 0;
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  return std::string(s + i, n - i);
}

double DmsOf(const Block& b, const Entry* e) {
  // Only RATIONAL is accepted here, not SRATIONAL. Degrees, minutes and seconds are combined:
  // 37/1, 30/1, 36/1 gives 37 + 0.5 + 0.01 = 37.51.
  if (!e || e->type != tag::kRational || e->count < 3 || !Fits(e->pos, 24, b.end)) return 0;
  return RationalAt(b, e->pos) + RationalAt(b, e->pos + 8) / 60.0 +
         RationalAt(b, e->pos + 16) / 3600.0;
}

// What a later block may no longer change.
struct Taken {
  bool gps = false;
  bool captureDate = false;
};

void ReadIfd0(const Block& b, const std::vector<Entry>& ifd0, Exif& x) {
  // A value outside 1..8 leaves 0, so a later block can still supply the orientation.
  if (x.orientation == 0) {
    uint32_t v = 0;
    const Entry* e = First(ifd0, tag::kOrientation);
    if (e && NumberOf(b, *e, v) && v >= 1 && v <= 8) x.orientation = int(v);
  }
  if (x.make.empty()) x.make = AsciiOf(b, First(ifd0, tag::kMake));
  if (x.model.empty()) x.model = AsciiOf(b, First(ifd0, tag::kModel));
  if (x.software.empty()) x.software = AsciiOf(b, First(ifd0, tag::kSoftware));
  if (x.dateTaken.empty()) x.dateTaken = AsciiOf(b, First(ifd0, tag::kDateTime));

  const double resX = RationalOf(b, First(ifd0, tag::kXResolution));
  const double resY = RationalOf(b, First(ifd0, tag::kYResolution));
  double factor = 1;  // inches when no unit is stated
  if (const Entry* unit = First(ifd0, tag::kResolutionUnit)) {
    uint32_t v = 0;
    // Unit 2 means inches (factor 1), unit 3 means centimetres (factor 2.54), and any other or
    // unreadable unit gives 0, which means no dpi. For example, 118.11 pixels per cm becomes about
    // 300 dpi.
    factor = !NumberOf(b, *unit, v) ? 0 : v == 2 ? 1 : v == 3 ? 2.54 : 0;
  }
  // dpiX and dpiY are set together, so testing dpiX alone guards both.
  if (factor > 0 && resX > 0 && resY > 0 && x.dpiX == 0) {
    x.dpiX = resX * factor;
    x.dpiY = resY * factor;
  }
}

void ReadExifIfd(const Block& b, const std::vector<Entry>& sub, Exif& x, Taken& taken) {
  // The list is empty when IFD0 has no Exif pointer or the pointer leads to no readable directory.
  if (sub.empty()) return;
  if (!taken.captureDate) {
    std::string d = AsciiOf(b, First(sub, tag::kDateTimeOriginal));
    if (!d.empty()) {
      x.dateTaken = std::move(d);
      taken.captureDate = true;
    }
  }
  if (x.exposure == 0) x.exposure = RationalOf(b, First(sub, tag::kExposureTime));
  if (x.fnumber == 0) x.fnumber = RationalOf(b, First(sub, tag::kFNumber));
  if (x.focal == 0) x.focal = RationalOf(b, First(sub, tag::kFocalLength));
  // A LONG ISO can exceed int, so it is clamped to INT_MAX.
  if (x.iso == 0) x.iso = int(std::min<uint32_t>(NumberOr0(b, First(sub, tag::kIsoSpeed)), INT_MAX));
  if (x.lens.empty()) x.lens = AsciiOf(b, First(sub, tag::kLensModel));
}

void ReadGpsIfd(const Block& b, const std::vector<Entry>& gps, Exif& x, Taken& taken) {
  const Entry* lat = First(gps, tag::kGpsLatitude);
  const Entry* lon = First(gps, tag::kGpsLongitude);
  // Both coordinates must be present; once a block has supplied GPS, later blocks cannot change
  // it.
  if (!lat || !lon || taken.gps) return;
  x.lat = DmsOf(b, lat);
  x.lon = DmsOf(b, lon);
  // The reference letters are compared after trimming, so "S " also counts as south.
  if (AsciiOf(b, First(gps, tag::kGpsLatitudeRef)) == "S") x.lat = -x.lat;
  if (AsciiOf(b, First(gps, tag::kGpsLongitudeRef)) == "W") x.lon = -x.lon;
  // A value of 0 from an unreadable DMS entry looks like no GPS, and so does a true position at
  // 0,0.
  x.hasGps = x.lat != 0 || x.lon != 0;
  taken.gps = true;
}

void ReadBlock(const uint8_t* data, const ExifBlock& blk, Exif& x, Taken& taken) {
  // Eight bytes are needed for the byte-order mark, the 42 and the IFD0 offset.
  if (blk.end < blk.begin || blk.end - blk.begin < 8) return;
  Block b{data, blk.begin, blk.end, false};
  if (!pvbytes::TiffHeader(data + b.begin, b.be)) return;
  // The IFD0 offset counts from the block's begin, as WalkIfd expects.
  const std::vector<Entry> ifd0 = WalkIfd(b, U32(data + b.begin + 4, b.be));
  if (ifd0.empty()) return;
  // has is set as soon as IFD0 is readable, even if none of its tags are useful.
  x.has = true;
  ReadIfd0(b, ifd0, x);
  ReadExifIfd(b, WalkIfd(b, NumberOr0(b, First(ifd0, tag::kExifIfd))), x, taken);
  ReadGpsIfd(b, WalkIfd(b, NumberOr0(b, First(ifd0, tag::kGpsIfd))), x, taken);
}

bool Is(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }

void PngBlocks(const uint8_t* data, size_t size, std::vector<ExifBlock>& out) {
  // Reading starts after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the
  // data and a 4-byte CRC, and the check below makes sure the data and the CRC fit.
  size_t pos = 8;
  while (pos + 8 <= size) {
    const uint64_t len = pvbytes::Be32(data + pos);
    if (!Fits(pos + 8, len + 4, size)) return;
    const uint8_t* type = data + pos + 4;
    if (Is(type, "eXIf", 4) && len >= 8) out.push_back({pos + 8, size_t(pos + 8 + len)});
    // The walk stops at IDAT only once a block has been found; an eXIf after the pixel data is
    // still read when none came before it.
    if (Is(type, "IDAT", 4) && !out.empty()) return;
    pos = size_t(pos + 12 + len);
  }
}

void WebpBlocks(const uint8_t* data, size_t size, std::vector<ExifBlock>& out) {
  // Reading starts after the 12-byte RIFF header. Each chunk header is a fourcc and a
  // little-endian length, and the data is padded to an even size.
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint64_t len = pvbytes::Le32(data + pos + 4);
    if (!Fits(pos + 8, len, size)) return;
    if (Is(data + pos, "EXIF", 4) && len >= 8) {
      size_t begin = pos + 8;
      const size_t end = size_t(begin + len);
      // A leading "Exif\0\0", as in a JPEG APP1 payload, is skipped so that begin lands on the
      // TIFF mark. With len of at least 14, eight bytes still remain after it.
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
  // For a raw TIFF, the whole file is one block whose offsets count from byte 0.
  if (Is(data, "II\x2A\0", 4) || Is(data, "MM\0\x2A", 4)) {
    out.push_back({0, size});
  } else if (data[0] == 0xFF && data[1] == 0xD8) {
    for (const Segment& seg : Scan(data, size).segments) {
      if (seg.kind != "exif") continue;
      // The offset 10 skips the marker (2 bytes), the length (2) and "Exif\0\0" (6); the end is
      // clamped to the file.
      const size_t begin = seg.offset + 10;
      const size_t end = std::min<uint64_t>(uint64_t(seg.offset) + seg.length, size);
      if (end >= begin && end - begin >= 8) out.push_back({begin, end});
    }
  } else if (std::memcmp(data, kPng, 8) == 0) {
    // Sixteen bytes hold the signature and the first chunk header.
    if (size >= 16) PngBlocks(data, size, out);
  } else if (Is(data, "RIFF", 4) && Is(data + 8, "WEBP", 4)) {
    WebpBlocks(data, size, out);
  }
  return out;
}

Exif ReadExif(const uint8_t* data, size_t size) {
  Exif x;
  Taken taken;
  // The shared Taken lets the capture date and GPS of an earlier block keep later blocks from
  // changing them.
  for (const ExifBlock& blk : FindExifBlocks(data, size)) ReadBlock(data, blk, x, taken);
  return x;
}

}  // namespace jpegmeta
