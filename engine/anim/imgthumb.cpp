#include "anim/imgthumb.h"

#include <algorithm>
#include <new>

#include "io/imgio.h"
#include "ops/geometry.h"
#include "ops/tone.h"

namespace {

// s = min(maxW / w, maxH / h, 1); each side int(s * side + 0.5), at least 1.
void FitSize(int w, int h, double maxW, double maxH, int& nw, int& nh) {
  // A limit below zero would scale to a negative size that no int holds.
  double s = std::max(0.0, std::min({maxH / h, maxW / w, 1.0}));
  nw = std::max(1, static_cast<int>(s * w + 0.5));
  nh = std::max(1, static_cast<int>(s * h + 0.5));
}

}  // namespace

namespace imgthumb {

bool Make(const std::string& path, int maxSide, imgops::Buf& thumb, int& srcW, int& srcH) {
  try {
    imgio::Loaded loaded;
    std::string err;
    // A large JPEG decodes at a reduced scale that still covers the
    // thumbnail; the size told is the stored picture's, upright.
    int fullW = 0, fullH = 0;
    const imgio::Target target = [&](int w, int h, int& tw, int& th) {
      fullW = w;
      fullH = h;
      FitSize(w, h, maxSide, maxSide, tw, th);
      return maxSide >= 1;
    };
    if (!imgio::LoadForSize(path, target, loaded, err, false)) return false;
    srcW = fullW > 0 ? fullW : loaded.buf.w;
    srcH = fullH > 0 ? fullH : loaded.buf.h;
    if (loaded.buf.w < 1 || loaded.buf.h < 1 || maxSide < 1) return false;
    // An opaque 8-bit picture is already what flattening would give; only
    // the others are copied, and the full picture is released before resampling.
    imgops::Buf flat;
    const bool opaque8 = loaded.buf.depth == 8 && (loaded.buf.ch == 1 || loaded.buf.ch == 3);
    if (opaque8) {
      if (!imgops::Valid(loaded.buf)) return false;
      flat = std::move(loaded.buf);
    } else if (!imgops::FlattenOnWhite(loaded.buf, flat, err)) {
      return false;
    }
    loaded.buf = imgops::Buf();
    int nw, nh;
    FitSize(flat.w, flat.h, maxSide, maxSide, nw, nh);
    return imgops::Resize(flat, nw, nh, thumb, err);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace imgthumb

namespace imgtone_core {

imgops::Buf MakeThumb(const imgops::Buf& in, int maxW, int maxH) {
  imgops::Buf out;
  if (!imgops::Valid(in)) return out;
  int nw, nh;
  FitSize(in.w, in.h, maxW, maxH, nw, nh);
  std::string err;
  if (!imgops::Resize(in, nw, nh, out, err)) out = in;
  return out;
}

std::vector<uint32_t> Histogram(const imgops::Buf& in) {
  std::vector<uint32_t> counts(256, 0);
  if (!imgops::Valid(in)) return counts;
  imgops::Buf scratch;
  const imgops::Buf& v = imgops::Need8(in, scratch);
  if (!imgops::Valid(v)) return counts;
  const int colours = v.ch == 1 || v.ch == 2 ? 1 : 3;
  const size_t n = static_cast<size_t>(v.w) * v.h;
  const uint8_t* p = v.px.data();
  for (size_t i = 0; i < n; ++i, p += v.ch) {
    int sum = 0;
    for (int c = 0; c < colours; ++c) sum += p[c];
    ++counts[sum / colours];
  }
  return counts;
}

}  // namespace imgtone_core
