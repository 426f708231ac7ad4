// JPEG decoding and encoding through libjpeg-turbo (SIMD), with reduced-size
// decoding for pictures that are about to be made smaller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/xform.h"
#include "ops/buf.h"

namespace jpegcodec {

enum class Status {
  Ok,
  Failed,    // libjpeg refused the data (or the picture, when encoding);
             // err holds its own reason, a short English text
  TooLarge,  // the picture breaks the engine's size limits ("too large")
  NoMemory,  // memory ran out ("outofmem")
};

// Sizes as stored and the channels a decode gives by default.
struct Header {
  int w = 0;
  int h = 0;
  int ch = 0;          // 1 for gray, 3 for everything else
  int components = 0;  // in the file: 1, 3 or 4 (CMYK/YCCK)
};

// Reads the headers up to the first scan; no pixel is decoded and the size
// is not judged (the caller reports a picture that is too large).
Status ReadHeader(const uint8_t* data, size_t size, Header& out, std::string& err);

// The largest reduction (1, 2, 4 or 8) whose decoded size still covers the
// target in both directions; 1 when no reduction does.
int ScaleFor(int srcW, int srcH, int dstW, int dstH);
// A side decoded at 1/denom, as libjpeg rounds it (upwards).
int ScaledSide(int side, int denom);

// Decodes at 1/scaleDenom (1, 2, 4 or 8) straight into out, 8-bit.
// channels 0 keeps the stored form (gray 1, colour 3); 1..4 asks for that
// many, as stb_image's req_comp does (alpha 255). CMYK and YCCK become RGB
// the way stb_image turns them (Adobe's inverted inks times black).
// Damaged data after the header decodes what is there, like stb_image.
// turn (a camera orientation's, and any turn the caller makes next) is
// applied while decoding: bands of rows go straight to their turned place,
// so that no second picture is needed. On failure out is untouched.
// damaged, when given, tells whether the data was cut short or corrupt so
// that part of the picture is filled in (libjpeg's warnings of lost data,
// read on to the end marker); a lost end marker after complete data is not.
Status Decode(const uint8_t* data, size_t size, int scaleDenom, imgops::Buf& out, std::string& err,
              int channels = 0, jpegmeta::Xform turn = {}, bool* damaged = nullptr);

// Baseline JPEG of an 8-bit gray or RGB picture with the settings of
// stb_image_write: standard tables scaled by the usual quality formula
// (0 means 90, others clamped to 1..100), chroma at 4:2:0 up to quality 90
// and 4:4:4 above, always three components (gray as Y with neutral chroma).
// On failure out is untouched.
Status Encode(const imgops::Buf& in, int quality, std::vector<uint8_t>& out, std::string& err);

}  // namespace jpegcodec
