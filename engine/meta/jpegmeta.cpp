#include "meta/jpegmeta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/bigalloc.h"
#include "base/bytes.h"
#include "base/tifftags.h"
#include "meta/jpegwalk.h"
#include "pvi18n.h"

namespace jpegmeta {
namespace {

using pvbytes::Be16;
using pvbytes::Be32;
using pvbytes::Fits;
using pvbytes::U16;
using pvbytes::U32;

// ITU-T T.81 Table K.1, row order.
const int kStdLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99};

// Row-order position of the k-th value of a table stored in zigzag order.
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const char kIccId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
const char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpId[29] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the zero

// The kind of a metadata segment, or null for any other segment.
const char* MetadataKind(const Marker& m, const uint8_t* pay, size_t payLen) {
  if (m.code == 0xE2 && payLen >= 12 && std::memcmp(pay, kIccId, 12) == 0) return "icc";
  if (m.code != 0xE1) return nullptr;
  if (payLen >= 6 && std::memcmp(pay, kExifId, 6) == 0) return "exif";
  if (payLen >= 29 && std::memcmp(pay, kXmpId, 29) == 0) return "xmp";
  return nullptr;
}

// Visits every whole segment before the first start of scan; what comes
// after it is picture data.
template <typename Visit>
void ForEachHeaderSegment(const uint8_t* data, size_t size, Visit visit) {
  SegmentWalker walk(data, size, 2);
  Marker m;
  while (walk.Next(m) && m.complete && m.code != 0xDA) {
    if (m.length > 2) visit(m, m.Payload(data), m.PayloadSize(size));
  }
}

void WalkSegments(const uint8_t* data, size_t size, std::vector<Segment>& segments) {
  segments.clear();
  if (!StartsJpeg(data, size, 6)) return;
  ForEachHeaderSegment(data, size, [&](const Marker& m, const uint8_t* pay, size_t payLen) {
    if (const char* kind = MetadataKind(m, pay, payLen)) segments.push_back({m.code, m.offset, size_t(m.length), kind});
  });
}

// Where a segment's IFD0 entries lie, when its TIFF header and IFD0 are sound
// within the segment.
struct Ifd0 {
  size_t tiff = 0;     // position of "II"/"MM"
  size_t first = 0;    // position of the first entry
  uint32_t count = 0;
  size_t end = 0;      // usable end of the segment
  bool bigEndian = false;
};

bool FindIfd0(const uint8_t* data, size_t size, const Segment& seg, Ifd0& out) {
  const size_t end = std::min<uint64_t>(uint64_t(seg.offset) + seg.length, size);
  if (!Fits(seg.offset, 18, end)) return false;
  const size_t tiff = seg.offset + 10;
  bool be = false;
  if (!pvbytes::TiffHeader(data + tiff, be)) return false;
  const uint64_t ifd = uint64_t(tiff) + U32(data + tiff + 4, be);
  if (!Fits(ifd, 2, end)) return false;
  const uint32_t count = U16(data + ifd, be);
  if (count == 0 || !Fits(ifd + 2, uint64_t(count) * 12, end)) return false;
  out = {tiff, size_t(ifd + 2), count, end, be};
  return true;
}

// The first usable orientation entry of a segment's IFD0: one SHORT of
// value 1..8. Other entries with the tag are passed over.
bool FindOrientation(const uint8_t* data, const Ifd0& ifd, uint32_t& value, size_t& spot) {
  const bool be = ifd.bigEndian;
  for (uint32_t i = 0; i < ifd.count; ++i) {
    const uint8_t* e = data + ifd.first + size_t(i) * 12;
    if (U16(e, be) != tifftag::kOrientation || U16(e + 2, be) != tifftag::kShort || U32(e + 4, be) != 1)
      continue;
    const uint32_t v = U16(e + 8, be);
    if (v < 1 || v > 8) continue;
    value = v;
    spot = size_t(e + 8 - data);
    return true;
  }
  return false;
}

void AddOrientation(const uint8_t* data, size_t size, const Segment& seg, Info& info) {
  Ifd0 ifd;
  uint32_t v = 0;
  size_t spot = 0;
  if (!FindIfd0(data, size, seg, ifd) || !FindOrientation(data, ifd, v, spot)) return;
  if (info.orientation == 0) {
    info.orientation = int(v);
    info.spotOffset = spot;
    info.spotBigEndian = ifd.bigEndian;
  }
  info.spots.push_back({spot, ifd.bigEndian});
}

}  // namespace

size_t HeaderSize(const uint8_t* data, size_t size) {
  if (!StartsJpeg(data, size, 2)) return size;
  SegmentWalker walk(data, size, 2);
  Marker m;
  while (walk.Next(m))
    if (m.code == 0xDA) return m.complete ? size_t(m.offset + m.length) : size;
  return size;
}

