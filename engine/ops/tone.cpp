/*
 * Builds 256-entry tables and maps each colour sample of an 8-bit working picture through them.
 * Alpha is left alone everywhere except FlattenOnWhite, which writes a new buffer with one channel
 * fewer. Each public operation checks its input and builds its table: a formula, a stretch from a
 * histogram, or a curve. It then hands the mapping to On8BitCopy, which reduces depth with Demote8
 * and moves the result into out only after success. ByRows splits the row work over the thread
 * pool, and histograms are counted per band and merged under a mutex.
 */
#include "ops/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/pool.h"
#include "pvi18n.h"

namespace imgops {
namespace {

using Table = std::array<uint8_t, 256>;

const char* kInvalid = "들어온 그림이 온전하지 않습니다";
const char* kEmpty = "그림이 비어 있습니다.";

// Returns true for a valid buffer; otherwise err gets the translation of msg, which callers pick
// as kInvalid or kEmpty.
bool CheckInput(const Buf& in, const char* msg, std::string& err) {
  if (Valid(in)) return true;
  err = TRA(msg);
  return false;
}

// Alpha is taken as the last channel: 2 gives 1 and 4 gives 3, while 1 and 3 stay as they are.
int ColourChannels(int ch) { return (ch == 2 || ch == 4) ? ch - 1 : ch; }

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// x + 0.5 made an unsigned level: negatives become 0, the top is capped.
uint8_t RoundLevel(double v) {
  // The negated test also sends NaN to 0; values below 255 truncate, so 127.9 gives 127.
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

// Runs fn(begin, end) over bands of whole rows of b, on all cores; begin and
// end are sample offsets.
template <typename Fn>
void ByRows(const Buf& b, Fn fn) {
  const size_t row = static_cast<size_t>(b.w) * b.ch;
  imgpool::ForRows(b.h, b.px.size(), [&](int y0, int y1) { fn(y0 * row, y1 * row); });
}

// Maps colour channel k through tables[k] in place; alpha is skipped.
void MapColours(Buf& b, const Table* const* tables) {
  const int cc = ColourChannels(b.ch);
  uint8_t* p = b.px.data();
  ByRows(b, [&](size_t i, size_t end) {
    // Band offsets are whole rows, so i always starts on a pixel's first sample and steps one
    // pixel at a time.
    for (; i < end; i += b.ch)
      for (int k = 0; k < cc; ++k) p[i + k] = (*tables[k])[p[i + k]];
  });
}

// Adds up histograms over every pixel, band by band; count(p, hist) adds the
// pixel at p. Sums of counts do not depend on the split.
template <size_t N, typename Count>
void Histogram(const Buf& b, uint64_t (&hist)[N][256], Count count) {
  std::mutex m;
  const uint8_t* p = b.px.data();
  ByRows(b, [&](size_t i, size_t end) {
    // Each band counts into its own zeroed table, so the lock is taken once per band, only for the
    // merge.
    uint64_t local[N][256] = {};
    for (; i < end; i += b.ch) count(p + i, local);
    std::lock_guard<std::mutex> hold(m);
    for (size_t k = 0; k < N; ++k)
      for (int v = 0; v < 256; ++v) hist[k][v] += local[k][v];
  });
}

void MapColours(Buf& b, const Table& t) {
  // The same table fills all four slots; MapColours reads only the first cc of them.
  const Table* all[4] = {&t, &t, &t, &t};
  MapColours(b, all);
}

// Works on an 8-bit copy of in, changed in place by fn, then moved to out;
// an 8-bit picture that is its own output is changed where it is (fn cannot
// fail).
template <typename Fn>
bool On8BitCopy(const Buf& in, Buf& out, std::string& err, Fn fn) {
  // Only an 8-bit buffer that is also out is changed where it is; otherwise Demote8 fills res, so
  // a failure leaves out untouched.
  if (&in == &out && in.depth == 8) {
    fn(out);
    return true;
  }
  Buf res;
  if (!Demote8(in, res, err)) return false;
  fn(res);
  out = std::move(res);
  return true;
}

bool ClipOk(double clipPct, std::string& err) {
  if (clipPct >= 0 && clipPct <= 20) return true;  // NaN fails here too
  err = TRA("버릴 비율은 0~20% 여야 합니다");
  return false;
}

// Identity when the histogram is already full range or flat, else a stretch
// from the levels left after dropping more than `clip` percent at each end.
bool StretchTable(const uint64_t (&hist)[256], uint64_t pixels, double clipPct, Table& t) {
  // thr is how many pixels may lie beyond each end; for 1000 pixels at 0.5% it is 5, so low is the
  // first level where the running count passes 5.
  const auto thr = static_cast<uint64_t>(clipPct * static_cast<double>(pixels) / 100.0);
  int low = 0, high = 255;
  uint64_t cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += hist[i];
    if (cum > thr) {
      low = i;
      break;
    }
  }
  cum = 0;
  for (int i = 255; i >= 0; --i) {
    cum += hist[i];
    if (cum > thr) {
      high = i;
      break;
    }
  }
  // A single level, or a clip that swallows everything, gives low >= high; a full range needs no
  // stretch. Either way the caller keeps identity.
  if (low >= high || (low == 0 && high == 255)) return false;
  for (int i = 0; i < 256; ++i)
    t[i] = RoundLevel(static_cast<double>(i - low) * 255.0 / (high - low) + 0.5);
  return true;
}

// Integer weights per thousand; (255, 0, 0) gives 76245/1000 = 76.
int Luma(const uint8_t* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000; }

// The curve through the points, or identity for none.
bool CurveLut(const std::vector<CurvePoint>& points, std::vector<uint8_t>& lut, std::string& err) {
  // lut is reset to identity before the points are checked, so a rejected point still leaves it as
  // identity.
  lut.resize(256);
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i);
  if (points.empty()) return true;
  for (size_t k = 0; k < points.size(); ++k) {
    const CurvePoint& p = points[k];
    if (p.x < 0 || p.x > 255 || p.y < 0 || p.y > 255) {
      err = TRA("커브의 점은 0~255 안에 있어야 합니다.");
      return false;
    }
    // Strictly rising x also rules out two points at one x, so the segment width h below is never
    // 0.
    if (k > 0 && p.x <= points[k - 1].x) {
      err = TRA("커브의 점은 왼쪽에서 오른쪽으로, 겹치지 않게 놓여야 합니다.");
      return false;
    }
  }
  const size_t n = points.size();
  if (n == 1) {
    std::fill(lut.begin(), lut.end(), static_cast<uint8_t>(points[0].y));
    return true;
  }
  std::vector<double> d(n - 1), m(n);
  for (size_t k = 0; k + 1 < n; ++k)
    d[k] = static_cast<double>(points[k + 1].y - points[k].y) / (points[k + 1].x - points[k].x);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  // Inner tangents average the two neighbouring slopes; each end takes its single slope.
  for (size_t k = 1; k + 1 < n; ++k) m[k] = (d[k - 1] + d[k]) / 2;
  // Limiting the tangents keeps each segment monotone (no overshoot).
  for (size_t k = 0; k + 1 < n; ++k) {
    // A flat segment forces both of its tangents to 0, so it stays flat.
    if (d[k] == 0) {
      m[k] = m[k + 1] = 0;
      continue;
    }
    const double a = m[k] / d[k], b = m[k + 1] / d[k], s = a * a + b * b;
    // When the tangent ratios lie outside radius 3 they are scaled back onto it; a = b = 3 gives s
    // = 18, so both are scaled by 3/sqrt(18), about 0.71.
    if (s > 9) {
      m[k] = 3 * a * d[k] / std::sqrt(s);
      m[k + 1] = 3 * b * d[k] / std::sqrt(s);
    }
  }
  size_t k = 0;
  for (int j = 0; j < 256; ++j) {
    const double x = j;
    double v;
    // Levels left of the first point or right of the last take that point's y.
    if (x <= points[0].x) {
      v = points[0].y;
    } else if (x >= points[n - 1].x) {
      v = points[n - 1].y;
    } else {
      while (!(x <= points[k + 1].x)) ++k;
      const double h = points[k + 1].x - points[k].x;
      const double t = (x - points[k].x) / h, t2 = t * t, t3 = t2 * t;
      // Hermite basis in t, with the tangents scaled by the segment width h.
      v = points[k].y * (2 * t3 - 3 * t2 + 1) + h * m[k] * (t3 - 2 * t2 + t) +
          points[k + 1].y * (3 * t2 - 2 * t3) + h * m[k + 1] * (t3 - t2);
    }
    // Clamped, then rounded half up; 254.6 gives 255.
    lut[j] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
  }
  return true;
}

}  // namespace

