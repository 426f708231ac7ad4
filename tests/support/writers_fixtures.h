// Pictures and independent read-back for the encoder tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"
#include "testutil.h"

namespace pvtest {

// A smooth picture: gentle gradients on every channel (alpha included),
// 16-bit samples using their low bytes too.
imgops::Buf Smooth(int w, int h, int ch, int depth);

// Samples that change from one pixel to the next, to catch misplaced bytes.
imgops::Buf Noisy(int w, int h, int ch, int depth, uint32_t seed = 1);

// The file decoded by ImageMagick in the Buf's own layout (the same channel
// order, 16-bit samples low byte first); empty when it could not read it.
std::vector<uint8_t> MagickPixels(const std::string& path, int ch, int depth);

// `identify` of the file: "width height depth channels", e.g. "3 1 16 srgba".
std::string MagickInfo(const std::string& path);

// A colour profile of another space than sRGB, from icc-profiles-free.
extern const char kAdobeRgb[];

// Shell commands that make, in the current folder, 8x8 sources of the kinds
// a save may lose part of (ImageMagick, heif-enc, cwebp and exiftool):
// red.png and blue.png (plain), deep.heic (10 bits), two.heic (two
// pictures), clear.bmp (32 bits with transparency), cmyk.jpg (CMYK with a
// CMYK profile), adobe.png, adobe.tif and adobe.webp (an Adobe RGB profile),
// meta.png (EXIF, XMP, a comment and a resolution) and meta.tif (EXIF, XMP
// and a resolution).
std::string HeldKindsScript();

// Peak signal-to-noise ratio between two equally long 8-bit sample arrays.
double Psnr(Samples a, Samples b);

}  // namespace pvtest
