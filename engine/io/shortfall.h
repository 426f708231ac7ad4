// Whether a picture the general decoder (stb_image) gave was read whole:
// stb fills in what a cut or corrupt file lacks without a word, so the
// file's own structure is walked after it, the way stb reads it, and a
// shortfall becomes the loader's damage note. Only the structure is walked
// (headers, packet and chunk lengths, code lengths): no second picture.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/stbroad.h"

namespace imgio {

// For BMP, TGA (raw and run-length), binary PNM and PSD (raw and
// run-length): the picture data end before the header's picture does. For
// PNG: an IDAT chunk fails its CRC, or the zlib stream is corrupt, fails its
// Adler-32 or ends before the picture is complete. For GIF: see GifCut.
// False for the other kinds, and for bytes after the end of a picture.
bool StbShort(StbKind kind, const uint8_t* data, size_t size);

// A GIF frame, any of the file's, whose data end (the file, its sub-blocks
// or its LZW codes) before every pixel of the frame is given; one whose
// codes stb refuses, or whose codes give pixels beyond the frame's last,
// counts too. A file that ends between blocks (a lost trailer) is not cut.
bool GifCut(const uint8_t* data, size_t size);

// Of a file StbShort found short, the rows of the picture stb returned
// (top-down) that it left unwritten: reading from memory, stb copies a raw
// TGA row by row and a binary PNM all at once, or nothing, and leaves the
// rest as the allocator gave it. The loader makes them black, so that no
// stray memory is shown or saved. Count 0 when stb wrote every row.
struct RowSpan {
  uint64_t first = 0;
  uint64_t count = 0;
};
RowSpan StbUnwrittenRows(StbKind kind, const uint8_t* data, size_t size);

}  // namespace imgio
