/*
 * Reads WebP through libwebp: a still is decoded straight into one RGB or RGBA buffer, an
 * animation is composed by the animation decoder into whole-canvas RGBA copies, one per frame.
 * Before any pixel memory is taken, the size in the header is checked against the side and pixel
 * limits through TooLarge. Decode reuses DecodeAnim with a one-byte budget to keep only the first
 * frame. Probe reuses Decode for a still but only demuxes the chunks of an animation. IsAnimated
 * walks the RIFF chunk list itself without libwebp.
 */
#include "io/webpread.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/bytes.h"
#include "ops/buf.h"
#include "pvi18n.h"

namespace webpread {
namespace {

constexpr int64_t kMaxSide = imgops::kMaxFileSide;

// The sums are done in 64 bits, so w * h cannot overflow for any int sizes.
bool TooLarge(int64_t w, int64_t h) { return w > kMaxSide || h > kMaxSide || w * h > imgops::MaxPixels(); }

// A gap of 10 ms or less, including zero or negative gaps from timestamps that do not grow,
// becomes 100 ms, and long gaps are capped at one minute. For example, 40 gives 40, 5 gives 100
// and 90000 gives 60000.
int Delay(int64_t ms) {
  if (ms <= 10) return 100;
  return ms > 60000 ? 60000 : int(ms);
}

using pvbytes::Le32;

}  // namespace

// Only bytes 0..3 and 8..11 are compared; the RIFF length in bytes 4..7 is not checked.
bool LooksLikeWebp(const uint8_t* data, size_t size) {
  return data && size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

namespace {

// The header checks that come before any pixel memory is taken.
bool ReadFeatures(const uint8_t* data, size_t size, WebPBitstreamFeatures& f, std::string& err) {
  if (!LooksLikeWebp(data, size)) {
    err = TRA("WebP 가 아닙니다");
    return false;
  }
  const VP8StatusCode st = WebPGetFeatures(data, size, &f);
  if (st != VP8_STATUS_OK) {
    switch (st) {
      case VP8_STATUS_OUT_OF_MEMORY: err = TRA("이 WebP 를 열 만큼 기억자리가 모자랍니다"); break;
      case VP8_STATUS_UNSUPPORTED_FEATURE: err = TRA("이 WebP 는 아직 못 여는 방식으로 만들어졌습니다"); break;
      case VP8_STATUS_NOT_ENOUGH_DATA: err = TRA("WebP 파일이 잘려 있습니다"); break;
      default: err = TRA("WebP 를 읽지 못했습니다(파일이 깨진 듯합니다)"); break;
    }
    return false;
  }
  // Both checks come before Decode sizes its buffer from these values.
  if (f.width <= 0 || f.height <= 0) {
    err = TRA("WebP 의 크기가 이상합니다");
    return false;
  }
  if (TooLarge(f.width, f.height)) {
    err = TRA("WebP 가 너무 큽니다");
    return false;
  }
  return true;
}

// The animation decoder on the bytes: RGBA, no worker threads. It takes two
// canvases as soon as it is made, so the canvas is checked first.
WebPAnimDecoder* OpenAnim(const uint8_t* data, size_t size, std::string& err) {
  // The features are read again because DecodeAnim checks only the signature before calling here.
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) {
    err = TRA("움직이는 WebP 를 열지 못했습니다.");
    return nullptr;
  }
  if (TooLarge(f.width, f.height)) {
    err = TRA("WebP 가 너무 큽니다");
    return nullptr;
  }
  WebPAnimDecoderOptions opt;
  WebPAnimDecoder* dec = nullptr;
  if (WebPAnimDecoderOptionsInit(&opt)) {
    opt.color_mode = MODE_RGBA;
    opt.use_threads = 0;
    WebPData wd;
    wd.bytes = data;
    wd.size = size;
    dec = WebPAnimDecoderNew(&wd, &opt);
  }
  if (!dec) err = TRA("움직이는 WebP 를 열지 못했습니다.");
  return dec;
}

bool ReadCanvas(const WebPAnimDecoder* dec, Anim& out, std::string& err) {
  WebPAnimInfo info;
  // The canvas is checked again as the decoder reports it; the conversions to int below rely on
  // TooLarge having bounded it.
  if (!WebPAnimDecoderGetInfo(dec, &info) || info.canvas_width == 0 || info.canvas_height == 0 ||
      TooLarge(info.canvas_width, info.canvas_height)) {
    err = TRA("움직이는 WebP 의 치수를 알아내지 못했습니다.");
    return false;
  }
  out.w = int(info.canvas_width);
  out.h = int(info.canvas_height);
  return true;
}

// Composes and keeps frames while they fit in the budget. The budget is
// checked before the next frame is composed: composing passes over the
// whole canvas, so a frame that will not be kept must not be made.
void TakeFrames(WebPAnimDecoder* dec, size_t budget, Anim& out) {
  // Each kept frame is a full RGBA canvas, for example 100 x 50 x 4 = 20000 bytes.
  const uint64_t frameBytes = uint64_t(out.w) * uint64_t(out.h) * 4;
  uint64_t stored = 0;
  int prevTs = 0;
  while (WebPAnimDecoderHasMoreFrames(dec)) {
    // The first frame is kept whatever the budget. With a budget of 1, the first frame is taken,
    // and if a second exists 20000 + 20000 > 1 stops the loop with truncated set.
    if (!out.frames.empty() && stored + frameBytes > budget) {
      out.truncated = true;
      return;
    }
    uint8_t* frame = nullptr;
    int ts = 0;
    // A decoding failure ends the loop quietly, keeping the frames already taken and leaving
    // truncated unset.
    if (!WebPAnimDecoderGetNext(dec, &frame, &ts) || !frame) return;
    // The decoder owns this canvas, so its bytes are copied into a new frame.
    out.frames.emplace_back(frame, frame + frameBytes);
    // The delay is the difference between this frame's timestamp and the previous one.
    out.delayMs.push_back(Delay(int64_t(ts) - prevTs));
    prevTs = ts;
    stored += frameBytes;
  }
}

}  // namespace

bool Probe(const uint8_t* data, size_t size, int& w, int& h, int& ch, std::string& err) {
  WebPBitstreamFeatures f;
  if (!ReadFeatures(data, size, f, err)) return false;
  // A still is fully decoded just to report its size and channels.
  if (!f.has_animation) {
    Image img;
    if (!Decode(data, size, img, err, nullptr)) return false;
    w = img.w;
    h = img.h;
    ch = img.ch;
    return true;
  }
  // An animation: its chunks are walked, no frame is composed.
  WebPData wd;
  wd.bytes = data;
  wd.size = size;
  const std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&wd), WebPDemuxDelete);
  if (!demux) {
    err = TRA("움직이는 WebP 를 열지 못했습니다.");
    return false;
  }
  // An animation with no frames is refused, as DecodeAnim would refuse it.
  if (WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) == 0) {
    err = TRA("장이 하나도 없습니다.");
    return false;
  }
  w = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  h = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  ch = 4;
  return true;
}

