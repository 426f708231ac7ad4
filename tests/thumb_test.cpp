// Thumbnails from files, tone-preview shrinking and the brightness
// histogram; files made by ImageMagick and exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>

#include "anim/imgthumb.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

using imgops::Buf;

class Thumb : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the whole test body when a tool is missing.
    PV_REQUIRE_TOOLS("convert", "exiftool");
  }
  // args may end in a coder prefix such as "PNG24:", which the path follows directly.
  std::string Make(const std::string& name, const std::string& args) {
    std::string path = dir / name;
    // The arguments are joined straight to the quoted path, so they must end in a space or a coder
    // prefix.
    auto r = pvtest::Shell("convert " + args + "'" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }
  pvtest::TempDir dir;
};

struct Made {
  bool ok = false;
  Buf thumb;
  // Make never reports -7, so a test can tell whether Make wrote w and h at all.
  int w = -7, h = -7;
};

Made MakeThumbOf(const std::string& path, int side) {
  Made m;
  // Make fills the thumbnail and gives the source's upright size through w and h.
  m.ok = imgthumb::Make(path, side, m.thumb, m.w, m.h);
  return m;
}

TEST_F(Thumb, LargeJpegAndItsTurnedTwin) {
  std::string jpg = Make("big.jpg", "-size 4000x3000 gradient:red-blue -quality 70 ");
  Made m = MakeThumbOf(jpg, 112);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.w, 4000);
  EXPECT_EQ(m.h, 3000);
  EXPECT_EQ(m.thumb.w, 112);
  // The longer side becomes 112 and the other scales with it: 3000 · 112 / 4000 = 84.
  EXPECT_EQ(m.thumb.h, 84);
  EXPECT_EQ(m.thumb.ch, 3);
  EXPECT_EQ(m.thumb.depth, 8);
  EXPECT_TRUE(imgops::Valid(m.thumb));

  // Orientation 6: the upright size is reported and the thumbnail stands.
  ASSERT_EQ(pvtest::Run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", jpg}).status, 0);
  m = MakeThumbOf(jpg, 112);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.w, 3000);
  EXPECT_EQ(m.h, 4000);
  EXPECT_EQ(m.thumb.w, 84);
  EXPECT_EQ(m.thumb.h, 112);
  // The red top of the stored picture is now on the right.
  const uint8_t* left = &m.thumb.px[(56 * 84 + 2) * 3];
  const uint8_t* right = &m.thumb.px[(56 * 84 + 81) * 3];
  EXPECT_GT(right[0], left[0] + 100);
  EXPECT_GT(left[2], right[2] + 100);
}

TEST_F(Thumb, AlphaIsFlattenedOverWhiteAndSmallPicturesStay) {
  std::string png = Make("a.png", "-size 50x20 xc:'rgba(200,40,10,0.5)' PNG32:");
  Made m = MakeThumbOf(png, 112);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.w, 50);
  EXPECT_EQ(m.h, 20);
  ASSERT_EQ(m.thumb.w, 50);
  ASSERT_EQ(m.thumb.h, 20);
  ASSERT_EQ(m.thumb.ch, 3);
  std::string flat = dir / "flat.png";
  // ImageMagick's own flatten over white is the reference; a difference of 1 is allowed for
  // rounding.
  ASSERT_EQ(pvtest::Run({"convert", png, "-background", "white", "-flatten", flat}).status, 0);
  std::vector<uint8_t> want = pvtest::MagickPixels(flat, 3, 8);
  ASSERT_EQ(want.size(), m.thumb.px.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_LE(std::abs(int(want[i]) - int(m.thumb.px[i])), 1) << i;
}

TEST_F(Thumb, SidesAndChannels) {
  struct {
    const char* name;
    const char* args;
    int side, w, h, ch;
  } cases[] = {
      {"line.png", "-size 1000x1 gradient: ", 112, 112, 1, 1},     // a side never drops below 1
      {"tall.png", "-size 3x1000 xc:red PNG24:", 100, 1, 100, 3},  // 0.3 rounds to 0, kept at 1
      {"deep.png", "-size 300x200 gradient:red-blue -depth 16 PNG64:", 150, 150, 100, 3},
      {"gray.jpg", "-size 64x48 gradient: -colorspace gray ", 32, 32, 24, 1},
      {"exact.png", "-size 112x50 xc:blue PNG24:", 112, 112, 50, 3},
      {"odd.png", "-size 7x5 xc:blue PNG24:", 3, 3, 2, 3},  // 2.14 + 0.5 -> 2
  };
  // Whatever the source depth, every thumbnail comes out 8-bit.
  for (const auto& c : cases) {
    Made m = MakeThumbOf(Make(c.name, c.args), c.side);
    ASSERT_TRUE(m.ok) << c.name;
    EXPECT_EQ(m.thumb.w, c.w) << c.name;
    EXPECT_EQ(m.thumb.h, c.h) << c.name;
    EXPECT_EQ(m.thumb.ch, c.ch) << c.name;
    EXPECT_EQ(m.thumb.depth, 8) << c.name;
    EXPECT_TRUE(imgops::Valid(m.thumb)) << c.name;
  }
}

TEST_F(Thumb, Failures) {
  // Unreadable: false, sizes untouched.
  Made m = MakeThumbOf(dir / "missing.png", 112);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.w, -7);
  EXPECT_EQ(m.h, -7);
  pvtest::WriteText(dir / "junk.png", "not a picture");
  m = MakeThumbOf(dir / "junk.png", 112);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.w, -7);

  // A side below 1: false, but the loaded size is already reported.
  std::string png = Make("p.png", "-size 30x20 xc:red PNG24:");
  // Side 0, a negative side and INT_MIN are all refused, yet w and h already hold 30x20, so the
  // side is checked only after loading.
  for (int side : {0, -5, INT_MIN}) {
    m = MakeThumbOf(png, side);
    EXPECT_FALSE(m.ok) << side;
    EXPECT_EQ(m.w, 30) << side;
    EXPECT_EQ(m.h, 20) << side;
  }
}

