#include "io/shortfall.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace imgio {
namespace {

// stb's reading of bytes in memory: past the end every byte is 0 and a skip
// by a negative count goes to the end. Positions are 64-bit, so that no
// length read from the file wraps them; past tells that a byte beyond the
// end was wanted.
struct Reader {
  const uint8_t* p;
  uint64_t n;
  uint64_t at = 0;
  bool past = false;

  unsigned U8() {
    if (at < n) return p[at++];
    past = true;
    return 0;
  }
  uint32_t Le16() {
    const uint32_t lo = U8();
    return lo | U8() << 8;
  }
  uint32_t Be16() {
    const uint32_t hi = U8();
    return hi << 8 | U8();
  }
  uint32_t Le32() {
    const uint32_t lo = Le16();
    return lo | Le16() << 16;
  }
  uint32_t Be32() {
    const uint32_t hi = Be16();
    return hi << 16 | Be16();
  }
  // stb's skip takes an int.
  void Skip(int64_t count) {
    if (count < 0) {
      at = n;
      return;
    }
    at += uint64_t(count);
  }
  // count bytes read at once.
  void Take(uint64_t count) {
    if (count == 0) return;
    if (at > n || count > n - at) past = true;
    at += count;
  }
};

// ---- BMP ----

uint64_t BmpRowBytes(uint32_t bpp, uint64_t w) {
  switch (bpp) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 16: return 2 * w;
    case 24: return 3 * w;
    default: return 4 * w;
  }
}

bool BmpShort(Reader& r) {
  r.Skip(10);
  const int64_t offset = int32_t(r.Le32());
  const uint32_t hsz = r.Le32();
  uint64_t w = 0, h = 0;
  if (hsz == 12) {
    w = r.Le16();
    h = r.Le16();
  } else {
    w = r.Le32();
    h = uint64_t(std::abs(int64_t(int32_t(r.Le32()))));
  }
  r.Le16();
  const uint32_t bpp = r.Le16();
  const uint32_t compress = hsz == 12 ? 0 : r.Le32();
  // The info header, and the three masks that follow a short one.
  int64_t read = 14 + int64_t(hsz);
  if ((hsz == 40 || hsz == 56) && compress == 3 && (bpp == 16 || bpp == 32)) read += 12;
  r.at = uint64_t(read);
  if (bpp < 16) {
    // stb's palette size, then a skip to the pixel data.
    const int64_t entry = hsz == 12 ? 3 : 4;
    const int64_t psize = hsz == 12 ? (offset - 14 - 24) / 3 : (offset - 14 - int64_t(hsz)) >> 2;
    r.Take(uint64_t(std::max<int64_t>(psize, 0) * entry));
    r.Skip(offset - 14 - int64_t(hsz) - psize * entry);
  } else {
    r.Skip(offset - read);
  }
  if (w == 0 || h == 0) return r.past;
  const uint64_t row = BmpRowBytes(bpp, w);
  const uint64_t pad = bpp == 32 ? 0 : (4 - row % 4) % 4;
  // The last row's padding is not needed.
  r.Take((h - 1) * (row + pad) + row);
  return r.past;
}

// ---- TGA ----

