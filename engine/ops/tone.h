// Tone and colour operations. Every result is 8-bit (a 16-bit input is first
// reduced to its high bytes); alpha is left as it is except by FlattenOnWhite.
// Failures return false with a translated message and leave out as it was;
// out may be the same object as in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace imgops {

// A control point of a tone curve: input level x, output level y, 0..255.
struct CurvePoint {
  int x = 0;
  int y = 0;
};

// Brightness and contrast, each -100..100 (clamped); contrast pivots on 128.
bool Adjust(const Buf& in, int brightness, int contrast, Buf& out, std::string& err);
// Integer luma into R, G and B; gray pictures are copied.
bool Grayscale(const Buf& in, Buf& out, std::string& err);
// Composites over white and drops alpha (2 -> 1, 4 -> 3 channels).
bool FlattenOnWhite(const Buf& in, Buf& out, std::string& err);
// Stretches each colour channel on its own, ignoring clipPct (0..20) percent
// of the pixels at each end.
bool AutoLevel(const Buf& in, double clipPct, Buf& out, std::string& err);
// One stretch from the brightness histogram for all colour channels.
bool AutoContrast(const Buf& in, double clipPct, Buf& out, std::string& err);
// Gamma 0.1..5.0; above 1 brightens the middle tones.
bool Gamma(const Buf& in, double gamma, Buf& out, std::string& err);
// Input black and white points, gamma 0.1..10, output black and white
// (output black above output white inverts).
bool Levels(const Buf& in, int inBlack, int inWhite, double gamma, int outBlack, int outWhite,
            Buf& out, std::string& err);
// Maps every colour sample through a 256-entry table.
bool ApplyLut(const Buf& in, const std::vector<uint8_t>& lut, Buf& out, std::string& err);
// A monotone-limited cubic curve through points sorted by x; identity for none.
bool BuildCurveLut(const std::vector<CurvePoint>& points, std::vector<uint8_t>& lut,
                   std::string& err);

}  // namespace imgops
