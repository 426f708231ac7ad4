/*
 * Reads boxes in place: Read checks one header against the enclosing range, Children walks
 * siblings by jumping from each box's end to the next header, and Find runs its own copy of a walk
 * until a type matches.
 */
#include "base/isobox.h"

#include "base/bytes.h"

namespace isobox {

bool Read(const uint8_t* data, size_t size, size_t pos, size_t limit, Box& box) {
  // Every comparison is made on 64-bit values, so no sum can wrap.
  const uint64_t end = limit;
  if (!data || end > size || uint64_t(pos) > end || end - pos < 8) return false;
  const uint64_t room = end - pos;
  uint64_t boxSize = pvbytes::Be32(data + pos);
  uint64_t header = 8;
  if (boxSize == 0) {
    boxSize = room;
  } else if (boxSize == 1) {
    if (room < 16) return false;
    boxSize = pvbytes::Be64(data + pos + 8);
    header = 16;
  }
  // A size below the header (2..7, or 2..15 with a 64-bit size) would put end before payload and
  // make PayloadSize wrap; since every accepted box has at least 8 bytes, each Next moves forward
  // and a walk always ends.
  if (boxSize > room || boxSize < header) return false;
  box.type = pvbytes::Be32(data + pos + 4);
  box.payload = pos + size_t(header);
  box.end = pos + size_t(boxSize);
  return true;
}

bool ReadFull(const uint8_t* data, size_t limit, size_t pos, FullHeader& full) {
  if (!data || !pvbytes::Fits(pos, 4, limit)) return false;
  full.version = data[pos];
  full.flags = pvbytes::Be32(data + pos) & 0xffffff;
  return true;
}

bool Children::Next(Box& box) {
  Box next;
  if (!Read(data_, size_, pos_, end_, next)) return false;
  pos_ = next.end;
  box = next;
  return true;
}

bool Find(Children children, uint32_t type, Box& box) {
  Box b;
  while (children.Next(b))
    if (b.type == type) {
      box = b;
      return true;
    }
  return false;
}

}  // namespace isobox