// stb's sample count for a TGA's bits per pixel; rgb16 for 15 or 16 bits of
// colour, stored in two bytes.
int TgaComp(unsigned bits, bool gray, bool& rgb16) {
  rgb16 = false;
  switch (bits) {
    case 8: return 1;
    case 16:
      if (gray) return 2;
      rgb16 = true;
      return 3;
    case 15: rgb16 = true; return 3;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// The header as stb reads it.
struct TgaHead {
  unsigned idLength = 0, type = 0, bits = 0, palBits = 0;
  bool indexed = false, rle = false, topDown = false;
  uint32_t palStart = 0, palLen = 0;
  uint64_t w = 0, h = 0;
};

TgaHead ReadTgaHead(Reader& r) {
  TgaHead t;
  t.idLength = r.U8();
  t.indexed = r.U8() != 0;
  t.type = r.U8();
  t.palStart = r.Le16();
  t.palLen = r.Le16();
  t.palBits = r.U8();
  r.Skip(4);
  t.w = r.Le16();
  t.h = r.Le16();
  t.bits = r.U8();
  t.topDown = (r.U8() & 0x20) != 0;
  t.rle = t.type >= 8;
  if (t.rle) t.type -= 8;
  return t;
}

bool TgaShort(Reader& r) {
  const TgaHead t = ReadTgaHead(r);
  bool rgb16 = false;
  const int comp = t.indexed ? TgaComp(t.palBits, false, rgb16) : TgaComp(t.bits, t.type == 3, rgb16);
  if (comp == 0) return false;
  r.Skip(t.idLength);
  if (t.indexed) {
    r.Skip(t.palStart);
    r.Take(uint64_t(t.palLen) * (rgb16 ? 2 : uint64_t(comp)));
  }
  const uint64_t pixelBytes = t.indexed ? (t.bits == 8 ? 1 : 2) : rgb16 ? 2 : uint64_t(comp);
  const uint64_t pixels = t.w * t.h;
  if (!t.rle) {
    r.Take(pixels * pixelBytes);
    return r.past;
  }
  // Packets of 1..128 pixels, repeated or raw; they may run across rows,
  // and stb takes of the last only what the picture still needs.
  for (uint64_t done = 0; done < pixels && !r.past;) {
    const unsigned cmd = r.U8();
    const uint64_t count = std::min<uint64_t>(1 + (cmd & 127), pixels - done);
    r.Take((cmd & 128) ? pixelBytes : count * pixelBytes);
    done += count;
  }
  return r.past;
}

// How many whole rows of a raw true-colour TGA the file holds: stb takes
// each such row with one copy, and nothing of a row the file cuts short.
// Zero rows for the other kinds, which stb reads byte by byte (zeros past
// the end).
uint64_t TgaRawRowsHeld(Reader& r, const TgaHead& t) {
  bool rgb16 = false;
  const uint64_t comp = uint64_t(TgaComp(t.bits, t.type == 3, rgb16));
  if (t.indexed || t.rle || rgb16 || comp == 0 || r.past) return t.h;
  r.Skip(t.idLength);
  const uint64_t rowBytes = t.w * comp;
  return rowBytes == 0 || r.at >= r.n ? 0 : (r.n - r.at) / rowBytes;
}

// ---- PNM ----

bool PnmSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// stb's header reading: a character is taken while the end is not reached.
struct PnmHeader {
  Reader& r;
  unsigned c = 0;
  bool End() const { return r.at >= r.n; }
  void SkipSpace() {
    for (;;) {
      while (!End() && PnmSpace(c)) c = r.U8();
      if (End() || c != '#') break;
      while (!End() && c != '\n' && c != '\r') c = r.U8();
    }
  }
  uint64_t Number() {
    uint64_t v = 0;
    while (!End() && c >= '0' && c <= '9') {
      v = std::min<uint64_t>(v * 10 + (c - '0'), UINT32_MAX);
      c = r.U8();
    }
    return v;
  }
};

bool PnmShort(Reader& r) {
  r.U8();
  const uint64_t comp = r.U8() == '6' ? 3 : 1;
  PnmHeader head{r};
  head.c = r.U8();
  head.SkipSpace();
  const uint64_t w = head.Number();
  head.SkipSpace();
  const uint64_t h = head.Number();
  head.SkipSpace();
  const uint64_t max = head.Number();
  r.past = false;  // the header is stb's to judge; only the samples count
  r.Take(w * h * comp * (max > 255 ? 2 : 1));
  return r.past;
}

// ---- PSD ----

// One channel of run-length data, pixels long.
void PsdChannel(Reader& r, uint64_t pixels) {
  for (uint64_t done = 0; done < pixels && !r.past;) {
    const unsigned len = r.U8();
    if (len == 128) continue;
    if (len < 128) {
      r.Take(len + 1);
      done += len + 1;
    } else {
      r.Take(1);
      done += 257 - len;
    }
  }
}

bool PsdShort(Reader& r) {
  r.Skip(12);
  const uint64_t channels = r.Be16();
  const uint64_t h = r.Be32(), w = r.Be32();
  const uint64_t depth = r.Be16();
  r.Be16();
  for (int section = 0; section < 3; ++section) r.Skip(int32_t(r.Be32()));
  const bool rle = r.Be16() != 0;
  const uint64_t pixels = w * h;
  const uint64_t read = std::min<uint64_t>(channels, 4);
  if (!rle) {
    r.Take(read * pixels * (depth == 16 ? 2 : 1));
    return r.past;
  }
  r.Skip(int64_t(h * channels * 2));
  // A 16-bit channel's runs give two bytes a sample.
  for (uint64_t c = 0; c < read && !r.past; ++c) PsdChannel(r, pixels * (depth == 16 ? 2 : 1));
  return r.past;
}

// ---- PNG ----

// The bytes of the filtered picture the IHDR chunk at data describes.
uint64_t PngRawBytes(const uint8_t* ihdr) {
  const uint64_t w = (uint64_t(ihdr[0]) << 24) | (uint64_t(ihdr[1]) << 16) | (uint64_t(ihdr[2]) << 8) | ihdr[3];
  const uint64_t h = (uint64_t(ihdr[4]) << 24) | (uint64_t(ihdr[5]) << 16) | (uint64_t(ihdr[6]) << 8) | ihdr[7];
  const uint64_t depth = ihdr[8];
  static const uint64_t kSamples[] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t samples = ihdr[9] < 7 ? kSamples[ihdr[9]] : 0;
  auto rows = [&](uint64_t pw, uint64_t ph) { return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * samples * depth + 7) / 8); };
  if (ihdr[12] == 0) return rows(w, h);
  // Adam7: origin and spacing of the seven passes.
  static const uint64_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : kPass) {
    const uint64_t pw = w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0;
    const uint64_t ph = h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(pw, ph);
  }
  return total;
}

