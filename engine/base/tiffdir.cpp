/*
 * Reads TIFF directories: Read walks one directory's 12-byte entries, and TypeSize tells how many
 * bytes each value takes, which decides where the values lie. First then searches the collected
 * entries by tag.
 */
#include "base/tiffdir.h"

#include "base/bytes.h"
#include "base/tifftags.h"

namespace tiffdir {

using pvbytes::Fits;
using pvbytes::U16;
using pvbytes::U32;

uint32_t TypeSize(uint32_t type) {
  switch (type) {
    case tifftag::kByte: case tifftag::kAscii: case tifftag::kSByte: case tifftag::kUndefined:
      return 1;
    case tifftag::kShort: case tifftag::kSShort:
      return 2;
    case tifftag::kLong: case tifftag::kSLong: case tifftag::kFloat:
      return 4;
    case tifftag::kRational: case tifftag::kSRational: case tifftag::kDouble:
      return 8;
    default: return 0;
  }
}

Status Read(const Block& b, uint64_t offset, bool withLink, std::vector<Entry>& out) {
  const uint64_t ifd = uint64_t(b.begin) + offset;
  if (!Fits(ifd, 2, b.end)) return Status::kOutside;
  const uint64_t count = U16(b.data + ifd, b.be);
  // The count is at most 65535, so count * 12 plus the link stays well within 64 bits.
  if (!Fits(ifd + 2, count * 12 + (withLink ? 4 : 0), b.end)) return Status::kTruncated;
  out.reserve(out.size() + size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = ifd + 2 + i * 12;
    const uint8_t* p = b.data + at;
    Entry e;
    e.tag = uint16_t(U16(p, b.be));
    e.type = uint16_t(U16(p + 2, b.be));
    e.count = U32(p + 4, b.be);
    const uint32_t size = TypeSize(e.type);
    if (size == 0) continue;
    const uint64_t bytes = uint64_t(e.count) * size;
    // Values of up to 4 bytes sit in the entry's own field at +8: two Shorts (4 bytes) sit there,
    // while three (6 bytes) are reached through the stored offset.
    if (bytes <= 4) {
      e.pos = at + 8;
    } else {
      e.pos = uint64_t(b.begin) + U32(p + 8, b.be);
      // Such an entry is dropped without notice and the result stays kOk.
      if (!Fits(e.pos, bytes, b.end)) continue;
    }
    out.push_back(e);
  }
  return Status::kOk;
}

const Entry* First(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

}  // namespace tiffdir
