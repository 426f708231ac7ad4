// Decoding and probing HEIC and AVIF through the platform services, checked
// against libheif's own tools (heif-info, heif-convert) and ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/xform.h"
#include "platform/heifgeom.h"
#include "platform/imgmacio.h"
#include "platform_fixtures.h"
#include "testutil.h"

namespace {

using imgops::Buf;

// A picture whose every turn and mirror looks different: a red block at the
// top left, a green one at the bottom right, on gray.
std::string Source(const pvtest::TempDir& d, const std::string& name, const std::string& extra = "") {
  std::string path = d / name;
  // Draws a 40x24 gray canvas with a red block over columns 0–11, rows 0–5 and a green block over
  // columns 30–39, rows 16–23. The extra options go just before the output name, and the PNG24
  // prefix makes ImageMagick write 8-bit RGB without alpha.
  std::string cmd = "convert -size 40x24 xc:'rgb(128,128,128)' -fill 'rgb(230,20,20)' -draw 'rectangle 0,0 11,5' "
                    "-fill 'rgb(20,200,40)' -draw 'rectangle 30,16 39,23' " + extra + " PNG24:'" + path + "'";
  EXPECT_EQ(pvtest::Shell(cmd).status, 0) << cmd;
  return path;
}

// Runs the tool and returns its last argument, so every call must end its argv with the output
// path. A nonzero exit is recorded as a failure, but the path is still returned and the test goes
// on.
std::string Tool(const std::vector<std::string>& argv) {
  auto r = pvtest::Run(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
  return argv.back();
}

// Collects what imgmacio::Decode reports. The -1 orientation default shows when the call never
// wrote it.
struct Decoded {
  bool ok = false;
  Buf buf;
  int orientation = -1;
  std::string err;
};

// Reads the whole file into memory and passes those bytes to imgmacio::Decode, keeping the result,
// pixels, orientation and message together for the checks.
Decoded DecodeFile(const std::string& path) {
  Decoded d;
  auto bytes = pvtest::ReadBytes(path);
  d.ok = imgmacio::Decode(bytes.data(), bytes.size(), d.buf, d.orientation, d.err);
  return d;
}

// Holds size, channel count and orientation from imgmacio::Info. All start at -1, so a field the
// probe leaves unset stands out.
struct Probed {
  bool ok = false;
  int w = -1, h = -1, ch = -1, orientation = -1;
  std::string err;
};

Probed ProbeFile(const std::string& path) {
  Probed p;
  auto bytes = pvtest::ReadBytes(path);
  p.ok = imgmacio::Info(bytes.data(), bytes.size(), p.w, p.h, p.ch, p.orientation, p.err);
  return p;
}

// heif-info's size (after the container's turn) and alpha of the primary picture.
void HeifInfo(const std::string& path, int& w, int& h, bool& alpha) {
  // On failure, ASSERT_EQ leaves only this helper, before w, h and alpha are given values. The
  // calling test still carries on, marked failed.
  auto r = pvtest::Run({"heif-info", path});
  ASSERT_EQ(r.status, 0) << r.err;
  w = h = -1;
  alpha = false;
  for (const auto& line : pvtest::Lines(r.out)) {
    // rfind from position 0 tests that the line begins with "image: ". Only such a line that also
    // mentions primary is parsed, and sscanf leaves w and h at -1 if no WxH follows.
    if (line.rfind("image: ", 0) == 0 && line.find("primary") != std::string::npos)
      std::sscanf(line.c_str(), "image: %dx%d", &w, &h);
    // Alpha is set by any line that reports an alpha channel, not only by lines about the primary
    // picture.
    if (line.find("alpha channel: yes") != std::string::npos) alpha = true;
  }
}

// heif-convert's picture: libheif with the container's crop, turn and mirror applied.
Buf Reference(const std::string& path, int channels) {
  // The reference PNG sits beside the input under a fixed suffix, so a second call for the same
  // file overwrites it.
  std::string png = path + ".ref.png";
  Tool({"heif-convert", path, png});
  // The picture is read back with the requested channel count, so it can be compared byte for byte
  // with a decode.
  return pvplat::Pixels(png, channels);
}

// Applies an orientation as the tests expect a viewer to: x.deg / 90 clockwise quarter turns
// first, then a left-right mirror, each built in a fresh buffer.
Buf Turned(const Buf& in, int orientation) {
  jpegmeta::Xform x = jpegmeta::ToXform(orientation);
  Buf cur = in;
  // Each pass swaps width and height, and source pixel (x, y) lands at row x, column h - 1 - y.
  // For a 40x24 picture, pixel (0, 0) goes to row 0, column 23, the top-right corner of the 24x40
  // result.
  for (int q = 0; q < x.deg / 90; ++q) {
    Buf r;
    r.w = cur.h;
    r.h = cur.w;
    r.ch = cur.ch;
    r.px.resize(cur.px.size());
    for (int y = 0; y < cur.h; ++y)
      for (int xx = 0; xx < cur.w; ++xx)
        std::memcpy(&r.px[(size_t(xx) * r.w + (cur.h - 1 - y)) * r.ch], &cur.px[(size_t(y) * cur.w + xx) * cur.ch],
                    size_t(cur.ch));
    cur = std::move(r);
  }
  if (x.mirror) {
    // Copying cur gives m the right size and channel count. Every pixel is then overwritten, with
    // column x moving to column w - 1 - x of the same row.
    Buf m = cur;
    for (int y = 0; y < cur.h; ++y)
      for (int xx = 0; xx < cur.w; ++xx)
        std::memcpy(&m.px[(size_t(y) * m.w + (cur.w - 1 - xx)) * m.ch], &cur.px[(size_t(y) * cur.w + xx) * cur.ch],
                    size_t(cur.ch));
    cur = std::move(m);
  }
  return cur;
}

int MaxDiff(const Buf& a, const Buf& b) {
  // A mismatch in any shape field returns 9999. That is above the largest possible byte difference
  // of 255, so every tolerance check fails rather than comparing unlike buffers.
  if (a.w != b.w || a.h != b.h || a.ch != b.ch || a.px.size() != b.px.size()) return 9999;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs(int(a.px[i]) - int(b.px[i])));
  return m;
}

TEST(PlatformHeif, OpaqueHeicDecodesLikeHeifConvertAndProbesLikeHeifInfo) {
  PV_REQUIRE_TOOLS("convert", "identify", "heif-enc", "heif-convert", "heif-info");
  pvtest::TempDir d;
  // heif-enc writes no turn or mirror, so orientation 0 is expected below.
  std::string heic = Tool({"heif-enc", "-q", "90", Source(d, "a.png"), "-o", d / "a.heic"});
  auto dec = DecodeFile(heic);
  ASSERT_TRUE(dec.ok) << dec.err;
  EXPECT_EQ(dec.orientation, 0);
  EXPECT_EQ(dec.buf.ch, 3);
  EXPECT_EQ(dec.buf.depth, 8);
  // Zero tolerance: although the file is lossy, the decode must equal heif-convert's picture byte
  // for byte.
  EXPECT_EQ(MaxDiff(dec.buf, Reference(heic, 3)), 0);

  int w, h;
  bool alpha;
  HeifInfo(heic, w, h, alpha);
  auto p = ProbeFile(heic);
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.w, w);
  EXPECT_EQ(p.h, h);
  EXPECT_EQ(p.ch, 3);
  EXPECT_FALSE(alpha);
  EXPECT_EQ(p.orientation, 0);
}