bool Adjust(const Buf& in, int brightness, int contrast, Buf& out, std::string& err) {
  if (!CheckInput(in, kInvalid, err)) return false;
  const int b = std::clamp(brightness, -100, 100);
  const int c = std::clamp(contrast, -100, 100);
  const int offset = 255 * b / 100;
  // Contrast factor: c = 0 gives 1, c = 100 gives about 2.27 and c = -100 about 0.44. Brightness
  // 50 gives an offset of 127.
  const double f = (c + 255) * 259.0 / ((259.0 - c) * 255.0);
  Table t;
  // Contrast is applied about 128 first and truncated to int, then the offset is added; with f =
  // 2, level 0 gives -128 and clamps to 0.
  for (int i = 0; i < 256; ++i) t[i] = Clamp255(static_cast<int>((i - 128) * f + 128) + offset);
  return On8BitCopy(in, out, err, [&](Buf& r) { MapColours(r, t); });
}

bool Grayscale(const Buf& in, Buf& out, std::string& err) {
  if (!CheckInput(in, kInvalid, err)) return false;
  return On8BitCopy(in, out, err, [](Buf& r) {
    // One- and two-channel pictures are already gray and leave only as an 8-bit copy.
    if (r.ch < 3) return;
    uint8_t* p = r.px.data();
    ByRows(r, [&](size_t i, size_t end) {
      for (; i < end; i += r.ch) {
        const auto y = static_cast<uint8_t>(Luma(p + i));
        p[i] = p[i + 1] = p[i + 2] = y;
      }
    });
  });
}

