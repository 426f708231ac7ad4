/*
 * Blends an overlay onto an 8-bit base at one of five anchored positions, and counts how many of
 * the oldest undo and redo entries to drop so that their sizes fit a byte budget. Watermark checks
 * both pictures and reduces the overlay to 8 bits. It works on the base where it is only when
 * nothing after that can fail. It clips the overlay to the base and moves its copy into out only
 * at the end.
 */
#include "ops/watermark.h"

#include <algorithm>
#include <utility>

#include "pvi18n.h"

namespace imgops {

bool Watermark(const Buf& base, const Buf& overlay, Pos pos, int opacity, Buf& out,
               std::string& err) {
  if (!Valid(base)) {
    err = TRA("들어온 그림이 온전하지 않습니다");
    return false;
  }
  if (!Valid(overlay)) {
    err = TRA("겹칠 그림이 온전하지 않습니다");
    return false;
  }
  Buf scratch;
  const Buf& ov = Need8(overlay, scratch);
  if (!Valid(ov)) {  // overlay was valid: only memory can fail here
    OutOfMemory(err);
    return false;
  }
  // An 8-bit base that is its own output takes the overlay where it is;
  // nothing below can fail.
  const bool inPlace = &base == &out && base.depth == 8 && &overlay != &out;
  Buf copy;
  if (!inPlace && !Demote8(base, copy, err)) return false;
  Buf& res = inPlace ? out : copy;

  // Opacity percent becomes a weight of 0..255; 50 gives 127.
  const int p = std::clamp(opacity, 0, 100) * 255 / 100;
  // These are negative when the overlay is larger than the base, and the clipping below then drops
  // the overhang.
  const int64_t dw = int64_t{res.w} - ov.w, dh = int64_t{res.h} - ov.h;
  int64_t left = 0, top = 0;
  switch (pos) {
    case Pos::BottomRight: left = dw; top = dh; break;
    case Pos::BottomLeft: top = dh; break;
    case Pos::TopRight: left = dw; break;
    // Division truncates toward zero; dw = 5 puts the overlay 2 pixels in.
    case Pos::Center: left = dw / 2; top = dh / 2; break;
    default: break;
  }
  // Only the overlay rows and columns that land inside the base.
  const int64_t j0 = std::max<int64_t>(0, -left), j1 = std::min<int64_t>(ov.w, res.w - left);
  const int64_t i0 = std::max<int64_t>(0, -top), i1 = std::min<int64_t>(ov.h, res.h - top);
  const bool baseAlpha = res.ch == 2 || res.ch == 4;
  const bool ovAlpha = ov.ch == 2 || ov.ch == 4;
  const int cc = baseAlpha ? res.ch - 1 : res.ch;
  for (int64_t i = i0; i < i1; ++i) {
    const uint8_t* o = ov.px.data() + static_cast<size_t>(i * ov.w + j0) * ov.ch;
    uint8_t* b = res.px.data() + static_cast<size_t>((top + i) * res.w + left + j0) * res.ch;
    for (int64_t j = j0; j < j1; ++j, o += ov.ch, b += res.ch) {
      int jw = p;
      // The overlay's own alpha scales the weight; p = 127 with alpha 128 gives 63.
      if (ovAlpha) jw = jw * o[ov.ch - 1] / 255;
      if (jw == 0) continue;
      const int l = baseAlpha ? b[res.ch - 1] : 255;
      // Source-over in units of 255*255: m is the base's remaining share and n the result's
      // coverage. With an opaque base, n is always 65025.
      const int m = l * (255 - jw);
      const int n = m + jw * 255;
      for (int k = 0; k < cc; ++k) {
        // A gray overlay gives its one sample to every base channel; onto a gray base, a colour
        // overlay gives only its first sample.
        const int os = ov.ch >= 3 ? o[std::min(k, 2)] : o[0];
        const int v = n == 0 ? 0 : (n / 2 + jw * 255 * os + m * b[k]) / n;
        b[k] = static_cast<uint8_t>(std::min(v, 255));
      }
      if (baseAlpha) b[res.ch - 1] = static_cast<uint8_t>(std::min((n + 127) / 255, 255));
    }
  }
  if (!inPlace) out = std::move(copy);
  return true;
}

void TrimStacks(const std::vector<uint64_t>& undoSizes, const std::vector<uint64_t>& redoSizes,
                uint64_t budget, size_t& dropUndo, size_t& dropRedo) {
  dropUndo = 0;
  dropRedo = 0;
  uint64_t total = 0;
  for (uint64_t s : undoSizes) total += s;
  for (uint64_t s : redoSizes) total += s;
  while (total > budget && dropRedo < redoSizes.size()) total -= redoSizes[dropRedo++];
  while (total > budget && dropUndo + 1 < undoSizes.size()) total -= undoSizes[dropUndo++];
}

size_t UndoDropCount(const std::vector<uint64_t>& sizes, uint64_t budget) {
  // With fewer than two entries nothing can go, since the last one always stays.
  if (sizes.size() < 2) return 0;
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  size_t drop = 0;
  while (total > budget && drop + 1 < sizes.size()) total -= sizes[drop++];
  return drop;
}

}  // namespace imgops
