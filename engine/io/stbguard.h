// Checks that keep known faults of the system's stb_image away from it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imgio {

// False for a binary PNM whose header holds a number above INT_MAX (stb's
// parser overflows a signed int). Anything else passes.
bool StbPnmSafe(const uint8_t* data, size_t size);

// False for a Radiance HDR whose run-length coded scanline data ends before
// the scanline does: stb then reads zero counts forever. Anything else passes.
bool StbHdrSafe(const uint8_t* data, size_t size);

}  // namespace imgio
