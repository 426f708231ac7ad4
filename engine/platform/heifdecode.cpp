#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/heifgeom.h"
#include "platform/imgmacio.h"
#include "platform/srgb.h"
#include "pvi18n.h"

namespace imgmacio {
namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

const char kLib[] = "libheif";

// The library's plugins are loaded once for the process and kept.
void InitOnce() {
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

// The part shared by the probe and the decoder: the primary picture opened,
// its size after the crop (before the turn) checked, its orientation read.
struct Opened {
  std::unique_ptr<heif_context, ContextFree> ctx;
  std::unique_ptr<heif_image_handle, HandleRelease> handle;
  int64_t storedW = 0, storedH = 0;  // the coded picture, what libheif hands out untransformed
  HeifGeometry geom;
  int64_t w = 0, h = 0;
};

bool Open(const uint8_t* data, size_t size, Opened& o, std::string& err) {
  if (!data || size == 0) {
    err = TRA("빈 파일입니다.");
    return false;
  }
  InitOnce();
  o.ctx.reset(heif_context_alloc());
  if (!o.ctx ||
      heif_context_read_from_memory_without_copy(o.ctx.get(), data, size, nullptr).code != heif_error_Ok) {
    err = TRAF("그림을 열지 못했습니다: %s", kLib);
    return false;
  }
  if (heif_context_get_number_of_top_level_images(o.ctx.get()) < 1) {
    err = TRA("그림 자료가 비어 있습니다");
    return false;
  }
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(o.ctx.get(), &handle).code != heif_error_Ok || !handle) {
    err = TRAF("그림을 열지 못했습니다: %s", kLib);
    return false;
  }
  o.handle.reset(handle);
  o.storedW = heif_image_handle_get_ispe_width(handle);
  o.storedH = heif_image_handle_get_ispe_height(handle);
  o.geom = ReadHeifGeometry(data, size, o.storedW, o.storedH);
  o.w = o.geom.crop ? o.geom.w : o.storedW;
  o.h = o.geom.crop ? o.geom.h : o.storedH;
  size_t bytes = 0;
  if (o.storedW <= 0 || o.storedH <= 0 || !imgops::SafeSize(o.storedW, o.storedH, 4, bytes) ||
      !imgops::SafeSize(o.w, o.h, 4, bytes)) {
    err = TRA("크기가 너무 큽니다");
    return false;
  }
  return true;
}

// Colours of the decoded pixels into sRGB, as far as the file describes them;
// true when the pixels were converted.
bool ToSrgb(const heif_image_handle* handle, imgops::Buf& b) {
  size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
  if (iccSize > 0) {
    std::vector<uint8_t> icc(iccSize);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
      return IccPixelsToSrgb(icc.data(), icc.size(), b.px.data(), b.w, b.h, b.ch);
    return false;
  }
  heif_color_profile_nclx* raw = nullptr;
  const heif_error got = heif_image_handle_get_nclx_color_profile(handle, &raw);
  // libheif hands the profile out with an error too (unknown primaries); it
  // is ours to free either way.
  std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
  if (got.code != heif_error_Ok || !nclx) return false;
  int prim = nclx->color_primaries, transfer = nclx->transfer_characteristics;
  bool srgbPrimaries = prim == heif_color_primaries_ITU_R_BT_709_5 || prim == heif_color_primaries_unspecified;
  bool srgbCurve = transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
                   transfer == heif_transfer_characteristic_unspecified;
  if (srgbPrimaries && srgbCurve) return false;
  Primaries p{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
  if (!srgbPrimaries) {
    p = {nclx->color_primary_red_x,   nclx->color_primary_red_y,   nclx->color_primary_green_x,
         nclx->color_primary_green_y, nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
         nclx->color_primary_white_x, nclx->color_primary_white_y};
    // Primaries that libheif does not know come out as zeros.
    for (double v : {p.rx, p.ry, p.gx, p.gy, p.bx, p.by, p.wx, p.wy})
      if (!(v > 0 && v < 1)) return false;
  }
  return PrimariesPixelsToSrgb(p, transfer, b.px.data(), b.w, b.h, b.ch);
}

// The primary picture decoded by libheif into interleaved 8-bit RGB(A), as
// stored (the loader turns it once, by the orientation).
std::unique_ptr<heif_image, ImageRelease> DecodeStored(const heif_image_handle* handle, bool alpha) {
  std::unique_ptr<heif_decoding_options, OptionsFree> opts(heif_decoding_options_alloc());
  heif_image* raw = nullptr;
  if (opts) {
    opts->ignore_transformations = 1;
    opts->convert_hdr_to_8bit = 1;
    heif_decode_image(handle, &raw, heif_colorspace_RGB,
                      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opts.get());
  }
  return std::unique_ptr<heif_image, ImageRelease>(raw);
}

// The interleaved plane when it is what was asked for: the stored size, 8
// bits, rows long enough.
const uint8_t* CheckedPlane(const heif_image* img, const Opened& o, int ch, int& stride) {
  const uint8_t* plane = img ? heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride) : nullptr;
  if (!plane || heif_image_get_width(img, heif_channel_interleaved) != o.storedW ||
      heif_image_get_height(img, heif_channel_interleaved) != o.storedH ||
      heif_image_get_bits_per_pixel_range(img, heif_channel_interleaved) != 8 || int64_t(stride) < o.storedW * ch)
    return nullptr;
  return plane;
}

// One row of RGBA with straight alpha; a transparent pixel becomes all zero.
void StraightRow(const uint8_t* s, uint8_t* d, size_t row, bool premultiplied) {
  for (size_t x = 0; x < row; x += 4) {
    unsigned a = s[x + 3];
    for (int c = 0; c < 3; ++c) {
      unsigned v = s[x + c];
      if (a == 0) v = 0;
      else if (premultiplied) v = std::min(255u, (a / 2 + v * 255) / a);
      d[x + c] = uint8_t(v);
    }
    d[x + 3] = uint8_t(a);
  }
}

// The crop window of the plane copied into b, whose size Open checked.
void CopyCropped(const uint8_t* plane, int stride, const Opened& o, bool premultiplied, imgops::Buf& b) {
  const size_t row = size_t(b.w) * size_t(b.ch);
  const size_t x0 = o.geom.crop ? size_t(o.geom.x) : 0, y0 = o.geom.crop ? size_t(o.geom.y) : 0;
  for (size_t y = 0; y < size_t(b.h); ++y) {
    const uint8_t* s = plane + (y0 + y) * size_t(stride) + x0 * size_t(b.ch);
    uint8_t* d = b.px.data() + y * row;
    if (b.ch == 4) StraightRow(s, d, row, premultiplied);
    else std::memcpy(d, s, row);
  }
}

}  // namespace