TEST(PlatformHeif, GrayHeicGivesThreeEqualChannels) {
  PV_REQUIRE_TOOLS("convert", "identify", "heif-enc");
  pvtest::TempDir d;
  std::string png = d / "g.png";
  // PNG colour type 0 forces a true grayscale file, so heif-enc receives one channel rather than
  // RGB with equal samples.
  ASSERT_EQ(pvtest::Shell("convert -size 16x8 gradient:white-black -type Grayscale -define png:color-type=0 "
                          "-depth 8 '" + png + "'").status, 0);
  // -L makes heif-enc code the picture losslessly.
  std::string heic = Tool({"heif-enc", "-L", png, "-o", d / "g.heic"});
  auto p = ProbeFile(heic);
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.ch, 3);
  auto dec = DecodeFile(heic);
  ASSERT_TRUE(dec.ok) << dec.err;
  ASSERT_EQ(dec.buf.ch, 3);
  // Steps one pixel at a time. Each pixel's three samples must be equal, which shows the gray
  // plane was spread to RGB.
  for (size_t i = 0; i < dec.buf.px.size(); i += 3) {
    ASSERT_EQ(dec.buf.px[i], dec.buf.px[i + 1]);
    ASSERT_EQ(dec.buf.px[i], dec.buf.px[i + 2]);
  }
  // A difference of at most 2 per sample from the source PNG is accepted.
  EXPECT_LE(MaxDiff(dec.buf, pvplat::Pixels(png, 3)), 2);
}

