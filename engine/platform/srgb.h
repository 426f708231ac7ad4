// Colour conversion to sRGB shared by the decoder and the ICC conversion.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imgmacio {

// Colour primaries and white point as CIE xy chromaticities.
struct Primaries {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

// Converts packed 8-bit pixels (3 or 4 channels, alpha kept) in place from
// the given ICC profile (RGB or gray) to sRGB, perceptual intent. False,
// leaving the pixels as they were, when the profile cannot serve.
bool IccPixelsToSrgb(const uint8_t* icc, size_t iccSize, uint8_t* px, int w, int h, int ch);

// The same from colour primaries and an ITU-T H.273 transfer characteristic.
bool PrimariesPixelsToSrgb(const Primaries& p, int transfer, uint8_t* px, int w, int h, int ch);

}  // namespace imgmacio
