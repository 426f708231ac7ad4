// What each fuzz target does with one input, shared with the regression test
// (tests/regress_test.cpp) so that kept inputs take exactly the same road.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <stb_image.h>

#include "anim/imganim.h"
#include "batch/imgbatch.h"
#include "batch/names.h"
#include "container/avif.h"
#include "io/imgio.h"
#include "io/jpegcodec.h"
#include "io/picguard.h"
#include "io/tiffread.h"
#include "io/webpread.h"
#include "meta/exif.h"
#include "meta/jpegmeta.h"

namespace pvfuzz {

// JPEG segment walker: scanning, profile assembly, coding facts, orientation
// reset and carrying segments, with the input as the source and as the
// encoded file.
inline void JpegMeta(const uint8_t* data, size_t size) {
  // The smallest JPEG shape the walker accepts: SOI, an APP1 Exif, SOS, EOI.
  static const std::vector<uint8_t> kMini = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E',  'x',  'i', 'f',
                                             0,    0,    0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9};
  jpegmeta::Scan(data, size);
  jpegmeta::ExtractIcc(data, size);
  jpegmeta::ReadCoding(data, size);
  std::vector<uint8_t> copy(data, data + size);
  jpegmeta::ResetOrientation(copy);
  std::string err;
  std::vector<uint8_t> encoded = kMini;
  jpegmeta::Transplant(data, size, encoded, err, true);
  encoded = kMini;
  jpegmeta::Transplant(data, size, encoded, err, false);
  std::vector<uint8_t> asEncoded(data, data + size);
  jpegmeta::Transplant(kMini.data(), kMini.size(), asEncoded, err, true);
}

// libjpeg-turbo codec: the header, decodes at full and 1/8 scale in the
// stored form and as RGBA (CMYK and gray conversions), one at 1/2 turned,
// and the small decode encoded again.
inline void JpegCodec(const uint8_t* data, size_t size) {
  jpegcodec::Header header;
  std::string err;
  jpegcodec::ReadHeader(data, size, header, err);
  imgops::Buf full, small, turned;
  jpegcodec::Decode(data, size, 1, full, err);
  jpegcodec::Decode(data, size, 8, small, err, size % 4 + 1);
  // Decoded straight into one of the eight turns, band by band.
  jpegcodec::Decode(data, size, 2, turned, err, 0, jpegmeta::ToXform(int(size % 8) + 1));
  if (small.ch == 2 || small.ch == 4) small = std::move(full);  // the encoder takes 1 or 3 channels
  std::vector<uint8_t> encoded;
  if (size > 0 && imgops::Valid(small) && int64_t{small.w} * small.h <= 65536)
    jpegcodec::Encode(small, data[size - 1] % 101, encoded, err);
}

// Camera-data reader: block finding in TIFF, JPEG, PNG and WebP, and the tags.
inline void Exif(const uint8_t* data, size_t size) {
  jpegmeta::FindExifBlocks(data, size);
  jpegmeta::ReadExif(data, size);
}

// TIFF reader without callbacks, then on the loader's TIFF road with its
// Deflate and JPEG callbacks.
inline void TiffRead(const uint8_t* data, size_t size) {
  tiffread::Image img;
  std::string err;
  tiffread::Decode(data, size, img, err, nullptr, nullptr);
  if (!tiffread::LooksLikeTiff(data, size)) return;
  imgio::Loaded loaded;
  err.clear();
  imgio::LoadFromBytes(std::vector<uint8_t>(data, data + size), "fuzz.tif", loaded, err, false);
}

// AVIF/HEIF container reader, and the Exif bytes taken from it.
inline void AvifParse(const uint8_t* data, size_t size) {
  avif::File file;
  std::string err;
  avif::Parse(data, size, file, err);
  avif::ToXform(file.props);
  const std::vector<uint8_t> exif = imgio::ExifSource(std::vector<uint8_t>(data, data + size));
  jpegmeta::ReadExif(exif.data(), exif.size());
}

// AVIF decoder: container, AV1 through dav1d, alpha, grids, rotation.
inline void AvifDecode(const uint8_t* data, size_t size) {
  imgops::Buf out;
  avif::File file;
  avif::Verdict verdict = avif::NotOurs;
  std::string err;
  avif::Decode(data, size, out, file, verdict, err);
}

// WebP reader: stills, the first frame of an animation, and the animation
// decoder within a budget of a few frames.
inline void WebpRead(const uint8_t* data, size_t size) {
  webpread::IsAnimated(data, size);
  webpread::Image img;
  std::string err, note;
  webpread::Decode(data, size, img, err, &note);
  webpread::Anim anim;
  webpread::DecodeAnim(data, size, anim, err, size_t(64) << 20);
}

