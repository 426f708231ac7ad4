// Damaged and unusual files on the general decoder's road, built here byte by
// byte: every size a header reports is checked before it becomes a record or
// a picture, each format's failure is told in its own decoder's words, and a
// top-down BMP loads upright.
#include <gtest/gtest.h>
#include <malloc.h>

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

// A GIF on a screen of the given size with one frame of frame x 1 pixels:
// two colours, LZW codes Clear, 0, End in three bits each (so one pixel).
Bytes Gif(int screen = 1, int frame = 1) {
  Bytes b = Text("GIF89a");
  b.insert(b.end(), {uint8_t(screen), 0, uint8_t(screen), 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, uint8_t(frame), 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});
  return b;
}

// A GIF of w x h pixels in four colours (code size 2) whose LZW codes are
// the given ones, each written in the width a decoder reads it at: 4 clears
// the table, 5 ends the data, 0..3 are a pixel each, 6 and up the strings
// the table holds.
Bytes GifOfCodes(int w, int h, const std::vector<int>& codes) {
  Bytes b = Text("GIF89a");
  b.insert(b.end(), {uint8_t(w), 0, uint8_t(h), 0, 0x81, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255});
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), 0, uint8_t(h), 0, 0, 2});
  Bytes data;
  uint32_t bits = 0;
  int held = 0, width = 3, next = 6;
  bool first = true;
  for (const int code : codes) {
    bits |= uint32_t(code) << held;
    for (held += width; held >= 8; held -= 8, bits >>= 8) data.push_back(uint8_t(bits));
    if (code == 4) {
      width = 3;
      next = 6;
      first = true;
    } else if (code != 5) {
      if (!first && ++next == 1 << width && width < 12) ++width;
      first = false;
    }
  }
  if (held > 0) data.push_back(uint8_t(bits));
  b.push_back(uint8_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), {0, 0x3B});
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

// A 2 x 1 RGB PSD of 16-bit samples in run-length data, one literal run a
// channel (each sample's high byte apart from its low one), read sample for
// sample; a run that passes its channel's end is refused, as stb refuses one
// of 8-bit data.
TEST_F(Damaged, DeepRunLengthPsd) {
  const auto psd = [](uint8_t literal) {
    Bytes b = With(Psd(), [](Bytes& h) {
      Put32(h, 18, 1, true);  // 2 rows of 1 pixel
      Put16(h, 22, 16, true);
      Put16(h, 38, 1, true);  // run-length
    });
    b.resize(40);
    for (int row = 0; row < 6; ++row) b.insert(b.end(), {0, 3});
    for (uint8_t c = 0; c < 3; ++c) {
      b.push_back(literal);
      for (uint8_t k = 0; k < 4; ++k) b.push_back(uint8_t(0x10 * (c + 1) + k));
    }
    return b;
  };
  pvtest::WriteBytes(P("deep.psd"), psd(3));
  imgio::Loaded l;
  std::string err;
  ASSERT_TRUE(imgio::Load(P("deep.psd"), l, err, false)) << err;
  EXPECT_EQ(l.buf.depth, 16);
  EXPECT_EQ(l.damage, "");
  // Little-endian samples, RGBA with opaque alpha: row 0 holds each
  // channel's first sample (0x1011, 0x2021, 0x3031), row 1 its second.
  EXPECT_EQ(l.buf.px, (Bytes{0x11, 0x10, 0x21, 0x20, 0x31, 0x30, 0xFF, 0xFF,  //
                              0x13, 0x12, 0x23, 0x22, 0x33, 0x32, 0xFF, 0xFF}));
  pvtest::WriteBytes(P("past.psd"), psd(4));
  EXPECT_FALSE(imgio::Load(P("past.psd"), l, err, false));
  EXPECT_EQ(err, TRAF("그림을 열지 못했습니다: %s", "corrupt"));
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

// ---- damage the general decoder does not tell of itself ----

const char kDamage[] = "파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다";

// PNG's chunk checksum (CRC-32 of type and data), for chunks made here.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Where a PNG's first IDAT chunk starts (its length field).
size_t FirstIdat(const Bytes& b) {
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t len = size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    if (std::memcmp(&b[at + 4], "IDAT", 4) == 0) return at;
    at += 12 + len;
  }
  return b.size();
}

