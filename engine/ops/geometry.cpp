#include "ops/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include <stb_image_resize.h>

#include "base/pool.h"
#include "base/xform.h"
#include "pvi18n.h"

namespace imgops {
namespace {

bool CheckInput(const Buf& in, std::string& err) {
  if (Valid(in)) return true;
  err = TRA("들어온 그림이 온전하지 않습니다");
  return false;
}

size_t PixelBytes(const Buf& b) { return static_cast<size_t>(b.ch) * (b.depth / 8); }

// Rows y0 .. y1 - 1 of a w x h source, as turning the whole picture by t
// places them in out.
struct Band {
  const uint8_t* rows;  // row y0
  size_t stride;
  int w, h, y0, y1;
};

// The output rectangle those rows land in: [x0, x1) x [y0, y1).
struct Rect {
  int x0, x1, y0, y1;
};

Rect Landing(const Band& b, jpegmeta::Xform t, const Buf& out) {
  Rect r{0, out.w, 0, out.h};
  if (t.deg == 0) r = {0, out.w, b.y0, b.y1};
  else if (t.deg == 180) r = {0, out.w, b.h - b.y1, b.h - b.y0};
  else if (t.deg == 90) r = {b.h - b.y1, b.h - b.y0, 0, out.h};
  else r = {b.y0, b.y1, 0, out.h};
  if (t.mirror && (t.deg == 90 || t.deg == 270)) r = {out.w - r.x1, out.w - r.x0, r.y0, r.y1};
  return r;
}

// The source pixel of output pixel (ox, oy): the turn clockwise by t.deg
// reads the unmirrored column ux.
template <size_t N>
const uint8_t* SourceOf(const Band& b, jpegmeta::Xform t, int outW, int ox, int oy) {
  const int ux = t.mirror ? outW - 1 - ox : ox;
  int sx = ux, sy = oy;
  if (t.deg == 90) {
    sx = oy;
    sy = b.h - 1 - ux;
  } else if (t.deg == 180) {
    sx = b.w - 1 - ux;
    sy = b.h - 1 - oy;
  } else if (t.deg == 270) {
    sx = b.w - 1 - oy;
    sy = ux;
  }
  return b.rows + static_cast<ptrdiff_t>(sy - b.y0) * static_cast<ptrdiff_t>(b.stride) +
         static_cast<ptrdiff_t>(sx) * static_cast<ptrdiff_t>(N);
}

// One step right along an output row moves this far in the source.
ptrdiff_t SourceStep(const Band& b, jpegmeta::Xform t, size_t n) {
  const ptrdiff_t px = static_cast<ptrdiff_t>(n), row = static_cast<ptrdiff_t>(b.stride);
  const ptrdiff_t step = t.deg == 0 ? px : t.deg == 90 ? -row : t.deg == 180 ? -px : row;
  return t.mirror ? -step : step;
}

// A fixed size lets the compiler turn each pixel copy into a plain move. A
// quarter turn reads the source down its columns; square tiles keep those
// reads in the cache. With pooled, bands of output rows go to the pool.
template <size_t N>
void PlaceBand(const Band& b, jpegmeta::Xform t, bool pooled, Buf& out) {
  const Rect r = Landing(b, t, out);
  const size_t outRow = static_cast<size_t>(out.w) * N;
  const ptrdiff_t step = SourceStep(b, t, N);
  constexpr int kTile = 64;
  auto rows = [&](int a, int z) {
    for (int ty = r.y0 + a; ty < r.y0 + z; ty += kTile) {
      const int tyEnd = std::min(ty + kTile, r.y0 + z);
      for (int tx = r.x0; tx < r.x1; tx += kTile) {
        const int txEnd = std::min(tx + kTile, r.x1);
        for (int oy = ty; oy < tyEnd; ++oy) {
          uint8_t* d = out.px.data() + static_cast<size_t>(oy) * outRow + static_cast<size_t>(tx) * N;
          const uint8_t* s = SourceOf<N>(b, t, out.w, tx, oy);
          for (int ox = tx;;) {
            std::memcpy(d, s, N);
            if (++ox == txEnd) break;
            d += N;
            s += step;
          }
        }
      }
    }
  };
  const size_t bytes = 2 * static_cast<size_t>(b.y1 - b.y0) * static_cast<size_t>(b.w) * N;
  if (pooled) imgpool::ForRows(r.y1 - r.y0, bytes, rows);
  else rows(0, r.y1 - r.y0);
}

template <size_t N>
void ReversePixels(uint8_t* first, size_t count) {
  if (count < 2) return;
  uint8_t t[N];
  for (uint8_t *lo = first, *hi = first + (count - 1) * N; lo < hi; lo += N, hi -= N) {
    std::memcpy(t, lo, N);
    std::memcpy(lo, hi, N);
    std::memcpy(hi, t, N);
  }
}

template <size_t N>
void MirrorRows(const Buf& in, Buf& out) {
  const size_t row = static_cast<size_t>(in.w) * N;
  for (int y = 0; y < in.h; ++y) {
    const uint8_t* s = in.px.data() + static_cast<size_t>(y) * row;
    uint8_t* d = out.px.data() + static_cast<size_t>(y) * row + row - N;
    for (int x = 0; x < in.w; ++x, s += N, d -= N) std::memcpy(d, s, N);
  }
}

template <template <size_t> class F, typename... A>
void ByPixelSize(size_t n, A&&... args) {
  switch (n) {
    case 1: F<1>::Run(args...); break;
    case 2: F<2>::Run(args...); break;
    case 3: F<3>::Run(args...); break;
    case 4: F<4>::Run(args...); break;
    case 6: F<6>::Run(args...); break;
    default: F<8>::Run(args...); break;
  }
}

template <size_t N>
struct Place {
  static void Run(const Band& b, jpegmeta::Xform t, bool pooled, Buf& out) { PlaceBand<N>(b, t, pooled, out); }
};
// Half a turn in place: the whole picture read backwards.
template <size_t N>
struct HalfTurnInPlace {
  static void Run(Buf& pic) { ReversePixels<N>(pic.px.data(), static_cast<size_t>(pic.w) * pic.h); }
};
// Left-right mirror in place: each row read backwards.
template <size_t N>
struct MirrorInPlace {
  static void Run(Buf& pic) {
    const size_t row = static_cast<size_t>(pic.w) * N;
    for (int y = 0; y < pic.h; ++y) ReversePixels<N>(pic.px.data() + static_cast<size_t>(y) * row, pic.w);
  }
};

// Top-bottom mirror in place: rows exchanged.
void FlipRowsInPlace(Buf& pic) {
  const size_t row = static_cast<size_t>(pic.w) * PixelBytes(pic);
  uint8_t* px = pic.px.data();
  for (int top = 0, bottom = pic.h - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(px + static_cast<size_t>(top) * row, px + static_cast<size_t>(top + 1) * row,
                     px + static_cast<size_t>(bottom) * row);
}

bool TurnAngleOk(int deg, std::string& err) {
  if (deg == 90 || deg == 180 || deg == 270) return true;
  err = TRA("돌릴 수 있는 각도는 90·180·270 입니다");
  return false;
}

// Turns clockwise by deg (90, 180, 270) and then mirrors if asked, in one
// pass into a new picture.
bool Turned(const Buf& in, int deg, bool mirror, Buf& res, std::string& err) {
  const bool same = deg == 180;
  if (!AllocUnset(res, same ? in.w : in.h, same ? in.h : in.w, in.ch, in.depth, err)) return false;
  const Band all{in.px.data(), static_cast<size_t>(in.w) * PixelBytes(in), in.w, in.h, 0, in.h};
  ByPixelSize<Place>(PixelBytes(in), all, jpegmeta::Xform{deg, mirror}, true, res);
  return true;
}
template <size_t N>
struct Mirror {
  static void Run(const Buf& in, Buf& out) { MirrorRows<N>(in, out); }
};

// The one road into the resampling library, so that a later version can take
// its place here alone. Linear light, default filter, clamped edges; the alpha
// of 2- and 4-channel pictures is named so colours are weighted by it.
// Shrinking, the output rows go in bands to all cores: each band is the same
// resize shifted by its first row, which gives the very bytes of one call
// (every position the library computes then differs by a whole number of
// rows, exactly representable at these sizes). Enlarging runs as one call,
// since there the shift would round differently.
bool Resample8(const Buf& in, Buf& out) {
  const int alpha = (in.ch == 2 || in.ch == 4) ? in.ch - 1 : STBIR_ALPHA_CHANNEL_NONE;
  const int inRow = in.w * in.ch, outRow = out.w * out.ch;
  constexpr int kExactRows = 1 << 20;
  if (out.h > in.h || in.h >= kExactRows) {
    return stbir_resize_uint8_generic(in.px.data(), in.w, in.h, inRow, out.px.data(), out.w, out.h, outRow,
                                      in.ch, alpha, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                      STBIR_COLORSPACE_LINEAR, nullptr) != 0;
  }
  // The scales as the library computes them for a whole-picture call.
  const float sx = static_cast<float>(out.w) / static_cast<float>(in.w);
  const float sy = static_cast<float>(out.h) / static_cast<float>(in.h);
  std::atomic<bool> ok{true};
  imgpool::ForRows(out.h, in.px.size() + out.px.size(), [&](int y0, int y1) {
    if (!stbir_resize_subpixel(in.px.data(), in.w, in.h, inRow, out.px.data() + static_cast<size_t>(y0) * outRow,
                               out.w, y1 - y0, outRow, STBIR_TYPE_UINT8, in.ch, alpha, 0, STBIR_EDGE_CLAMP,
                               STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT,
                               STBIR_COLORSPACE_LINEAR, nullptr, sx, sy, 0.0f, static_cast<float>(y0)))
      ok = false;
  });
  return ok;
}

}  // namespace

bool Rotate(const Buf& in, int deg, Buf& out, std::string& err) {
  if (!CheckInput(in, err)) return false;
  if (!TurnAngleOk(deg, err)) return false;
  if (&in == &out && deg == 180) return Upright(out, jpegmeta::Xform{180, false}, err);
  Buf res;
  if (!Turned(in, deg, false, res, err)) return false;
  out = std::move(res);
  return true;
}

bool FlipH(const Buf& in, Buf& out, std::string& err) {
  if (!CheckInput(in, err)) return false;
  if (&in == &out) return Upright(out, jpegmeta::Xform{0, true}, err);
  Buf res;
  if (!AllocUnset(res, in.w, in.h, in.ch, in.depth, err)) return false;
  ByPixelSize<Mirror>(PixelBytes(in), in, res);
  out = std::move(res);
  return true;
}

bool FlipV(const Buf& in, Buf& out, std::string& err) {
  if (!CheckInput(in, err)) return false;
  if (&in == &out) return Upright(out, jpegmeta::Xform{180, true}, err);
  Buf res;
  if (!AllocUnset(res, in.w, in.h, in.ch, in.depth, err)) return false;
  const size_t row = static_cast<size_t>(in.w) * PixelBytes(in);
  for (int y = 0; y < in.h; ++y)
    std::memcpy(res.px.data() + static_cast<size_t>(in.h - 1 - y) * row,
                in.px.data() + static_cast<size_t>(y) * row, row);
  out = std::move(res);
  return true;
}

bool Crop(const Buf& in, int x, int y, int w, int h, Buf& out, std::string& err) {
  if (!CheckInput(in, err)) return false;
  if (w < 1 || h < 1) {
    err = TRA("자를 크기가 0 보다 커야 합니다");
    return false;
  }
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + w, in.w);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + h, in.h);
  if (left >= right || top >= bottom) {
    err = TRA("자르려는 자리가 그림 밖입니다");
    return false;
  }
  Buf res;
  if (!AllocUnset(res, right - left, bottom - top, in.ch, in.depth, err)) return false;
  const size_t pb = PixelBytes(in);
  const size_t inRow = static_cast<size_t>(in.w) * pb;
  const size_t outRow = static_cast<size_t>(res.w) * pb;
  for (int r = 0; r < res.h; ++r)
    std::memcpy(res.px.data() + static_cast<size_t>(r) * outRow,
                in.px.data() + static_cast<size_t>(top + r) * inRow + static_cast<size_t>(left) * pb,
                outRow);
  out = std::move(res);
  return true;
}