Info Scan(const uint8_t* data, size_t size) {
  Info info;
  if (!StartsJpeg(data, size, 4)) return info;
  info.isJpeg = true;
  WalkSegments(data, size, info.segments);
  for (const Segment& seg : info.segments) {
    if (seg.kind == "icc") info.hasIcc = true;
    if (seg.kind != "exif") continue;
    info.hasExif = true;
    AddOrientation(data, size, seg, info);
  }
  return info;
}

bool Transplant(const uint8_t* source, size_t sourceSize, std::vector<uint8_t>& encoded,
                std::string& err, bool withIcc) {
  if (encoded.size() < 4 || encoded[0] != 0xFF || encoded[1] != 0xD8) {
    err = TRA("곁자료를 옮길 수 없습니다 — 받는 쪽이 JPEG 이 아닙니다");
    return false;
  }
  const Info src = Scan(source, sourceSize);
  if (!src.isJpeg) {
    err = TRA("곁자료를 옮길 수 없습니다 — 원본이 JPEG 이 아닙니다");
    return false;
  }
  std::vector<Segment> own;
  WalkSegments(encoded.data(), encoded.size(), own);

  auto carried = [&](const Segment& seg) {
    return Fits(seg.offset, seg.length, sourceSize) && (withIcc || seg.kind != "icc");
  };
  size_t total = encoded.size();
  for (const Segment& seg : src.segments)
    if (carried(seg)) total += seg.length;
  // The whole result in one block, on huge pages before its first write.
  std::vector<uint8_t> out;
  out.reserve(total);
  bigalloc::PreferHugePages(out.data(), out.capacity());
  out.push_back(0xFF);
  out.push_back(0xD8);
  for (const Segment& seg : src.segments)
    if (carried(seg)) out.insert(out.end(), source + seg.offset, source + seg.offset + seg.length);
  // The encoder's own segments are in file order; copy the gaps between them.
  size_t pos = 2;
  for (const Segment& seg : own) {
    out.insert(out.end(), encoded.begin() + pos, encoded.begin() + seg.offset);
    pos = seg.offset + seg.length;
  }
  out.insert(out.end(), encoded.begin() + pos, encoded.end());
  encoded.swap(out);
  return true;
}

namespace {

// Writes 1 over one IFD0 orientation entry stored as SHORT or LONG; false
// when its value lies outside the segment.
bool ResetEntry(uint8_t* data, const Ifd0& ifd, uint8_t* e) {
  const bool be = ifd.bigEndian;
  const uint32_t type = U16(e + 2, be);
  const size_t unit = type == tifftag::kShort ? 2 : 4;
  const uint64_t total = uint64_t(U32(e + 4, be)) * unit;
  const uint64_t at = total <= 4 ? uint64_t(e + 8 - data) : uint64_t(ifd.tiff) + U32(e + 8, be);
  if (!Fits(at, unit, ifd.end)) return false;
  uint8_t* v = data + at;
  std::memset(v, 0, unit);
  v[be ? unit - 1 : 0] = 1;
  return true;
}

}  // namespace

bool ResetOrientation(std::vector<uint8_t>& encoded) {
  const Info info = Scan(encoded.data(), encoded.size());
  if (!info.isJpeg) return false;
  // Every orientation entry of IFD0 that is a SHORT or a LONG is rewritten:
  // one reader takes the first valid SHORT, another the first entry as SHORT
  // or LONG, and other programs may take yet another. This covers the scan's
  // spots too.
  bool ok = true;
  uint8_t* data = encoded.data();
  for (const Segment& seg : info.segments) {
    Ifd0 ifd;
    if (seg.kind != "exif" || !FindIfd0(data, encoded.size(), seg, ifd)) continue;
    for (uint32_t i = 0; i < ifd.count; ++i) {
      uint8_t* e = data + ifd.first + size_t(i) * 12;
      const uint32_t type = U16(e + 2, ifd.bigEndian);
      if (U16(e, ifd.bigEndian) != tifftag::kOrientation || (type != tifftag::kShort && type != tifftag::kLong))
        continue;
      if (!ResetEntry(data, ifd, e)) ok = false;
    }
  }
  return ok;
}