bool FlattenOnWhite(const Buf& in, Buf& out, std::string& err) {
  if (!CheckInput(in, kInvalid, err)) return false;
  if (in.w > kMaxSide || in.h > kMaxSide || int64_t{in.w} * in.h > MaxPixels()) {
    err = TRA("크기가 너무 큽니다");
    return false;
  }
  // Without alpha there is nothing to composite, and only the depth is reduced.
  if (in.ch == 1 || in.ch == 3) return Demote8(in, out, err);
  Buf scratch;
  const Buf& v = Need8(in, scratch);
  if (!Valid(v)) {  // in was valid: only memory can fail here
    OutOfMemory(err);
    return false;
  }
  Buf res;
  if (!AllocUnset(res, v.w, v.h, v.ch - 1, 8, err)) return false;
  const int cc = res.ch;
  const size_t inRow = static_cast<size_t>(v.w) * v.ch, outRow = static_cast<size_t>(v.w) * cc;
  imgpool::ForRows(v.h, v.px.size(), [&](int y0, int y1) {
    const uint8_t* s = v.px.data() + y0 * inRow;
    uint8_t* d = res.px.data() + y0 * outRow;
    for (size_t n = static_cast<size_t>(v.w) * (y1 - y0); n > 0; --n, s += v.ch, d += cc) {
      const int a = s[cc];
      // Over white with rounding: s*a + 255*(255-a), divided by 255. For s = 0 and a = 128 this is
      // (32385 + 127)/255 = 127; when a = 255 the sample is kept.
      for (int k = 0; k < cc; ++k) d[k] = static_cast<uint8_t>((s[k] * a + (255 - a) * 255 + 127) / 255);
    }
  });
  out = std::move(res);
  return true;
}

bool AutoLevel(const Buf& in, double clipPct, Buf& out, std::string& err) {
  if (!CheckInput(in, kInvalid, err)) return false;
  if (!ClipOk(clipPct, err)) return false;
  return On8BitCopy(in, out, err, [&](Buf& r) {
    const int cc = ColourChannels(r.ch);
    // Only the first cc rows are filled; gray pictures use row 0.
    uint64_t hist[3][256] = {};
    Histogram(r, hist, [cc](const uint8_t* p, uint64_t(&h)[3][256]) {
      for (int k = 0; k < cc; ++k) ++h[k][p[k]];
    });
    const uint64_t pixels = static_cast<uint64_t>(r.w) * r.h;
    Table identity, tables[3];
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
    // Channels whose stretch is refused keep identity, as does slot 3, which MapColours never
    // reads.
    const Table* use[4] = {&identity, &identity, &identity, &identity};
    bool any = false;
    for (int k = 0; k < cc; ++k) {
      if (StretchTable(hist[k], pixels, clipPct, tables[k])) {
        use[k] = &tables[k];
        any = true;
      }
    }
    if (any) MapColours(r, use);
  });
}

