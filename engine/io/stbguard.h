// Checks that keep known faults of the system's stb_image away from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgio {

// False for a binary PNM whose header holds a number above INT_MAX (stb's
// parser overflows a signed int). Anything else passes.
bool StbPnmSafe(const uint8_t* data, size_t size);

// The width, height and maximum sample of a binary PNM header, read as stb
// reads them (a number above INT_MAX as INT_MAX + 1); false for anything but
// a binary PNM.
bool StbPnmNumbers(const uint8_t* data, size_t size, uint64_t numbers[3]);

// False for a Radiance HDR whose run-length coded scanline data ends before
// the scanline does: stb then reads zero counts forever. Anything else passes.
bool StbHdrSafe(const uint8_t* data, size_t size);

// stb hands the first IDAT chunk's bytes to memcpy before it has any
// buffer, so a PNG whose first IDAT is empty (legal, and written by some
// streaming encoders) makes it copy into a null pointer. When the file has
// such chunks before its first non-empty IDAT, fills out with the file
// without them (no other byte changes) and returns true; else false.
bool StbPngWithoutLeadingEmptyData(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// stb reads run-length PSD data as 8-bit samples whatever the depth, so a
// 16-bit file (run-length is Photoshop's default) comes out as stripes.
// For a 16-bit RGB PSD with run-length data, Mended fills out with the same
// file holding its first four channels raw (runs unpacked, one channel's
// rows after another's, as stb reads raw data); data that end early unpack
// as zeros (the shortfall check tells of them). Corrupt: a run passes the
// end of its channel, as stb refuses at 8 bits. Untouched for every other
// file.
enum class PsdUnpack { Untouched, Mended, Corrupt };
PsdUnpack StbPsdDeepRunsRaw(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace imgio
