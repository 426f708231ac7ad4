// AVIF decoding against avifenc/avifdec fixtures: colour conversion for each
// depth, layout, range and matrix, alpha, grids, turning, and the failures.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <memory>

#include "avif_fixtures.h"
#include "container/avif.h"
#include "testutil.h"

using namespace avifx;

namespace {

// A temporary folder for the whole suite, made in SetUpTestSuite and dropped in TearDownTestSuite.
// Every fixture and every encoded file is named through Path inside it.
std::unique_ptr<pvtest::TempDir> gDir;

std::string Path(const std::string& name) { return *gDir / name; }

// stb converts to ch channels whatever the PNG holds (n is ignored), so a picture with alpha can
// be loaded as 3 channels. The depth is always 8.
bool LoadPng(const std::string& path, int ch, imgops::Buf& out) {
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, ch);
  if (!px) return false;
  out.w = w;
  out.h = h;
  out.ch = ch;
  out.depth = 8;
  // The size_t casts keep w * h * ch from overflowing int. The pixels are copied out before stb's
  // buffer is freed.
  out.px.assign(px, px + size_t(w) * size_t(h) * size_t(ch));
  stbi_image_free(px);
  return true;
}

// Holds every output of avif::Decode. ok stays false and v stays Broken unless Decode sets them.
struct Decoded {
  bool ok = false;
  avif::Verdict v = avif::Broken;
  std::string err;
  avif::File f;
  imgops::Buf buf;
};

Decoded D(const Bytes& b) {
  Decoded d;
  d.ok = avif::Decode(b.data(), b.size(), d.buf, d.f, d.v, d.err);
  return d;
}

Decoded DFile(const std::string& name) { return D(pvtest::ReadBytes(Path(name))); }

// avifdec's own decoding, nearest chroma, as 8-bit samples.
imgops::Buf Oracle(const std::string& avifName, int ch) {
  imgops::Buf b;
  const std::string png = Path(avifName + ".oracle.png");
  // "-d 8" brings the 10- and 12-bit files to the 8 bits that the decoder under test returns, and
  // "--ignore-icc" keeps an embedded profile out of the reference. Paths are quoted with single
  // quotes, so names must not contain one.
  EXPECT_TRUE(Make("avifdec -j 1 -u nearest -d 8 --ignore-icc '" + Path(avifName) + "' '" + png +
                   "' >/dev/null"));
  EXPECT_TRUE(LoadPng(png, ch, b));
  return b;
}

bool Enc(const std::string& args, const std::string& src, const std::string& out) {
  // Speed 10 on one thread, with all of the encoder's output discarded; a failure shows only as a
  // false return.
  return Make("avifenc -s 10 -j 1 " + args + " '" + Path(src) + "' '" + Path(out) + "' >/dev/null 2>&1");
}

class AvifDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gDir = std::make_unique<pvtest::TempDir>();
    // Without the tools this fails quickly and SetUp skips.
    // Smooth colours with four different corners: no turn or mirror of it
    // equals another, and nearest chroma stays close to the encoder's.
    auto pic = [&](int w, int h, const std::string& name) {
      // r and b are the last column and row. For 67x45 the corners sit at 0,0, 66,0, 0,44 and
      // 66,44.
      const std::string r = std::to_string(w - 1), b = std::to_string(h - 1);
      return Make("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                  " xc: -sparse-color bilinear '0,0 red " + r + ",0 yellow 0," + b + " blue " + r + "," +
                  b + " green' -depth 8 '" + Path(name) + "'");
    };
    // The odd 67x45 size exercises chroma subsampling at the edges. 128x128 splits into a 2x2 grid
    // of 64-pixel tiles and 192x128 into a 3x2 grid, while t64 and t32 give tiles of unequal
    // height. Each alpha variant takes a top-to-bottom white-to-black gradient as its opacity.
    ok_ = pic(67, 45, "src.png") && pic(128, 128, "big.png") && pic(192, 128, "wide.png") &&
          pic(64, 64, "t64.png") && pic(64, 32, "t32.png") &&
          Make("cd '" + gDir->path() + "' && convert src.png \\( -size 67x45 gradient:white-black \\) "
               "-alpha off -compose CopyOpacity -composite -depth 8 srca.png && "
               "convert big.png \\( -size 128x128 gradient:white-black \\) "
               "-alpha off -compose CopyOpacity -composite -depth 8 biga.png && "
               "convert t32.png \\( -size 64x32 gradient:white-black \\) "
               "-alpha off -compose CopyOpacity -composite -depth 8 t32a.png");
  }
  static void TearDownTestSuite() { gDir.reset(); }
  void SetUp() override {
    PV_REQUIRE_TOOLS("avifenc", "avifdec", "convert");
    // ok_ is shared by every test, so a failure to make the fixtures fails each test here instead
    // of letting it run on missing files.
    ASSERT_TRUE(ok_) << "the fixture pictures could not be made";
  }
  static bool ok_;
};
bool AvifDecode::ok_ = false;

