#include "anim/imganim.h"

#include <stb_image.h>

#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "pvi18n.h"

namespace imganim {
namespace {


enum class WalkEnd { Done, MoreImages, RanPast, BadHeader };

struct Walk {
  std::vector<size_t> imageEnds;     // offset just past each image's data
  std::vector<size_t> restoreFlags;  // GCE flag bytes asking "restore to previous"
};

// Walks the blocks until the trailer (or anything unknown), stopping at the
// descriptor of image number maxImages + 1.
WalkEnd WalkGif(const uint8_t* d, size_t n, size_t maxImages, Walk& walk) {
  if (!d || n <= 13 || std::memcmp(d, "GIF8", 4) != 0) return WalkEnd::BadHeader;
  uint64_t pos = 13;
  if (d[10] & 0x80) pos += 3ull << ((d[10] & 7) + 1);
  if (pos > n) return WalkEnd::BadHeader;

  auto skipSubBlocks = [&]() {
    for (;;) {
      if (pos >= n) return false;
      const uint8_t len = d[pos++];
      if (len == 0) return true;
      pos += len;
    }
  };
  for (;;) {
    if (pos >= n) return WalkEnd::RanPast;
    const uint8_t b = d[pos];
    if (b == 0x2C) {
      if (walk.imageEnds.size() >= maxImages) return WalkEnd::MoreImages;
      if (pos + 10 > n) return WalkEnd::RanPast;
      const uint8_t flags = d[pos + 9];
      pos += 10;
      if (flags & 0x80) pos += 3ull << ((flags & 7) + 1);
      pos += 1;  // LZW minimum code size
      if (pos > n || !skipSubBlocks()) return WalkEnd::RanPast;
      walk.imageEnds.push_back(size_t(pos));
    } else if (b == 0x21) {
      if (pos + 2 > n) return WalkEnd::RanPast;
      const uint8_t label = d[pos + 1];
      pos += 2;
      if (label == 0xF9 && pos < n && d[pos] != 4) {
        // stb_image skips a control block of another size without its
        // sub-block chain; walking it the same way keeps us in step with it.
        pos += 1 + uint64_t{d[pos]};
        continue;
      }
      if (label == 0xF9 && pos + 2 <= n && ((d[pos + 1] >> 2) & 7) == 3)
        walk.restoreFlags.push_back(size_t(pos + 1));
      if (!skipSubBlocks()) return WalkEnd::RanPast;
    } else {
      return WalkEnd::Done;
    }
  }
}

}  // namespace

int NormalizeDelayMs(int delay) {
  if (delay <= 10) return 100;
  return delay > 60000 ? 60000 : delay;
}

bool LooksAnimated(const uint8_t* data, size_t size) {
  Walk walk;
  return WalkGif(data, size, 1, walk) == WalkEnd::MoreImages;
}

bool LoadAnim(const uint8_t* data, size_t size, Anim& out, std::string& err, size_t budget) {
  out = Anim();
  err.clear();
  if (!data || size == 0) {
    err = TRA("빈 파일입니다.");
    return false;
  }
  const bool gif = size >= 10 && std::memcmp(data, "GIF", 3) == 0;
  int64_t screenW = 0, screenH = 0;
  if (gif) {
    screenW = pvbytes::Le16(data + 6);
    screenH = pvbytes::Le16(data + 8);
    if (screenW <= 0 || screenH <= 0 || screenW * screenH > imgops::MaxPixels()) {
      err = TRA("움직이는 그림의 치수가 이상합니다.");
      return false;
    }
  }

  // stb_image decodes every frame into one block sized in an int, so it is
  // handed only the frames that will be kept: the stream is cut after them
  // and closed with the trailer. Its "restore to previous" disposal reads
  // outside that block, so it gets "restore to background", which it renders
  // as the canvas before the frame (the same picture).
  const uint8_t* stream = data;
  size_t streamLen = size;
  std::vector<uint8_t> copy;
  bool cut = false;
  size_t kept = 0;
  if (gif) {
    const uint64_t frameBytes = uint64_t(screenW) * uint64_t(screenH) * 4;  // stb always composes RGBA
    const uint64_t limit = budget < uint64_t(INT_MAX) ? uint64_t(budget) : uint64_t(INT_MAX);
    uint64_t maxFrames = limit / frameBytes;
    if (maxFrames == 0) {
      if (frameBytes > uint64_t(INT_MAX)) {
        err = TRA("움직이는 그림의 치수가 이상합니다.");
        return false;
      }
      maxFrames = 1;
    }
    Walk walk;
    if (WalkGif(data, size, size_t(maxFrames), walk) == WalkEnd::MoreImages) {
      cut = true;
      kept = walk.imageEnds.size();
      streamLen = walk.imageEnds.back() + 1;
    }
    std::vector<size_t> restore;
    for (size_t at : walk.restoreFlags)
      if (at < streamLen) restore.push_back(at);
    if (cut || !restore.empty()) {
      copy.assign(data, data + (cut ? streamLen - 1 : size));
      if (cut) copy.push_back(0x3B);
      for (size_t at : restore) copy[at] = uint8_t((copy[at] & ~0x1C) | (2 << 2));
      stream = copy.data();
    }
  }
  if (streamLen > size_t(INT_MAX)) streamLen = size_t(INT_MAX);

  int* delays = nullptr;
  int w = 0, h = 0, z = 0, comp = 0;
  stbi_uc* px = stbi_load_gif_from_memory(stream, int(streamLen), &delays, &w, &h, &z, &comp, 0);
  if (!px) {
    const char* why = stbi_failure_reason();
    err = TRAF("움직이는 그림을 풀지 못했습니다: %s", why ? why : TRA("까닭 모름"));
    stbi_image_free(delays);
    return false;
  }
  if (w <= 0 || h <= 0 || z <= 0 || comp < 1 || comp > 4) {
    stbi_image_free(px);
    stbi_image_free(delays);
    err = TRA("움직이는 그림의 치수가 이상합니다.");
    return false;
  }

  const uint64_t frameSize = uint64_t(w) * uint64_t(h) * uint64_t(comp);
  for (int i = 0; i < z; ++i) {
    if (i > 0 && uint64_t(i + 1) * frameSize > budget) {
      out.truncated = true;
      break;
    }
    imgops::Buf f;
    f.w = w;
    f.h = h;
    f.ch = comp;
    f.depth = 8;
    const stbi_uc* src = px + uint64_t(i) * frameSize;
    f.px.assign(src, src + frameSize);
    out.frames.push_back(std::move(f));
    out.delayMs.push_back(NormalizeDelayMs(delays ? delays[i] : 0));
  }
  // Frames left out of the stream count as cut by the budget too.
  if (cut && size_t(z) == kept) out.truncated = true;
  if (out.truncated) out.note = TRAF("이 그림이 너무 커서 앞 %d 장만 풀었습니다.", int(out.frames.size()));
  stbi_image_free(px);
  stbi_image_free(delays);
  if (out.frames.empty()) {
    err = TRA("장이 하나도 없습니다.");
    return false;
  }
  return true;
}

}  // namespace imganim
