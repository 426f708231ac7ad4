#include "io/stbroad.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb_image.h>

#include "base/bytes.h"
#include "io/picguard.h"
#include "io/pnmplain.h"
#include "io/stbguard.h"
#include "pvi18n.h"

namespace imgio {
namespace {

constexpr const char* kBadSize = "invalid image size";

bool Starts(const uint8_t* p, size_t n, const char* magic, size_t len) {
  return n >= len && std::memcmp(p, magic, len) == 0;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// stb's JPEG test: 0xFF, any 0xFF fill bytes, then the start-of-image code.
bool LooksLikeJpeg(const uint8_t* p, size_t n) {
  if (n < 2 || p[0] != 0xFF) return false;
  size_t at = 1;
  while (at < n && p[at] == 0xFF) ++at;
  return at < n && p[at] == 0xD8;
}

// stb's BMP test: "BM" and an info header size it knows.
bool LooksLikeBmp(const uint8_t* p, size_t n) {
  if (!Starts(p, n, "BM", 2) || n < 18) return false;
  const uint32_t hsz = Le32(p + 14);
  return hsz == 12 || hsz == 40 || hsz == 56 || hsz == 108 || hsz == 124;
}

// The stored height of a BMP with a 32-bit size field is signed (negative:
// rows top-down); INT_MIN has no positive counterpart (stb takes its abs).
bool BmpHeightFits(const uint8_t* p, size_t n) {
  if (Le32(p + 14) == 12 || n < 26) return true;
  return Le32(p + 22) != 0x80000000u;
}

// stb reads the Radiance size line with strtol into an int; a number beyond
// INT_MAX would wrap into a plausible size.
bool HdrNumberFits(const char*& at, const char* end) {
  while (at < end && (*at == ' ' || *at == '+' || *at == '-')) ++at;
  int64_t value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + (*at - '0');
    if (value > INT_MAX) return false;
  }
  return true;
}

bool HdrSizeFits(const uint8_t* p, size_t n) {
  const char* text = reinterpret_cast<const char*>(p);
  const char* end = text + n;
  const void* blank = memmem(text, n, "\n\n", 2);
  if (!blank) return true;  // stb refuses it itself
  const char* at = static_cast<const char*>(blank) + 2;
  if (end - at < 3 || std::memcmp(at, "-Y ", 3) != 0) return true;
  at += 3;
  if (!HdrNumberFits(at, end)) return false;
  const char* x = at;
  while (x < end && *x == ' ') ++x;
  if (end - x < 3 || std::memcmp(x, "+X ", 3) != 0) return true;
  x += 3;
  return HdrNumberFits(x, end);
}

// Sizes that the format's header cannot hold, read before stb reads them.
bool SizeFits(StbKind kind, const uint8_t* p, size_t n) {
  switch (kind) {
    case StbKind::Bmp: return BmpHeightFits(p, n);
    case StbKind::Hdr: return HdrSizeFits(p, n);
    case StbKind::Pic: return n < 96 || ((p[92] | p[93]) != 0 && (p[94] | p[95]) != 0);
    default: return true;
  }
}

// The format's check against a known fault of stb's decoder; null when the
// file may go to stb, else the reason (stb's own words where it has them).
const char* Unsafe(StbKind kind, const uint8_t* p, size_t n, std::string& why) {
  switch (kind) {
    case StbKind::Pnm: return StbPnmSafe(p, n) ? nullptr : "integer parse overflow";
    case StbKind::Hdr: return StbHdrSafe(p, n) ? nullptr : "corrupt";
    case StbKind::Pic: return PicLooksSound(p, n, why) ? nullptr : why.c_str();
    default: return nullptr;
  }
}

// The word for a failure stb gave no reason of its own for.
const char* KindWord(StbKind kind) {
  static const char* const kWords[] = {"Corrupt JPEG", "Corrupt PNG", "Corrupt BMP", "Corrupt GIF", "Corrupt PSD",
                                       "Corrupt HDR",  "Corrupt PIC", "Corrupt PNM", "Corrupt TGA"};
  return kWords[static_cast<int>(kind)];
}

// stb's reason for the failed decode. stb runs its format tests before the
// decoder inside the same call, and two of them leave words behind (the PNG
// test "bad png sig", the JPEG test "no SOI"); those are not the decoder's,
// and no JPEG comes this way.
const char* DecodeReason(StbKind kind) {
  const char* why = stbi_failure_reason();
  if (!why || !*why) return KindWord(kind);
  if (kind != StbKind::Png && std::strcmp(why, "bad png sig") == 0) return KindWord(kind);
  if (std::strcmp(why, "no SOI") == 0) return KindWord(kind);
  return why;
}

// Whether the picture's memory could be had at all, asked after a failure.
bool Allocatable(size_t bytes) {
  void* p = std::malloc(bytes);
  std::free(p);
  return p != nullptr;
}

// Whether stb gives the file 16-bit samples. stb's own test never says so
// of a PSD (it reads the depth from where the sizes are), whose 16-bit
// samples it decodes all the same when asked.
bool HasSixteenBits(StbKind kind, const uint8_t* p, size_t n) {
  if (kind == StbKind::Psd) return n >= 24 && pvbytes::Be16(p + 22) == 16;
  return (kind == StbKind::Png || kind == StbKind::Pnm) && stbi_is_16_bit_from_memory(p, int(n));
}

// A PNM's samples run from 0 to the maximum its header states, which stb
// hands on as they are: a 12-bit file's white would be a dark grey. The
// maximum when the samples need scaling to the full 8 or 16 bits, else 0
// (full already, or 0, which names no range).
uint32_t PnmMaximum(const uint8_t* data, size_t size, bool wide) {
  uint64_t numbers[3];
  if (!StbPnmNumbers(data, size, numbers)) return 0;
  const uint64_t max = numbers[2];
  return max == 0 || max == (wide ? 65535u : 255u) ? 0 : uint32_t(max);
}

// Copies stb's samples scaled from 0..max to the full range through a table
// of every value: one pass, as
// the plain copy. 16-bit samples come big-endian, as the file has them, and
// go out little-endian.
void CopyScaled(const uint8_t* s, size_t bytes, bool wide, uint32_t max, uint8_t* d) {
  const uint32_t full = wide ? 65535 : 255;
  std::vector<uint16_t> table(size_t(full) + 1);
  for (uint32_t v = 0; v <= full; ++v)
    table[v] = uint16_t(ScalePnmSample(v, max, full));
  if (!wide) {
    for (size_t i = 0; i < bytes; ++i) d[i] = uint8_t(table[s[i]]);
    return;
  }
  for (size_t i = 0; i < bytes; i += 2) {
    const uint16_t v = table[uint32_t(s[i]) << 8 | s[i + 1]];
    d[i] = uint8_t(v);
    d[i + 1] = uint8_t(v >> 8);
  }
}

}  // namespace

StbKind SniffStb(const uint8_t* p, size_t n) {
  static const uint8_t kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (!p) return StbKind::Tga;
  if (LooksLikeJpeg(p, n)) return StbKind::Jpeg;
  if (n >= 8 && std::memcmp(p, kPng, 8) == 0) return StbKind::Png;
  if (LooksLikeBmp(p, n)) return StbKind::Bmp;
  if (Starts(p, n, "GIF87a", 6) || Starts(p, n, "GIF89a", 6)) return StbKind::Gif;
  if (Starts(p, n, "8BPS", 4)) return StbKind::Psd;
  if (Starts(p, n, "#?RADIANCE\n", 11) || Starts(p, n, "#?RGBE\n", 7)) return StbKind::Hdr;
  if (LooksLikePic(p, n)) return StbKind::Pic;
  if (n >= 2 && p[0] == 'P' && (p[1] == '5' || p[1] == '6')) return StbKind::Pnm;
  return StbKind::Tga;
}

StbHead StbHeader(StbKind kind, const uint8_t* data, size_t size, int& w, int& h, int& comp, std::string& why) {
  if (!SizeFits(kind, data, size)) {
    why = kBadSize;
    return StbHead::Damaged;
  }
  std::string own;
  if (const char* unsafe = Unsafe(kind, data, size, own)) {
    why = unsafe;
    return StbHead::Unsafe;
  }
  if (size > INT_MAX || !stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
    return StbHead::Unreadable;
  if (kind == StbKind::Bmp) h = std::abs(h);  // INT_MIN was refused above
  if (w <= 0 || h <= 0) {
    why = kBadSize;
    return StbHead::Damaged;
  }
  return StbHead::Ok;
}

bool StbDecoderSides(StbKind kind, const uint8_t* data, size_t size, int& w, int& h) {
  if (kind != StbKind::Pic || size < 96) return false;
  w = int(pvbytes::Be16(data + 92));
  h = int(pvbytes::Be16(data + 94));
  return true;
}

bool StbDecode(StbKind kind, const uint8_t* data, size_t size, size_t pixelBytes, imgops::Buf& out,
               std::string& err) {
  std::vector<uint8_t> mended;
  const PsdUnpack psd = kind == StbKind::Psd ? StbPsdDeepRunsRaw(data, size, mended) : PsdUnpack::Untouched;
  if (psd == PsdUnpack::Corrupt) {
    err = TRAF("그림을 열지 못했습니다: %s", "corrupt");
    return false;
  }
  if (psd == PsdUnpack::Mended || (kind == StbKind::Png && StbPngWithoutLeadingEmptyData(data, size, mended))) {
    data = mended.data();
    size = mended.size();
  }
  const int len = static_cast<int>(size);
  int w = 0, h = 0, comp = 0;
  StbClearReason();
  const bool wide = HasSixteenBits(kind, data, size);
  void* px = wide ? static_cast<void*>(stbi_load_16_from_memory(data, len, &w, &h, &comp, 0))
                  : static_cast<void*>(stbi_load_from_memory(data, len, &w, &h, &comp, 0));
  if (!px) {
    const char* why = DecodeReason(kind);
    // stb allocates with malloc and says so in its reason, or (its PNG
    // inflater) says nothing; exhausted memory gets the same message as
    // everywhere else in the loader.
    if (std::strcmp(why, "outofmem") == 0 || (why == KindWord(kind) && !Allocatable(pixelBytes)))
      imgops::OutOfMemory(err);
    else
      err = TRAF("그림을 열지 못했습니다: %s", why);
    return false;
  }
  struct Free {
    void* p;
    ~Free() { stbi_image_free(p); }
  } owner{px};
  if (w <= 0 || h <= 0 || comp < 1 || comp > 4) {
    err = TRAF("그림을 열지 못했습니다: %s", kBadSize);
    return false;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(comp);
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = comp;
  b.depth = wide ? 16 : 8;
  // stb hands out memory of its own: one copy into the picture remains.
  // Its 16-bit samples are native words, except a PNM's, which it leaves as
  // the file has them, big-endian; the picture keeps them low byte first.
  const size_t bytes = wide ? n * 2 : n;
  b.px.resize(bytes);
  const bool swap = wide && (kind == StbKind::Pnm || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  const auto* s = static_cast<const uint8_t*>(px);
  const uint32_t max = kind == StbKind::Pnm ? PnmMaximum(data, size, wide) : 0;
  if (max != 0) {
    CopyScaled(s, bytes, wide, max, b.px.data());
  } else if (swap) {
    for (size_t i = 0; i < bytes; i += 2) {
      b.px[i] = s[i + 1];
      b.px[i + 1] = s[i];
    }
  } else {
    std::memcpy(b.px.data(), px, bytes);
  }
  out = std::move(b);
  return true;
}

}  // namespace imgio
