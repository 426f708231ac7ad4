// The 16-bit PNG writer: chunk layout, byte order of samples, read-back by
// pngcheck and ImageMagick, the deflate hand-off and its refusals.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "io/pngwrite.h"
#include "testutil.h"
#include "writers_fixtures.h"

// stb_image_write defines this with its implementation but does not declare
// it in the header part.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len, int quality);

namespace {

// Atomic because the first test calls StbDeflate from several threads at once. They count the
// deflate hand-offs and keep the size of the last input.
std::atomic<int> gDeflateCalls{0};
std::atomic<size_t> gDeflateSize{0};

// Deflate callback built on stb's zlib compressor at quality 8. On a null or empty result it frees
// whatever came back and reports failure; otherwise it copies the stream out and frees stb's
// buffer.
bool StbDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  ++gDeflateCalls;
  gDeflateSize = size;
  int len = 0;
  unsigned char* z = stbi_zlib_compress(const_cast<unsigned char*>(data), static_cast<int>(size), &len, 8);
  if (!z || len <= 0) {
    free(z);
    return false;
  }
  out.assign(z, z + len);
  free(z);  // STBIW_FREE
  return true;
}

// Failing reports failure and Empty reports success with no bytes. Refusals expects the writer to
// treat both alike.
bool Failing(const uint8_t*, size_t, std::vector<uint8_t>&) { return false; }
bool Empty(const uint8_t*, size_t, std::vector<uint8_t>& out) {
  out.clear();
  return true;
}

// Reads a big-endian 32-bit value. at() throws if the file is too short.
uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t{d.at(at)} << 24 | d.at(at + 1) << 16 | d.at(at + 2) << 8 | d.at(at + 3);
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc;
};

// Walks the chunks from byte 8, past the signature. Each chunk is length, type, data and CRC, 12 +
// length bytes. A length that runs past the end stops the walk, and the final check fails if any
// bytes are left over.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& f) {
  std::vector<Chunk> out;
  size_t at = 8;
  while (at + 12 <= f.size()) {
    uint32_t len = Be32(f, at);
    if (len > f.size() - at - 12) break;
    Chunk c{std::string(f.begin() + at + 4, f.begin() + at + 8),
            std::vector<uint8_t>(f.begin() + at + 8, f.begin() + at + 8 + len), Be32(f, at + 8 + len)};
    out.push_back(c);
    at += 12 + len;
  }
  EXPECT_EQ(at, f.size());
  return out;
}

std::vector<uint8_t> Encode(const imgops::Buf& b) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(pngwrite::Encode(b, StbDeflate, out, err)) << err;
  return out;
}

// First in the file, so that the CRC table is built here, by racing threads.
// A missing guard seldom changes the bytes; the ThreadSanitizer build of this
// test (PV_TSAN_TESTS, run by ./pv test) is the one that sees the race.
TEST(PngWrite, ThreadsWritingTheirFirstPngAgree) {
  imgops::Buf b = pvtest::Noisy(9, 4, 4, 16);
  std::vector<std::vector<uint8_t>> outs(6);
  std::vector<std::thread> threads;
  for (auto& o : outs)
    threads.emplace_back([&b, &o] {
      std::string err;
      pngwrite::Encode(b, StbDeflate, o, err);
    });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(outs[0].empty());
  for (const auto& o : outs) EXPECT_EQ(o, outs[0]);
  pvtest::TempDir dir;
  pvtest::WriteBytes(dir / "x.png", outs[0]);
  EXPECT_EQ(pvtest::Run({"pngcheck", dir / "x.png"}).status, 0);
}