// Straight alpha, in HEIC (x265) and in AVIF (aom) written by heif-enc.
TEST(PlatformHeif, AlphaComesOutStraightAndClearPixelsZero) {
  PV_REQUIRE_TOOLS("convert", "identify", "heif-enc", "heif-convert", "heif-info");
  pvtest::TempDir d;
  // Left third clear (with a colour behind it), middle half-covered, right opaque.
  std::string png = d / "a.png";
  ASSERT_EQ(pvtest::Shell("convert -size 24x8 xc:'rgb(200,60,30)' -fill 'rgb(40,90,220)' "
                          "-draw 'rectangle 8,0 15,7' -alpha on -channel A -fx 'i<8?0:(i<16?0.5:1)' +channel "
                          "PNG32:'" + png + "'").status, 0);
  // The same PNG goes into both containers, and SCOPED_TRACE names the one a failure came from.
  for (const char* ext : {"heic", "avif"}) {
    SCOPED_TRACE(ext);
    std::string out = d / (std::string("a.") + ext);
    // Lossless coding with 4:4:4 chroma and matrix coefficients 0 (identity, RGB stored directly)
    // lets the decoded colours be compared exactly with heif-convert's.
    Tool({"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", png, "-o", out});
    int w, h;
    bool alpha;
    HeifInfo(out, w, h, alpha);
    ASSERT_TRUE(alpha);
    auto p = ProbeFile(out);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.ch, 4);

    auto dec = DecodeFile(out);
    ASSERT_TRUE(dec.ok) << dec.err;
    ASSERT_EQ(dec.buf.ch, 4);
    Buf ref = Reference(out, 4);
    ASSERT_EQ(ref.px.size(), dec.buf.px.size());
    // Alpha must always match the reference. Where alpha is 0, RGB must be all zero even though
    // the source had rgb(200,60,30) there. Everywhere else, RGB must equal heif-convert's samples
    // exactly.
    for (size_t i = 0; i < dec.buf.px.size(); i += 4) {
      ASSERT_EQ(dec.buf.px[i + 3], ref.px[i + 3]) << i;
      if (ref.px[i + 3] == 0) {
        ASSERT_EQ(dec.buf.px[i] | dec.buf.px[i + 1] | dec.buf.px[i + 2], 0) << "pixel " << i / 4;
      } else {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(dec.buf.px[i + c], ref.px[i + c]) << "pixel " << i / 4;
      }
    }
    // The half-covered blue is not darkened by the alpha.
    size_t mid = (size_t(3) * 24 + 12) * 4;
    // Row 3, column 12 lies in the blue block (columns 8–15) at alpha 0.5, stored as 128. A
    // premultiplied result would show blue near 220 × 128 / 255 ≈ 110 instead of 220.
    EXPECT_NEAR(dec.buf.px[mid + 2], 220, 3);
    EXPECT_NEAR(dec.buf.px[mid + 3], 128, 2);
  }
}