bool Upright(Buf& pic, jpegmeta::Xform turn, std::string& err) {
  if (!CheckInput(pic, err)) return false;
  if (turn.deg == 0 && !turn.mirror) return true;
  if (turn.deg != 0 && !TurnAngleOk(turn.deg, err)) return false;
  if (turn.deg == 90 || turn.deg == 270) {
    Buf res;
    if (!Turned(pic, turn.deg, turn.mirror, res, err)) return false;
    pic = std::move(res);
  } else if (turn.deg == 180 && turn.mirror) {
    FlipRowsInPlace(pic);
  } else if (turn.deg == 180) {
    ByPixelSize<HalfTurnInPlace>(PixelBytes(pic), pic);
  } else {
    ByPixelSize<MirrorInPlace>(PixelBytes(pic), pic);
  }
  return true;
}

void PlaceTurned(const uint8_t* rows, size_t stride, int w, int h, int y0, int n, jpegmeta::Xform t, Buf& out) {
  if (n <= 0) return;
  ByPixelSize<Place>(PixelBytes(out), Band{rows, stride, w, h, y0, y0 + n}, t, false, out);
}

bool ApplyOrientation(const Buf& in, int orientation, Buf& out, std::string& err) {
  if (!CheckInput(in, err)) return false;
  const jpegmeta::Xform t = jpegmeta::ToXform(orientation);
  if (&in == &out) return Upright(out, t, err);
  Buf res;
  if (t.deg == 90 || t.deg == 270) {
    if (!Turned(in, t.deg, t.mirror, res, err)) return false;
  } else {
    res = in;
    if (!Upright(res, t, err)) return false;
  }
  out = std::move(res);
  return true;
}