size_t ChunkLength(const Bytes& b, size_t at) {
  return size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes Chunk(const char* type, const uint8_t* data, size_t len) {
  Bytes c(8, 0);
  Put32(c, 0, uint32_t(len), true);
  std::memcpy(&c[4], type, 4);
  c.insert(c.end(), data, data + len);
  c.resize(c.size() + 4);
  Put32(c, c.size() - 4, Crc32(&c[4], len + 4), true);
  return c;
}

// The PNG with its (single) IDAT chunk split into two at the middle; with
// dropSecond the second half is left out (the zlib stream ends early).
Bytes SplitIdat(const Bytes& png, bool dropSecond) {
  const size_t at = FirstIdat(png), len = ChunkLength(png, at), half = len / 2;
  Bytes out(png.begin(), png.begin() + ptrdiff_t(at));
  out = Cat(out, Chunk("IDAT", &png[at + 8], half));
  if (!dropSecond) out = Cat(out, Chunk("IDAT", &png[at + 8 + half], len - half));
  return Cat(out, Bytes(png.begin() + ptrdiff_t(at + 12 + len), png.end()));
}

// ImageMagick's files of every format and variant the general decoder
// reads, made once for the suite.
class Shortfall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!pvtest::HaveTool("convert")) return;
    made = new pvtest::TempDir;
    const auto r = pvtest::Shell(
        "cd '" + made->path() + "' && convert -size 61x37 -seed 5 plasma: -depth 8 src.png && "
        "convert src.png BMP3:rgb24.bmp && convert src.png -alpha set -channel A -evaluate set 50% +channel rgba32.bmp && "
        "convert src.png -colors 200 -type palette -compress none BMP3:pal8.bmp && "
        "convert src.png -colors 12 -compress none BMP3:pal4.bmp && "
        "convert src.png -monochrome BMP3:mono1.bmp && convert src.png BMP2:os2.bmp && "
        "convert src.png -define bmp:subtype=RGB565 rgb565.bmp && "
        "convert src.png -compress none raw.tga && convert src.png -compress RLE rle.tga && "
        "convert src.png -colorspace gray -compress RLE gray.tga && convert src.png -colors 30 -type palette pal.tga && "
        "convert src.png -alpha set -channel A -evaluate set 50% +channel -compress RLE rgba.tga && "
        "convert src.png rgb.ppm && convert src.png -colorspace gray gray.pgm && convert src.png -depth 16 deep.ppm && "
        "convert src.png -compress none raw.psd && convert src.png -compress RLE rle.psd && "
        "convert src.png -depth 16 -compress none deepraw.psd && convert src.png -depth 16 -compress RLE deeprle.psd && "
        "convert src.png -alpha set -channel A -evaluate set 50% +channel rgba.psd && "
        "convert src.png PNG24:rgb.png && convert src.png -alpha set -channel A -evaluate set 50% +channel rgba.png && "
        "convert src.png -colors 40 PNG8:pal.png && convert src.png -colorspace gray gray.png && "
        "convert src.png -depth 16 PNG48:deep.png && convert src.png -interlace PNG PNG24:laced.png && "
        "convert src.png -monochrome mono.png && "
        "convert src.png one.gif && convert src.png -interlace GIF laced.gif && "
        "convert -delay 10 src.png \\( src.png -negate \\) \\( src.png -flip \\) anim.gif");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete made;
    made = nullptr;
  }
  void SetUp() override { PV_REQUIRE_TOOLS("convert"); }
  static std::string M(const std::string& name) { return *made / name; }
  // Loads bytes as a file: whether it loaded, and its damage note.
  bool Load(const Bytes& bytes, std::string& damage) {
    pvtest::WriteBytes(dir / "probe", bytes);
    imgio::Loaded l;
    std::string err;
    const bool ok = imgio::Load(dir / "probe", l, err, false);
    damage = l.damage;
    return ok;
  }
  static const std::vector<std::string>& Variants() {
    static const std::vector<std::string> names = {
        "rgb24.bmp", "rgba32.bmp", "pal8.bmp",  "pal4.bmp",  "mono1.bmp", "os2.bmp",   "rgb565.bmp",
        "raw.tga",   "rle.tga",    "gray.tga",  "pal.tga",   "rgba.tga",  "rgb.ppm",   "gray.pgm",
        "deep.ppm",  "raw.psd",    "rle.psd",   "rgba.psd",  "deepraw.psd", "deeprle.psd",  "rgb.png",   "rgba.png",  "pal.png",
        "gray.png",  "deep.png",   "laced.png", "mono.png",  "one.gif",   "laced.gif", "anim.gif"};
    return names;
  }
  static pvtest::TempDir* made;
  pvtest::TempDir dir;
};

pvtest::TempDir* Shortfall::made = nullptr;