TEST_F(AvifDecode, ColourMatchesAvifdec) {
  struct Case {
    const char* name;
    std::string args;
    std::string src;
    int ch;
    int tolerance;
  } cases[] = {
      {"444-full-8", "-y 444 -r full -d 8", "src.png", 3, 2},
      {"420-limited-8", "-y 420 -r limited -d 8", "src.png", 3, 2},
      {"422-full-8", "-y 422 -d 8", "src.png", 3, 2},
      {"400-full-8", "-y 400 -d 8", "src.png", 3, 2},
      {"420-full-10", "-y 420 -d 10", "src.png", 3, 4},
      {"444-limited-10", "-y 444 -r limited -d 10", "src.png", 3, 4},
      {"444-full-12", "-y 444 -d 12", "src.png", 3, 6},
      {"bt709", "--cicp 1/13/1 -y 420", "src.png", 3, 2},
      {"ycgco", "--cicp 1/13/8 -y 444", "src.png", 3, 2},
      {"alpha-420", "-y 420", "srca.png", 4, 2},
      {"alpha-limited-10", "-y 444 -r limited -d 10", "srca.png", 4, 4},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + ".avif";
    ASSERT_TRUE(Enc(c.args, c.src, name)) << c.name;
    const Decoded d = DFile(name);
    ASSERT_TRUE(d.ok) << c.name << ": " << d.err;
    EXPECT_EQ(d.v, avif::Ok);
    EXPECT_EQ(d.buf.depth, 8);
    EXPECT_EQ(d.buf.ch, c.ch) << c.name;
    EXPECT_EQ(d.f.hasAlpha, c.ch == 4) << c.name;
    EXPECT_FALSE(d.f.alphaIgnored) << c.name;
    const int diff = MaxDiff(d.buf, Oracle(name, c.ch));
    // A negative MaxDiff marks pictures of different size or channel count, as the message says.
    EXPECT_GE(diff, 0) << c.name << ": geometry differs";
    EXPECT_LE(diff, c.tolerance) << c.name;
  }
}

// Nearly lossless 4:4:4 (quantizer 0) comes back as the source picture up to
// the rounding of the conversion: an oracle for matrices and ranges where
// avifdec's own fast paths are approximate.
TEST_F(AvifDecode, MatricesMatchTheSource) {
  // The third number of each CICP triple picks the matrix; 1/13/8, for example, is the YCgCo case
  // of the test above.
  const char* cases[] = {"--cicp 9/16/9 -r limited", "--cicp 9/16/9 -r full", "--cicp 1/13/8",
                         "--cicp 1/13/1 -r limited", "-r limited -d 10",
                         "--cicp 1/13/5"};
  imgops::Buf src;
  ASSERT_TRUE(LoadPng(Path("src.png"), 3, src));
  int n = 0;
  for (const char* args : cases) {
    const std::string name = "q0-" + std::to_string(n++) + ".avif";
    ASSERT_TRUE(Enc(std::string(args) + " -y 444 --min 0 --max 0", "src.png", name)) << args;
    const Decoded d = DFile(name);
    ASSERT_TRUE(d.ok) << args << ": " << d.err;
    // Each case allows at most 3 per sample against the source PNG itself, not against avifdec.
    EXPECT_LE(MaxDiff(d.buf, src), 3) << args;
  }
}