TEST(PlatformHeif, PremultipliedAlphaIsUndone) {
  PV_REQUIRE_TOOLS("convert", "heif-enc");
  pvtest::TempDir d;
  // Premultiplied red 64 at alpha 128 is straight red (128 / 2 + 64 * 255) / 128 = 128.
  std::string png = d / "pm.png";
  // 0.50196 is 128/255, so the stored alpha is 128.
  ASSERT_EQ(pvtest::Shell("convert -size 8x8 xc:'rgba(64,0,0,0.50196)' PNG32:'" + png + "'").status, 0);
  // Marked as premultiplied, the bytes are taken as they are.
  std::string heic = Tool({"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "--premultiplied-alpha",
                           png, "-o", d / "pm.heic"});
  // Decoding must read red 64 at alpha 128 and give straight red 128, as the formula above works
  // out. Green and blue stay 0.
  auto dec = DecodeFile(heic);
  ASSERT_TRUE(dec.ok) << dec.err;
  ASSERT_EQ(dec.buf.ch, 4);
  EXPECT_EQ(dec.buf.px[3], 128);
  EXPECT_EQ(dec.buf.px[0], 128);
  EXPECT_EQ(dec.buf.px[1], 0);
  EXPECT_EQ(dec.buf.px[2], 0);
}

// Rotation and mirror properties (written by avifenc: heif-enc writes none)
// are reported, not applied; turning by the orientation gives heif-convert's picture.
TEST(PlatformHeif, TurnAndMirrorAreReportedAsOrientation) {
  PV_REQUIRE_TOOLS("convert", "identify", "avifenc", "heif-convert", "heif-info");
  pvtest::TempDir d;
  std::string png = Source(d, "t.png");
  // An irot or imir of -1 leaves that option off the avifenc command. Two different property pairs
  // reach orientation 5 and two reach 7, because a turn followed by a mirror can equal another
  // turn and mirror, as {1, 0} and {3, 1} both do.
  struct Case {
    int irot, imir, orientation;
  } cases[] = {{-1, -1, 0}, {0, -1, 1}, {1, -1, 8}, {2, -1, 3}, {3, -1, 6}, {-1, 1, 2},
               {-1, 0, 4}, {1, 0, 5}, {3, 1, 5}, {1, 1, 7}, {3, 0, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE("irot " + std::to_string(c.irot) + " imir " + std::to_string(c.imir));
    std::string out = d / ("t" + std::to_string(c.irot) + "_" + std::to_string(c.imir) + ".avif");
    std::vector<std::string> argv = {"avifenc", "-l"};
    if (c.irot >= 0) argv.insert(argv.end(), {"--irot", std::to_string(c.irot)});
    if (c.imir >= 0) argv.insert(argv.end(), {"--imir", std::to_string(c.imir)});
    argv.insert(argv.end(), {png, out});
    ASSERT_EQ(pvtest::Run(argv).status, 0);

    auto dec = DecodeFile(out);
    ASSERT_TRUE(dec.ok) << dec.err;
    // Orientation is only reported, so the buffer keeps the stored 40x24 size in every case,
    // sideways ones included.
    EXPECT_EQ(dec.orientation, c.orientation);
    EXPECT_EQ(dec.buf.w, 40);
    EXPECT_EQ(dec.buf.h, 24);
    // Turning the raw decode by its reported orientation must reproduce heif-convert's picture
    // exactly. This checks that the orientation number is right, not merely present.
    EXPECT_EQ(MaxDiff(Turned(dec.buf, dec.orientation), Reference(out, 3)), 0);

    auto p = ProbeFile(out);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.orientation, c.orientation);
    int w, h;
    bool alpha;
    HeifInfo(out, w, h, alpha);
    // Orientations 5 to 8 swap the axes. heif-info gives the size after turning, so for those
    // cases the probe's width must equal heif-info's height, and the reverse.
    bool sideways = c.orientation >= 5;
    EXPECT_EQ(p.w, sideways ? h : w);
    EXPECT_EQ(p.h, sideways ? w : h);
  }
}