// Intact files of every format and variant, also with bytes after their
// end, the PNG with its picture data in two IDAT chunks, and the samples
// that ship with the program: never called damaged.
TEST_F(Shortfall, IntactStayClean) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const std::string& name : Variants()) {
    const Bytes b = pvtest::ReadBytes(M(name));
    files.push_back({name, b});
    files.push_back({name + " + zeros", Cat(b, Bytes(64, 0))});
    files.push_back({name + " + text", Cat(b, Text("trailing bytes that are no picture\n"))});
  }
  files.push_back({"two IDAT chunks", SplitIdat(pvtest::ReadBytes(M("rgb.png")), false)});
  // A GIF without its trailer, a BMP without its last row's padding: the
  // pictures are whole.
  for (const char* name : {"one.gif", "anim.gif", "rgb24.bmp"}) {
    const Bytes b = pvtest::ReadBytes(M(name));
    files.push_back({std::string(name) + " less its last byte", Bytes(b.begin(), b.end() - 1)});
  }
  for (const char* sample : {"samples/animation.gif", "samples/transparent.png", "samples/sample.jpg"})
    files.push_back({sample, pvtest::ReadBytes(pvtest::SourcePath(sample))});
  files.push_back({"whole 1x1 gif", Gif()});
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    std::string damage;
    ASSERT_TRUE(Load(bytes, damage));
    EXPECT_EQ(damage, "");
  }
}

// The same files cut at a few lengths inside their picture data: whatever
// the general decoder makes of them, never a picture without the damage
// note. (A cut PNG lacks its end chunk, which stb refuses outright.)
TEST_F(Shortfall, CutFilesAreDamaged) {
  int loaded = 0;
  for (const std::string& name : Variants()) {
    if (name.find(".png") != std::string::npos) continue;
    const Bytes whole = pvtest::ReadBytes(M(name));
    for (double keep : {0.3, 0.6, 0.9}) {
      const size_t size = size_t(double(whole.size()) * keep);
      SCOPED_TRACE(name + " cut to " + std::to_string(size) + " of " + std::to_string(whole.size()));
      std::string damage;
      if (!Load(Bytes(whole.begin(), whole.begin() + ptrdiff_t(size)), damage)) continue;
      ++loaded;
      EXPECT_EQ(damage, TRA(kDamage));
    }
  }
  // stb fills in nearly all of them: the rule above is not left untried.
  EXPECT_GE(loaded, 50);
}

// Of a cut raw TGA (bottom-up or top-down) or binary PNM, the rows the
// file no longer holds are black, never memory the decoder did not write
// (fresh memory is filled with a pattern here, as in the sanitizer build);
// the rows it holds are the whole file's.
TEST_F(Shortfall, RowsACutFileLacksAreBlack) {
  mallopt(M_PERTURB, 0x5a);
  struct Unperturb {
    ~Unperturb() { mallopt(M_PERTURB, 0); }
  } unperturb;
  ASSERT_EQ(pvtest::Shell("cd '" + made->path() + "' && convert src.png -compress none -orient TopLeft down.tga").status, 0);
  for (const char* name : {"raw.tga", "down.tga", "rgb.ppm", "gray.pgm", "deep.ppm"}) {
    const Bytes whole = pvtest::ReadBytes(M(name));
    imgio::Loaded full;
    std::string err;
    ASSERT_TRUE(imgio::Load(M(name), full, err, false)) << err;
    for (double keep : {0.3, 0.6, 0.9}) {
      const size_t size = size_t(double(whole.size()) * keep);
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(size));
      pvtest::WriteBytes(dir / "probe", Bytes(whole.begin(), whole.begin() + ptrdiff_t(size)));
      imgio::Loaded cut;
      if (!imgio::Load(dir / "probe", cut, err, false)) continue;
      ASSERT_EQ(cut.buf.px.size(), full.buf.px.size());
      const size_t row = cut.buf.px.size() / size_t(cut.buf.h);
      int black = 0;
      for (size_t y = 0; y < size_t(cut.buf.h); ++y) {
        const auto at = cut.buf.px.begin() + ptrdiff_t(y * row);
        const bool zero = std::all_of(at, at + ptrdiff_t(row), [](uint8_t v) { return v == 0; });
        black += zero;
        EXPECT_TRUE(zero || std::equal(at, at + ptrdiff_t(row), full.buf.px.begin() + ptrdiff_t(y * row))) << "row " << y;
      }
      EXPECT_GT(black, 0);
    }
  }
}

