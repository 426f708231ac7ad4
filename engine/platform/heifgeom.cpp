#include "platform/heifgeom.h"

#include <vector>

#include "base/bytes.h"
#include "base/fourcc.h"
#include "base/isobox.h"

namespace imgmacio {
namespace {

using isobox::Box;
using pvbytes::Be16;
using pvbytes::Be32;
using pvbytes::Fourcc;

// A turn and mirror as the matrix that maps x, y (y pointing down).
struct Mat {
  int a, b, c, d;
  Mat Then(const Mat& n) const {  // this first, then n
    return {n.a * a + n.b * c, n.a * b + n.b * d, n.c * a + n.d * c, n.c * b + n.d * d};
  }
  bool operator==(const Mat& o) const { return a == o.a && b == o.b && c == o.c && d == o.d; }
};
constexpr Mat kIdentity{1, 0, 0, 1};
constexpr Mat kClockwise{0, -1, 1, 0};
constexpr Mat kMirrorLeftRight{-1, 0, 0, 1};
constexpr Mat kMirrorTopBottom{1, 0, 0, -1};

// The camera orientation whose turn (clockwise, then a left-right mirror, as
// the loader applies it) is m.
int OrientationOf(const Mat& m) {
  static const struct { int orientation, quarters; bool mirror; } kTable[] = {
      {1, 0, false}, {2, 0, true}, {3, 2, false}, {4, 2, true},
      {5, 1, true},  {6, 1, false}, {7, 3, true}, {8, 3, false}};
  for (const auto& t : kTable) {
    Mat o = kIdentity;
    for (int i = 0; i < t.quarters; ++i) o = o.Then(kClockwise);
    if (t.mirror) o = o.Then(kMirrorLeftRight);
    if (o == m) return t.orientation;
  }
  return 0;
}

int64_t FloorDiv(__int128 n, __int128 d) {  // d > 0
  __int128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return int64_t(q);
}

// The clean aperture as a rectangle of whole pixels, rounded like libheif.
bool CleanAperture(const uint8_t* p, size_t len, int64_t imageW, int64_t imageH, HeifGeometry& g) {
  if (len < 32) return false;
  int64_t wn = Be32(p), wd = Be32(p + 4), hn = Be32(p + 8), hd = Be32(p + 12);
  int64_t xn = int32_t(Be32(p + 16)), xd = Be32(p + 20), yn = int32_t(Be32(p + 24)), yd = Be32(p + 28);
  if (wd == 0 || hd == 0 || xd == 0 || yd == 0) return false;
  int64_t w = (2 * wn + wd) / (2 * wd);
  int64_t h = (2 * hn + hd) / (2 * hd);
  // left = xn/xd + (imageW - 1)/2 - (wn/wd - 1)/2, over the denominator 2*xd*wd.
  __int128 den = __int128(2) * xd * wd;
  int64_t left = FloorDiv(__int128(2) * xn * wd + __int128(imageW - 1) * xd * wd - __int128(wn - wd) * xd, den);
  den = __int128(2) * yd * hd;
  int64_t top = FloorDiv(__int128(2) * yn * hd + __int128(imageH - 1) * yd * hd - __int128(hn - hd) * yd, den);
  if (w < 1 || h < 1 || left < 0 || top < 0 || left + w > imageW || top + h > imageH) return false;
  g.crop = true;
  g.x = left;
  g.y = top;
  g.w = w;
  g.h = h;
  return true;
}

// The primary item's id from pitm; false when it does not fit in the box.
bool PrimaryId(const uint8_t* data, const Box& pitm, uint32_t& primary) {
  isobox::FullHeader full;
  if (!isobox::ReadFull(data, pitm.end, pitm.payload, full)) return false;
  const size_t idLen = full.version == 0 ? 2 : 4;
  if (pitm.PayloadSize() < 4 + idLen) return false;
  primary = idLen == 2 ? Be16(data + pitm.payload + 4) : Be32(data + pitm.payload + 4);
  return true;
}

// The primary item's property indices, in their order of association, from
// the first ipma that lists it; each ipma is read only as far as its box.
std::vector<uint32_t> Associations(const uint8_t* data, size_t size, const Box& iprp, uint32_t primary) {
  std::vector<uint32_t> assoc;
  isobox::Children it(data, size, iprp);
  Box ipma;
  while (it.Next(ipma)) {
    isobox::FullHeader full;
    if (ipma.type != Fourcc("ipma") || ipma.PayloadSize() < 8) continue;
    isobox::ReadFull(data, ipma.end, ipma.payload, full);
    const uint8_t* p = data + ipma.payload;
    const uint8_t* end = data + ipma.end;
    const bool wide = (full.flags & 1) != 0;
    const uint32_t entries = Be32(p + 4);
    p += 8;
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t idLen = full.version < 1 ? 2 : 4;
      if (size_t(end - p) < idLen + 1) break;
      const uint32_t item = idLen == 2 ? Be16(p) : Be32(p);
      p += idLen;
      const unsigned count = *p++;
      if (size_t(end - p) < size_t(count) * (wide ? 2 : 1)) break;
      for (unsigned i = 0; i < count; ++i) {
        const uint32_t index = wide ? (Be16(p) & 0x7fffu) : (*p & 0x7fu);
        p += wide ? 2 : 1;
        if (item == primary) assoc.push_back(index);
      }
      if (item == primary) return assoc;
    }
  }
  return assoc;
}

// Applies the associated turn, mirror and clean aperture in order.
void ApplyGeometry(const uint8_t* data, const std::vector<Box>& props, const std::vector<uint32_t>& assoc,
                   int64_t imageW, int64_t imageH, HeifGeometry& g) {
  Mat turn = kIdentity;
  bool turned = false;
  for (uint32_t index : assoc) {
    if (index == 0 || index > props.size()) continue;
    const Box& b = props[index - 1];
    const uint8_t* body = data + b.payload;
    if (b.type == Fourcc("irot") && b.PayloadSize() >= 1) {
      // Quarter turns anticlockwise.
      for (int q = 0; q < 3 * (body[0] & 3); ++q) turn = turn.Then(kClockwise);
      turned = true;
    } else if (b.type == Fourcc("imir") && b.PayloadSize() >= 1) {
      // Axis 0 exchanges top and bottom, axis 1 left and right, as libheif and libavif read it.
      turn = turn.Then((body[0] & 1) ? kMirrorLeftRight : kMirrorTopBottom);
      turned = true;
    } else if (b.type == Fourcc("clap") && !turned && !g.crop) {
      // A crop stated after a turn would be in turned coordinates; conforming
      // files put it first, and any other is left out.
      CleanAperture(body, b.PayloadSize(), imageW, imageH, g);
    }
  }
  if (turned) g.orientation = OrientationOf(turn);
}

}  // namespace

HeifGeometry ReadHeifGeometry(const uint8_t* data, size_t size, int64_t imageW, int64_t imageH) {
  HeifGeometry g;
  Box meta, pitm, iprp, ipco;
  if (!data || !isobox::Find(isobox::Children(data, size, 0, size), Fourcc("meta"), meta) ||
      meta.PayloadSize() < 4)
    return g;
  const isobox::Children metaKids(data, size, meta, 4);  // past version and flags
  uint32_t primary = 0;
  if (!isobox::Find(metaKids, Fourcc("pitm"), pitm) || !PrimaryId(data, pitm, primary)) return g;
  if (!isobox::Find(metaKids, Fourcc("iprp"), iprp) ||
      !isobox::Find(isobox::Children(data, size, iprp), Fourcc("ipco"), ipco))
    return g;
  std::vector<Box> props;
  isobox::Children it(data, size, ipco);
  for (Box b; it.Next(b);) props.push_back(b);
  ApplyGeometry(data, props, Associations(data, size, iprp, primary), imageW, imageH, g);
  return g;
}

}  // namespace imgmacio