bool AutoContrast(const Buf& in, double clipPct, Buf& out, std::string& err) {
  if (!CheckInput(in, kInvalid, err)) return false;
  if (!ClipOk(clipPct, err)) return false;
  return On8BitCopy(in, out, err, [&](Buf& r) {
    uint64_t hist[1][256] = {};
    const bool colour = r.ch >= 3;
    // Gray pictures count their first sample, colour ones their luma; the single table is then
    // applied to every colour channel.
    Histogram(r, hist, [colour](const uint8_t* p, uint64_t(&h)[1][256]) { ++h[0][colour ? Luma(p) : p[0]]; });
    Table t;
    if (StretchTable(hist[0], static_cast<uint64_t>(r.w) * r.h, clipPct, t)) MapColours(r, t);
  });
}

bool Gamma(const Buf& in, double gamma, Buf& out, std::string& err) {
  if (!CheckInput(in, kInvalid, err)) return false;
  if (!(gamma >= 0.1 && gamma <= 5.0)) {
    err = TRA("감마는 0.1~5.0 이어야 합니다");
    return false;
  }
  Table t;
  // For gamma 2, level 64 gives 255*sqrt(64/255) + 0.5, about 128.25, which becomes 128.
  for (int i = 0; i < 256; ++i) t[i] = RoundLevel(255.0 * std::pow(i / 255.0, 1.0 / gamma) + 0.5);
  return On8BitCopy(in, out, err, [&](Buf& r) { MapColours(r, t); });
}

bool Levels(const Buf& in, int inBlack, int inWhite, double gamma, int outBlack, int outWhite,
            Buf& out, std::string& err) {
  if (!CheckInput(in, kEmpty, err)) return false;
  if (inBlack >= inWhite) {
    err = TRA("«검정 자리»가 «흰색 자리»보다 앞이어야 합니다.");
    return false;
  }
  // With the check above, 0 <= inBlack < inWhite <= 255, so the divisor in the table is never 0.
  if (inBlack < 0 || inWhite > 255) {
    err = TRA("레벨 값은 0~255 입니다.");
    return false;
  }
  if (outBlack < 0 || outWhite > 255) {
    err = TRA("내보낼 폭은 0~255 입니다.");
    return false;
  }
  if (!(gamma >= 0.1 && gamma <= 10)) {
    err = TRA("감마는 0.1~10.0 입니다.");
    return false;
  }
  return GuardAlloc(err, [&] {
    std::vector<uint8_t> lut(256);
    for (int i = 0; i < 256; ++i) {
      // For inBlack 10, inWhite 245, gamma 1 and output 0..255, level 128 gives 118/235*255 + 0.5,
      // about 128.5, which becomes 128.
      const double t = std::clamp(static_cast<double>(i - inBlack) / (inWhite - inBlack), 0.0, 1.0);
      const double v = std::pow(t, 1.0 / gamma) * (outWhite - outBlack) + outBlack;
      lut[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
    }
    // ApplyLut checks the input again and maps through On8BitCopy.
    return ApplyLut(in, lut, out, err);
  });
}

bool ApplyLut(const Buf& in, const std::vector<uint8_t>& lut, Buf& out, std::string& err) {
  if (!CheckInput(in, kEmpty, err)) return false;
  // The table is indexed by every 8-bit level, so any other size is refused.
  if (lut.size() != 256) {
    err = TRA("표가 256칸이 아닙니다.");
    return false;
  }
  Table t;
  std::copy(lut.begin(), lut.end(), t.begin());
  return On8BitCopy(in, out, err, [&](Buf& r) { MapColours(r, t); });
}

bool BuildCurveLut(const std::vector<CurvePoint>& points, std::vector<uint8_t>& lut,
                   std::string& err) {
  return GuardAlloc(err, [&] { return CurveLut(points, lut, err); });
}
}  // namespace imgops