// Limited-range gray gives the same picture as full-range gray.
TEST_F(AvifDecode, GrayRanges) {
  ASSERT_TRUE(Enc("-y 400 -r full --min 0 --max 0", "src.png", "g-full.avif"));
  ASSERT_TRUE(Enc("-y 400 -r limited --min 0 --max 0", "src.png", "g-lim.avif"));
  const Decoded full = DFile("g-full.avif"), lim = DFile("g-lim.avif");
  ASSERT_TRUE(full.ok && lim.ok);
  EXPECT_LE(MaxDiff(full.buf, lim.buf), 2);
}

TEST_F(AvifDecode, GrayGivesEqualChannels) {
  ASSERT_TRUE(Enc("-y 400 -d 10", "src.png", "gray.avif"));
  const Decoded d = DFile("gray.avif");
  ASSERT_TRUE(d.ok) << d.err;
  // Gray files decode to 3 channels, so each step of 3 covers one pixel's red, green and blue.
  for (size_t i = 0; i < d.buf.px.size(); i += 3) {
    ASSERT_EQ(d.buf.px[i], d.buf.px[i + 1]);
    ASSERT_EQ(d.buf.px[i], d.buf.px[i + 2]);
  }
}

// Lossless files use the identity matrix: the samples come back exactly.
TEST_F(AvifDecode, LosslessIsExact) {
  ASSERT_TRUE(Enc("-l", "src.png", "lossless.avif"));
  const Decoded d = DFile("lossless.avif");
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.f.props.matrix, 0);
  imgops::Buf src;
  ASSERT_TRUE(LoadPng(Path("src.png"), 3, src));
  EXPECT_EQ(MaxDiff(d.buf, src), 0);
}