// Pictures whose data stb reads to the end but that are not whole: a PNG
// failing its chunk CRC, its Adler-32 or both, or whose zlib stream stops
// early; a GIF whose LZW data end before the frame is complete.
TEST_F(Shortfall, BrokenChecksAndEarlyEnds) {
  const Bytes png = pvtest::ReadBytes(M("rgb.png"));
  const size_t at = FirstIdat(png), len = ChunkLength(png, at);
  Bytes crc = png;  // the CRC alone broken
  crc[at + 8 + len] ^= 0x01;
  Bytes both = png;  // the Adler-32 (the stream's last four bytes) and so the CRC
  both[at + 8 + len - 1] ^= 0x01;
  Bytes adler = both;  // the Adler-32 alone, the CRC made to match
  Put32(adler, at + 8 + len, Crc32(&adler[at + 4], len + 4), true);
  // The stream without its Adler-32: every picture byte is there, but the
  // stream does not end (stb never reads the checksum).
  const Bytes rest(png.begin() + ptrdiff_t(at + 12 + len), png.end());
  const Bytes unended = Cat(Cat(Bytes(png.begin(), png.begin() + ptrdiff_t(at)), Chunk("IDAT", &png[at + 8], len - 4)), rest);
  const Bytes anim = pvtest::ReadBytes(M("anim.gif"));
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"png crc", crc},
      {"png adler and crc", both},
      {"png adler", adler},
      {"png stream without its checksum", unended},
      {"png stream stops early", SplitIdat(png, true)},
      {"gif frame 2x1 given one pixel", Gif(2, 2)},
      {"gif animation cut in its last frame", Bytes(anim.begin(), anim.end() - 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damage;
    const bool ok = Load(c.bytes, damage);
    // stb itself refuses a stream that stops early inside its blocks.
    if (std::string(c.name) != "png stream stops early") {
      EXPECT_TRUE(ok);
    }
    if (ok) {
      EXPECT_EQ(damage, TRA(kDamage));
    }
  }
}

// A GIF frame's codes after its last pixel: an end code, clear codes before
// it, or no end code at all where the data end are whole; a pixel code
// (stb drops its pixels without a word), or a last string that runs past
// the frame, are the mark of damage further up, as giftopnm ("Extraneous
// data at end of image") finds.
TEST_F(Shortfall, GifCodesAfterTheLastPixel) {
  const std::vector<int> pixels = {4, 0, 1, 2, 3, 3, 2, 1, 0};  // a clear, then 4 x 2 pixels
  const auto then = [&pixels](std::vector<int> tail) {
    std::vector<int> codes = pixels;
    codes.insert(codes.end(), tail.begin(), tail.end());
    return codes;
  };
  // Seven pixels, then the table's first string (0, 1): nine in all.
  std::vector<int> over(pixels.begin(), pixels.end() - 1);
  over.insert(over.end(), {6, 5});
  const struct {
    const char* name;
    std::vector<int> codes;
    bool damaged;
  } cases[] = {
      {"end code", then({5}), false},
      {"clear, then end code", then({4, 5}), false},
      {"no end code", then({}), false},
      {"codes after the end code", then({5, 1, 1}), false},
      {"a pixel more, then end code", then({1, 5}), true},
      {"clear, a pixel, end code", then({4, 1, 5}), true},
      {"last string past the frame", over, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes gif = GifOfCodes(4, 2, c.codes);
    std::string damage;
    ASSERT_TRUE(Load(gif, damage));
    EXPECT_EQ(damage, c.damaged ? TRA(kDamage) : "");
    if (pvtest::HaveTool("giftopnm")) {
      pvtest::WriteBytes(dir / "oracle.gif", gif);
      const auto r = pvtest::Run({"giftopnm", dir / "oracle.gif"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err.find("Extraneous data") != std::string::npos, c.damaged) << r.err;
    }
  }
}

// The note has the consequences it has for a JPEG: pravik-img warns of it
// before its result.
TEST_F(Shortfall, CommandWarns) {
  const Bytes bmp = pvtest::ReadBytes(M("rgb24.bmp"));
  pvtest::WriteBytes(dir / "cut.bmp", Bytes(bmp.begin(), bmp.begin() + ptrdiff_t(bmp.size() * 6 / 10)));
  const auto r = pvtest::RunCli({"convert", "--in", dir / "cut.bmp", "--out", dir / "cut.png"});
  EXPECT_EQ(r.out, "{\"op\":\"warn\",\"msg\":\"" + std::string(TRA(kDamage)) + "\"}\n{\"op\":\"done\",\"width\":61,\"height\":37}\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
