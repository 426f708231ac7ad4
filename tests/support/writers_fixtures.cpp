/*
 * Makes encoder test pictures as imgops::Buf and reads encoded files back through ImageMagick for
 * comparison. Smooth and Noisy both start from a zeroed buffer holding w·h·ch samples of depth/8
 * bytes each. Smooth computes every sample as a 16-bit value that Put narrows to the buffer's
 * depth, while Noisy fills raw bytes from a seeded generator, so both give the same bytes on every
 * run. MagickPixels and MagickInfo run convert and identify, Psnr scores how close two sample
 * arrays are, and HeldKindsScript gives a command line for Shell.
 */
#include "writers_fixtures.h"

#include <cmath>

#include "testutil.h"

namespace pvtest {

namespace {

imgops::Buf Empty(int w, int h, int ch, int depth) {
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = ch;
  b.depth = depth;
  // The size_t cast comes before the products so large pictures do not overflow int: 3x2 RGB at 16
  // bits is 3·2·3·2 = 36 bytes.
  b.px.assign(static_cast<size_t>(w) * h * ch * (depth / 8), 0);
  return b;
}

// sample is a sample index, not a byte index. At 8 bits the high byte is kept (65535 gives 255,
// 32768 gives 128); at 16 bits the low byte is stored first, the order MagickPixels asks
// ImageMagick for.
void Put(imgops::Buf& b, size_t sample, uint32_t v16) {
  if (b.depth == 8) {
    b.px[sample] = static_cast<uint8_t>(v16 >> 8);
  } else {
    b.px[2 * sample] = static_cast<uint8_t>(v16);
    b.px[2 * sample + 1] = static_cast<uint8_t>(v16 >> 8);
  }
}

}  // namespace

imgops::Buf Smooth(int w, int h, int ch, int depth) {
  imgops::Buf b = Empty(w, h, ch, depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        // Position fractions run from 0 at the left or top to 1 at the right or bottom; a picture
        // one pixel wide or high gets 0 rather than a division by zero.
        double fx = w > 1 ? double(x) / (w - 1) : 0, fy = h > 1 ? double(y) / (h - 1) : 0;
        // Channel 0 follows x and channel 1 follows y, channel 2 falls along the diagonal, and
        // channel 3 runs 0.25..1 so alpha is never fully transparent; at x = 4 of a 5-wide picture
        // channel 0 is 1.0, giving 65535.
        double v = c == 0 ? fx : c == 1 ? fy : c == 2 ? 1.0 - 0.5 * (fx + fy) : 0.25 + 0.75 * fx;
        if (ch == 2 && c == 1) v = 0.25 + 0.75 * fy;  // alpha of grey pictures
        // Adding 0.5 rounds to the nearest value, and the full 16-bit range keeps the low bytes
        // changing as well.
        Put(b, (static_cast<size_t>(y) * w + x) * ch + c, static_cast<uint32_t>(v * 65535.0 + 0.5));
      }
  return b;
}

imgops::Buf Noisy(int w, int h, int ch, int depth, uint32_t seed) {
  imgops::Buf b = Empty(w, h, ch, depth);
  uint32_t s = seed;
  // Every byte is filled on its own, so the two bytes of a 16-bit sample are independent of each
  // other.
  for (uint8_t& v : b.px) {
    // A linear congruential step; only its top byte is kept, because the low bits of such a
    // generator repeat with a short period.
    s = s * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(s >> 24);
  }
  return b;
}

std::vector<uint8_t> MagickPixels(const std::string& path, int ch, int depth) {
  // Indexed by channel count 1..4, naming ImageMagick's raw output formats.
  static const char* kMap[5] = {"", "gray", "graya", "rgb", "rgba"};
  // A raw format with ":-" writes bare samples to standard output; -depth sets the bytes per
  // sample and -endian LSB puts the low byte first, matching Put.
  RunResult r = Run({"convert", path, "-depth", std::to_string(depth), "-endian", "LSB",
                     std::string(kMap[ch]) + ":-"});
  // A failed read gives an empty vector, which then fails any size comparison.
  if (r.status != 0) return {};
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::string MagickInfo(const std::string& path) {
  RunResult r = Run({"identify", "-format", "%w %h %z %[channels]", path});
  // On failure the text carries identify's error output, so a failing EXPECT_EQ shows the reason.
  return r.status == 0 ? r.out : "identify failed: " + r.err;
}

double Psnr(Samples a, Samples b) {
  // Arrays of different lengths, or empty ones, return 0.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Identical arrays return 99 instead of dividing by a zero error.
  if (se == 0) return 99;
  // 10·log10(255² / mean squared error): if every sample is off by 1, the mean error is 1 and the
  // result is about 48.1.
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

const char kAdobeRgb[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

std::string HeldKindsScript() {
  const std::string adobe = kAdobeRgb;
  // The commands are chained with &&, so the first one that fails stops the rest and Shell's
  // status shows it; PNG24 forces 8-bit RGB without alpha.
  return "for c in red blue; do convert -size 8x8 xc:$c -type TrueColor -depth 8 PNG24:$c.png; done"
         " && convert -size 8x8 gradient: -depth 16 g16.png && heif-enc -b 10 g16.png -o deep.heic >/dev/null"
         " && heif-enc red.png blue.png -o two.heic >/dev/null"
         " && convert -size 8x8 xc:'rgba(255,0,0,0.5)' -define bmp:format=bmp4 BMP:clear.bmp"
         // Of the CMYK profile only its colour space is read: the RGB one
         // relabelled will do.
         " && cp " + adobe + " cmyk.icc && printf CMYK | dd of=cmyk.icc bs=1 seek=16 conv=notrunc 2>/dev/null"
         " && convert red.png -colorspace cmyk cmyk.jpg"
         " && exiftool -q -q -overwrite_original '-ICC_Profile<=cmyk.icc' cmyk.jpg"
         " && convert red.png -profile " + adobe + " adobe.png && convert red.png -profile " + adobe + " adobe.tif"
         " && cwebp -quiet -lossless -metadata icc adobe.png -o adobe.webp"
         " && convert red.png -density 300 -units PixelsPerInch -set comment hello meta.png"
         " && exiftool -q -q -overwrite_original -EXIF:Artist=me -XMP:Title=t meta.png"
         " && convert red.png -density 300 -units PixelsPerInch meta.tif"
         " && exiftool -q -q -overwrite_original -ExifIFD:DateTimeOriginal='2020:01:02 03:04:05' -XMP:Title=t meta.tif";
}

}  // namespace pvtest
