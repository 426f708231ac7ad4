#include "io/extent.h"

#include <cstring>

#include "base/bytes.h"

namespace imgextent {

using pvbytes::Be32;

bool TiffHasMorePages(const uint8_t* data, size_t size) {
  if (!data || size < 8) return false;
  const bool be = data[0] == 0x4D;
  const uint64_t first = pvbytes::U32(data + 4, be);
  if (first + 2 > size) return false;
  const uint64_t count = pvbytes::U16(data + first, be);
  const uint64_t link = first + 2 + count * 12;
  if (link + 4 > size) return false;
  const uint64_t next = pvbytes::U32(data + link, be);
  // A link to nowhere (or back to the first page) names no further page.
  return next >= 8 && next != first && next + 2 <= size;
}

namespace {

// Past a chain of GIF data sub-blocks starting at pos; size when it runs out.
size_t SkipSubBlocks(const uint8_t* data, size_t size, size_t pos) {
  while (pos < size && data[pos] != 0) pos += size_t(data[pos]) + 1;
  return pos < size ? pos + 1 : size;
}

// The size of a colour table that packed flags announce.
size_t TableBytes(uint8_t packed) { return packed & 0x80 ? size_t(3) << ((packed & 7) + 1) : 0; }

}  // namespace

bool GifHasMoreFrames(const uint8_t* data, size_t size) {
  if (!data || size < 13 || std::memcmp(data, "GIF", 3) != 0) return false;
  size_t pos = 13 + TableBytes(data[10]);
  int images = 0;
  while (pos < size) {
    const uint8_t kind = data[pos];
    if (kind == 0x21 && pos + 2 <= size) {
      pos = SkipSubBlocks(data, size, pos + 2);
    } else if (kind == 0x2C && pos + 10 <= size) {
      if (++images == 2) return true;
      pos = SkipSubBlocks(data, size, pos + 10 + TableBytes(data[pos + 9]) + 1);
    } else {
      return false;  // the trailer, or damage: what follows is not looked at
    }
  }
  return false;
}

bool PngIsAnimated(const uint8_t* data, size_t size) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size < 8 || std::memcmp(data, kSig, 8) != 0) return false;
  // Pictures are the frames the animation control states, or those its
  // frame controls make when more: the picture data are a frame of their
  // own only when a frame control comes before them, else one more picture.
  bool control = false, dataSeen = false, dataIsFrame = false;
  uint64_t frames = 0;
  for (uint64_t pos = 8; pos + 8 <= size;) {
    const uint8_t* type = data + pos + 4;
    if (std::memcmp(type, "acTL", 4) == 0) {
      control = true;
      if (Be32(data + pos) >= 4 && pos + 12 <= size && Be32(data + pos + 8) >= 2) return true;
    } else if (std::memcmp(type, "fcTL", 4) == 0 && control) {
      if (!dataSeen) dataIsFrame = true;
      ++frames;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!control) return false;
      dataSeen = true;
    }
    if (frames >= 2 || (dataSeen && !dataIsFrame && frames >= 1)) return true;
    pos += 12 + uint64_t(Be32(data + pos));
  }
  return false;
}

bool IsImageSequence(const uint8_t* data, size_t size) {
  if (!data || size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  for (uint64_t pos = 0; pos + 8 <= size;) {
    uint64_t len = Be32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (len == 1) {
      if (pos + 16 > size) return false;
      len = pvbytes::Be64(data + pos + 8);
    } else if (len == 0) {
      len = size - pos;
    }
    if (len < 8 || len > size - pos) return false;
    if (std::memcmp(type, "moov", 4) == 0) return true;
    if (std::memcmp(type, "ftyp", 4) == 0) {
      // The major brand, then the compatible brands after the minor version.
      for (uint64_t b = 8; b + 4 <= len; b += b == 8 ? 8 : 4)
        if (std::memcmp(data + pos + b, "avis", 4) == 0) return true;
    }
    pos += len;
  }
  return false;
}

}  // namespace imgextent
