// The loader's JPEG road through libjpeg-turbo: against ImageMagick, the
// shrink on load against the full decode, and the sizes the commands give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "io/imgio.h"
#include "ops/geometry.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

double MeanDiff(pvtest::Samples a, pvtest::Samples b) {
  EXPECT_EQ(a.size(), b.size());
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

class JpegRoad : public ::testing::Test {
 protected:
  void SetUp() override { PV_REQUIRE_TOOLS("convert", "exiftool"); }
  std::string P(const std::string& name) const { return dir / name; }
  // A photo-like JPEG of w x h at quality 90: a fractal softened as a lens
  // would (the resampler averages in linear light, the reduced decode does
  // not, so pixel-sized contrast would make them differ by more than a level).
  void Photo(const std::string& name, int w, int h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(pvtest::Run({"convert", "-size", size, "-seed", "5", "plasma:fractal", "-blur", "0x4", "-quality", "90",
                           P(name)})
                  .status,
              0);
  }
  pvtest::TempDir dir;
};

TEST_F(JpegRoad, MatchesImageMagick) {
  Photo("a.jpg", 203, 117);
  ASSERT_EQ(pvtest::Run({"convert", P("a.jpg"), "-colorspace", "gray", "-quality", "80", P("g.jpg")}).status, 0);
  for (const char* name : {"a.jpg", "g.jpg"}) {
    SCOPED_TRACE(name);
    imgio::Loaded l;
    std::string err;
    ASSERT_TRUE(imgio::Load(P(name), l, err, false)) << err;
    const Bytes ref = pvtest::MagickPixels(P(name), l.buf.ch, 8);
    ASSERT_EQ(ref.size(), l.buf.px.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(ref[i]) - int(l.buf.px[i])));
    EXPECT_LE(worst, 2);
  }
}

// Decoding at a reduced scale and resampling the rest gives what the full
// decode and the same resampling give, also for a picture turned by its
// orientation (the target is the upright picture's).
TEST_F(JpegRoad, ShrinkOnLoadMatchesFullDecode) {
  Photo("big.jpg", 1603, 1201);
  ASSERT_EQ(pvtest::Run({"cp", P("big.jpg"), P("turned.jpg")}).status, 0);
  ASSERT_EQ(pvtest::Run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", P("turned.jpg")}).status, 0);
  struct Case {
    const char* name;
    int tw, th;
    int loadedW, loadedH;  // what the reduced decode gives, upright
  } cases[] = {
      {"big.jpg", 400, 300, 401, 301},      // 1/4
      {"big.jpg", 200, 150, 401, 301},      // 1/8 would cover it, with too little left
      {"big.jpg", 50, 37, 401, 301},        // 1/8 leaves four times: not enough
      {"big.jpg", 40, 30, 201, 151},        // 1/8: five times is left
      {"big.jpg", 700, 300, 802, 601},      // 1/2: the width decides
      {"big.jpg", 900, 700, 1603, 1201},    // not twice the target: full size
      {"turned.jpg", 300, 400, 301, 401},   // upright sides
      {"turned.jpg", 30, 40, 151, 201},     // 1/8, upright sides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.tw) + "x" + std::to_string(c.th));
    imgio::Loaded full, shrunk;
    std::string err;
    ASSERT_TRUE(imgio::Load(P(c.name), full, err, false)) << err;
    int asked = 0;
    const imgio::Target target = [&](int w, int h, int& tw, int& th) {
      EXPECT_EQ(w, full.buf.w);
      EXPECT_EQ(h, full.buf.h);
      ++asked;
      tw = c.tw;
      th = c.th;
      return true;
    };
    ASSERT_TRUE(imgio::LoadForSize(P(c.name), target, shrunk, err, false)) << err;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(shrunk.buf.w, c.loadedW);
    EXPECT_EQ(shrunk.buf.h, c.loadedH);
    EXPECT_EQ(shrunk.uprighted, full.uprighted);
    imgops::Buf a, b;
    ASSERT_TRUE(imgops::Resize(full.buf, c.tw, c.th, a, err)) << err;
    ASSERT_TRUE(imgops::Resize(shrunk.buf, c.tw, c.th, b, err)) << err;
    EXPECT_LT(MeanDiff(a.px, b.px), 1.0);
  }
}

// The commands size the result from the stored picture: the same numbers as
// for the same picture in PNG, which never decodes reduced.
TEST_F(JpegRoad, ResizeCommandSizesFromTheStoredPicture) {
  Photo("odd.jpg", 1003, 757);
  ASSERT_EQ(pvtest::Run({"convert", P("odd.jpg"), P("odd.png")}).status, 0);
  const std::vector<std::vector<std::string>> asks = {{"--scale", "0.13"}, {"--width", "120"}, {"--height", "97"}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask[0]);
    std::vector<std::string> jpg = {"resize", "--in", P("odd.jpg"), "--out", P("o1.jpg")};
    std::vector<std::string> png = {"resize", "--in", P("odd.png"), "--out", P("o2.jpg")};
    jpg.insert(jpg.end(), ask.begin(), ask.end());
    png.insert(png.end(), ask.begin(), ask.end());
    const auto a = pvtest::RunCli(jpg), b = pvtest::RunCli(png);
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(a.out.substr(a.out.find("{\"op\":\"done\"")), b.out.substr(b.out.find("{\"op\":\"done\"")));
  }
}

// Probing reads the headers only: a JPEG cut right after its scan header
// still tells its size, while loading it decodes what is there.
TEST_F(JpegRoad, InfoReadsHeadersOnly) {
  Photo("p.jpg", 64, 48);
  Bytes b = pvtest::ReadBytes(P("p.jpg"));
  const uint8_t sos[2] = {0xFF, 0xDA};
  const auto at = std::search(b.begin(), b.end(), sos, sos + 2);
  ASSERT_NE(at, b.end());
  b.erase(at + 2 + (at[2] << 8 | at[3]), b.end());
  pvtest::WriteBytes(P("cut.jpg"), b);
  imgio::Probe p;
  std::string err;
  ASSERT_TRUE(imgio::Info(P("cut.jpg"), p, err)) << err;
  EXPECT_EQ(p.w, 64);
  EXPECT_EQ(p.h, 48);
  EXPECT_EQ(p.ch, 3);
}

}  // namespace