// Pic does not check its arguments, so tests can build buffers whose sizes disagree.
Buf Pic(int w, int h, int ch, int depth, std::vector<uint8_t> px) {
  Buf b;
  b.w = w;
  b.h = h;
  b.ch = ch;
  b.depth = depth;
  b.px.assign(px.begin(), px.end());
  return b;
}

TEST(ToneThumb, Sizes) {
  Buf deep = pvtest::Smooth(640, 480, 4, 16);
  // 640x480 into 320x240 halves exactly; 16-bit RGBA comes out 8-bit.
  Buf t = imgtone_core::MakeThumb(deep, 320, 240);
  EXPECT_EQ(t.w, 320);
  EXPECT_EQ(t.h, 240);
  EXPECT_EQ(t.ch, 4);  // alpha stays
  EXPECT_EQ(t.depth, 8);
  EXPECT_TRUE(imgops::Valid(t));

  struct {
    int w, h, maxW, maxH, wantW, wantH;
  } cases[] = {
      {100, 50, 320, 240, 100, 50},  // never enlarged
      {1000, 10, 320, 240, 320, 3},  // 3.2 + 0.5 -> 3
      {10, 1000, 320, 240, 2, 240},  // 2.4 + 0.5 -> 2
      {640, 480, 0, 240, 1, 1},      // a side never drops below 1
      {640, 480, -320, -240, 1, 1},
      {640, 480, INT_MIN, INT_MIN, 1, 1},
  };
  // The cases fit a scale of min(maxW/w, maxH/h, 1): 1000x10 into 320x240 uses 0.32, giving 320x3.
  for (const auto& c : cases) {
    Buf in = pvtest::Smooth(c.w, c.h, 3, 8);
    Buf out = imgtone_core::MakeThumb(in, c.maxW, c.maxH);
    EXPECT_EQ(out.w, c.wantW) << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
    EXPECT_EQ(out.h, c.wantH) << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
    EXPECT_EQ(out.ch, 3);
    EXPECT_TRUE(imgops::Valid(out));
  }
}

TEST(ToneThumb, InvalidInputGivesEmptyBuffer) {
  // Empty, too few bytes (3 where 2x2 RGB needs 12), 5 channels and 12-bit depth are each refused
  // with a 0x0 result, which still reports depth 8.
  for (const Buf& bad : {Buf(), Pic(2, 2, 3, 8, {1, 2, 3}), Pic(2, 2, 5, 8, std::vector<uint8_t>(20)),
                         Pic(1, 1, 3, 12, std::vector<uint8_t>(3))}) {
    Buf out = imgtone_core::MakeThumb(bad, 320, 240);
    EXPECT_EQ(out.w, 0);
    EXPECT_EQ(out.h, 0);
    EXPECT_EQ(out.ch, 0);
    EXPECT_EQ(out.depth, 8);
    EXPECT_TRUE(out.px.empty());
  }
}

TEST(Histogram, MeanOfColourSamples) {
  // RGB: (255,0,0) -> 85; (1,1,0) -> 0 (truncated); (10,20,31) -> 20.
  auto h = imgtone_core::Histogram(Pic(3, 1, 3, 8, {255, 0, 0, 1, 1, 0, 10, 20, 31}));
  // The histogram always has 256 bins, one per 8-bit level.
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[85], 1u);
  EXPECT_EQ(h[0], 1u);
  EXPECT_EQ(h[20], 1u);
  EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0u), 3u);

  // RGBA: alpha left out.
  h = imgtone_core::Histogram(Pic(2, 1, 4, 8, {30, 60, 90, 0, 255, 255, 255, 7}));
  EXPECT_EQ(h[60], 1u);
  EXPECT_EQ(h[255], 1u);

  // 16-bit: the high byte counts.
  h = imgtone_core::Histogram(Pic(2, 1, 1, 16, {0xFF, 0x12, 0x00, 0xFE}));
  EXPECT_EQ(h[0x12], 1u);
  EXPECT_EQ(h[0xFE], 1u);
}

TEST(Histogram, GrayAlphaCountsGrayWhateverTheAlpha) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 100; ++i) {
    // i % 4 cycles through the four levels, so each is counted 25 times over the 100 pixels.
    px.push_back(uint8_t(i % 4 * 50));  // levels 0, 50, 100, 150
    px.push_back(uint8_t(i * 37));      // any alpha, zero included
  }
  auto h = imgtone_core::Histogram(Pic(10, 10, 2, 8, px));
  EXPECT_EQ(h[0], 25u);
  EXPECT_EQ(h[50], 25u);
  EXPECT_EQ(h[100], 25u);
  EXPECT_EQ(h[150], 25u);
  EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0u), 100u);
}

TEST(Histogram, CountsAddUpAndInvalidGivesZeros) {
  Buf n = pvtest::Noisy(37, 23, 4, 16);
  auto h = imgtone_core::Histogram(n);
  // One count per pixel, not per sample: 37 · 23 = 851.
  EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0u), 37u * 23u);

  // Empty, too short and zero-channel buffers each give 256 zero bins rather than an empty vector.
  for (const Buf& bad : {Buf(), Pic(2, 2, 3, 8, {1, 2, 3}), Pic(1, 1, 0, 8, {})}) {
    h = imgtone_core::Histogram(bad);
    ASSERT_EQ(h.size(), 256u);
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](uint32_t v) { return v == 0; }));
  }
}

}  // namespace