namespace {

// One ICC chunk's data, as a range of the input, at its sequence place.
struct Place {
  size_t at = 0;
  size_t len = 0;
  bool set = false;
};

// Takes one APP2 chunk: "ICC_PROFILE\0", sequence number, chunk count, data.
// The first accepted chunk fixes the count; chunks that disagree are ignored
// and a later chunk replaces an earlier one of the same number.
void TakeIccChunk(const Marker& m, const uint8_t* pay, size_t payLen, std::vector<Place>& places) {
  if (m.code != 0xE2 || payLen < 15 || std::memcmp(pay, kIccId, 12) != 0) return;
  const unsigned seq = pay[12];
  const unsigned count = pay[13];
  if (count == 0 || seq == 0 || seq > count || (!places.empty() && places.size() != count)) return;
  if (places.empty()) places.resize(count);
  places[seq - 1] = {m.offset + 4 + 14, payLen - 14, true};
}

// The chunks joined in sequence order and cut to the size the profile's
// header states; empty when a chunk is missing or the header is unusable.
std::vector<uint8_t> JoinIcc(const uint8_t* data, const std::vector<Place>& places) {
  std::vector<uint8_t> icc;
  size_t total = 0;
  for (const Place& p : places) {
    if (!p.set) return icc;
    total += p.len;  // at most 255 chunks of under 64 KiB: no overflow
  }
  if (total < 132) return icc;
  icc.reserve(total);
  for (const Place& p : places) icc.insert(icc.end(), data + p.at, data + p.at + p.len);
  const uint32_t stated = Be32(icc.data());
  if (stated < 1 || stated > icc.size()) return {};
  icc.resize(stated);
  return icc;
}

}  // namespace

std::vector<uint8_t> ExtractIcc(const uint8_t* data, size_t size) {
  if (!StartsJpeg(data, size, 6)) return {};
  std::vector<Place> places;
  ForEachHeaderSegment(data, size, [&](const Marker& m, const uint8_t* pay, size_t payLen) {
    TakeIccChunk(m, pay, payLen, places);
  });
  if (places.empty()) return {};
  return JoinIcc(data, places);
}

namespace {

bool IsFrame(uint8_t code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

// What the first component's sampling factors say about chroma subsampling.
std::string SubsamplingText(int components, int h, int v) {
  if (components == 1) return TRA("흑백(색 없음)");
  if (h == 0 || v == 0) return "";
  if (h == 1 && v == 1) return TRA("4:4:4 (색을 안 줄임)");
  if (h == 2 && v == 1) return TRA("4:2:2 (가로만 절반)");
  if (h == 2 && v == 2) return TRA("4:2:0 (가로·세로 절반)");
  if (h == 4 && v == 1) return TRA("4:1:1 (가로 1/4)");
  if (h == 1 && v == 2) return TRA("4:4:0 (세로만 절반)");
  return std::to_string(h) + "x" + std::to_string(v);
}

// A start-of-frame segment; a later one overwrites an earlier one's facts.
void ReadFrame(uint8_t code, const uint8_t* pay, size_t payLen, Coding& c) {
  if (payLen < 6) return;
  c.sof = true;
  c.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
  c.precision = pay[0];
  c.components = pay[5];
  c.subsampling.clear();
  if (c.components >= 1 && payLen >= 6 + 3 * size_t(c.components))
    c.subsampling = SubsamplingText(c.components, pay[7] >> 4, pay[7] & 15);
}

// The tables of a DQT segment in order; the first of identifier 0 is kept.
void ReadTables(const uint8_t* pay, size_t payLen, int (&table)[64], bool& haveTable) {
  size_t t = 0;
  while (t < payLen) {
    const bool wide = (pay[t] >> 4) != 0;
    const size_t need = wide ? 129 : 65;
    if (need > payLen - t) return;
    if (!haveTable && (pay[t] & 15) == 0) {
      for (int k = 0; k < 64; ++k) table[k] = wide ? int(Be16(pay + t + 1 + 2 * k)) : pay[t + 1 + k];
      haveTable = true;
    }
    t += need;
  }
}

// The quality setting whose scaled standard table lies nearest the kept one
// (stored in zigzag order), the lowest on a tie.
void EstimateQuality(const int (&table)[64], Coding& c) {
  long best = -1;
  for (int q = 1; q <= 100; ++q) {
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    long dist = 0;
    for (int k = 0; k < 64; ++k) {
      const int expect = std::clamp((kStdLuma[kZigzag[k]] * scale + 50) / 100, 1, 255);
      dist += std::abs(table[k] - expect);
    }
    if (best < 0 || dist < best) {
      best = dist;
      c.quality = q;
    }
  }
  c.rough = best > 192;
}

}  // namespace

Coding ReadCoding(const uint8_t* data, size_t size) {
  Coding c;
  if (!StartsJpeg(data, size, 6)) return c;
  int table[64];
  bool haveTable = false;
  ForEachHeaderSegment(data, size, [&](const Marker& m, const uint8_t* pay, size_t payLen) {
    if (IsFrame(m.code)) ReadFrame(m.code, pay, payLen, c);
    if (m.code == 0xDB) ReadTables(pay, payLen, table, haveTable);
  });
  if (c.sof && haveTable) EstimateQuality(table, c);
  return c;
}

}  // namespace jpegmeta