bool Decode(const uint8_t* data, size_t size, Image& out, std::string& err, std::string* note) {
  err.clear();
  if (note) note->clear();
  out = Image();
  WebPBitstreamFeatures f;
  if (!ReadFeatures(data, size, f, err)) return false;

  if (f.has_animation) {
    Anim anim;
    // A budget of one byte keeps exactly the first frame.
    if (DecodeAnim(data, size, anim, err, 1) && !anim.frames.empty()) {
      out.w = anim.w;
      out.h = anim.h;
      out.ch = 4;
      out.px = std::move(anim.frames[0]);
      if (note) *note = TRA("움직이는 WebP 입니다 — 여기서는 첫 장만 보여 드립니다.");
      return true;
    }
    // A message already set by DecodeAnim is kept; the generic one is used only when err is still
    // empty.
    if (err.empty()) err = TRA("움직이는 WebP 를 풀지 못했습니다");
    return false;
  }

  const int ch = f.has_alpha ? 4 : 3;
  const size_t stride = size_t(f.width) * size_t(ch);
  // libwebp writes every row of a picture it decodes whole, or fails.
  imgops::Pixels px;
  // The buffer holds exactly width x channels x height bytes, so the Into calls fill it with no
  // padding between rows.
  px.resize(stride * size_t(f.height));
  const uint8_t* ok = ch == 4 ? WebPDecodeRGBAInto(data, size, px.data(), px.size(), int(stride))
                              : WebPDecodeRGBInto(data, size, px.data(), px.size(), int(stride));
  if (!ok) {
    err = TRA("WebP 를 푸는 데 실패했습니다");
    return false;
  }
  out.w = f.width;
  out.h = f.height;
  out.ch = ch;
  out.px = std::move(px);
  return true;
}

bool DecodeAnim(const uint8_t* data, size_t size, Anim& out, std::string& err, size_t budget) {
  out = Anim();
  err.clear();
  if (!LooksLikeWebp(data, size)) {
    err = TRA("WebP 가 아닙니다.");
    return false;
  }
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(OpenAnim(data, size, err),
                                                                         WebPAnimDecoderDelete);
  if (!dec || !ReadCanvas(dec.get(), out, err)) return false;
  TakeFrames(dec.get(), budget, out);
  if (out.frames.empty()) {
    err = TRA("장이 하나도 없습니다.");
    return false;
  }
  return true;
}

bool IsAnimated(const uint8_t* data, size_t size) {
  // Twenty bytes are the 12-byte RIFF header plus one 8-byte chunk header.
  if (!LooksLikeWebp(data, size) || size < 20) return false;
  uint64_t pos = 12;
  while (pos + 8 <= size) {
    const uint64_t len = Le32(data + pos + 4);
    // A chunk's data is padded to an even length. For example, len 5 at pos 12 gives end 12 + 8 +
    // 5 + 1 = 26.
    const uint64_t end = pos + 8 + len + (len & 1);
    // A chunk whose data runs past the end stops the walk, so an ANIM chunk after it is never
    // seen.
    if (pos + 8 + len > size) return false;
    if (std::memcmp(data + pos, "ANIM", 4) == 0) return true;
    pos = end;
  }
  return false;
}

bool Features(const uint8_t* data, size_t size, bool& lossless, bool& animated) {
  lossless = animated = false;
  WebPBitstreamFeatures f;
  if (!LooksLikeWebp(data, size) || WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) return false;
  // An animation's format is "mixed": its frames may be coded either way.
  lossless = f.format == 2;
  animated = f.has_animation != 0;
  return true;
}

}  // namespace webpread
