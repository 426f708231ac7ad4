/*
 * Reads what a PNG, a TIFF's first directory or a WebP holds beside its pixels by walking chunks
 * or tags, and writes an ICC profile back into encoder output. The readers only set flags and the
 * profile in the given Holds; damage ends a walk with whatever was found before it. PNG profiles
 * are inflated through Inflate, and kMostProfile caps every profile taken. The writers build
 * chunks with PutChunk (PNG, with CRC) or PutRiffChunk (RIFF, padded to even length) and change
 * the caller's bytes only on success.
 */
#include "io/holds.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/tifftags.h"

namespace imgholds {
namespace {

using Bytes = std::vector<uint8_t>;
using pvbytes::Be32;
using pvbytes::Fits;

// No real profile comes near this; a chunk or tag beyond it is not taken
// for one.
constexpr uLong kMostProfile = 16u << 20;

// Inflates a whole zlib stream into out in 16 KiB steps; true only when the stream reaches its
// end, otherwise out is left empty.
bool Inflate(const uint8_t* data, size_t size, Bytes& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t chunk[16384];
  int rc = Z_OK;
  // Stops once more than kMostProfile bytes have come out; a stream still unfinished there fails
  // at the check below.
  while (rc == Z_OK && z.total_out <= kMostProfile) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    // Input used up without reaching the end: the data are cut short, and looping again would
    // never make progress.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) out.clear();
  return rc == Z_STREAM_END;
}

bool StartsWith(const uint8_t* p, size_t n, const char* text) {
  const size_t len = std::strlen(text);
  return n >= len && std::memcmp(p, text, len) == 0;
}

// A PNG text chunk by its keyword: ImageMagick and exiftool keep EXIF and
// XMP in text chunks of their own.
void PngText(const uint8_t* p, size_t n, bool international, imgio::Holds& holds) {
  if (international && StartsWith(p, n, "XML:com.adobe.xmp")) holds.xmp = true;
  else if (StartsWith(p, n, "Raw profile type exif") || StartsWith(p, n, "Raw profile type APP1")) holds.exif = true;
  else if (StartsWith(p, n, "Raw profile type xmp")) holds.xmp = true;
  // ImageMagick's times of the file itself, which any new write makes stale.
  else if (!StartsWith(p, n, "date:")) holds.text = true;
}

void PngProfile(const uint8_t* p, size_t n, imgio::Holds& holds) {
  // The keyword is at most 79 bytes plus its NUL, so the NUL must lie in the first 80 bytes or the
  // chunk is skipped.
  const void* end = std::memchr(p, 0, n < 80 ? n : 80);
  if (!end) return;
  // For the keyword "ICC profile" (11 bytes) the NUL is at 11, so the compressed data start at 13.
  const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(end) - p) + 2;  // name, NUL, method
  Bytes icc;
  // A profile shorter than the 128-byte ICC header plus its 4-byte tag count is not kept.
  if (at < n && Inflate(p + at, n - at, icc) && icc.size() >= 132) holds.icc = std::move(icc);
}

// A 3-byte little-endian value, the width of the WebP canvas fields.
uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// The CRC covers the type and data but not the length, as PNG requires.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
  pvbytes::PutBe32(out, static_cast<uint32_t>(data.size()));
  const size_t from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + from, static_cast<uInt>(out.size() - from));
  pvbytes::PutBe32(out, static_cast<uint32_t>(crc));
}

// The size field holds the unpadded length; an odd body gets one zero byte after it.
void PutRiffChunk(Bytes& out, const char* type, const uint8_t* data, size_t n) {
  out.insert(out.end(), type, type + 4);
  pvbytes::PutLe32(out, static_cast<uint32_t>(n));
  out.insert(out.end(), data, data + n);
  if (n & 1) out.push_back(0);
}

}  // namespace