TEST(PngWrite, RgbaSixteenBitLayout) {
  imgops::Buf b = pvtest::Noisy(3, 1, 4, 16);
  b.px[0] = 0x34;  // sample 0x1234, low byte first in memory
  b.px[1] = 0x12;
  gDeflateCalls = 0;
  // Three RGBA pixels at 2 bytes per sample make 24 bytes; with the row's filter byte, deflate
  // must see 25 bytes in a single call.
  std::vector<uint8_t> f = Encode(b);
  EXPECT_EQ(gDeflateCalls, 1);
  EXPECT_EQ(gDeflateSize, 1u + 24u);

  ASSERT_GE(f.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  std::vector<Chunk> c = Chunks(f);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].type, "IHDR");
  // IHDR holds width 3 and height 1 as big-endian 32-bit values, bit depth 16 and colour type 6
  // (RGBA), then compression, filter and interlace methods of 0.
  EXPECT_EQ(c[0].data, (std::vector<uint8_t>{0, 0, 0, 3, 0, 0, 0, 1, 16, 6, 0, 0, 0}));
  EXPECT_EQ(c[1].type, "IDAT");
  EXPECT_EQ(c[2].type, "IEND");
  EXPECT_TRUE(c[2].data.empty());
  EXPECT_EQ(c[2].crc, 0xAE426082u);

  std::vector<char> raw(64);
  int n = stbi_zlib_decode_buffer(raw.data(), static_cast<int>(raw.size()),
                                  reinterpret_cast<const char*>(c[1].data.data()),
                                  static_cast<int>(c[1].data.size()));
  ASSERT_EQ(n, 25);
  EXPECT_EQ(raw[0], 0);  // filter None
  // PNG stores samples high byte first, so each pair from memory is swapped: 0x34, 0x12 in px
  // comes out as 0x12, 0x34.
  for (size_t i = 0; i < 24; i += 2) {
    EXPECT_EQ(static_cast<uint8_t>(raw[1 + i]), b.px[i + 1]) << i;
    EXPECT_EQ(static_cast<uint8_t>(raw[2 + i]), b.px[i]) << i;
  }
  EXPECT_EQ(static_cast<uint8_t>(raw[1]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(raw[2]), 0x34);
}

struct Shape {
  int w, h, ch, depth;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.w << "x" << s.h << " ch" << s.ch << " " << s.depth << "-bit";
}

class PngRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(PngRoundTrip, IndependentReadersSeeTheSamePixels) {
  const Shape s = GetParam();
  pvtest::TempDir dir;
  // The seed depends on channel count and depth, so each shape gets its own noise.
  imgops::Buf b = pvtest::Noisy(s.w, s.h, s.ch, s.depth, static_cast<uint32_t>(s.ch * 7 + s.depth));
  std::string path = dir / "x.png";
  std::vector<uint8_t> f = Encode(b);
  pvtest::WriteBytes(path, f);

  // Indexed by channel count: 1 is gray (0), 2 is gray with alpha (4), 3 is RGB (2) and 4 is RGBA
  // (6). Index 0 is unused.
  static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  std::vector<Chunk> c = Chunks(f);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].data.at(8), s.depth);
  EXPECT_EQ(c[0].data.at(9), kColourType[s.ch]);

  pvtest::RunResult check = pvtest::Run({"pngcheck", path});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  static const char* kChannels[5] = {"", "gray", "graya", "srgb", "srgba"};
  EXPECT_EQ(pvtest::MagickInfo(path), std::to_string(s.w) + " " + std::to_string(s.h) + " " +
                                          std::to_string(s.depth) + " " + kChannels[s.ch]);
  // ImageMagick must read back exactly the samples that were written.
  EXPECT_EQ(pvtest::MagickPixels(path, s.ch, s.depth), b.px);
}

INSTANTIATE_TEST_SUITE_P(, PngRoundTrip,
                         ::testing::Values(Shape{7, 5, 1, 16}, Shape{7, 5, 2, 16}, Shape{7, 5, 3, 16},
                                           Shape{7, 5, 4, 16}, Shape{1, 1, 3, 16}, Shape{6, 3, 4, 8},
                                           Shape{5, 2, 1, 8}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                           // Height is left out of the name. The widths, channel counts and depths
                           // above still make each name unique, as gtest requires.
                           return "w" + std::to_string(i.param.w) + "_ch" + std::to_string(i.param.ch) +
                                  "_" + std::to_string(i.param.depth) + "bit";
                         });

TEST(PngWrite, Refusals) {
  imgops::Buf good = pvtest::Noisy(3, 2, 3, 16);
  imgops::Buf shortBuf = good;
  shortBuf.px.pop_back();
  imgops::Buf badDepth = good;
  badDepth.depth = 12;
  // badDepth with a null deflate still gets the picture message, so the picture is checked before
  // the callback. Only a sound picture reaches the message about a missing callback.
  struct Case {
    const imgops::Buf* b;
    pngwrite::Deflate deflate;
    const char* msg;
  } cases[] = {
      {&shortBuf, StbDeflate, "저장할 그림이 온전하지 않습니다"},
      {&badDepth, nullptr, "저장할 그림이 온전하지 않습니다"},
      {&good, nullptr, "PNG 를 누를 손이 없습니다"},
      {&good, Failing, "PNG 를 누르지 못했습니다"},
      {&good, Empty, "PNG 를 누르지 못했습니다"},
  };
  for (const Case& c : cases) {
    // out starts non-empty, so each case also checks that it is cleared on refusal.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string err;
    EXPECT_FALSE(pngwrite::Encode(*c.b, c.deflate, out, err)) << c.msg;
    EXPECT_EQ(err, c.msg);
    EXPECT_TRUE(out.empty()) << c.msg;
  }
}

}  // namespace
