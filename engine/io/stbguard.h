// Checks that keep known faults of the system's stb_image away from it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imgio {

// False for a JPEG that the stb_image shipped here would decode unsafely:
// Huffman table counts that add up to more than 256 (it writes past its
// table), or a scan that uses a Huffman table no DHT segment defined (it
// decodes with an uninitialised table). stb takes 0xFF fill bytes before the
// start-of-image marker, and so does this check. Anything that is not a JPEG
// passes.
// No JPEG reaches stb now (libjpeg-turbo decodes them); the check stays, with
// its regression inputs, for as long as stb's JPEG decoder is linked.
bool StbJpegSafe(const uint8_t* data, size_t size);

// False for a binary PNM whose header holds a number above INT_MAX (stb's
// parser overflows a signed int). Anything else passes.
bool StbPnmSafe(const uint8_t* data, size_t size);

// False for a Radiance HDR whose run-length coded scanline data ends before
// the scanline does: stb then reads zero counts forever. Anything else passes.
bool StbHdrSafe(const uint8_t* data, size_t size);

}  // namespace imgio
