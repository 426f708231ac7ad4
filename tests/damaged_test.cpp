// Damaged and unusual files on the general decoder's road, built here byte by
// byte: every size a header reports is checked before it becomes a record or
// a picture, each format's failure is told in its own decoder's words, and a
// top-down BMP loads upright.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "io/imgio.h"
#include "pvi18n.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v, bool be) {
  b[at + (be ? 1 : 0)] = uint8_t(v);
  b[at + (be ? 0 : 1)] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) b[at + size_t(be ? 3 - i : i)] = uint8_t(v >> (8 * i));
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 2 x 2 RGB BMP with a 40-byte info header; rows bottom-up, 8 bytes each.
// Width at 18, height at 22 (signed: negative is top-down).
Bytes Bmp(int32_t height = 2) {
  Bytes b(54 + 16, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()), false);
  Put32(b, 10, 54, false);
  Put32(b, 14, 40, false);
  Put32(b, 18, 2, false);
  Put32(b, 22, uint32_t(height), false);
  Put16(b, 26, 1, false);
  Put16(b, 28, 24, false);
  for (size_t i = 0; i < 16; ++i) b[54 + i] = uint8_t(i * 13);
  return b;
}

// "P6" with the given header and 2 x 2 samples.
Bytes Pnm(const std::string& header) { return Cat(Text("P6\n" + header), Bytes(12, 100)); }

// Radiance with flat (not run-length) data for 2 x 2 pixels.
Bytes Hdr(const std::string& size) {
  return Cat(Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + size + "\n"), Bytes(16, 0x80));
}

// 2 x 2 RGB PSD, raw; height at 14, width at 18 (big-endian).
Bytes Psd() {
  Bytes b(26 + 4 * 3 + 2, 0);
  std::memcpy(b.data(), "8BPS", 4);
  Put16(b, 4, 1, true);
  Put16(b, 12, 3, true);
  Put32(b, 14, 2, true);
  Put32(b, 18, 2, true);
  Put16(b, 22, 8, true);
  Put16(b, 24, 3, true);
  return Cat(b, Bytes(12, 77));
}

// 2 x 2 Softimage PIC, one raw RGB packet; width at 92, height at 94.
Bytes Pic() {
  Bytes b(104, 0);
  const uint8_t magic[4] = {0x53, 0x80, 0xF6, 0x34};
  std::memcpy(b.data(), magic, 4);
  std::memcpy(b.data() + 88, "PICT", 4);
  Put16(b, 92, 2, true);
  Put16(b, 94, 2, true);
  Put16(b, 100, 3, true);
  return Cat(b, Cat({0, 8, 0, 0xE0}, Bytes(12, 55)));
}

// A 1 x 1 GIF on a screen of the given size: two colours, LZW codes Clear,
// 0, End in three bits each.
Bytes Gif(int screen = 1) {
  Bytes b = Text("GIF89a");
  b.insert(b.end(), {uint8_t(screen), 0, uint8_t(screen), 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});
  return b;
}

template <typename F>
Bytes With(Bytes b, F f) {
  f(b);
  return b;
}

std::string Err(const std::string& why) {
  return "{\"op\":\"error\",\"msg\":\"" + TRAF("그림을 열지 못했습니다: %s", why.c_str()) + "\"}\n";
}

struct Case {
  const char* name;
  Bytes bytes;
  const char* why;  // the reason after "그림을 열지 못했습니다: "
};

class Damaged : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir / name; }
  // info prints infoOut, convert the damaged-file message with the case's
  // reason; both end with status 1 and nothing is written.
  void ExpectRefused(const Case& c, const std::string& infoOut) {
    SCOPED_TRACE(c.name);
    const std::string in = P("in"), out = P("out.png");
    pvtest::WriteBytes(in, c.bytes);
    auto r = pvtest::RunCli({"info", "--in", in});
    EXPECT_EQ(r.out, infoOut);
    EXPECT_EQ(r.status, 1);
    r = pvtest::RunCli({"convert", "--in", in, "--out", out});
    EXPECT_EQ(r.out, Err(c.why));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(pvtest::Exists(out));
  }
  pvtest::TempDir dir;
};

// The untouched bases are pictures both commands take.
TEST_F(Damaged, BasesAreSound) {
  const Bytes bases[] = {Bmp(), Pnm("2 2\n255\n"), Hdr("-Y 2 +X 2"), Psd(), Pic(), Gif()};
  int n = 0;
  for (const Bytes& b : bases) {
    const std::string in = P("base" + std::to_string(n++));
    pvtest::WriteBytes(in, b);
    auto r = pvtest::RunCli({"info", "--in", in});
    EXPECT_EQ(r.status, 0) << in << ": " << r.out;
    r = pvtest::RunCli({"convert", "--in", in, "--out", in + ".png"});
    EXPECT_EQ(r.status, 0) << in << ": " << r.out;
  }
}