// GIF animation: the frame walk and decoding within the viewer's budget and
// within one that keeps a single frame.
inline void ImgAnim(const uint8_t* data, size_t size) {
  imganim::LooksAnimated(data, size);
  imganim::Anim anim;
  std::string err;
  imganim::LoadAnim(data, size, anim, err, size_t(512) << 20);
  imganim::LoadAnim(data, size, anim, err, 1);
}

// imgio::Load as a whole: every road (container, WebP, TIFF, stb_image with
// its guards), the colour profile, turning upright.
inline void Load(const uint8_t* data, size_t size) {
  imgio::Loaded loaded;
  std::string err;
  imgio::LoadFromBytes(std::vector<uint8_t>(data, data + size), "fuzz.img", loaded, err, true);
}

// imgio::Info as a whole, and the Exif bytes the loader hands on.
inline void Info(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  imgio::Probe probe;
  std::string err;
  imgio::InfoFromBytes(bytes, "fuzz.img", probe, err);
  imgio::ExifSource(bytes);
}

// PIC check: whatever it passes goes to stb's PIC decoder, which must then
// decode it; a refusal by stb here is a damaged file the check let through
// (the loader's own call would crash on it).
inline void PicGuard(const uint8_t* data, size_t size) {
  std::string why;
  if (size > INT_MAX || !imgio::PicLooksSound(data, size, why)) return;
  // A few bytes may claim a picture of gigabytes that stb would allocate.
  const uint64_t pixels = uint64_t(data[92] << 8 | data[93]) * (data[94] << 8 | data[95]);
  if (pixels > (uint64_t{1} << 18)) return;
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
  if (!px) std::abort();
  stbi_image_free(px);
}

// Batch name builder: the input is cut into the texts and numbers of a plan
// (each text one length byte and its bytes). Whatever the texts, a plan that
// Validate and CheckName accept must put its output straight into its folder.
inline void BatchNames(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto text = [&] {
    const size_t len = at < size ? data[at++] : 0;
    const size_t n = std::min(len, size - at);
    std::string s(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    return s;
  };
  auto number = [&] {
    int32_t v = 0;
    const size_t n = std::min<size_t>(4, size - at);
    std::memcpy(&v, data + at, n);
    at += n;
    return v;
  };
  auto real = [&] {
    double v = 0;
    const size_t n = std::min<size_t>(8, size - at);
    std::memcpy(&v, data + at, n);
    at += n;
    return v;
  };
  const std::string src = text();
  imgbatch::Plan plan;
  plan.where = number() & 3;
  plan.clash = number() & 3;
  plan.subName = text();
  plan.pinned = text();
  plan.prefix = text();
  plan.suffix = text();
  plan.forceExt = text();
  plan.deleteOriginal = true;
  const int seq = number();
  const int taken = number() & 1023;  // how many candidate names exist already
  while (at < size) {
    imgbatch::Step step;
    step.kind = number() % 6;
    step.deg = number();
    step.mode = number() % 6;
    step.pct = real();
    step.w = number();
    step.h = number();
    step.keepRatio = number() & 1;
    step.axis = number();
    step.kb = number();
    step.pattern = text();
    step.start = number();
    step.nameCase = number() % 4;
    plan.steps.push_back(step);
  }
  std::string err;
  const bool valid = imgbatch::Validate(plan, err);
  for (const imgbatch::Step& step : plan.steps) {
    int w = 0, h = 0;
    imgbatch::PlanSize(step.w, step.h, step, w, h, err);
    imgbatch::PlanSize(4000, 3000, step, w, h, err);
    imgbatch::ApplyRename(src, step, seq);
  }
  const bool named = imgbatch::CheckName(src, plan, seq, err);
  int asked = 0;
  const auto exists = [&](const std::string&) { return asked++ < taken; };
  bool overwrite = false, skip = false;
  const std::string dst = imgbatch::PlanPath(src, plan, seq, exists, overwrite, skip);
  imgbatch::DirOf(src);
  imgbatch::ExtOf(src);
  if (!valid || !named || skip) return;
  std::string folder = imgbatch::DirOf(src);
  if (plan.where == imgbatch::Pinned) folder = plan.pinned;
  else if (plan.where == imgbatch::Sub) folder = imgbatch::Join(folder, plan.subName);
  const std::string within = imgbatch::Join(folder, "");
  const std::string name = dst.substr(std::min(within.size(), dst.size()));
  if (dst.compare(0, within.size(), within) != 0 || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    std::abort();  // the output would leave its folder
}

}  // namespace pvfuzz
