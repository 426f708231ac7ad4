// Converting an 8-bit RGB picture from its ICC profile to sRGB, checked
// against ImageMagick's conversion of the same JPEG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/imgmacio.h"
#include "platform_fixtures.h"
#include "testutil.h"

namespace {

using imgops::Buf;

// A shape mismatch returns 9999, above the 255 a byte can differ by, so size errors fail every
// tolerance check.
int MaxDiff(const Buf& a, const Buf& b) {
  if (a.w != b.w || a.h != b.h || a.ch != b.ch || a.px.size() != b.px.size()) return 9999;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs(int(a.px[i]) - int(b.px[i])));
  return m;
}

// Returns the first of these paths that exists. The test skips when it comes back empty.
std::string SrgbFile() {
  return pvplat::FirstExisting({"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc",
                                "/usr/share/color/icc/ghostscript/srgb.icc"});
}

// A JPEG of saturated patches and a gray ramp with the profile embedded.
std::string TaggedJpeg(const pvtest::TempDir& d, const std::string& icc) {
  std::string jpg = d / "p.jpg";
  std::string cmd = "convert -size 32x16 gradient:black-white -fill 'rgb(230,40,40)' -draw 'rectangle 0,0 9,7' "
                    "-fill 'rgb(40,200,60)' -draw 'rectangle 10,0 20,7' -fill 'rgb(30,60,210)' "
                    "-draw 'rectangle 21,0 31,7' -type TrueColor -profile '" + icc + "' -quality 95 '" + jpg + "'";
  EXPECT_EQ(pvtest::Shell(cmd).status, 0) << cmd;
  return jpg;
}

TEST(PlatformIcc, DisplayP3JpegIsConvertedLikeImageMagick) {
  PV_REQUIRE_TOOLS("convert", "identify", "exiftool");
  std::string srgb = SrgbFile();
  if (srgb.empty()) GTEST_SKIP() << "no sRGB profile file for ImageMagick (icc-profiles-free)";
  pvtest::TempDir d;
  auto profile = pvplat::DisplayP3Profile();
  pvtest::WriteBytes(d / "p3.icc", profile);
  std::string jpg = TaggedJpeg(d, d / "p3.icc");
  // The profile as the JPEG carries it.
  auto carried = pvtest::Run({"exiftool", "-b", "-ICC_Profile", jpg});
  // exiftool -b writes the raw embedded profile. It must equal the generated bytes, so the
  // conversion below is given exactly what the JPEG carries.
  ASSERT_EQ(carried.status, 0);
  ASSERT_EQ(std::vector<uint8_t>(carried.out.begin(), carried.out.end()), profile);

  Buf in = pvplat::Pixels(jpg, 3);
  ASSERT_EQ(in.ch, 3);
  std::string expected = d / "srgb.png";
  // ImageMagick's perceptual conversion to the sRGB profile, at 8 bits, is the expected picture.
  ASSERT_EQ(pvtest::Run({"convert", jpg, "-intent", "Perceptual", "-profile", srgb, "-depth", "8", expected}).status,
            0);
  Buf want = pvplat::Pixels(expected, 3);
  ASSERT_GT(MaxDiff(in, want), 10);  // a visible change, so a copy would fail

  Buf out;
  std::string err;
  ASSERT_TRUE(imgmacio::IccToSrgb(in, profile, out, err)) << err;
  EXPECT_EQ(out.w, in.w);
  EXPECT_EQ(out.h, in.h);
  EXPECT_EQ(out.ch, 3);
  EXPECT_EQ(out.depth, 8);
  // The output keeps the input's size, is 8-bit RGB and stays within 2 per sample of ImageMagick.
  EXPECT_LE(MaxDiff(out, want), 2);
  // The input is left as it was.
  EXPECT_EQ(MaxDiff(in, pvplat::Pixels(jpg, 3)), 0);
  // Converted where it is, the picture gets the very same samples.
  ASSERT_TRUE(imgmacio::IccToSrgb(in, profile, in, err)) << err;
  // Passing in as both source and destination must give the same bytes as the separate conversion
  // above.
  EXPECT_EQ(in.px, out.px);
}

TEST(PlatformIcc, GrayAndCmykProfilesAreRefused) {
  Buf in;
  in.w = 2;
  in.h = 1;
  in.ch = 3;
  in.px = {10, 20, 30, 40, 50, 60};
  struct Case {
    const char* what;
    std::vector<std::string> paths;
  } cases[] = {
      {"gray", {"/usr/share/color/icc/Gray.icc", "/usr/share/color/icc/ghostscript/sgray.icc"}},
      {"CMYK", {"/usr/share/color/icc/ghostscript/default_cmyk.icc", "/usr/share/color/icc/ghostscript/ps_cmyk.icc"}},
  };
  // For each colour space, the first installed profile is used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = pvplat::FirstExisting(c.paths);
    std::vector<uint8_t> profile;
    if (!path.empty()) {
      profile = pvtest::ReadBytes(path);
    } else {
      // Without an installed one, a matrix profile whose header names the colour space.
      profile = pvplat::DisplayP3Profile();
      // Bytes 16 to 19 of an ICC header hold the data colour space signature. Overwriting them
      // turns the RGB matrix profile into one that claims gray or CMYK.
      std::copy_n(std::string(c.what) == "gray" ? "GRAY" : "CMYK", 4, profile.begin() + 16);
    }
    Buf out;
    out.w = 99;
    std::string err;
    // After the refusal, out's width must still be 99, so a failed conversion leaves the
    // destination alone.
    EXPECT_FALSE(imgmacio::IccToSrgb(in, profile, out, err));
    EXPECT_EQ(err, "그림을 열지 못했습니다: ICC");
    EXPECT_EQ(out.w, 99);
  }
}

TEST(PlatformIcc, OnlyEightBitRgbAndWholeProfilesAreTaken) {
  auto profile = pvplat::DisplayP3Profile();
  Buf rgb;
  rgb.w = 2;
  rgb.h = 2;
  rgb.ch = 3;
  rgb.px.assign(12, 100);
  Buf out;
  std::string err;
  ASSERT_TRUE(imgmacio::IccToSrgb(rgb, profile, out, err)) << err;

  Buf rgba = rgb;
  rgba.ch = 4;
  rgba.px.assign(16, 100);
  Buf deep = rgb;
  deep.depth = 16;
  deep.px.assign(24, 100);
  Buf gray = rgb;
  gray.ch = 1;
  gray.px.assign(4, 100);
  Buf shortRows = rgb;
  shortRows.px.resize(11);
  Buf empty;
  // 131 bytes is one short of the 128-byte header plus the 4-byte tag count.
  std::vector<uint8_t> cut(profile.begin(), profile.begin() + 131);
  std::vector<uint8_t> junk(400, 0x41);
  // Each case breaks one rule while the rest stay valid: four channels, 16-bit samples, one
  // channel, 11 of 12 bytes, an empty picture, a cut profile, or 400 bytes that form no profile.
  // The references in Case point at the locals above.
  struct Case {
    const char* what;
    const Buf& pic;
    const std::vector<uint8_t>& icc;
  } cases[] = {{"rgba", rgba, profile},    {"16-bit", deep, profile},        {"gray", gray, profile},
               {"short", shortRows, profile}, {"empty", empty, profile},     {"131 bytes", rgb, cut},
               {"not a profile", rgb, junk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // err is cleared each time, so the message checked belongs to this case.
    err.clear();
    EXPECT_FALSE(imgmacio::IccToSrgb(c.pic, c.icc, out, err));
    EXPECT_EQ(err, "그림을 열지 못했습니다: ICC");
  }
}

}  // namespace
