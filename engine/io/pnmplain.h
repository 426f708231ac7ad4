// Plain PNM (P2 grey, P3 colour: samples written as decimal numbers), which
// stb_image does not read. Samples are scaled from the file's maximum to
// the full 8 bits (a maximum up to 255) or 16 bits, as the binary road does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ops/buf.h"

namespace imgio {

// A PNM sample from 0..max to 0..full, rounded; one above the maximum (no
// valid file has one) is full.
inline uint32_t ScalePnmSample(uint32_t v, uint32_t max, uint32_t full) {
  return v >= max ? full : uint32_t((uint64_t(v) * full + max / 2) / max);
}

// "P2" or "P3" followed by white space.
bool LooksLikePlainPnm(const uint8_t* data, size_t size);

// The header's width, height and channels (1 or 3); false with stb's kind of
// reason in why when the header cannot be read or names no picture.
bool PlainPnmHeader(const uint8_t* data, size_t size, int& w, int& h, int& ch, std::string& why);

// Decodes into out; false with the loader's message. A file whose samples
// end before the picture does (or stop at something that is no number)
// loads with the missing samples black and cut set.
bool DecodePlainPnm(const uint8_t* data, size_t size, imgops::Buf& out, bool& cut, std::string& err);

}  // namespace imgio