TEST_F(AvifDecode, RotationAndMirror) {
  struct Case {
    std::string avifArgs;
    std::string convertOps;
  } cases[] = {
      {"--irot 1", "-rotate 270"},          {"--irot 2", "-rotate 180"},
      {"--irot 3", "-rotate 90"},           {"--imir 1", "-flop"},
      {"--imir 0", "-flip"},                {"--irot 1 --imir 0", "-rotate 270 -flip"},
      {"--irot 3 --imir 1", "-rotate 90 -flop"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "turn" + std::to_string(n) + ".avif";
    // n is bumped only here, so the AVIF and its expected PNG share one number.
    const std::string want = "turn" + std::to_string(n++) + ".want.png";
    // Lossless encoding makes any misplaced pixel show, which is why an exact 0 is required.
    ASSERT_TRUE(Enc("-l " + c.avifArgs, "src.png", name)) << c.avifArgs;
    ASSERT_TRUE(Make("convert '" + Path("src.png") + "' " + c.convertOps + " '" + Path(want) + "'"));
    imgops::Buf expected;
    ASSERT_TRUE(LoadPng(Path(want), 3, expected));
    const Decoded d = DFile(name);
    ASSERT_TRUE(d.ok) << d.err;
    EXPECT_EQ(MaxDiff(d.buf, expected), 0) << c.avifArgs << " gives " << d.buf.w << "x" << d.buf.h;
  }
  // Alpha turns with the colour.
  ASSERT_TRUE(Enc("-l --irot 1", "srca.png", "turna.avif"));
  ASSERT_TRUE(Make("convert '" + Path("srca.png") + "' -rotate 270 '" + Path("turna.png") + "'"));
  imgops::Buf expected;
  ASSERT_TRUE(LoadPng(Path("turna.png"), 4, expected));
  const Decoded d = DFile("turna.avif");
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(MaxDiff(d.buf, expected), 0);
}

TEST_F(AvifDecode, ExifAndIccAreFound) {
  // A little-endian TIFF header, with its first directory at offset 8 holding zero entries and no
  // next directory, makes 14 bytes.
  const Bytes exif = {'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes icc(300);
  // The ICC bytes are just the pattern i * 7 cut to 8 bits; the test only checks that they come
  // back byte for byte.
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7);
  pvtest::WriteBytes(Path("meta.exif"), exif);
  pvtest::WriteBytes(Path("meta.icc"), icc);
  ASSERT_TRUE(Enc("--exif '" + Path("meta.exif") + "' --icc '" + Path("meta.icc") + "' -y 420 -r limited",
                  "src.png", "meta.avif"));
  const Bytes file = pvtest::ReadBytes(Path("meta.avif"));
  const Decoded d = D(file);
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_TRUE(d.f.hasExif);
  const Bytes got = ItemData(file, d.f.exif);
  ASSERT_GE(got.size(), exif.size());
  // Only the tail is compared, because the stored Exif item may carry bytes ahead of the payload.
  EXPECT_EQ(Bytes(got.end() - long(exif.size()), got.end()), exif);
  EXPECT_EQ(d.f.props.icc, icc);
  EXPECT_LE(MaxDiff(d.buf, Oracle("meta.avif", 3)), 2);
}

TEST_F(AvifDecode, GridMatchesAvifdec) {
  // 128x128 split 2x2 gives four 64x64 tiles, checked below.
  ASSERT_TRUE(Enc("-g 2x2 -y 420", "big.png", "grid.avif"));
  const Decoded d = DFile("grid.avif");
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_TRUE(d.f.isGrid);
  EXPECT_EQ(d.f.tiles.size(), 4u);
  EXPECT_LE(MaxDiff(d.buf, Oracle("grid.avif", 3)), 2);
}

// Sets the grid record's and the grid item's ispe size of an avifenc grid.
Bytes Resize(const Bytes& file, uint32_t w, uint32_t h) {
  Bytes b = file;
  avif::File f;
  std::string err;
  EXPECT_EQ(avif::Parse(b.data(), b.size(), f, err), avif::Ok) << err;
  // g is the start of the grid record. Byte g + 1 holds its flags, and flag bit 0 clear means
  // 16-bit output width and height at g + 4 to g + 7. The EXPECT confirms that form before the
  // bytes are overwritten.
  const size_t g = size_t(f.primary.extents.at(0).offset);
  EXPECT_EQ(b[g + 1] & 1, 0);
  const uint32_t oldW = uint32_t(b[g + 4] << 8 | b[g + 5]), oldH = uint32_t(b[g + 6] << 8 | b[g + 7]);
  b[g + 4] = uint8_t(w >> 8);
  b[g + 5] = uint8_t(w);
  b[g + 6] = uint8_t(h >> 8);
  b[g + 7] = uint8_t(h);
  Bytes ispe = Ispe(oldW, oldH);
  // Every ispe box holding the old canvas size is rewritten. The tiles' own 64x64 boxes differ
  // from 192x128 and are left alone.
  for (size_t i = 0; i + ispe.size() <= b.size(); ++i)
    if (std::equal(ispe.begin(), ispe.end(), b.begin() + long(i))) {
      Bytes now = Ispe(w, h);
      std::copy(now.begin(), now.end(), b.begin() + long(i));
    }
  return b;
}

TEST_F(AvifDecode, GridWithUnevenEdges) {
  ASSERT_TRUE(Enc("-g 3x2 -y 444", "wide.png", "grid3x2.avif"));
  // At 150x100 the third tile column shows only columns 128 to 149 and the second row only rows 64
  // to 99.
  const Decoded d = D(Resize(pvtest::ReadBytes(Path("grid3x2.avif")), 150, 100));
  ASSERT_TRUE(d.ok) << d.err;
  ASSERT_EQ(d.buf.w, 150);
  ASSERT_EQ(d.buf.h, 100);
  EXPECT_EQ(d.f.props.width, 150);
  // The uneven grid is the top-left corner of the full one.
  const imgops::Buf full = Oracle("grid3x2.avif", 3);
  imgops::Buf want;
  want.w = 150;
  want.h = 100;
  want.ch = 3;
  // The expected picture is the first 150 pixels of each of the first 100 rows of avifdec's full
  // 192x128 decode.
  for (int y = 0; y < 100; ++y)
    want.px.insert(want.px.end(), full.px.begin() + long(size_t(y) * full.w * 3),
                   full.px.begin() + long((size_t(y) * full.w + 150) * 3));
  EXPECT_LE(MaxDiff(d.buf, want), 2);

  // Tiles that do not cover the canvas are refused before it is made.
  const Decoded big = D(Resize(pvtest::ReadBytes(Path("grid3x2.avif")), 40000, 100));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.v, avif::Broken);
  EXPECT_EQ(big.err, "격자 정보가 이상합니다");
}

