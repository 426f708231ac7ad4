#include "meta/jpegwalk.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace jpegmeta {

bool StartsJpeg(const uint8_t* data, size_t size, size_t minSize) {
  return data && size >= minSize && size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

bool StandsAlone(uint8_t code) { return code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8); }

size_t Marker::PayloadSize(size_t dataSize) const {
  if (length < 4 || uint64_t(offset) + 4 > dataSize) return 0;
  return size_t(std::min<uint64_t>(length - 4, dataSize - (offset + 4)));
}

SegmentWalker::SegmentWalker(const uint8_t* data, size_t size, size_t from, bool throughScans)
    : data_(data), size_(data ? size : 0), pos_(from), throughScans_(throughScans) {}

// Moves pos_ to the 0xFF of the next marker past stray and fill bytes; false
// when the data ends first. memchr, because through the scans this passes
// over all of the entropy-coded data.
bool SegmentWalker::SkipToMarker() {
  while (pos_ < size_ && size_ - pos_ >= 2) {
    const void* ff = std::memchr(data_ + pos_, 0xFF, size_ - pos_ - 1);
    if (!ff) return false;
    pos_ = size_t(static_cast<const uint8_t*>(ff) - data_);
    if (data_[pos_ + 1] != 0xFF) return true;
    ++pos_;
  }
  return false;
}

// Fills in the length of a marker that has one; out.length stays 0 when the
// length field itself is cut off.
void SegmentWalker::ReadLength(Marker& out) {
  if (!pvbytes::Fits(pos_ + 2, 2, size_)) return;
  const uint64_t field = pvbytes::Be16(data_ + pos_ + 2);
  out.length = 2 + field;
  out.complete = field >= 2 && pvbytes::Fits(pos_, out.length, size_);
}

bool SegmentWalker::Next(Marker& out) {
  if (done_ || !SkipToMarker()) return false;
  out = Marker{};
  out.code = data_[pos_ + 1];
  out.offset = pos_;
  if (StandsAlone(out.code)) {
    out.length = 2;
    out.complete = true;
    pos_ += 2;
    return true;
  }
  if (out.code == 0xD9) return false;
  ReadLength(out);
  if (out.length == 0) return false;
  done_ = !out.complete || (out.code == 0xDA && !throughScans_);
  if (out.complete) pos_ += size_t(out.length);
  return true;
}

}  // namespace jpegmeta
