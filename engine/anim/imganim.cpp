#include "anim/imganim.h"

#include <stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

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

// The logical screen of a GIF header; false with the message when it is
// empty or beyond the pixel limit.
bool ScreenOf(const uint8_t* data, int64_t& w, int64_t& h, std::string& err) {
  w = pvbytes::Le16(data + 6);
  h = pvbytes::Le16(data + 8);
  if (w <= 0 || h <= 0 || w * h > imgops::MaxPixels()) {
    err = TRA("움직이는 그림의 치수가 이상합니다.");
    return false;
  }
  return true;
}

// The bytes handed to stb_image: the file itself, or a copy cut after the
// frames that will be kept and with its restore flags rewritten.
struct Stream {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> copy;
  bool cut = false;  // frames after the kept ones were left out
  size_t kept = 0;   // how many frames the cut stream holds
};

// stb_image decodes every frame into one block sized in an int, so it is
// handed only the frames that will be kept: the stream is cut after them and
// closed with the trailer. Its "restore to previous" disposal reads outside
// that block, so it gets "restore to background", which it renders as the
// canvas before the frame (the same picture).
bool PlanStream(const uint8_t* data, size_t size, int64_t screenW, int64_t screenH, size_t budget,
                Stream& s, std::string& err) {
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
    s.cut = true;
    s.kept = walk.imageEnds.size();
    s.size = walk.imageEnds.back() + 1;
  }
  std::vector<size_t> restore;
  for (size_t at : walk.restoreFlags)
    if (at < s.size) restore.push_back(at);
  if (s.cut || !restore.empty()) {
    s.copy.assign(data, data + (s.cut ? s.size - 1 : size));
    if (s.cut) s.copy.push_back(0x3B);
    for (size_t at : restore) s.copy[at] = uint8_t((s.copy[at] & ~0x1C) | (2 << 2));
    s.data = s.copy.data();
  }
  return true;
}

// stb_image's frames, freed with it.
struct Decoded {
  struct Free {
    void operator()(void* p) const { stbi_image_free(p); }
  };
  std::unique_ptr<stbi_uc, Free> px;
  std::unique_ptr<int, Free> delays;
  int w = 0, h = 0, count = 0, comp = 0;
};

bool DecodeFrames(const Stream& s, Decoded& d, std::string& err) {
  const size_t len = s.size > size_t(INT_MAX) ? size_t(INT_MAX) : s.size;
  int* delays = nullptr;
  d.px.reset(stbi_load_gif_from_memory(s.data, int(len), &delays, &d.w, &d.h, &d.count, &d.comp, 0));
  d.delays.reset(delays);
  if (!d.px) {
    const char* why = stbi_failure_reason();
    if (why && std::strcmp(why, "outofmem") == 0) imgops::OutOfMemory(err);
    else err = TRAF("움직이는 그림을 풀지 못했습니다: %s", why ? why : TRA("까닭 모름"));
    return false;
  }
  if (d.w <= 0 || d.h <= 0 || d.count <= 0 || d.comp < 1 || d.comp > 4) {
    err = TRA("움직이는 그림의 치수가 이상합니다.");
    return false;
  }
  return true;
}

// Copies out the frames that fit in budget bytes (the first always does).
void KeepFrames(const Decoded& d, size_t budget, Anim& out) {
  const uint64_t frameSize = uint64_t(d.w) * uint64_t(d.h) * uint64_t(d.comp);
  for (int i = 0; i < d.count; ++i) {
    if (i > 0 && uint64_t(i + 1) * frameSize > budget) {
      out.truncated = true;
      break;
    }
    imgops::Buf f;
    f.w = d.w;
    f.h = d.h;
    f.ch = d.comp;
    f.depth = 8;
    const stbi_uc* src = d.px.get() + uint64_t(i) * frameSize;
    f.px.assign(src, src + frameSize);
    out.frames.push_back(std::move(f));
    out.delayMs.push_back(NormalizeDelayMs(d.delays ? d.delays.get()[i] : 0));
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
  Stream stream;
  stream.data = data;
  stream.size = size;
  if (size >= 10 && std::memcmp(data, "GIF", 3) == 0) {
    int64_t screenW = 0, screenH = 0;
    if (!ScreenOf(data, screenW, screenH, err)) return false;
    if (!PlanStream(data, size, screenW, screenH, budget, stream, err)) return false;
  }
  Decoded decoded;
  if (!DecodeFrames(stream, decoded, err)) return false;
  KeepFrames(decoded, budget, out);
  // Frames left out of the stream count as cut by the budget too.
  if (stream.cut && size_t(decoded.count) == stream.kept) out.truncated = true;
  if (out.truncated) out.note = TRAF("이 그림이 너무 커서 앞 %d 장만 풀었습니다.", int(out.frames.size()));
  if (out.frames.empty()) {
    err = TRA("장이 하나도 없습니다.");
    return false;
  }
  return true;
}

}  // namespace imganim