// Inflates the IDAT data as they come, counting the bytes into a small
// scratch buffer.
struct Inflater {
  z_stream z{};
  bool ready = false;
  bool ended = false;
  bool failed = false;
  uint64_t out = 0;
  std::array<Bytef, 65536> scratch{};

  explicit Inflater(bool raw) { ready = inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  void Feed(const uint8_t* data, uint64_t size) {
    while (size > 0 && !ended && !failed) {
      const uInt piece = uInt(std::min<uint64_t>(size, UINT_MAX));
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = piece;
      // On while input is left or the scratch filled up (more may be
      // pending); a buffer error only says that input is wanted.
      do {
        z.next_out = scratch.data();
        z.avail_out = uInt(scratch.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        out += scratch.size() - z.avail_out;
        if (rc == Z_STREAM_END) ended = true;
        else if (rc == Z_BUF_ERROR) break;
        else if (rc != Z_OK) failed = true;
      } while (!ended && !failed && (z.avail_in > 0 || z.avail_out == 0));
      data += piece;
      size -= piece;
    }
  }
};

bool PngShort(const uint8_t* d, uint64_t n) {
  uint64_t at = 8;
  uint64_t need = 0;
  bool raw = false;
  std::unique_ptr<Inflater> z;
  while (at + 8 <= n) {
    const uint64_t len = (uint64_t(d[at]) << 24) | (uint64_t(d[at + 1]) << 16) | (uint64_t(d[at + 2]) << 8) | d[at + 3];
    const uint8_t* type = d + at + 4;
    if (len > n - at - 8) return true;  // stb refuses this; nothing to judge
    const uint8_t* body = type + 4;
    if (std::memcmp(type, "CgBI", 4) == 0) raw = true;  // Apple's: deflate without zlib's wrapping
    if (std::memcmp(type, "IHDR", 4) == 0 && len >= 13) need = PngRawBytes(body);
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (at + 12 + len > n) return true;
      const uint8_t* c = body + len;
      const uint32_t stored = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
      uLong crc = crc32(0L, type, 4);
      for (uint64_t done = 0; done < len;) {
        const uInt piece = uInt(std::min<uint64_t>(len - done, UINT_MAX));
        crc = crc32(crc, body + done, piece);
        done += piece;
      }
      if (crc != stored) return true;
      if (!z) z = std::make_unique<Inflater>(raw);
      if (!z->ready) return false;  // no memory to judge with
      z->Feed(body, len);
      if (z->failed) return true;
    }
    at += 12 + len;
  }
  return !z || !z->ended || z->out < need;
}

// ---- GIF ----

// One frame's raster as stb reads it, counting the pixels its codes give
// (the length of each code's string). True when the frame is whole: every
// pixel given before the data ran past the end, no code stb refuses, and no
// pixel given beyond the frame's last. stb drops such pixels without a word,
// but they are the mark of a flipped bit earlier in the codes: the frame
// then decodes to another picture that happens to end late. Clear codes may
// follow the last pixel, before the end code or the data's end.
bool GifRaster(Reader& r, uint64_t pixels, std::array<uint16_t, 8192>& lengths) {
  const unsigned minSize = r.U8();
  if (minSize > 12) return false;
  const int clear = 1 << minSize;
  int codeSize = int(minSize) + 1, mask = (1 << codeSize) - 1, avail = clear + 2, old = -1;
  bool first = true;
  for (int i = 0; i < clear; ++i) lengths[size_t(i)] = 1;
  uint64_t given = 0;
  unsigned len = 0;
  uint32_t bits = 0;
  int valid = 0;
  auto whole = [&] { return given >= pixels; };
  for (;;) {
    if (valid < codeSize) {
      if (len == 0) {
        len = r.U8();
        if (len == 0) return whole();
      }
      --len;
      bits |= uint32_t(r.U8()) << valid;
      valid += 8;
      if (r.past && !whole()) return false;
      continue;
    }
    const int code = int(bits & uint32_t(mask));
    bits >>= codeSize;
    valid -= codeSize;
    if (code == clear) {
      codeSize = int(minSize) + 1;
      mask = (1 << codeSize) - 1;
      avail = clear + 2;
      old = -1;
      first = false;
    } else if (code == clear + 1) {
      r.Skip(len);
      while ((len = r.U8()) > 0) r.Skip(len);
      return whole();
    } else if (code <= avail) {
      if (first || given >= pixels) return false;
      if (old >= 0) {
        if (avail >= 8192) return false;
        lengths[size_t(avail)] = uint16_t(std::min(lengths[size_t(old)] + 1, 65535));
        ++avail;
      } else if (code == avail) {
        return false;
      }
      given += lengths[size_t(code)];
      if (given > pixels) return false;
      if ((avail & mask) == 0 && avail <= 0x0FFF) {
        ++codeSize;
        mask = (1 << codeSize) - 1;
      }
      old = code;
    } else {
      return false;
    }
  }
}

}  // namespace

