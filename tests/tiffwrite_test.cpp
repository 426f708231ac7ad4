// The TIFF writer: exact layout of small files, read-back of every channel
// count and depth by ImageMagick and libtiff, and its refusals.
#include <gtest/gtest.h>

#include <map>

#include "io/tiffwrite.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

// Reads a little-endian 16-bit value, so bytes 0x34 0x12 give 0x1234. at() throws
// std::out_of_range when the file is too short, so a short file fails the test instead of reading
// past the end.
uint32_t Le16(const std::vector<uint8_t>& d, size_t at) { return d.at(at) | d.at(at + 1) << 8; }
// Joins two 16-bit halves with the low half first, so bytes 01 00 02 00 give 0x00020001.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) { return Le16(d, at) | Le16(d, at + 2) << 16; }

// One 12-byte directory entry as it lies in the file: tag, type and count, then a 4-byte field
// that holds the value when it fits and otherwise the offset of the values.
struct Entry {
  uint32_t type, count, value;
  size_t field;  // position of the value field
};

// tag -> entry, checking on the way that tags ascend and the chain ends.
std::map<uint32_t, Entry> Directory(const std::vector<uint8_t>& f, size_t ifd) {
  std::map<uint32_t, Entry> out;
  uint32_t n = Le16(f, ifd);
  uint32_t last = 0;
  // Entries are 12 bytes each and follow the 2-byte count. last starts at 0 and each tag must
  // exceed the one before it, so a duplicate or out-of-order tag fails.
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = ifd + 2 + 12 * i;
    uint32_t tag = Le16(f, at);
    EXPECT_GT(tag, last);
    last = tag;
    out[tag] = {Le16(f, at + 2), Le32(f, at + 4), Le32(f, at + 8), at + 8};
  }
  // The 4 bytes after the last entry give the next directory's offset; zero means this is the only
  // directory.
  EXPECT_EQ(Le32(f, ifd + 2 + 12 * n), 0u);
  return out;
}

// A refusal fails the test, but whatever the writer left in out is still returned.
std::vector<uint8_t> Encode(const imgops::Buf& b) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(tiffwrite::Encode(b, out, err)) << err;
  return out;
}

// The 3 pixel bytes follow the 8-byte header, so the directory starts at the odd offset 11, and
// its 11 entries end at 11 + 2 + 132 + 4 = 149. BitsPerSample (258) and SampleFormat (339) each
// hold three SHORTs, which is 6 bytes and too many for the 4-byte field, so they go after the
// directory. One pad byte puts the first at 150, the second follows at 156, and the file ends at
// 162.
TEST(TiffWrite, OneRgbPixelLayout) {
  imgops::Buf b{1, 1, 3, 8, {10, 20, 30}};
  std::vector<uint8_t> f = Encode(b);
  ASSERT_GE(f.size(), 11u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{'I', 'I', 42, 0}));
  EXPECT_EQ(Le32(f, 4), 11u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 8, f.begin() + 11), b.px);

  auto d = Directory(f, 11);
  ASSERT_EQ(d.size(), 11u);
  // ExtraSamples (338) must be absent, because three channels carry no alpha.
  EXPECT_EQ(d.count(338), 0u);
  const size_t dirEnd = 11 + 2 + 11 * 12 + 4;
  for (uint32_t tag : {258u, 339u}) {
    const Entry& e = d[tag];
    EXPECT_EQ(e.type, 3u);
    EXPECT_EQ(e.count, 3u);
    EXPECT_EQ(e.value % 2, 0u) << tag;
    EXPECT_GE(e.value, dirEnd) << tag;
    uint32_t want = tag == 258 ? 8 : 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Le16(f, e.value + 2 * i), want) << tag;
  }
  EXPECT_EQ(d[258].value, dirEnd + 1);  // one pad byte after an odd directory end
  EXPECT_EQ(d[339].value, dirEnd + 1 + 6);
  EXPECT_EQ(f.size(), dirEnd + 1 + 12);

  // Maps each tag to its type and value, where type 3 is SHORT and 4 is LONG. For example, 273 and
  // 279 give the pixel data's offset 8 and length 3, and 277 gives three samples per pixel.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> scalars = {
      {256, {4, 1}}, {257, {4, 1}}, {259, {3, 1}}, {262, {3, 2}}, {273, {4, 8}},
      {277, {3, 3}}, {278, {4, 1}}, {279, {4, 3}}, {284, {3, 1}}};
  for (const auto& [tag, tv] : scalars) {
    EXPECT_EQ(d[tag].type, tv.first) << tag;
    EXPECT_EQ(d[tag].count, 1u) << tag;
    EXPECT_EQ(d[tag].value, tv.second) << tag;
  }
}