bool Info(const uint8_t* data, size_t size, int& width, int& height, int& channels, int& orientation,
          std::string& err) {
  width = height = channels = orientation = 0;
  Opened o;
  if (!Open(data, size, o, err)) return false;
  width = int(o.w);
  height = int(o.h);
  channels = heif_image_handle_has_alpha_channel(o.handle.get()) ? 4 : 3;
  orientation = o.geom.orientation;
  return true;
}

bool Stored(const uint8_t* data, size_t size, int& depth, int& pictures) {
  Opened o;
  std::string ignored;
  if (!Open(data, size, o, ignored)) return false;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(o.handle.get());
  if (bits > 0) depth = bits;
  pictures = heif_context_get_number_of_top_level_images(o.ctx.get());
  return true;
}

bool Decode(const uint8_t* data, size_t size, imgops::Buf& out, int& orientation, std::string& err) {
  orientation = 0;
  Opened o;
  if (!Open(data, size, o, err)) return false;
  orientation = o.geom.orientation;
  const heif_image_handle* handle = o.handle.get();
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  const int ch = alpha ? 4 : 3;
  auto img = DecodeStored(handle, alpha);
  int stride = 0;
  const uint8_t* plane = CheckedPlane(img.get(), o, ch, stride);
  if (!plane) {
    err = TRAF("그림을 열지 못했습니다: %s", kLib);
    return false;
  }
  imgops::Buf b;
  if (!imgops::AllocUnset(b, o.w, o.h, ch, 8, err)) return false;
  CopyCropped(plane, stride, o, alpha && heif_image_handle_is_premultiplied_alpha(handle), b);
  img.reset();
  if (ToSrgb(handle, b) && alpha) {
    // Conversion may lift black; a fully transparent pixel stays all zero.
    for (size_t i = 0; i < b.px.size(); i += 4)
      if (b.px[i + 3] == 0) b.px[i] = b.px[i + 1] = b.px[i + 2] = 0;
  }
  out = std::move(b);
  return true;
}

}  // namespace imgmacio