bool GifCut(const uint8_t* data, size_t size) {
  if (!data || size < 13) return false;
  Reader r{data, size};
  r.Skip(6);
  const uint64_t screenW = r.Le16(), screenH = r.Le16();
  const unsigned flags = r.U8();
  r.Skip(2);
  if (flags & 0x80) r.Skip(3 << ((flags & 7) + 1));
  auto lengths = std::make_unique<std::array<uint16_t, 8192>>();
  for (;;) {
    if (r.at >= r.n) return false;  // ends between blocks
    const unsigned tag = r.U8();
    if (tag == 0x2C) {
      const uint64_t x = r.Le16(), y = r.Le16(), w = r.Le16(), h = r.Le16();
      const unsigned local = r.U8();
      if (x + w > screenW || y + h > screenH || (!(local & 0x80) && !(flags & 0x80))) return true;
      if (local & 0x80) r.Skip(3 << ((local & 7) + 1));
      if (r.past || !GifRaster(r, w * h, *lengths)) return true;
    } else if (tag == 0x21) {
      if (r.U8() == 0xF9) {
        const unsigned len = r.U8();
        r.Skip(len);
        if (len != 4) continue;  // stb reads no sub-blocks after an odd control block
      }
      unsigned len;
      while ((len = r.U8()) > 0) r.Skip(len);
    } else {
      return false;  // the trailer, or what stb stops at
    }
  }
}

RowSpan StbUnwrittenRows(StbKind kind, const uint8_t* data, size_t size) {
  // Binary PNM: one copy of every sample, which a cut file cannot fill.
  if (kind == StbKind::Pnm) return {0, UINT32_MAX};
  if (kind != StbKind::Tga || !data) return {};
  Reader r{data, size};
  const TgaHead t = ReadTgaHead(r);
  const uint64_t held = std::min(TgaRawRowsHeld(r, t), t.h);
  // File rows from `held` on are missing; bottom-up they are the top ones.
  return t.topDown ? RowSpan{held, t.h - held} : RowSpan{0, t.h - held};
}

bool StbShort(StbKind kind, const uint8_t* data, size_t size) {
  if (!data) return false;
  Reader r{data, size};
  switch (kind) {
    case StbKind::Bmp: return BmpShort(r);
    case StbKind::Tga: return TgaShort(r);
    case StbKind::Pnm: return PnmShort(r);
    case StbKind::Psd: return PsdShort(r);
    case StbKind::Png: return PngShort(data, size);
    case StbKind::Gif: return GifCut(data, size);
    default: return false;
  }
}

}  // namespace imgio