// Two 16-bit channels over 2x2 pixels make 16 sample bytes, so the directory starts at the even
// offset 24 and needs no pad.
TEST(TiffWrite, GreyAlpha16Layout) {
  imgops::Buf b = pvtest::Noisy(2, 2, 2, 16);
  // Sets the first sample to 0x1234 so the byte order can be seen.
  b.px[0] = 0x34;
  b.px[1] = 0x12;
  std::vector<uint8_t> f = Encode(b);
  ASSERT_GE(f.size(), 8 + b.px.size());
  // Samples stay low byte first, exactly as in memory.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 8, f.begin() + 8 + b.px.size()), b.px);
  EXPECT_EQ(f[8], 0x34);
  EXPECT_EQ(f[9], 0x12);
  auto d = Directory(f, Le32(f, 4));
  ASSERT_EQ(d.size(), 12u);
  for (uint32_t tag : {258u, 339u}) {
    EXPECT_EQ(d[tag].count, 2u);
    uint32_t v = tag == 258 ? 16 : 1;
    // Two SHORTs fit inline in the 4-byte field, with the first in the low half, so 16 and 16 read
    // back as 16 | 16 << 16.
    EXPECT_EQ(d[tag].value, v | v << 16) << tag;
  }
  // ExtraSamples appears for the second channel, which raises the entry count from 11 to 12.
  EXPECT_EQ(d[338].type, 3u);
  EXPECT_EQ(d[338].value, 2u);
  EXPECT_EQ(d[262].value, 1u);
  EXPECT_EQ(d[279].value, 16u);
  // Nothing follows the directory when every value fits inline.
  EXPECT_EQ(f.size(), 8 + 16 + 2 + 12 * 12 + 4);
}

// One round-trip case; tiffinfoNeedle is text that tiffinfo must print for that channel count.
struct Shape {
  int w, h, ch, depth;
  const char* tiffinfoNeedle;
};

// gtest calls this to show a parameter in failure messages, for example "7x5 ch2 8-bit".
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.w << "x" << s.h << " ch" << s.ch << " " << s.depth << "-bit";
}

class TiffRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(TiffRoundTrip, IndependentReadersSeeTheSamePixels) {
  PV_REQUIRE_TOOLS("convert", "identify", "tiffinfo");
  const Shape s = GetParam();
  pvtest::TempDir dir;
  // The seed differs for each case; for example, 2 channels at 16 bits give 216.
  imgops::Buf b = pvtest::Noisy(s.w, s.h, s.ch, s.depth, static_cast<uint32_t>(s.ch * 100 + s.depth));
  std::string path = dir / "x.tif";
  pvtest::WriteBytes(path, Encode(b));

  // Indexed by channel count 1 to 4; slot 0 is never used.
  static const char* kChannels[5] = {"", "gray", "graya", "srgb", "srgba"};
  EXPECT_EQ(pvtest::MagickInfo(path), std::to_string(s.w) + " " + std::to_string(s.h) + " " +
                                          std::to_string(s.depth) + " " + kChannels[s.ch]);
  EXPECT_EQ(pvtest::MagickPixels(path, s.ch, s.depth), b.px);

  pvtest::RunResult info = pvtest::Run({"tiffinfo", path});
  EXPECT_EQ(info.status, 0);
  // An empty stderr means libtiff printed no warnings while reading.
  EXPECT_EQ(info.err, "");
  EXPECT_NE(info.out.find("Bits/Sample: " + std::to_string(s.depth)), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Samples/Pixel: " + std::to_string(s.ch)), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(s.tiffinfoNeedle), std::string::npos) << info.out;
}

// Odd sizes make odd pixel counts, so the directory starts at an odd offset.
INSTANTIATE_TEST_SUITE_P(, TiffRoundTrip,
                         ::testing::Values(Shape{7, 5, 1, 8, "min-is-black"},
                                           Shape{7, 5, 2, 8, "unassoc-alpha"},
                                           Shape{7, 5, 3, 8, "RGB color"},
                                           Shape{7, 5, 4, 8, "unassoc-alpha"},
                                           Shape{5, 3, 1, 16, "min-is-black"},
                                           Shape{5, 3, 2, 16, "unassoc-alpha"},
                                           Shape{5, 3, 3, 16, "RGB color"},
                                           Shape{5, 3, 4, 16, "unassoc-alpha"}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                           // Produces names such as "ch4_16bit". Each shape has its own channel
                           // and depth pair, so the names don't clash.
                           return "ch" + std::to_string(i.param.ch) + "_" + std::to_string(i.param.depth) + "bit";
                         });

TEST(TiffWrite, RefusesBrokenPictures) {
  imgops::Buf good = pvtest::Noisy(3, 2, 3, 8);
  // Six copies of a valid 3x2 picture, each broken in one way: one byte short, one byte over, zero
  // or five channels, depth 12, or zero width.
  std::vector<imgops::Buf> broken(6, good);
  broken[0].px.pop_back();
  broken[1].px.push_back(0);
  broken[2].ch = 0;
  broken[3].ch = 5;
  broken[4].depth = 12;
  broken[5].w = 0;
  for (size_t i = 0; i < broken.size(); ++i) {
    // out starts non-empty so the test can see that a refusal clears it.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string err;
    EXPECT_FALSE(tiffwrite::Encode(broken[i], out, err)) << i;
    // Every fault gets this same message.
    EXPECT_EQ(err, "저장할 그림이 온전하지 않습니다") << i;
    EXPECT_TRUE(out.empty()) << i;
  }
}

}  // namespace
