/*
 * Decodes plain (ASCII) PNM files, "P2" grey and "P3" RGB, into a Buf. Numbers walks the text from
 * just after the magic and yields one decimal value at a time. ReadHeader takes the first three
 * values as width, height and maximum and checks them. PlainPnmHeader stops there, while
 * DecodePlainPnm goes on to read one number per sample. A file that runs out of samples still
 * decodes, with the rest black and cut set.
 */
#include "io/pnmplain.h"

#include <algorithm>

#include "pvi18n.h"

namespace imgio {
namespace {

// Matches ' ' and the control characters tab through carriage return (9 to 13), the white-space
// set of isspace in the C locale.
bool Space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the file's numbers in order, skipping white space and comments
// (from '#' to the end of the line).
struct Numbers {
  const uint8_t* p;
  size_t n;
  // Starts past the two-character magic, whose callers have already checked that byte 2 is white
  // space.
  size_t at = 2;

  // False at the end or at something that is no number; a number stops
  // growing past 2^32.
  bool Next(uint64_t& value) {
    for (;;) {
      while (at < n && Space(p[at])) ++at;
      if (at >= n || p[at] != '#') break;
      while (at < n && p[at] != '\n' && p[at] != '\r') ++at;
    }
    if (at >= n || p[at] < '0' || p[at] > '9') return false;
    value = 0;
    for (; at < n && p[at] >= '0' && p[at] <= '9'; ++at)
      value = std::min<uint64_t>(value * 10 + (p[at] - '0'), uint64_t(1) << 32);
    return true;
  }
};

struct Header {
  uint64_t w = 0, h = 0, max = 0;
  int ch = 1;
};

bool ReadHeader(Numbers& in, Header& head, std::string& why) {
  // The channel count comes from the magic byte alone, so a Header is only meaningful once the
  // magic has been checked.
  head.ch = in.p[1] == '3' ? 3 : 1;
  if (!in.Next(head.w) || !in.Next(head.h) || !in.Next(head.max)) {
    why = "Corrupt PNM";
    return false;
  }
  if (head.w == 0 || head.h == 0 || head.w > INT32_MAX || head.h > INT32_MAX) {
    why = "invalid image size";
    return false;
  }
  if (head.max == 0 || head.max > 65535) {
    why = "max value > 65535";
    return false;
  }
  return true;
}

}  // namespace

bool LooksLikePlainPnm(const uint8_t* data, size_t size) {
  return data && size >= 3 && data[0] == 'P' && (data[1] == '2' || data[1] == '3') && Space(data[2]);
}

bool PlainPnmHeader(const uint8_t* data, size_t size, int& w, int& h, int& ch, std::string& why) {
  if (!LooksLikePlainPnm(data, size)) {
    why = "Corrupt PNM";
    return false;
  }
  Numbers in{data, size};
  Header head;
  if (!ReadHeader(in, head, why)) return false;
  w = int(head.w);
  h = int(head.h);
  ch = head.ch;
  return true;
}

bool DecodePlainPnm(const uint8_t* data, size_t size, imgops::Buf& out, bool& cut, std::string& err) {
  cut = false;
  std::string why = "Corrupt PNM";
  Numbers in{data, size};
  Header head;
  if (!LooksLikePlainPnm(data, size) || !ReadHeader(in, head, why)) {
    err = TRAF("그림을 열지 못했습니다: %s", why.c_str());
    return false;
  }
  // A max above 255 selects 16-bit samples; for example, max 1023 gives depth 16 with full 65535.
  const bool wide = head.max > 255;
  size_t bytes = 0;
  if (!imgops::SafeSize(int64_t(head.w), int64_t(head.h), head.ch, wide ? 2 : 1, bytes)) {
    err = TRAF("그림이 너무 큽니다(%d×%d)", int(head.w), int(head.h));
    return false;
  }
  imgops::Buf b;
  b.w = int(head.w);
  b.h = int(head.h);
  b.ch = head.ch;
  b.depth = wide ? 16 : 8;
  b.px.resize(bytes);  // every sample is written below, read or black
  const uint32_t full = wide ? 65535 : 255;
  const size_t samples = wide ? bytes / 2 : bytes;
  uint64_t v = 0;
  for (size_t i = 0; i < samples; ++i) {
    if (!in.Next(v)) {
      cut = true;
      // Zero-fills from the first unread sample; for example, i = 5 in a 16-bit image clears from
      // byte 10 onward.
      std::fill(b.px.begin() + ptrdiff_t(wide ? 2 * i : i), b.px.end(), uint8_t(0));
      break;
    }
    // The value is clamped to full before ScalePnmSample maps it from the file's max onto the
    // output range.
    const uint32_t s = ScalePnmSample(uint32_t(std::min<uint64_t>(v, full)), uint32_t(head.max), uint32_t(full));
    if (wide) {
      // Stored low byte first, as the Buf holds its 16-bit samples.
      b.px[2 * i] = uint8_t(s);
      b.px[2 * i + 1] = uint8_t(s >> 8);
    } else {
      b.px[i] = uint8_t(s);
    }
  }
  out = std::move(b);
  return true;
}

}  // namespace imgio