TEST_F(Damaged, SizesAndReasons) {
  const char* bad = "invalid image size";
  const Case cases[] = {
      {"bmp width 0", With(Bmp(), [](Bytes& b) { Put32(b, 18, 0, false); }), bad},
      {"bmp width -1", With(Bmp(), [](Bytes& b) { Put32(b, 18, 0xFFFFFFFFu, false); }), bad},
      {"bmp width INT_MIN", With(Bmp(), [](Bytes& b) { Put32(b, 18, 0x80000000u, false); }), bad},
      {"bmp height 0", Bmp(0), bad},
      {"bmp height INT_MIN", Bmp(INT_MIN), bad},
      {"pnm negative", Pnm("-2 2\n255\n"), bad},
      {"pnm zero", Pnm("2 0\n255\n"), bad},
      {"pnm missing", Text("P6\n"), bad},
      {"pnm endless", Text("P6\n# a comment that never ends"), bad},
      {"hdr negative", Hdr("-Y -2 +X 2"), bad},
      {"hdr zero", Hdr("-Y 2 +X 0"), bad},
      {"hdr digits wrap to 2", Hdr("-Y 4294967298 +X 2"), bad},
      {"hdr endless digits", Hdr("-Y 2 +X 99999999999999999999999"), bad},
      {"psd width 0", With(Psd(), [](Bytes& b) { Put32(b, 18, 0, true); }), bad},
      {"psd width 0xFFFFFFFF", With(Psd(), [](Bytes& b) { Put32(b, 18, 0xFFFFFFFFu, true); }), bad},
      {"pic width 0", With(Pic(), [](Bytes& b) { Put16(b, 92, 0, true); }), bad},
      {"gif screen 0x0", Gif(0), bad},
  };
  for (const Case& c : cases) ExpectRefused(c, Err(c.why));
}

// Files stb must not decode (a known fault of its decoder) are refused by
// convert with the check's reason; info calls them unreadable, as a header
// stb cannot read.
TEST_F(Damaged, UnsafeForStb) {
  const Case cases[] = {
      {"pic cut by a byte", With(Pic(), [](Bytes& b) { b.pop_back(); }), "PIC file too short"},
      {"pic unknown packet type", With(Pic(), [](Bytes& b) { b[106] = 3; }), "packet has bad compression type"},
      {"pnm above INT_MAX", Pnm("2147483648 2\n255\n"), "integer parse overflow"},
  };
  const std::string unreadable = TRAF("그림 정보를 읽지 못했습니다(형식을 모릅니다): %s", P("in").c_str());
  for (const Case& c : cases) ExpectRefused(c, "{\"op\":\"error\",\"msg\":\"" + unreadable + "\"}\n");
}

// A top-down BMP (negative stored height) is a picture like any other: it
// loads upright as ImageMagick reads it, and info tells the positive height.
TEST_F(Damaged, TopDownBmp) {
  PV_REQUIRE_TOOLS("convert");
  for (int32_t height : {-2, -1}) {
    SCOPED_TRACE(height);
    const std::string in = P("top.bmp");
    pvtest::WriteBytes(in, Bmp(height));
    imgio::Loaded l;
    std::string err;
    ASSERT_TRUE(imgio::Load(in, l, err, false)) << err;
    EXPECT_EQ(l.buf.w, 2);
    EXPECT_EQ(l.buf.h, -height);
    EXPECT_EQ(l.buf.px, pvtest::MagickPixels(in, 3, 8));
    imgio::Probe p;
    ASSERT_TRUE(imgio::Info(in, p, err)) << err;
    EXPECT_EQ(p.w, 2);
    EXPECT_EQ(p.h, -height);
  }
}

// stb's GIF decoder gives no reason for a file without frames, and its own
// PNG test, run before it in the same call, leaves "bad png sig" behind: the
// failure is told as the GIF's. (The header alone is sound: info reads it.)
TEST_F(Damaged, ReasonIsTheSniffedFormats) {
  pvtest::WriteBytes(P("empty.gif"), With(Gif(), [](Bytes& b) {
                       b.resize(19);
                       b.push_back(0x3B);
                     }));
  auto r = pvtest::RunCli({"convert", "--in", P("empty.gif"), "--out", P("out.png")});
  EXPECT_EQ(r.out, Err("Corrupt GIF"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(pvtest::Exists(P("out.png")));

  // A JPEG cut inside its Huffman tables: the JPEG decoder's words (never
  // the PNG test's).
  imgops::Buf pic;
  std::string err;
  ASSERT_TRUE(imgops::Alloc(pic, 16, 16, 3, 8, err)) << err;
  ASSERT_TRUE(imgio::Save(P("whole.jpg"), pic, imgio::SaveOpt(), err, nullptr)) << err;
  Bytes jpeg = pvtest::ReadBytes(P("whole.jpg"));
  const uint8_t dht[2] = {0xFF, 0xC4};
  const auto at = std::search(jpeg.begin(), jpeg.end(), dht, dht + 2);
  ASSERT_NE(at, jpeg.end());
  jpeg.erase(at + 12, jpeg.end());
  pvtest::WriteBytes(P("cut.jpg"), jpeg);
  r = pvtest::RunCli({"convert", "--in", P("cut.jpg"), "--out", P("out.png")});
  EXPECT_EQ(r.out, Err("Bogus Huffman table definition"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
