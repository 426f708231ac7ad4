// Boxes of the ISO base media file format (the shape of AVIF and HEIF files)
// read in place from a buffer. The one box rule of the engine: a 32-bit size
// and a four-character type; size 0 reaches to the end of the enclosing
// range, size 1 is followed by a 64-bit size (a 16-byte header); the box must
// lie wholly inside the enclosing range and be no smaller than its header.
// Functions return false and leave their output untouched when a box or
// field does not fit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace isobox {

// Positions count from the start of the buffer.
struct Box {
  uint32_t type = 0;   // four-character code, read big-endian
  size_t payload = 0;  // first byte after the header
  size_t end = 0;      // one past the last byte of the box
  size_t PayloadSize() const { return end - payload; }
};

// Reads the box whose header starts at pos inside the range [pos, limit) of
// data[0, size). Fails when limit lies past size, the header does not fit
// before limit, or the box is smaller than its header or runs past limit.
bool Read(const uint8_t* data, size_t size, size_t pos, size_t limit, Box& box);

// The version and flags that open a full box's payload.
struct FullHeader {
  uint32_t version = 0;
  uint32_t flags = 0;  // 24 bits
};

// Reads the four bytes at pos when they lie before limit (the caller chooses
// whether the box or the whole buffer bounds them).
bool ReadFull(const uint8_t* data, size_t limit, size_t pos, FullHeader& full);

// The boxes packed one after another in [begin, end) of data[0, size), in
// order; the walk stops at the end or at the first box that does not fit.
class Children {
 public:
  Children(const uint8_t* data, size_t size, size_t begin, size_t end)
      : data_(data), size_(size), pos_(begin), end_(end) {}
  // The children of a box, from its payload (plus skip bytes, such as a full
  // box's version and flags) to its end.
  Children(const uint8_t* data, size_t size, const Box& parent, size_t skip = 0)
      : Children(data, size, parent.payload + skip, parent.end) {}
  bool Next(Box& box);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  size_t end_;
};

// The first box of the given type among the children; false when the walk
// ends first.
bool Find(Children children, uint32_t type, Box& box);

}  // namespace isobox
