#include "io/pngwrite.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/bytes.h"
#include "pvi18n.h"

namespace pngwrite {

namespace {

using pvbytes::PutBe32;

// Several threads may save their first PNG at the same moment.
std::once_flag gCrcOnce;
std::array<uint32_t, 256> gCrcTable;

void BuildCrcTable() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    gCrcTable[n] = c;
  }
}

// Running CRC-32 without the initial value or the final complement, so that
// type and data can be fed one after the other.
uint32_t Crc32(const uint8_t* bytes, size_t length, uint32_t seed) {
  std::call_once(gCrcOnce, BuildCrcTable);
  uint32_t c = seed;
  for (size_t i = 0; i < length; ++i) c = gCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c;
}

void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  PutBe32(out, static_cast<uint32_t>(size));
  const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
  out.insert(out.end(), t, t + 4);
  if (size) out.insert(out.end(), data, data + size);
  uint32_t crc = Crc32(t, 4, 0xFFFFFFFFu);
  crc = Crc32(data, size, crc);
  PutBe32(out, crc ^ 0xFFFFFFFFu);
}

}  // namespace

bool Encode(const imgops::Buf& b, Deflate deflate, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  if (!imgops::Valid(b)) {
    err = TRA("저장할 그림이 온전하지 않습니다");
    return false;
  }
  if (!deflate) {
    err = TRA("PNG 를 누를 손이 없습니다");
    return false;
  }

  const size_t rowBytes = static_cast<size_t>(b.w) * b.ch * (b.depth / 8);
  const size_t h = static_cast<size_t>(b.h);
  std::vector<uint8_t> raw(h * (rowBytes + 1));
  for (size_t y = 0; y < h; ++y) {
    uint8_t* dst = raw.data() + y * (rowBytes + 1);
    const uint8_t* src = b.px.data() + y * rowBytes;
    dst[0] = 0;  // filter None
    if (b.depth == 8) {
      std::copy(src, src + rowBytes, dst + 1);
    } else {
      // The Buf holds samples low byte first; PNG wants them high byte first.
      for (size_t i = 0; i < rowBytes; i += 2) {
        dst[1 + i] = src[i + 1];
        dst[2 + i] = src[i];
      }
    }
  }

  std::vector<uint8_t> z;
  // A chunk may hold at most 2^31 - 1 bytes; a longer IDAT would be a broken file.
  if (!deflate(raw.data(), raw.size(), z) || z.empty() || z.size() > 0x7FFFFFFFu) {
    err = TRA("PNG 를 누르지 못했습니다");
    return false;
  }
  std::vector<uint8_t>().swap(raw);

  static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  uint8_t ihdr[13];
  std::vector<uint8_t> head;
  PutBe32(head, static_cast<uint32_t>(b.w));
  PutBe32(head, static_cast<uint32_t>(b.h));
  std::copy(head.begin(), head.end(), ihdr);
  ihdr[8] = static_cast<uint8_t>(b.depth);
  ihdr[9] = kColourType[b.ch];
  ihdr[10] = 0;  // compression
  ihdr[11] = 0;  // filter method
  ihdr[12] = 0;  // no interlace

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.reserve(8 + (12 + 13) + (12 + z.size()) + 12);
  out.insert(out.end(), kSignature, kSignature + 8);
  Chunk(out, "IHDR", ihdr, sizeof ihdr);
  Chunk(out, "IDAT", z.data(), z.size());
  Chunk(out, "IEND", nullptr, 0);
  return true;
}

}  // namespace pngwrite