TEST(PlatformHeif, CleanApertureCropIsApplied) {
  PV_REQUIRE_TOOLS("convert", "identify", "avifenc", "heif-convert");
  pvtest::TempDir d;
  std::string png = Source(d, "c.png");
  // Runs once without a turn and once with irot 3. The crop must be taken in stored coordinates
  // while the turn is only reported.
  for (std::string irot : {"", "3"}) {
    SCOPED_TRACE("irot " + irot);
    std::string out = d / ("c" + irot + ".avif");
    // --crop gives x, y, width and height. The decoded buffer and the probe must both be 30x18,
    // whatever the irot.
    std::vector<std::string> argv = {"avifenc", "-l", "--crop", "4,2,30,18"};
    if (!irot.empty()) argv.insert(argv.end(), {"--irot", irot});
    argv.insert(argv.end(), {png, out});
    ASSERT_EQ(pvtest::Run(argv).status, 0);
    auto dec = DecodeFile(out);
    ASSERT_TRUE(dec.ok) << dec.err;
    EXPECT_EQ(dec.buf.w, 30);
    EXPECT_EQ(dec.buf.h, 18);
    EXPECT_EQ(MaxDiff(Turned(dec.buf, dec.orientation), Reference(out, 3)), 0);
    auto p = ProbeFile(out);
    EXPECT_EQ(p.w, 30);
    EXPECT_EQ(p.h, 18);
  }
}

// A picture described as Display P3 comes out in sRGB, whether the file says
// so with an ICC profile or with colour primaries.
TEST(PlatformHeif, WideGamutComesOutInSrgb) {
  PV_REQUIRE_TOOLS("convert", "identify", "heif-enc", "avifenc", "heif-convert");
  pvtest::TempDir d;
  // The first installed sRGB profile serves as ImageMagick's conversion target. The test is
  // skipped when none exists.
  std::string srgb = pvplat::FirstExisting({"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc",
                                           "/usr/share/color/icc/ghostscript/srgb.icc"});
  if (srgb.empty()) GTEST_SKIP() << "no sRGB profile file for ImageMagick (icc-profiles-free)";
  // The P3 profile bytes are written to a file so that ImageMagick can attach them.
  std::string icc = d / "p3.icc";
  pvtest::WriteBytes(icc, pvplat::DisplayP3Profile());
  // Saturated colours, where P3 and sRGB differ most, and a gray ramp.
  std::string plain = d / "w.png";
  ASSERT_EQ(pvtest::Shell("convert -size 24x8 gradient:black-white -fill 'rgb(230,40,40)' -draw 'rectangle 0,0 7,3' "
                          "-fill 'rgb(40,200,60)' -draw 'rectangle 8,0 15,3' -fill 'rgb(30,60,210)' "
                          "-draw 'rectangle 16,0 23,3' -type TrueColor -depth 8 PNG24:'" + plain + "'").status, 0);
  std::string tagged = d / "w_p3.png";
  // Attaches the P3 profile to the plain picture, giving the ICC-described input.
  ASSERT_EQ(pvtest::Run({"convert", plain, "-profile", icc, "-depth", "8", "PNG24:" + tagged}).status, 0);
  std::string expected = d / "w_srgb.png";
  // ImageMagick's perceptual conversion of the tagged PNG to sRGB is the expected result for both
  // HEIF files below.
  ASSERT_EQ(pvtest::Run({"convert", tagged, "-intent", "Perceptual", "-profile", srgb, expected}).status, 0);
  Buf want = pvplat::Pixels(expected, 3);
  ASSERT_GT(MaxDiff(want, pvplat::Pixels(plain, 3)), 10);  // the conversion is visible

  std::string heicIcc = Tool({"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", tagged, "-o",
                              d / "w_icc.heic"});
  std::string avifNclx = d / "w_nclx.avif";
  // --ignore-icc drops any profile, so only the nclx description says P3. CICP 12/13/0 means
  // Display P3 primaries, the sRGB transfer curve and the identity matrix.
  ASSERT_EQ(pvtest::Run({"avifenc", "-l", "--ignore-icc", "--cicp", "12/13/0", plain, avifNclx}).status, 0);
  for (const auto& f : {heicIcc, avifNclx}) {
    SCOPED_TRACE(f);
    auto dec = DecodeFile(f);
    ASSERT_TRUE(dec.ok) << dec.err;
    // Both the ICC-tagged HEIC and the nclx-described AVIF must come within 3 of ImageMagick's
    // conversion.
    EXPECT_LE(MaxDiff(dec.buf, want), 3);
  }

  // sRGB primaries and curve are left alone.
  std::string avifSrgb = d / "w_srgb.avif";
  // CICP 1/13/0 means BT.709 primaries with the sRGB curve. The decode must equal heif-convert's
  // exactly, so no conversion may touch it.
  ASSERT_EQ(pvtest::Run({"avifenc", "-l", "--cicp", "1/13/0", plain, avifSrgb}).status, 0);
  auto dec = DecodeFile(avifSrgb);
  ASSERT_TRUE(dec.ok) << dec.err;
  EXPECT_EQ(MaxDiff(dec.buf, Reference(avifSrgb, 3)), 0);
}