TEST_F(AvifDecode, GridAlphaIsNotRestoredButReported) {
  ASSERT_TRUE(Enc("-g 2x2", "biga.png", "grida.avif"));
  const Decoded d = DFile("grida.avif");
  ASSERT_TRUE(d.ok) << d.err;
  // The grid's alpha is reported as present but left out, so the result has 3 channels.
  EXPECT_EQ(d.buf.ch, 3);
  EXPECT_TRUE(d.f.hasAlpha);
  EXPECT_TRUE(d.f.alphaIgnored);
}

// The coded items of an avifenc file, for rebuilding containers by hand.
struct Coded {
  Bytes file;
  avif::File f;
  Bytes color() const { return ItemData(file, f.primary); }
  Bytes alpha() const { return ItemData(file, f.alpha); }
};

Coded Load(const std::string& name) {
  Coded c;
  c.file = pvtest::ReadBytes(Path(name));
  std::string err;
  EXPECT_EQ(avif::Parse(c.file.data(), c.file.size(), c.f, err), avif::Ok) << name << err;
  return c;
}

// One AV1 item with these extra properties.
Mini Single(const Coded& c, const std::vector<Bytes>& extra) {
  Mini m;
  m.items = {{1, "av01", c.color()}};
  // Associations name properties by 1-based index: ispe is 1, av1C is 2 and pixi is 3. Each extra
  // property takes the next index; the first extra becomes 4, because props.size() is read after
  // the push.
  m.props = {Ispe(uint32_t(c.f.props.width), uint32_t(c.f.props.height)), Box("av1C", c.f.props.av1C),
             Pixi({8, 8, 8})};
  m.assoc = {{1, 1}, {1, 2, true}, {1, 3}};
  for (const Bytes& p : extra) {
    m.props.push_back(p);
    m.assoc.push_back({1, uint16_t(m.props.size())});
  }
  return m;
}

TEST_F(AvifDecode, RangeAndMatrixChoice) {
  ASSERT_TRUE(Enc("-y 420 -r limited", "src.png", "lim.avif"));
  ASSERT_TRUE(Enc("-y 444 -r full", "src.png", "full.avif"));
  ASSERT_TRUE(Enc("--cicp 1/13/1 -y 444", "src.png", "m709.avif"));
  for (const char* name : {"lim.avif", "full.avif", "m709.avif"}) {
    const Coded c = Load(name);
    const Decoded original = D(c.file);
    ASSERT_TRUE(original.ok);
    // Without colr, and with nclx matrix 2 and the same range, the sequence
    // header decides and nothing changes.
    EXPECT_EQ(MaxDiff(D(Single(c, {}).Build()).buf, original.buf), 0) << name;
    EXPECT_EQ(MaxDiff(D(Single(c, {Nclx(2, c.f.props.fullRange)}).Build()).buf, original.buf), 0) << name;
  }
  // An nclx matrix overrides the sequence header's, as avifdec does too.
  const Coded c = Load("m709.avif");
  pvtest::WriteBytes(Path("m601.avif"), Single(c, {Nclx(6, true)}).Build());
  const Decoded d = DFile("m601.avif");
  ASSERT_TRUE(d.ok) << d.err;
  // A difference above 4 from the BT.709 decode shows the override took effect, and at most 2
  // against avifdec shows it was applied the same way.
  EXPECT_GT(MaxDiff(d.buf, D(c.file).buf), 4);
  EXPECT_LE(MaxDiff(d.buf, Oracle("m601.avif", 3)), 2);
}