void ReadPng(const uint8_t* data, size_t size, imgio::Holds& holds) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size < 8 || std::memcmp(data, kSig, 8) != 0) return;
  // Each chunk is 4 bytes of length, 4 of type, the body and 4 of CRC; positions are 64-bit so the
  // sums below cannot wrap.
  for (uint64_t pos = 8; pos + 8 <= size;) {
    const uint64_t len = Be32(data + pos);
    const uint8_t* type = data + pos + 4;
    // A body running past the data ends the walk; everything found before it stays in holds.
    if (!Fits(pos + 8, len, size)) return;
    const uint8_t* body = data + pos + 8;
    if (std::memcmp(type, "iCCP", 4) == 0) PngProfile(body, len, holds);
    else if (std::memcmp(type, "eXIf", 4) == 0) holds.exif = true;
    else if (std::memcmp(type, "pHYs", 4) == 0) holds.resolution = true;
    else if (std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0) PngText(body, len, false, holds);
    else if (std::memcmp(type, "iTXt", 4) == 0) PngText(body, len, true, holds);
    else if (std::memcmp(type, "IEND", 4) == 0) return;
    // Skips the CRC unread: a 13-byte chunk at 8 moves the walk to 33.
    pos += 12 + len;
  }
}

void ReadTiff(const uint8_t* data, size_t size, imgio::Holds& holds) {
  if (!data || size < 8) return;
  // A leading 0x4D means big-endian; anything else is read little-endian.
  const bool be = data[0] == 0x4D;
  const uint64_t ifd = pvbytes::U32(data + 4, be);
  if (!Fits(ifd, 2, size)) return;
  const uint64_t count = pvbytes::U16(data + ifd, be);
  // The entry count comes from the file, so each 12-byte entry is bounds-checked before it is read
  // and a short directory stops early.
  for (uint64_t i = 0; i < count && Fits(ifd + 2 + i * 12, 12, size); ++i) {
    const uint8_t* e = data + ifd + 2 + i * 12;
    switch (pvbytes::U16(e, be)) {
      case tifftag::kIccProfile: {
        // The entry's count is the profile length and its value field is the offset; a profile
        // outside 132 bytes to kMostProfile, or past the data, is ignored.
        const uint64_t n = pvbytes::U32(e + 4, be), at = pvbytes::U32(e + 8, be);
        if (n >= 132 && n <= kMostProfile && Fits(at, n, size)) holds.icc.assign(data + at, data + at + n);
        break;
      }
      case tifftag::kExifIfd: holds.exif = true; break;
      case 700: holds.xmp = true; break;  // XMLPacket
      case tifftag::kXResolution: holds.resolution = true; break;
      // DocumentName, ImageDescription, PageName, Artist, HostComputer,
      // Copyright and IPTC: words that somebody wrote.
      case 269: case 270: case 285: case 315: case 316: case 33432: case 33723: holds.text = true; break;
      default: break;
    }
  }
}

void ReadWebp(const uint8_t* data, size_t size, imgio::Holds& holds) {
  if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) return;
  for (uint64_t pos = 12; pos + 8 <= size;) {
    const uint64_t len = pvbytes::Le32(data + pos + 4);
    const uint8_t* type = data + pos;
    if (!Fits(pos + 8, len, size)) return;
    if (std::memcmp(type, "ICCP", 4) == 0 && len >= 132 && len <= kMostProfile) holds.icc.assign(data + pos + 8, data + pos + 8 + len);
    else if (std::memcmp(type, "EXIF", 4) == 0) holds.exif = true;
    else if (std::memcmp(type, "XMP ", 4) == 0) holds.xmp = true;
    // A chunk body of odd length is followed by one pad byte, so len 5 advances by 14.
    pos += 8 + len + (len & 1);
  }
}

bool GifFirstFrameIsClear(const uint8_t* data, size_t size) {
  if (!data || size < 13 || std::memcmp(data, "GIF", 3) != 0) return false;
  // Skips the 13-byte header and the global colour table when flag bit 7 is set: 3 bytes per
  // entry, 2^(n+1) entries, so n = 7 gives 768 bytes.
  uint64_t pos = 13 + (data[10] & 0x80 ? uint64_t(3) << ((data[10] & 7) + 1) : 0);
  // The extensions before the first image descriptor; a graphic control
  // block among them marks one colour transparent.
  while (pos + 2 <= size && data[pos] == 0x21) {
    // Label 0xF9 is a graphic control block; its size byte must be at least 1 and bit 0 of its
    // flags marks a transparent colour.
    if (data[pos + 1] == 0xF9 && pos + 4 <= size && data[pos + 2] >= 1 && (data[pos + 3] & 1)) return true;
    pos += 2;
    while (pos < size && data[pos] != 0) pos += uint64_t(data[pos]) + 1;
    ++pos;
  }
  return false;
}

