/*
 * Builds small imgops::Buf pictures from integer sample lists and reads them back, plus a set of
 * malformed buffers for rejection tests. Make is the one place samples become bytes, and At and
 * Samples decode them the same way (16-bit samples low byte first), so Samples(Make(...)) returns
 * in-range input unchanged.
 */
#include "ops_fixtures.h"

#include <stdexcept>

namespace opsfix {

imgops::Buf Make(int w, int h, int ch, int depth, const std::vector<int>& samples) {
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = ch;
  b.depth = depth;
  // The check runs before any byte is stored, so a wrong count throws rather than giving a partial
  // buffer.
  if (samples.size() != static_cast<size_t>(w) * h * ch) throw std::logic_error("sample count");
  for (int s : samples) {
    b.px.push_back(static_cast<uint8_t>(s & 0xFF));
    // 0x1234 at depth 16 stores 0x34 then 0x12; at depth 8 only the low byte is kept, so 300
    // becomes 44.
    if (depth == 16) b.px.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

imgops::Buf Flat(int w, int h, const std::vector<int>& pixel, int depth) {
  std::vector<int> s;
  for (int i = 0; i < w * h; ++i) s.insert(s.end(), pixel.begin(), pixel.end());
  return Make(w, h, static_cast<int>(pixel.size()), depth, s);
}

imgops::Buf Pattern(int w, int h, int ch, int depth, int seed) {
  std::vector<int> s(static_cast<size_t>(w) * h * ch);
  const int mask = depth == 16 ? 0xFFFF : 0xFF;
  // At depth 16 the step is 37 * 257 = 9509, so both bytes change from sample to sample: seed 1
  // gives 1, 9510, 19019, 28528, wrapped by 0xFFFF.
  const int64_t step = 37 * (depth == 16 ? 257 : 1);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int>((seed + static_cast<int64_t>(i) * step) & mask);
  return Make(w, h, ch, depth, s);
}

int At(const imgops::Buf& b, int x, int y, int c) {
  const size_t i = (static_cast<size_t>(y) * b.w + x) * b.ch + c;
  if (b.depth == 16) return b.px.at(2 * i) | (b.px.at(2 * i + 1) << 8);
  return b.px.at(i);
}

std::vector<int> Samples(const imgops::Buf& b) {
  std::vector<int> s;
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      for (int c = 0; c < b.ch; ++c) s.push_back(At(b, x, y, c));
  return s;
}

// Each case copies one valid 3x2 RGB 8-bit picture and changes a single thing, so a rejection
// points to that change.
std::vector<Broken> BrokenBuffers() {
  std::vector<Broken> v;
  imgops::Buf good = Pattern(3, 2, 3, 8);
  imgops::Buf b = good;
  b.px.pop_back();
  v.push_back({"one byte short", b});
  b = good;
  b.px.push_back(0);
  v.push_back({"one byte long", b});
  b = good;
  b.ch = 0;
  v.push_back({"no channels", b});
  b = good;
  b.ch = 5;
  // 3 * 2 * 5 = 30 bytes matches five channels, leaving only the channel count wrong.
  b.px.resize(3 * 2 * 5);
  v.push_back({"five channels", b});
  b = good;
  b.depth = 12;
  v.push_back({"depth 12", b});
  b = good;
  b.w = 0;
  v.push_back({"width 0", b});
  b = good;
  b.h = -2;
  b.w = -3;
  v.push_back({"negative sides", b});
  v.push_back({"default", imgops::Buf()});
  b = Pattern(3, 2, 3, 16);
  b.px.pop_back();
  // 3 * 2 * 3 samples at two bytes is 36 bytes; dropping one leaves an odd 35.
  v.push_back({"16-bit odd byte count", b});
  return v;
}

}  // namespace opsfix