TEST_F(AvifDecode, AlphaOfAnotherSizeIsDropped) {
  // The two alpha sources are 67x45 and 64x32, so only the first matches the 67x45 colour item.
  ASSERT_TRUE(Enc("-y 444", "srca.png", "a67.avif"));
  ASSERT_TRUE(Enc("-y 444", "t32a.png", "a64.avif"));
  const Coded c = Load("a67.avif"), other = Load("a64.avif");
  // Item 2 becomes an auxiliary alpha item. Its av1C and auxC are the last two properties, at
  // indices size - 1 and size, and the auxl reference ties it to item 1.
  auto build = [&](const Coded& alphaFrom) {
    Mini m = Single(c, {});
    m.items.push_back({2, "av01", alphaFrom.alpha(), true});
    m.props.push_back(Box("av1C", alphaFrom.f.alphaProps.av1C));
    m.props.push_back(AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha"));
    m.assoc.push_back({2, uint16_t(m.props.size() - 1)});
    m.assoc.push_back({2, uint16_t(m.props.size())});
    m.refs.push_back({"auxl", 2, {1}});
    return m.Build();
  };
  const Decoded same = D(build(c));
  ASSERT_TRUE(same.ok) << same.err;
  EXPECT_EQ(same.buf.ch, 4);
  // Alpha of the right size gives exactly what the unmodified file decodes to.
  EXPECT_EQ(MaxDiff(same.buf, D(c.file).buf), 0);

  const Decoded d = D(build(other));
  ASSERT_TRUE(d.ok) << d.err;
  EXPECT_EQ(d.buf.ch, 3);
  EXPECT_TRUE(d.f.hasAlpha);
  EXPECT_TRUE(d.f.alphaIgnored);
}

TEST_F(AvifDecode, TileSizesMustAgree) {
  ASSERT_TRUE(Enc("-y 420", "t64.png", "t64.avif"));
  ASSERT_TRUE(Enc("-y 420", "t32.png", "t32.avif"));
  const Coded a = Load("t64.avif"), b = Load("t32.avif");
  // One row of two cells: the first is always the 64x64 tile, the second is the tile under test.
  auto grid = [&](const Coded& second, uint32_t w, uint32_t h) {
    Mini m;
    m.items = {{1, "grid", GridRecord(1, 2, w, h)},
               {2, "av01", a.color(), true},
               {3, "av01", second.color(), true}};
    m.props = {Box("av1C", a.f.props.av1C), Box("av1C", second.f.props.av1C)};
    m.assoc = {{2, 1}, {3, 2}};
    m.refs = {{"dimg", 1, {2, 3}}};
    return m.Build();
  };
  // 128x64 would fit two 64x64 tiles, but the 32-pixel-high second tile does not match the first.
  const Decoded d = D(grid(b, 128, 64));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.v, avif::Broken);
  EXPECT_EQ(d.err, "격자 조각의 크기가 서로 다릅니다");

  // 100 pixels wide: the second tile gives its first 36 columns.
  const Decoded cut = D(grid(a, 100, 64));
  ASSERT_TRUE(cut.ok) << cut.err;
  const Decoded tile = D(a.file);
  ASSERT_EQ(cut.buf.w, 100);
  for (int y = 0; y < 64; ++y) {
    const uint8_t* row = &cut.buf.px[size_t(y) * 100 * 3];
    const uint8_t* src = &tile.buf.px[size_t(y) * 64 * 3];
    ASSERT_TRUE(std::equal(row, row + 64 * 3, src));
    // The spill columns 64 to 99 must equal the tile's first 36 columns, so 36 * 3 bytes are
    // compared against src.
    ASSERT_TRUE(std::equal(row + 64 * 3, row + 100 * 3, src));
  }
}

