#include "io/tiffread.h"

#include <algorithm>
#include <cstring>

#include "ops/buf.h"
#include "pvi18n.h"

namespace tiffread {
namespace {

// One usable IFD0 entry; pos is where its values start in the file.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t pos = 0;
};

constexpr uint64_t kMaxSide = imgops::kMaxFileSide;
// zlib cannot expand by more than this: a 258-byte match costs at least 2 bits.
constexpr uint64_t kDeflateMaxRatio = 1032;

uint32_t TypeSize(uint32_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

uint32_t Rd16(const uint8_t* p, bool be) {
  return be ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
}

uint32_t Rd32(const uint8_t* p, bool be) {
  return be ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
            : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

uint32_t NumAt(const uint8_t* data, size_t size, bool be, const Entry& e, uint64_t index, uint32_t def,
               bool* ok = nullptr) {
  if (ok) *ok = false;
  const uint32_t ts = TypeSize(e.type);
  if (ts == 0 || index >= e.count) return def;
  const uint64_t at = e.pos + index * ts;
  if (at > size || ts > size - at) return def;
  if (ok) *ok = true;
  const uint8_t* p = data + at;
  switch (ts) {
    case 1: return p[0];
    case 2: return Rd16(p, be);
    case 4: return Rd32(p, be);
    default: return def;  // RATIONAL and DOUBLE carry nothing this reader needs
  }
}

const Entry* Find(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Output may end up to one run longer than expected; a short result is the
// caller's to judge.
bool UnPackBits(const uint8_t* in, size_t n, std::vector<uint8_t>& out, uint64_t expected) {
  out.clear();
  size_t i = 0;
  while (i < n && out.size() < expected) {
    const int8_t c = static_cast<int8_t>(in[i++]);
    if (c >= 0) {
      const size_t len = size_t(c) + 1;
      if (len > n - i) return false;
      out.insert(out.end(), in + i, in + i + len);
      i += len;
    } else if (c != -128) {
      if (i >= n) return false;
      out.insert(out.end(), size_t(1 - c), in[i++]);
    }
  }
  return true;
}

// TIFF LZW: MSB-first codes from 9 to 12 bits with the early width change.
bool UnLzw(const uint8_t* in, size_t n, std::vector<uint8_t>& out, uint64_t expected) {
  out.clear();
  uint16_t prefix[4096];
  uint8_t last[4096];
  uint8_t first[4096];
  uint16_t len[4096];
  for (int c = 0; c < 256; ++c) {
    prefix[c] = 0;
    last[c] = first[c] = uint8_t(c);
    len[c] = 1;
  }
  const uint64_t totalBits = uint64_t(n) * 8;
  uint64_t bit = 0;
  int width = 9;
  int next = 258;
  int prev = -1;

  auto emit = [&](int code) {
    const size_t at = out.size();
    out.resize(at + len[code]);
    for (size_t k = len[code]; k-- > 0;) {
      out[at + k] = last[code];
      code = prefix[code];
    }
  };
  auto add = [&](int pre, uint8_t byte) {
    prefix[next] = uint16_t(pre);
    last[next] = byte;
    first[next] = first[pre];
    len[next] = uint16_t(len[pre] + 1);
    ++next;
    if (next + 1 >= (1 << width) && width < 12) ++width;
  };

  while (out.size() < expected && bit + uint64_t(width) <= totalBits) {
    const size_t byte = size_t(bit >> 3);
    uint32_t v = uint32_t(in[byte]) << 16;
    if (byte + 1 < n) v |= uint32_t(in[byte + 1]) << 8;
    if (byte + 2 < n) v |= in[byte + 2];
    const int code = int((v >> (24 - int(bit & 7) - width)) & ((1u << width) - 1));
    bit += uint64_t(width);

    if (code == 256) {
      next = 258;
      width = 9;
      prev = -1;
      continue;
    }
    if (code == 257) break;
    if (prev < 0) {
      if (code >= 256) return false;
      out.push_back(uint8_t(code));
      prev = code;
      continue;
    }
    if (code < 256 || (code >= 258 && code < next)) {
      emit(code);
      if (next <= 4095) add(prev, first[code]);
    } else if (code == next) {
      add(prev, first[prev]);
      emit(code);
    } else {
      return false;
    }
    prev = code;
  }
  return !out.empty();
}

// Horizontal differencing undone on whole rows, samples in the file's order.
void UndoPredictor(uint8_t* rows, uint64_t rowBytes, uint64_t nRows, int spp, int bytesPerSample, bool be) {
  for (uint64_t r = 0; r < nRows; ++r) {
    uint8_t* p = rows + r * rowBytes;
    if (bytesPerSample == 1) {
      for (uint64_t j = uint64_t(spp); j < rowBytes; ++j) p[j] = uint8_t(p[j] + p[j - spp]);
    } else {
      const uint64_t samples = rowBytes / 2;
      for (uint64_t j = uint64_t(spp); j < samples; ++j) {
        uint8_t* s = p + j * 2;
        const uint32_t v = (Rd16(s, be) + Rd16(s - 2 * spp, be)) & 0xFFFF;
        s[be ? 0 : 1] = uint8_t(v >> 8);
        s[be ? 1 : 0] = uint8_t(v);
      }
    }
  }
}

}  // namespace

bool LooksLikeTiff(const uint8_t* data, size_t size) {
  if (!data || size < 8) return false;
  return (data[0] == 0x49 && data[1] == 0x49 && data[2] == 0x2A && data[3] == 0x00) ||
         (data[0] == 0x4D && data[1] == 0x4D && data[2] == 0x00 && data[3] == 0x2A);
}

bool Decode(const uint8_t* data, size_t size, Image& out, std::string& err, const InflateFn& inflate,
            const JpegFn& jpeg) {
  err.clear();
  auto fail = [&err](const char* key) {
    err = TRA(key);
    return false;
  };
  auto failU = [&err](const char* fmt, uint32_t v) {
    err = TRAF(fmt, unsigned(v));
    return false;
  };

  // Header and directory.
  if (!LooksLikeTiff(data, size)) return fail("TIFF 가 아닙니다");
  const bool be = data[0] == 0x4D;
  const uint64_t ifd = Rd32(data + 4, be);
  if (ifd + 2 > size) return fail("TIFF 의 목차 자리가 파일 밖입니다");
  const uint64_t nEntries = Rd16(data + ifd, be);
  if (ifd + 2 + nEntries * 12 > size) return fail("TIFF 목차가 잘려 있습니다");

  std::vector<Entry> entries;
  entries.reserve(size_t(nEntries));
  for (uint64_t k = 0; k < nEntries; ++k) {
    const uint8_t* p = data + ifd + 2 + k * 12;
    Entry e;
    e.tag = uint16_t(Rd16(p, be));
    e.type = uint16_t(Rd16(p + 2, be));
    e.count = Rd32(p + 4, be);
    if (e.type == 0 || e.type > 12) continue;
    const uint64_t bytes = uint64_t(e.count) * TypeSize(e.type);
    if (bytes <= 4) {
      e.pos = uint64_t(p + 8 - data);
    } else {
      e.pos = Rd32(p + 8, be);
      if (e.pos + bytes > size) continue;
    }
    entries.push_back(e);
  }

  auto num = [&](const Entry& e, uint64_t index, uint32_t def, bool* ok = nullptr) {
    return NumAt(data, size, be, e, index, def, ok);
  };
  auto val = [&](uint16_t tag, uint32_t def) {
    const Entry* e = Find(entries, tag);
    return e ? num(*e, 0, def) : def;
  };

  const Entry* widthE = Find(entries, 256);
  const Entry* heightE = Find(entries, 257);
  if (!widthE || !heightE) return fail("TIFF 에 크기가 안 적혀 있습니다");
  auto sideOf = [&](const Entry& e) -> uint64_t {
    const uint32_t ts = TypeSize(e.type);
    if (ts != 1 && ts != 2 && ts != 4) return 0;
    bool ok = false;
    const uint32_t v = num(e, 0, 0, &ok);
    return ok ? v : 0;
  };
  const uint64_t w = sideOf(*widthE);
  const uint64_t h = sideOf(*heightE);
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) return fail("TIFF 의 크기가 이상합니다");

  // Validation, in the order the messages promise.
  const Entry* tileW = Find(entries, 322);
  const Entry* tileL = Find(entries, 323);
  const Entry* tileOff = Find(entries, 324);
  const Entry* tileCnt = Find(entries, 325);
  const bool tiled = tileW && tileL && tileOff;
  if (!tiled && (tileW || tileL || tileOff || tileCnt)) return fail("타일 정보가 반쪽만 적혀 있습니다");
  if (val(284, 1) != 1) return fail("색을 따로 저장한 TIFF(planar)는 아직 못 엽니다");

  const uint32_t spp = val(277, 1);
  if (spp < 1 || spp > 4) return failU("이 TIFF 의 색 수(%u)는 아직 못 다룹니다", spp);

  const Entry* bpsE = Find(entries, 258);
  const uint32_t bps = bpsE ? num(*bpsE, 0, 8) : 8;
  for (uint32_t s = 1; s < spp; ++s)
    if ((bpsE ? num(*bpsE, s, 8) : 8) != bps) return fail("칸마다 비트 수가 다른 TIFF 는 아직 못 엽니다");
  if (bps != 8 && bps != 16) return failU("이 TIFF 의 비트 수(%u)는 아직 못 다룹니다", bps);

  const uint32_t sampleFormat = val(339, 1);
  if (sampleFormat != 1 && sampleFormat != 2)
    return failU("이 TIFF 의 숫자 방식(SampleFormat %u)은 아직 못 다룹니다", sampleFormat);
  const uint32_t predictor = val(317, 1);
  if (predictor != 1 && predictor != 2)
    return failU("이 TIFF 의 예측 방식(Predictor %u)은 아직 못 다룹니다", predictor);

  const uint32_t photometric = val(262, 1);
  const uint32_t compression = val(259, 1);
  if (photometric == 3) return fail("색표(palette) TIFF 는 아직 못 엽니다");
  if (compression == 6) return fail("옛 방식으로 JPEG 을 담은 TIFF 는 못 엽니다(comp 6)");
  if (!(photometric <= 2 || (photometric == 6 && compression == 7)))
    return failU("이 TIFF 의 색 방식(%u)은 아직 못 다룹니다", photometric);
  if (compression == 7) {
    if (!jpeg) return fail("JPEG 이 든 TIFF 를 풀 손이 없습니다");
    if (bps == 16) return fail("JPEG 이 든 TIFF 는 8비트만 다룹니다");
    if (photometric == 2)
      return fail("JPEG 조각을 RGB 로 담은 TIFF 는 아직 못 엽니다(색이 어긋나므로 짐작해 열지 않습니다)");
  }
  const bool deflate = compression == 8 || compression == 32946;
  if (deflate && !inflate) return fail("Deflate 로 눌린 TIFF 는 아직 못 엽니다");
  if (compression != 1 && compression != 5 && compression != 7 && !deflate && compression != 32773)
    return failU("이 TIFF 의 압축 방식(%u)은 아직 못 다룹니다", compression);

  const Entry* offE = nullptr;
  const Entry* cntE = nullptr;
  uint64_t chunkW = w, chunkRows = h, across = 1;
  if (!tiled) {
    offE = Find(entries, 273);
    if (!offE) return fail("TIFF 에 그림 자리가 안 적혀 있습니다");
    cntE = Find(entries, 279);
    const uint64_t rps = val(278, uint32_t(h));
    chunkRows = (rps == 0 || rps > h) ? h : rps;
  } else {
    offE = tileOff;
    cntE = tileCnt;
    chunkW = num(*tileW, 0, 0);
    chunkRows = num(*tileL, 0, 0);
    const uint64_t maxW = std::max<uint64_t>(4096, (w + 15) / 16 * 16);
    const uint64_t maxL = std::max<uint64_t>(4096, (h + 15) / 16 * 16);
    if (chunkW == 0 || chunkRows == 0 || chunkW > maxW || chunkRows > maxL)
      return fail("TIFF 타일의 크기가 이상합니다");
    across = (w + chunkW - 1) / chunkW;
  }
  if (w * h > uint64_t(imgops::MaxPixels())) return fail("TIFF 가 너무 큽니다");

  const uint64_t chunks = tiled ? across * ((h + chunkRows - 1) / chunkRows) : (h + chunkRows - 1) / chunkRows;
  if (offE->count < chunks) return fail("TIFF 의 그림 조각 수가 모자랍니다");

  const int bytesPerSample = int(bps / 8);
  size_t outBytes = 0;
  if (!imgops::SafeSize(int64_t(w), int64_t(h), int(spp), bytesPerSample, outBytes))
    return fail("TIFF 가 너무 큽니다");
  out.w = int(w);
  out.h = int(h);
  out.ch = int(spp);
  out.depth = int(bps);
  out.px.assign(outBytes, 0);

  const uint8_t* tables = nullptr;
  uint64_t tablesLen = 0;
  if (compression == 7) {
    if (const Entry* t = Find(entries, 347)) {
      const uint64_t len = uint64_t(t->count) * TypeSize(t->type);
      if (t->pos <= size && len <= size - t->pos && len >= 4) {
        tables = data + t->pos;
        tablesLen = len;
      }
    }
  }

  // Signed samples move to the unsigned range by flipping the sign bit;
  // WhiteIsZero is inverted (not the alpha of grey + alpha). Both are XOR
  // masks applied while copying.
  uint32_t mask[4] = {0, 0, 0, 0};
  const uint32_t full = bps == 8 ? 0xFF : 0xFFFF;
  for (uint32_t c = 0; c < spp; ++c) {
    if (sampleFormat == 2) mask[c] ^= bps == 8 ? 0x80 : 0x8000;
    if (photometric == 0 && (spp != 2 || c == 0)) mask[c] ^= full;
  }
  const bool masked = mask[0] | mask[1] | mask[2] | mask[3];

  const uint64_t rowBytes = chunkW * spp * uint64_t(bytesPerSample);
  const uint64_t outRowBytes = w * spp * uint64_t(bytesPerSample);
  std::vector<uint8_t> buf;         // every decoded chunk, reused
  std::vector<uint8_t> jpegStream;  // tables merged with a chunk, reused

  for (uint64_t i = 0; i < chunks; ++i) {
    bool ok = false;
    const uint64_t off = num(*offE, i, 0, &ok);
    if (!ok || off < 8) return fail("TIFF 의 그림 자리가 이상합니다");
    uint64_t cnt = cntE ? num(*cntE, i, 0) : 0;
    if (off > size || cnt > size - off) return fail("TIFF 의 그림 조각이 파일 밖입니다");
    if (cnt == 0) cnt = size - off;

    const uint64_t x0 = tiled ? (i % across) * chunkW : 0;
    const uint64_t y0 = tiled ? (i / across) * chunkRows : i * chunkRows;
    if (x0 >= w || y0 >= h) continue;
    const uint64_t rowsDecoded = tiled ? chunkRows : std::min(chunkRows, h - y0);
    const uint64_t rowsCopied = std::min(chunkRows, h - y0);
    const uint64_t colsCopied = std::min(chunkW, w - x0);
    const uint64_t expected = rowBytes * rowsDecoded;

    const uint8_t* src = data + off;
    const uint8_t* rows = nullptr;
    uint64_t have = 0;
    switch (compression) {
      case 1:
        rows = src;
        have = cnt;
        break;
      case 5:
        if (!UnLzw(src, size_t(cnt), buf, expected)) return fail("TIFF(LZW)를 푸는 데 실패했습니다");
        break;
      case 32773:
        if (!UnPackBits(src, size_t(cnt), buf, expected)) return fail("TIFF(PackBits)를 푸는 데 실패했습니다");
        break;
      case 7: {
        const uint8_t* js = src;
        uint64_t jl = cnt;
        if (tables && tablesLen >= 3 && tables[0] == 0xFF && tables[1] == 0xD8 && cnt >= 3 && src[0] == 0xFF &&
            src[1] == 0xD8) {
          uint64_t keep = tablesLen;
          if (tables[keep - 2] == 0xFF && tables[keep - 1] == 0xD9) keep -= 2;
          jpegStream.assign(tables, tables + keep);
          jpegStream.insert(jpegStream.end(), src + 2, src + cnt);
          js = jpegStream.data();
          jl = jpegStream.size();
        }
        int jw = 0, jh = 0;
        buf.clear();
        if (!jpeg(js, size_t(jl), int(spp), jw, jh, buf)) return fail("TIFF 안의 JPEG 조각을 푸는 데 실패했습니다");
        if (jw < 1 || uint64_t(jw) != chunkW || jh < 1 || uint64_t(jh) < rowsDecoded)
          return fail("TIFF 안의 JPEG 조각 크기가 적힌 것과 다릅니다");
        break;
      }
      default: {  // Deflate
        if (cnt >= (uint64_t(1) << 31) || expected >= (uint64_t(1) << 31))
          return fail("TIFF 의 눌린 조각이 너무 큽니다");
        // No buffer beyond what these bytes could ever inflate to.
        if (expected > cnt * kDeflateMaxRatio) return fail("TIFF 의 그림 자료가 모자랍니다");
        buf.assign(size_t(expected), 0);
        const int got = inflate(src, int(cnt), buf.data(), int(expected));
        if (got < 1) return fail("TIFF(Deflate)를 푸는 데 실패했습니다");
        buf.resize(std::min<size_t>(size_t(got), buf.size()));
        break;
      }
    }
    if (compression != 1) {
      rows = buf.data();
      have = buf.size();
    }
    if (have < expected) return fail("TIFF 의 그림 자료가 모자랍니다");

    if (predictor == 2) {
      if (compression == 1) {
        buf.assign(src, src + rowBytes * rowsCopied);
        rows = buf.data();
      }
      UndoPredictor(buf.data(), rowBytes, rowsCopied, int(spp), bytesPerSample, be);
    }

    const uint64_t copyBytes = colsCopied * spp * uint64_t(bytesPerSample);
    for (uint64_t r = 0; r < rowsCopied; ++r) {
      const uint8_t* s = rows + r * rowBytes;
      uint8_t* d = out.px.data() + (y0 + r) * outRowBytes + x0 * spp * uint64_t(bytesPerSample);
      if (bytesPerSample == 1) {
        if (!masked) {
          std::memcpy(d, s, size_t(copyBytes));
        } else {
          for (uint64_t j = 0; j < copyBytes; ++j) d[j] = uint8_t(s[j] ^ mask[j % spp]);
        }
      } else if (!be && !masked) {
        std::memcpy(d, s, size_t(copyBytes));
      } else {
        const uint64_t samples = copyBytes / 2;
        for (uint64_t j = 0; j < samples; ++j) {
          const uint32_t v = Rd16(s + j * 2, be) ^ mask[j % spp];
          d[j * 2] = uint8_t(v);
          d[j * 2 + 1] = uint8_t(v >> 8);
        }
      }
    }
  }
  return true;
}

}  // namespace tiffread
