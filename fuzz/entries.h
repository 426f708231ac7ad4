// What each fuzz target does with one input, shared with the regression test
// (tests/regress_test.cpp) so that kept inputs take exactly the same road.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "anim/imganim.h"
#include "container/avif.h"
#include "io/imgio.h"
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

}  // namespace pvfuzz