// A grid may point many cells at one tile (a 255 × 255 grid of one tile
// once took half a minute). Here items 2 and 3 share their coded bytes but
// not their colour description: each cell still shows its own tile.
TEST_F(AvifDecode, RepeatedTilesFillEveryCell) {
  ASSERT_TRUE(Enc("-y 420", "t64.png", "t64.avif"));
  const Coded a = Load("t64.avif");
  const int n = 12;
  std::vector<uint32_t> cells;
  // Every cell whose index leaves 3 modulo 5 uses item 3, the others item 2; for example cells 3,
  // 8 and 13.
  for (int i = 0; i < n * n; ++i) cells.push_back(i % 5 == 3 ? 3 : 2);
  Mini m;
  // The canvas is 64 * 12 - 10 = 758 wide, so the last column of cells shows 54 of its 64 pixels.
  m.items = {{1, "grid", GridRecord(n, n, 64 * n - 10, 64 * n)},
             {2, "av01", a.color(), true},
             {3, "av01", a.color(), true}};
  // Item 2 gets matrix 1 with full range and item 3 matrix 6 with limited range, so equal coded
  // bytes decode to different colours.
  m.props = {Box("av1C", a.f.props.av1C), Nclx(1, true), Nclx(6, false)};
  m.assoc = {{2, 1}, {2, 2}, {3, 1}, {3, 3}};
  m.refs = {{"dimg", 1, cells}};
  Bytes b = m.Build();
  // Item 3's one extent is made item 2's.
  const size_t iloc = FindBox(b, "iloc");
  // The offsets follow Build's iloc layout; the ASSERT on the parsed extents below confirms that
  // the patch landed.
  std::copy(b.begin() + long(iloc) + 40, b.begin() + long(iloc) + 44, b.begin() + long(iloc) + 56);
  // 144 cells over two shared tiles keep the whole file under 4 KiB.
  ASSERT_LT(b.size(), 4096u);

  const Decoded d = D(b);
  ASSERT_TRUE(d.ok) << d.err;
  ASSERT_EQ(d.f.tiles[3].extents[0].offset, d.f.tiles[0].extents[0].offset);
  const imgops::Buf t2 = D(Single(a, {Nclx(1, true)}).Build()).buf;
  const imgops::Buf t3 = D(Single(a, {Nclx(6, false)}).Build()).buf;
  // The two references must differ by more than 8, or the per-pixel check could not tell which
  // tile filled a cell.
  ASSERT_GT(MaxDiff(t2, t3), 8);
  ASSERT_EQ(d.buf.w, 64 * n - 10);
  ASSERT_EQ(d.buf.h, 64 * n);
  for (int y = 0; y < d.buf.h; ++y) {
    for (int x = 0; x < d.buf.w; ++x) {
      // Cells run row by row. Pixel 700,130 is in grid row 2 and column 10, so cell 34; 34 % 5 is
      // 4, so it expects item 2.
      const int cell = (y / 64) * n + x / 64;
      const imgops::Buf& t = cells[size_t(cell)] == 3 ? t3 : t2;
      const uint8_t* got = &d.buf.px[(size_t(y) * size_t(d.buf.w) + size_t(x)) * 3];
      const uint8_t* want = &t.px[(size_t(y % 64) * 64 + size_t(x % 64)) * 3];
      ASSERT_TRUE(std::equal(got, got + 3, want)) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(AvifDecode, StreamFailures) {
  ASSERT_TRUE(Enc("-y 420", "t64.png", "t64.avif"));
  const Coded c = Load("t64.avif");
  const Bytes color = c.color();
  struct Case {
    const char* name;
    Bytes data;
    std::string err;
  } cases[] = {
      // Only a temporal delimiter: consumed without a picture.
      {"delimiter only", {0x12, 0x00}, "AVIF 그림을 풀지 못했습니다(깨졌거나 우리가 모르는 방식입니다)"},
      {"garbage", Bytes(64, 0xa5), "AVIF 그림을 풀지 못했습니다(깨졌거나 우리가 모르는 방식입니다)"},
      {"cut short", Bytes(color.begin(), color.begin() + 20),
       "AVIF 그림을 풀지 못했습니다(깨졌거나 우리가 모르는 방식입니다)"},
  };
  for (const Case& k : cases) {
    Mini m;
    m.items = {{1, "av01", k.data}};
    m.props = {Ispe(64, 64), Av1C()};
    m.assoc = {{1, 1}, {1, 2}};
    imgops::Buf out;
    // A width of 7 is a sentinel: a failed decode must leave the output buffer untouched, as
    // checked below.
    out.w = 7;
    avif::File f;
    // v starts at Ok, so seeing Broken proves that Decode wrote it.
    avif::Verdict v = avif::Ok;
    std::string err;
    const Bytes b = m.Build();
    EXPECT_FALSE(avif::Decode(b.data(), b.size(), out, f, v, err)) << k.name;
    EXPECT_EQ(v, avif::Broken) << k.name;
    EXPECT_EQ(err, k.err) << k.name;
    EXPECT_EQ(out.w, 7) << k.name;
  }

  // An item whose only extent is empty has nothing to decode.
  Mini m;
  m.items = {{1, "av01", {1}}};
  m.props = {Ispe(64, 64), Av1C()};
  m.assoc = {{1, 1}, {1, 2}};
  Bytes b = m.Build();
  const size_t iloc = FindBox(b, "iloc");
  // Zeroing this byte empties the item's only extent in Build's layout.
  b[iloc + 31] = 0;
  const Decoded d = D(b);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.err, "그림 자료가 비어 있습니다");
}

TEST_F(AvifDecode, ParseVerdictsPassThrough) {
  const Bytes junk(40, 'x');
  const Decoded d = D(junk);
  EXPECT_FALSE(d.ok);
  // Bytes not recognised as AVIF at all give NotOurs, a verdict distinct from Broken.
  EXPECT_EQ(d.v, avif::NotOurs);
  EXPECT_EQ(d.err, "AVIF 가 아닙니다");
}

TEST_F(AvifDecode, HeicGoesToThePlatform) {
  // This test needs two more tools, beyond those SetUp requires.
  PV_REQUIRE_TOOLS("heif-enc", "exiftool");
  // The camera make is written into the JPEG's Exif, so finding it in the HEIC's Exif item shows
  // the metadata is still located for a file the decoder hands on.
  ASSERT_TRUE(Make("convert '" + Path("src.png") + "' '" + Path("cam.jpg") + "' && exiftool -q -overwrite_original -Make=TestCam '" +
                   Path("cam.jpg") + "' && heif-enc -q 50 '" + Path("cam.jpg") + "' -o '" + Path("cam.heic") + "' >/dev/null"));
  const Bytes file = pvtest::ReadBytes(Path("cam.heic"));
  const Decoded d = D(file);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.v, avif::Platform);
  EXPECT_EQ(d.err,
            "HEIC(아이폰) 사진입니다 — 이 프로그램은 아직 HEIC 을 열지 못합니다(HEVC 는 특허 때문에 해독기를 싣지 않습니다)");
  ASSERT_TRUE(d.f.hasExif);
  const Bytes exif = ItemData(file, d.f.exif);
  // std::end("TestCam") - 1 leaves out the literal's terminating NUL, so only the seven letters
  // are searched.
  EXPECT_NE(std::search(exif.begin(), exif.end(), std::begin("TestCam"), std::end("TestCam") - 1), exif.end());
}

}  // namespace
