#include "platform/heifgeom.h"

#include <vector>

namespace imgmacio {
namespace {

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

struct Box {
  uint32_t type = 0;
  const uint8_t* body = nullptr;
  size_t len = 0;
};

// Walks the boxes packed in [p, end); every size is checked against what is left.
class Boxes {
 public:
  Boxes(const uint8_t* p, size_t len) : p_(p), end_(p + len) {}
  bool Next(Box& b) {
    size_t left = size_t(end_ - p_);
    if (left < 8) return false;
    uint64_t size = Be32(p_);
    size_t head = 8;
    if (size == 1) {
      if (left < 16) return false;
      size = (uint64_t(Be32(p_ + 8)) << 32) | Be32(p_ + 12);
      head = 16;
    } else if (size == 0) {
      size = left;
    }
    if (size < head || size > left) return false;
    b.type = Be32(p_ + 4);
    b.body = p_ + head;
    b.len = size_t(size) - head;
    p_ += size;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool Find(const uint8_t* p, size_t len, uint32_t type, Box& out) {
  Boxes it(p, len);
  Box b;
  while (it.Next(b)) {
    if (b.type == type) {
      out = b;
      return true;
    }
  }
  return false;
}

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
bool CleanAperture(const Box& clap, int64_t imageW, int64_t imageH, HeifGeometry& g) {
  if (clap.len < 32) return false;
  const uint8_t* p = clap.body;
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

}  // namespace

HeifGeometry ReadHeifGeometry(const uint8_t* data, size_t size, int64_t imageW, int64_t imageH) {
  HeifGeometry g;
  Box meta, pitm, iprp, ipco;
  if (!data || !Find(data, size, Tag("meta"), meta) || meta.len < 4) return g;
  const uint8_t* mp = meta.body + 4;  // past version and flags
  size_t ml = meta.len - 4;
  if (!Find(mp, ml, Tag("pitm"), pitm) || pitm.len < 4) return g;
  uint32_t primary;
  if (pitm.body[0] == 0) {
    if (pitm.len < 6) return g;
    primary = Be16(pitm.body + 4);
  } else {
    if (pitm.len < 8) return g;
    primary = Be32(pitm.body + 4);
  }
  if (!Find(mp, ml, Tag("iprp"), iprp) || !Find(iprp.body, iprp.len, Tag("ipco"), ipco)) return g;

  std::vector<Box> props;
  {
    Boxes it(ipco.body, ipco.len);
    Box b;
    while (it.Next(b)) props.push_back(b);
  }

  // The primary item's property indices, in their order of association.
  std::vector<uint32_t> assoc;
  bool listed = false;
  Boxes it(iprp.body, iprp.len);
  Box ipma;
  while (!listed && it.Next(ipma)) {
    if (ipma.type != Tag("ipma") || ipma.len < 8) continue;
    const uint8_t* p = ipma.body;
    const uint8_t* end = p + ipma.len;
    int version = p[0];
    bool wide = (Be32(p) & 1) != 0;
    uint32_t entries = Be32(p + 4);
    p += 8;
    for (uint32_t e = 0; e < entries; ++e) {
      size_t idLen = version < 1 ? 2 : 4;
      if (size_t(end - p) < idLen + 1) break;
      uint32_t item = idLen == 2 ? Be16(p) : Be32(p);
      p += idLen;
      unsigned count = *p++;
      size_t need = size_t(count) * (wide ? 2 : 1);
      if (size_t(end - p) < need) break;
      for (unsigned i = 0; i < count; ++i) {
        uint32_t index = wide ? (Be16(p) & 0x7fffu) : (*p & 0x7fu);
        p += wide ? 2 : 1;
        if (item == primary) assoc.push_back(index);
      }
      if (item == primary) {
        listed = true;
        break;
      }
    }
  }

  Mat turn = kIdentity;
  bool turned = false;
  for (uint32_t index : assoc) {
    if (index == 0 || index > props.size()) continue;
    const Box& b = props[index - 1];
    if (b.type == Tag("irot") && b.len >= 1) {
      // Quarter turns anticlockwise.
      for (int q = 0; q < 3 * (b.body[0] & 3); ++q) turn = turn.Then(kClockwise);
      turned = true;
    } else if (b.type == Tag("imir") && b.len >= 1) {
      // Axis 0 exchanges top and bottom, axis 1 left and right, as libheif and libavif read it.
      turn = turn.Then((b.body[0] & 1) ? kMirrorLeftRight : kMirrorTopBottom);
      turned = true;
    } else if (b.type == Tag("clap") && !turned && !g.crop) {
      // A crop stated after a turn would be in turned coordinates; conforming
      // files put it first, and any other is left out.
      CleanAperture(b, imageW, imageH, g);
    }
  }
  if (turned) g.orientation = OrientationOf(turn);
  return g;
}

}  // namespace imgmacio