bool ProfileFits(const std::vector<uint8_t>& icc, int ch) {
  if (icc.size() < 132) return false;
  // The ICC header's colour space field sits at byte 16.
  const uint8_t* space = icc.data() + 16;
  if (std::memcmp(space, "RGB ", 4) == 0) return ch == 3 || ch == 4;
  if (std::memcmp(space, "GRAY", 4) == 0) return ch == 1 || ch == 2;
  return false;
}

bool EmbedInPng(std::vector<uint8_t>& png, const std::vector<uint8_t>& icc) {
  // The signature, then IHDR with its 13 bytes.
  if (png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0 || Be32(png.data() + 8) != 13) return false;
  // compressBound gives room for the worst case; packed then shrinks to the real compressed
  // length.
  uLongf packed = compressBound(static_cast<uLong>(icc.size()));
  Bytes z(packed);
  if (compress2(z.data(), &packed, icc.data(), static_cast<uLong>(icc.size()), 9) != Z_OK) return false;
  static const char kName[] = "ICC profile";
  Bytes body(kName, kName + sizeof kName);  // the name with its NUL
  body.push_back(0);                        // compression method: deflate
  body.insert(body.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(packed));
  Bytes chunk;
  PutChunk(chunk, "iCCP", body);
  // Right after IHDR, so the profile comes before any palette or picture data, as PNG requires.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return true;
}

bool EmbedInWebp(std::vector<uint8_t>& webp, const std::vector<uint8_t>& icc, int w, int h, bool alpha) {
  if (webp.size() < 20 || std::memcmp(webp.data(), "RIFF", 4) != 0 || std::memcmp(webp.data() + 8, "WEBP", 4) != 0 ||
      icc.size() > 0xFFFFFF00u || w < 1 || h < 1)
    return false;
  // The RIFF header is copied as it is; its size is rewritten at the end.
  Bytes out(webp.begin(), webp.begin() + 12);
  const uint8_t* first = webp.data() + 12;
  size_t rest = 12;
  // An extended file already has a VP8X chunk (18 bytes with its header, ending at 30); only its
  // profile flag is set.
  if (std::memcmp(first, "VP8X", 4) == 0 && webp.size() >= 30) {
    out.insert(out.end(), first, first + 18);
    // Byte 20 is the first payload byte of VP8X, its flags.
    out[20] |= 0x20;  // the profile flag
    rest = 30;
  } else {
    // A simple file gets a new VP8X: flag 0x20 for the profile, 0x10 when the picture has alpha,
    // then width minus one and height minus one as 24-bit values.
    uint8_t x[10] = {uint8_t(0x20 | (alpha ? 0x10 : 0)), 0, 0, 0};
    const uint32_t cw = uint32_t(w - 1), chh = uint32_t(h - 1);
    for (int i = 0; i < 3; ++i) {
      x[4 + i] = uint8_t(cw >> (8 * i));
      x[7 + i] = uint8_t(chh >> (8 * i));
    }
    // A side beyond 2^24 does not fit: w = 16777217 gives cw = 0x1000000, whose low 24 bits read
    // back 0.
    if (Le24(x + 4) != cw || Le24(x + 7) != chh) return false;
    PutRiffChunk(out, "VP8X", x, sizeof x);
  }
  PutRiffChunk(out, "ICCP", icc.data(), icc.size());
  out.insert(out.end(), webp.begin() + static_cast<std::ptrdiff_t>(rest), webp.end());
  // The RIFF size counts everything after its own 8 bytes and must fit in 32 bits.
  if (out.size() - 8 > 0xFFFFFFFFu) return false;
  const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
  webp.swap(out);
  return true;
}

}  // namespace imgholds