bool Resize(const Buf& in, int w, int h, Buf& out, std::string& err) {
  if (!CheckInput(in, err)) return false;
  if (w < 1 || h < 1) {
    err = TRA("바꿀 크기가 0 보다 커야 합니다");
    return false;
  }
  // Sizes first, so that a refused request does not demote a 16-bit picture.
  Buf scratch;
  const Buf* v = nullptr;
  if (w <= kMaxSide && h <= kMaxSide && int64_t{w} * h <= MaxPixels()) v = &Need8(in, scratch);
  if (!v) {
    err = TRA("바꿀 크기가 너무 큽니다");
    return false;
  }
  if (!Valid(*v)) {  // in was valid: only memory can fail here
    OutOfMemory(err);
    return false;
  }
  Buf res;
  if (!AllocUnset(res, w, h, v->ch, 8, err)) return false;
  if (!Resample8(*v, res)) {
    err = TRA("크기를 바꾸지 못했습니다");
    return false;
  }
  out = std::move(res);
  return true;
}

bool SizeFromReal(double w, double h, int& outW, int& outH, std::string& err) {
  // Checked as reals first: converting a NaN or an oversized double to int is
  // undefined.
  const double maxSide = static_cast<double>(kMaxSide);
  const double rw = std::isfinite(w) ? std::max(std::trunc(w + 0.5), 1.0) : maxSide + 1;
  const double rh = std::isfinite(h) ? std::max(std::trunc(h + 0.5), 1.0) : maxSide + 1;
  if (rw > maxSide || rh > maxSide || rw * rh > static_cast<double>(MaxPixels())) {
    err = TRA("바꿀 크기가 너무 큽니다");
    return false;
  }
  outW = static_cast<int>(rw);
  outH = static_cast<int>(rh);
  return true;
}

}  // namespace imgops
