#include "io/picguard.h"

#include <climits>
#include <cstring>

namespace imgio {
namespace {

constexpr size_t kHeaderEnd = 104;  // first channel packet
constexpr int kMaxPackets = 10;     // stb's packet table

struct Packet {
  unsigned type = 0;
  unsigned channel = 0;
};

// Reads as stb does from memory: past the end every byte is 0 and the
// position stays at the end; "at the end" is true once the last byte is read.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at;
  unsigned Get8() { return at < n ? p[at++] : 0u; }
  unsigned Get16() {
    const unsigned hi = Get8();
    return hi << 8 | Get8();
  }
  bool Eof() const { return at >= n; }
  // stb reads `pixels` values of a channel set, each byte only while one is
  // left: all of them are there, or the decoder fails.
  bool Values(unsigned channel, uint64_t pixels) {
    unsigned bytes = 0;
    for (unsigned mask = 0x80; mask >= 0x10; mask >>= 1) bytes += (channel & mask) ? 1 : 0;
    const uint64_t need = pixels * bytes;
    if (need > n - at) return false;
    at += static_cast<size_t>(need);
    return true;
  }
};

bool Fail(std::string& why, const char* reason) {
  why = reason;
  return false;
}

// One scanline of a packet in run-length form: type 1 (each run a count and
// one value) or type 2 (counts below 128 introduce count+1 literal values,
// 128 a 16-bit count, above 128 count-127 repeats).
bool RunLine(Reader& r, const Packet& pk, unsigned width, std::string& why) {
  const bool mixed = pk.type == 2;
  unsigned left = width;
  while (left > 0) {
    unsigned count = r.Get8();
    if (r.Eof()) return Fail(why, mixed ? "file too short (mixed read count)" : "file too short (pure read count)");
    uint64_t literal = 0;
    if (mixed && count < 128) {
      literal = ++count;
    } else if (mixed) {
      count = count == 128 ? r.Get16() : count - 127;
    }
    if (count == 0) return Fail(why, "run of 0 pixels");
    if (count > left) return Fail(why, "scanline overrun");
    if (!r.Values(pk.channel, literal ? literal : 1)) return Fail(why, "PIC file too short");
    left -= count;
  }
  return true;
}

bool ReadPackets(Reader& r, Packet* packets, int& count, std::string& why) {
  count = 0;
  unsigned chained = 0;
  do {
    if (count == kMaxPackets) return Fail(why, "too many packets");
    Packet& pk = packets[count++];
    chained = r.Get8();
    const unsigned bits = r.Get8();
    pk.type = r.Get8();
    pk.channel = r.Get8();
    if (r.Eof()) return Fail(why, "file too short (reading packets)");
    if (bits != 8) return Fail(why, "packet isn't 8bpp");
    // stb refuses other types on the first scanline; every file has one.
    if (pk.type > 2) return Fail(why, "packet has bad compression type");
  } while (chained);
  return true;
}

}  // namespace

bool LooksLikePic(const uint8_t* data, size_t size) {
  return data && size >= 92 && std::memcmp(data, "\x53\x80\xF6\x34", 4) == 0 && std::memcmp(data + 88, "PICT", 4) == 0;
}

bool PicLooksSound(const uint8_t* data, size_t size, std::string& why) {
  if (!LooksLikePic(data, size)) return Fail(why, "not a PIC file");
  Reader r{data, size, 92};
  const unsigned width = r.Get16();
  const unsigned height = r.Get16();
  if (r.Eof()) return Fail(why, "file too short (pic header)");
  if (width == 0 || height == 0) return Fail(why, "width or height 0");
  // stb's buffer is width x height x 4 bytes in a signed int.
  if (uint64_t{width} * height * 4 > uint64_t{INT_MAX}) return Fail(why, "PIC image too large to decode");
  r.at = kHeaderEnd < size ? kHeaderEnd : size;
  Packet packets[kMaxPackets];
  int count = 0;
  if (!ReadPackets(r, packets, count, why)) return false;
  for (unsigned y = 0; y < height; ++y) {
    for (int i = 0; i < count; ++i) {
      const Packet& pk = packets[i];
      if (pk.type == 0) {
        if (!r.Values(pk.channel, width)) return Fail(why, "PIC file too short");
      } else if (!RunLine(r, pk, width, why)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace imgio