TEST(PlatformHeif, FailuresGiveTheirMessages) {
  Buf out;
  out.w = 7;
  int o = -1, w = -1, h = -1, ch = -1;
  std::string err;
  // Empty input gets its own message. Orientation is set to 0, but out must keep its width of 7.
  EXPECT_FALSE(imgmacio::Decode(nullptr, 0, out, o, err));
  EXPECT_EQ(err, "빈 파일입니다.");
  EXPECT_EQ(o, 0);
  EXPECT_EQ(out.w, 7);  // untouched

  const uint8_t junk[] = "this is no picture at all, just some text bytes";
  EXPECT_FALSE(imgmacio::Decode(junk, sizeof junk, out, o, err));
  EXPECT_EQ(err, "그림을 열지 못했습니다: libheif");
  // Info fails on the same junk with the same message and sets all four outputs to 0, which one OR
  // checks at once.
  EXPECT_FALSE(imgmacio::Info(junk, sizeof junk, w, h, ch, o, err));
  EXPECT_EQ(err, "그림을 열지 못했습니다: libheif");
  EXPECT_EQ(w | h | ch | o, 0);

  // Only the part below needs ImageMagick and heif-enc, so the checks above run on any machine.
  PV_REQUIRE_TOOLS("convert", "heif-enc");  // the rest damages a real file
  pvtest::TempDir d;
  std::string heic = Tool({"heif-enc", "-q", "50", Source(d, "f.png"), "-o", d / "f.heic"});
  auto bytes = pvtest::ReadBytes(heic);

  // Every cut of the file fails cleanly or, when only trailing bytes went, decodes.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    std::string e;
    Buf b;
    int oo;
    // Cuts step by 7 bytes from 0. A cut may still decode when only trailing bytes were lost; a
    // failure must carry a non-empty message.
    if (!imgmacio::Decode(bytes.data(), cut, b, oo, e)) {
      EXPECT_FALSE(e.empty()) << cut;
    }
  }

  // A stated size beyond the engine's pixel limit is refused before decoding.
  auto big = bytes;
  size_t at = 0;
  // Finds the last ispe fourcc from byte 4 on, with 16 bytes left for its box. at stays 0 if there
  // is none, and the assert below turns that into a failure.
  for (size_t i = 4; i + 16 <= big.size(); ++i)
    if (!std::memcmp(&big[i], "ispe", 4)) at = i;
  ASSERT_NE(at, 0u);
  // Every ispe box is rewritten, not only the last one found. After the fourcc come 4 bytes of
  // version and flags, then the big-endian width at +8 and the height at +12.
  for (size_t k = 0; k < big.size(); ++k) {
    if (k + 16 <= big.size() && !std::memcmp(&big[k], "ispe", 4)) {
      const uint8_t side[4] = {0x00, 0x00, 0x4e, 0x20};  // 20000 x 20000
      std::memcpy(&big[k + 8], side, 4);
      std::memcpy(&big[k + 12], side, 4);
    }
  }
  err.clear();
  // Both Info and Decode must fail with the size message, and Info must zero its outputs.
  EXPECT_FALSE(imgmacio::Info(big.data(), big.size(), w, h, ch, o, err));
  EXPECT_EQ(err, "크기가 너무 큽니다");
  EXPECT_EQ(w | h | ch | o, 0);
  err.clear();
  EXPECT_FALSE(imgmacio::Decode(big.data(), big.size(), out, o, err));
  EXPECT_EQ(err, "크기가 너무 큽니다");
}

// The container walk reads only inside the bytes whatever they say: every
// prefix and many damaged copies of a file with turn, mirror and crop.
TEST(PlatformHeif, GeometryReadingStaysInsideDamagedFiles) {
  PV_REQUIRE_TOOLS("convert", "avifenc");
  pvtest::TempDir d;
  std::string out = d / "g.avif";
  ASSERT_EQ(pvtest::Run({"avifenc", "-l", "--irot", "1", "--imir", "0", "--crop", "2,2,20,10", Source(d, "g.png"),
                         out}).status, 0);
  auto bytes = pvtest::ReadBytes(out);
  // The stored 40x24 size is passed in. avifenc's irot 1 with imir 0 reads as orientation 5, and
  // the crop comes back as x 2, y 2, 20x10.
  imgmacio::HeifGeometry g = imgmacio::ReadHeifGeometry(bytes.data(), bytes.size(), 40, 24);
  EXPECT_EQ(g.orientation, 5);
  EXPECT_TRUE(g.crop);
  EXPECT_EQ(g.x, 2);
  EXPECT_EQ(g.y, 2);
  EXPECT_EQ(g.w, 20);
  EXPECT_EQ(g.h, 10);

  // meta marks the box start, 4 bytes before its fourcc because of the size field, and the loop
  // stops at the first match. metaEnd limits the damage to 600 bytes from there, or to the file
  // end.
  size_t meta = 0;
  for (size_t i = 4; i + 4 <= bytes.size() && !meta; ++i)
    if (!std::memcmp(&bytes[i], "meta", 4)) meta = i - 4;
  size_t metaEnd = std::min(bytes.size(), meta + 600);
  // cut runs through every length up to and including the whole file.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    // A copy of exactly the prefix, so that reading past it is caught.
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(cut));
    imgmacio::ReadHeifGeometry(prefix.data(), prefix.size(), 40, 24);
  }
  // A fixed seed and linear congruential steps make the 3000 damaged copies the same on every run.
  // Each copy gets 3 bytes changed inside the meta span: the offset comes from the state's upper
  // bits and the new value from its top byte.
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    auto bad = bytes;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1664525u + 1013904223u;
      size_t at = meta + (seed >> 8) % (metaEnd - meta);
      seed = seed * 1664525u + 1013904223u;
      bad[at] = uint8_t(seed >> 24);
    }
    imgops::Buf b;
    int o;
    std::string e;
    imgmacio::ReadHeifGeometry(bad.data(), bad.size(), 40, 24);
    // Decode runs on every 50th copy, 60 in all. Neither call's result is checked, so only a crash
    // or a sanitizer report fails this loop.
    if (round % 50 == 0) imgmacio::Decode(bad.data(), bad.size(), b, o, e);
  }
}

}  // namespace
