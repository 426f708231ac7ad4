// Inputs the fuzz targets once failed on, kept in tests/regress/<target>/ and
// run through the same entries (fuzz/entries.h) in every build, sanitizer
// build included; then what the engine must answer for the faults fixed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../fuzz/entries.h"
#include "io/imgio.h"
#include "pvi18n.h"
#include "avif_fixtures.h"
#include "io/stbguard.h"
#include "platform/imgmacio.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string LoadError(const Bytes& bytes) {
  imgio::Loaded out;
  std::string err;
  if (imgio::LoadFromBytes(bytes, "x", out, err, false)) return "ok";
  return err;
}

std::string InfoError(const Bytes& bytes) {
  imgio::Probe probe;
  std::string err;
  if (imgio::InfoFromBytes(bytes, "x", probe, err)) return "ok";
  return err;
}

Bytes Regress(const std::string& rel) { return pvtest::ReadBytes(pvtest::SourcePath("tests/regress/" + rel)); }

// A small JPEG made by ImageMagick; progressive when asked.
Bytes MakeJpeg(bool progressive) {
  pvtest::TempDir dir;
  const std::string out = dir / "a.jpg";
  const std::string cmd = "convert -size 24x16 gradient:red-blue -quality 80 " +
                          std::string(progressive ? "-interlace JPEG " : "") + out;
  EXPECT_EQ(pvtest::Shell(cmd).status, 0) << cmd;
  return pvtest::ReadBytes(out);
}

// Positions of the class/id bytes of every Huffman table in the DHT segments.
std::vector<size_t> HuffmanTables(const Bytes& j) {
  std::vector<size_t> at;
  for (size_t p = 2; p + 4 <= j.size();) {
    if (j[p] != 0xFF) break;
    const uint8_t m = j[p + 1];
    const size_t len = size_t(j[p + 2]) << 8 | j[p + 3];
    if (m == 0xDA) break;
    if (m == 0xC4) {
      for (size_t t = p + 4; t + 17 <= p + 2 + len;) {
        at.push_back(t);
        size_t sum = 0;
        for (int i = 1; i <= 16; ++i) sum += j[t + i];
        t += 17 + sum;
      }
    }
    p += 2 + len;
  }
  return at;
}

// An AVIF whose primary item (and, when asked, an Exif item) has `count`
// extents of `length` bytes each, all naming the start of the file.
Bytes RepeatedExtents(uint16_t count, uint32_t length, bool exif) {
  using namespace avifx;
  Bytes infe1, infe2, iloc, ipma;
  Put16(infe1, 1), Put16(infe1, 0), PutStr(infe1, "av01"), Put8(infe1, 0);
  Put16(infe2, 2), Put16(infe2, 0), PutStr(infe2, "Exif"), Put8(infe2, 0);
  Bytes iinf;
  Put16(iinf, exif ? 2 : 1);
  iinf = Cat({iinf, FullBox("infe", 2, 0, infe1), exif ? FullBox("infe", 2, 0, infe2) : Bytes()});
  Put8(iloc, 0x04), Put8(iloc, 0x00), Put16(iloc, exif ? 2 : 1);  // lengths only, 4 bytes
  for (uint16_t id = 1; id <= (exif ? 2 : 1); ++id) {
    Put16(iloc, id), Put16(iloc, 0), Put16(iloc, count);
    for (uint16_t e = 0; e < count; ++e) Put32(iloc, length);
  }
  Put32(ipma, 1), Put16(ipma, 1), Put8(ipma, 2), Put8(ipma, 1), Put8(ipma, 2);
  Bytes pitm, hdlr(4, 0);
  Put16(pitm, 1);
  PutStr(hdlr, "pict"), hdlr.resize(hdlr.size() + 13, 0);
  const Bytes meta = FullBox(
      "meta", 0, 0,
      Cat({FullBox("hdlr", 0, 0, hdlr), FullBox("pitm", 0, 0, pitm), FullBox("iinf", 0, 0, iinf),
           FullBox("iloc", 0, 0, iloc),
           Box("iprp", Cat({Box("ipco", Cat({Ispe(8, 8), Av1C()})), FullBox("ipma", 0, 0, ipma)}))}));
  Bytes ftyp;
  PutStr(ftyp, "avif"), Put32(ftyp, 0), PutStr(ftyp, "avifmif1");
  Bytes file = Cat({Box("ftyp", ftyp), meta});
  const size_t fill = length > file.size() + 8 ? length - file.size() - 8 : 0;
  return Cat({file, Box("mdat", Bytes(fill, 0))});
}

// A grid whose `refs` tile references all name id 2, which `items` av01 items
// carry; iloc gives each of them one 8-byte extent, and as items share the
// id, the last one gathers them all. The grid record asks for 25 tiles.
Bytes ManyTileReferences(uint32_t items, uint32_t refs) {
  using namespace avifx;
  Bytes iinf, iloc, iref;
  Put16(iinf, uint16_t(items + 1));
  Bytes grid, tile;
  Put16(grid, 1), Put16(grid, 0), PutStr(grid, "grid"), Put8(grid, 0);
  Put16(tile, 2), Put16(tile, 0), PutStr(tile, "av01"), Put8(tile, 0);
  iinf = Cat({iinf, FullBox("infe", 2, 0, grid)});
  for (uint32_t i = 0; i < items; ++i) iinf = Cat({iinf, FullBox("infe", 2, 0, tile)});
  Put8(iloc, 0x44), Put8(iloc, 0x00), Put16(iloc, uint16_t(items + 1));
  for (uint32_t i = 0; i <= items; ++i) Put16(iloc, i == 0 ? 1 : 2), Put16(iloc, 0), Put16(iloc, 1), Put32(iloc, 0), Put32(iloc, 8);
  for (uint32_t left = refs; left > 0;) {
    const uint16_t n = uint16_t(std::min<uint32_t>(left, 65535));
    Bytes dimg;
    Put16(dimg, 1), Put16(dimg, n);
    for (uint16_t k = 0; k < n; ++k) Put16(dimg, 2);
    iref = Cat({iref, Box("dimg", dimg)});
    left -= n;
  }
  Bytes ipma, pitm, hdlr(4, 0), ftyp;
  Put32(ipma, 1), Put16(ipma, 2), Put8(ipma, 1), Put8(ipma, 1);
  Put16(pitm, 1);
  PutStr(hdlr, "pict"), hdlr.resize(hdlr.size() + 13, 0);
  PutStr(ftyp, "avif"), Put32(ftyp, 0), PutStr(ftyp, "avifmif1");
  const Bytes meta =
      FullBox("meta", 0, 0,
              Cat({FullBox("hdlr", 0, 0, hdlr), FullBox("pitm", 0, 0, pitm), FullBox("iinf", 0, 0, iinf),
                   FullBox("iloc", 0, 0, iloc), FullBox("iref", 0, 0, iref),
                   Box("iprp", Cat({Box("ipco", Av1C()), FullBox("ipma", 0, 0, ipma)}))}));
  // The grid record is read at offset 0: the ftyp box's size and name give
  // 1 x 25 tiles of a 0x6674 x 0x7970 canvas.
  return Cat({Box("ftyp", ftyp), meta});
}

}  // namespace

TEST(Regress, EveryKeptInputRunsThroughItsTarget) {
  const std::map<std::string, std::function<void(const uint8_t*, size_t)>> targets = {
      {"fuzz_jpegmeta", pvfuzz::JpegMeta}, {"fuzz_exif", pvfuzz::Exif},
      {"fuzz_tiffread", pvfuzz::TiffRead}, {"fuzz_avif_parse", pvfuzz::AvifParse},
      {"fuzz_avif_decode", pvfuzz::AvifDecode}, {"fuzz_webpread", pvfuzz::WebpRead},
      {"fuzz_imganim", pvfuzz::ImgAnim},   {"fuzz_load", pvfuzz::Load},
      {"fuzz_info", pvfuzz::Info},         {"fuzz_batchnames", pvfuzz::BatchNames},
      {"fuzz_picguard", pvfuzz::PicGuard}};
  const std::string root = pvtest::SourcePath("tests/regress");
  size_t ran = 0;
  for (const std::string& dir : FilesIn(root)) {
    const std::string target = dir.substr(root.size() + 1);
    const auto it = targets.find(target);
    ASSERT_NE(it, targets.end()) << "no fuzz target named " << target;
    for (const std::string& file : FilesIn(dir)) {
      SCOPED_TRACE(file);
      const Bytes bytes = pvtest::ReadBytes(file);
      it->second(bytes.data(), bytes.size());
      // Every kept input also goes down the whole loading road.
      pvfuzz::Load(bytes.data(), bytes.size());
      pvfuzz::Info(bytes.data(), bytes.size());
      ++ran;
    }
  }
  EXPECT_GE(ran, 4u);
}

// Once stb's JPEG decoder wrote past its table here: an overfull Huffman
// table behind 0xFF fill bytes before the start-of-image marker.
TEST(Regress, FillBytesBeforeJpegStartWithOverfullHuffmanTable) {
  const Bytes bad = Regress("fuzz_info/jpeg-fill-before-soi-huffman-overflow.jpg");
  ASSERT_EQ(bad[0], 0xFF);
  ASSERT_EQ(bad[1], 0xFF);
  // libjpeg refuses the table in its own words, and already in the header.
  EXPECT_EQ(LoadError(bad), "그림을 열지 못했습니다: Bogus Huffman table definition");
  EXPECT_EQ(InfoError(bad), "그림 정보를 읽지 못했습니다(형식을 모릅니다): x");

  // A sound JPEG behind fill bytes still loads.
  PV_REQUIRE_TOOLS("convert");
  Bytes good = MakeJpeg(false);
  good.insert(good.begin(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(LoadError(good), "ok");
}

// A scan that decodes with a Huffman table no DHT defined would run stb on an
// uninitialised table; libjpeg decodes it with the standard tables (as for
// motion JPEG), so such a file now loads.
TEST(Regress, ScanWithUndefinedHuffmanTableDecodesSafely) {
  PV_REQUIRE_TOOLS("convert");
  const Bytes good = MakeJpeg(false);
  std::vector<size_t> tables = HuffmanTables(good);
  ASSERT_FALSE(tables.empty());
  for (size_t at : tables) {
    SCOPED_TRACE(at);
    Bytes bad = good;
    bad[at] = uint8_t((bad[at] & 0xF0) | 3);  // the table becomes number 3, which no scan uses
    if (good[at] == bad[at]) continue;
    EXPECT_EQ(LoadError(bad), "ok");
  }

  const Bytes tif = Regress("fuzz_tiffread/jpeg-scan-undefined-huffman-table.tif");
  EXPECT_EQ(LoadError(tif), "ok");
}

// Progressive files define their AC tables only before the AC scans, and
// their DC scans name AC tables that do not exist yet: they must still load.
TEST(Regress, ProgressiveJpegStillLoads) {
  PV_REQUIRE_TOOLS("convert");
  const Bytes prog = MakeJpeg(true);
  const Bytes sof2 = {0xFF, 0xC2};
  ASSERT_NE(std::search(prog.begin(), prog.end(), sof2.begin(), sof2.end()), prog.end());
  imgio::Loaded out;
  std::string err;
  ASSERT_TRUE(imgio::LoadFromBytes(prog, "x", out, err, false)) << err;
  EXPECT_EQ(out.buf.w, 24);
  EXPECT_EQ(out.buf.h, 16);
}

// stb_image parses PNM header numbers into a signed int without a bound.
TEST(Regress, PnmHeaderNumberAboveIntMaxIsRefused) {
  const Bytes bad = Regress("fuzz_load/pnm-width-overflows-int.ppm");
  EXPECT_FALSE(imgio::StbPnmSafe(bad.data(), bad.size()));
  EXPECT_EQ(LoadError(bad), "그림을 열지 못했습니다: integer parse overflow");
  EXPECT_EQ(InfoError(bad), "그림 정보를 읽지 못했습니다(형식을 모릅니다): x");

  auto pnm = [](const std::string& head) {
    Bytes b(head.begin(), head.end());
    b.resize(b.size() + 16, 0);
    return b;
  };
  const Bytes atMax = pnm("P6\n# note\n2 " + std::to_string(INT_MAX) + "\n255\n");
  const Bytes over = pnm("P6\n# note\n2 " + std::to_string(int64_t(INT_MAX) + 1) + "\n255\n");
  const Bytes maxOver = pnm("P5 2 2 99999999999\n");
  EXPECT_TRUE(imgio::StbPnmSafe(atMax.data(), atMax.size()));
  EXPECT_FALSE(imgio::StbPnmSafe(over.data(), over.size()));
  EXPECT_FALSE(imgio::StbPnmSafe(maxOver.data(), maxOver.size()));

  // A sound PNM still loads.
  Bytes small = pnm("P5\n2 2\n255\n");
  small.resize(11 + 4);
  EXPECT_EQ(LoadError(small), "ok");
}

// stb's PIC header probe refuses an area past 2^28 pixels that its decoder
// still takes; the loader guards the header's sides itself before decoding.
TEST(Regress, PicSidesPastStbProbeMeetTheSizeGuard) {
  const Bytes big = Regress("fuzz_load/pic-sides-past-stb-probe.pic");
  EXPECT_EQ(LoadError(big), TRAF("그림이 너무 큽니다(%d×%d)", 18755, 17247));
  EXPECT_EQ(InfoError(big), "그림 정보를 읽지 못했습니다(형식을 모릅니다): x");
}

// stb_image reads zero run counts for ever once run-length coded HDR data
// ends inside a scanline.
TEST(Regress, HdrScanlineCutShortIsRefused) {
  const Bytes bad = Regress("fuzz_load/hdr-rle-scanline-cut-short.hdr");
  EXPECT_FALSE(imgio::StbHdrSafe(bad.data(), bad.size()));
  EXPECT_EQ(LoadError(bad), "그림을 열지 못했습니다: corrupt");

  // A whole run-length coded file of one 8-pixel scanline passes and loads;
  // every cut inside its runs is refused. Without its very last byte (a run's
  // value, read as 0) it still ends, so it loads.
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";
  Bytes whole(head.begin(), head.end());
  const Bytes line = {2, 2, 0, 8, 0x88, 0x80, 0x88, 0x40, 0x88, 0x20, 0x88, 0x81};
  whole.insert(whole.end(), line.begin(), line.end());
  EXPECT_TRUE(imgio::StbHdrSafe(whole.data(), whole.size()));
  EXPECT_EQ(LoadError(whole), "ok");
  const Bytes lastCut(whole.begin(), whole.end() - 1);
  EXPECT_TRUE(imgio::StbHdrSafe(lastCut.data(), lastCut.size()));
  EXPECT_EQ(LoadError(lastCut), "ok");
  for (size_t cut = head.size() + 4; cut + 1 < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(whole.begin(), whole.begin() + ptrdiff_t(cut));
    EXPECT_FALSE(imgio::StbHdrSafe(part.data(), part.size()));
    EXPECT_EQ(LoadError(part), "그림을 열지 못했습니다: corrupt");
  }
}

// stb copies a PNG's first IDAT into a buffer it makes only for a non-empty
// chunk; empty IDAT chunks before the first one with data are legal and must
// give the same picture, without a damage note.
TEST(Regress, PngWithEmptyLeadingIdatLoadsAsWithout) {
  EXPECT_EQ(LoadError(Regress("fuzz_load/png-empty-first-idat.png")), "ok");

  PV_REQUIRE_TOOLS("convert");
  pvtest::TempDir dir;
  ASSERT_EQ(pvtest::Shell("convert -size 40x30 gradient:red-blue -define png:compression-level=1 " + (dir / "a.png"))
                .status, 0);
  const Bytes good = pvtest::ReadBytes(dir / "a.png");
  const Bytes idat = {'I', 'D', 'A', 'T'};
  const auto first = std::search(good.begin(), good.end(), idat.begin(), idat.end());
  ASSERT_NE(first, good.end());
  const Bytes empty = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  Bytes bad(good.begin(), first - 4);
  for (int i = 0; i < 3; ++i) bad.insert(bad.end(), empty.begin(), empty.end());
  bad.insert(bad.end(), first - 4, good.end());

  imgio::Loaded want, got;
  std::string err;
  ASSERT_TRUE(imgio::LoadFromBytes(good, "x", want, err, false)) << err;
  ASSERT_TRUE(imgio::LoadFromBytes(bad, "x", got, err, false)) << err;
  EXPECT_EQ(got.buf.w, 40);
  EXPECT_EQ(got.buf.px, want.buf.px);
  EXPECT_EQ(got.damage, "");

  // Only empty chunks before the data go; none at all leaves the file as is.
  Bytes out;
  EXPECT_FALSE(imgio::StbPngWithoutLeadingEmptyData(good.data(), good.size(), out));
  ASSERT_TRUE(imgio::StbPngWithoutLeadingEmptyData(bad.data(), bad.size(), out));
  EXPECT_EQ(out, good);
}

// Extents may name the same bytes again; an item whose extents add up to more
// than the whole file is refused before its data is gathered (600 kB would
// otherwise ask for 39 GB).
TEST(Regress, ExtentsLongerThanTheFileAreRefused) {
  const Bytes big = RepeatedExtents(65535, 600000, true);
  ASSERT_LT(big.size(), 600100u);
  imgops::Buf out;
  avif::File file;
  avif::Verdict verdict = avif::NotOurs;
  std::string err;
  EXPECT_FALSE(avif::Decode(big.data(), big.size(), out, file, verdict, err));
  EXPECT_EQ(verdict, avif::Broken);
  EXPECT_EQ(err, "그림 자료가 파일 밖을 가리킵니다");
  EXPECT_TRUE(imgio::ExifSource(big).empty());
  EXPECT_NE(LoadError(big), "메모리가 모자라 이 그림을 열지 못했습니다");

  // Two extents that each name the whole file are already too much; one is not.
  const Bytes two = RepeatedExtents(2, 2000, false);
  err.clear();
  EXPECT_FALSE(avif::Decode(two.data(), two.size(), out, file, verdict, err));
  EXPECT_EQ(err, "그림 자료가 파일 밖을 가리킵니다");
  const Bytes one = RepeatedExtents(1, 2000, false);
  err.clear();
  EXPECT_FALSE(avif::Decode(one.data(), one.size(), out, file, verdict, err));
  EXPECT_EQ(err, "AVIF 그림을 풀지 못했습니다(깨졌거나 우리가 모르는 방식입니다)");
}

// Tile references are counted, and no more tiles are copied than the grid
// holds: 225 kB of references to one item with thousands of extents would
// otherwise take gigabytes of copies.
TEST(Regress, ManyTileReferencesAreCountedNotCopied) {
  const Bytes small = ManyTileReferences(1, 25);
  avif::File file;
  std::string err;
  EXPECT_EQ(avif::Parse(small.data(), small.size(), file, err), avif::Ok) << err;
  EXPECT_EQ(file.tiles.size(), 25u);

  const Bytes many = ManyTileReferences(3000, 60000);
  ASSERT_LT(many.size(), 250000u);
  EXPECT_EQ(avif::Parse(many.data(), many.size(), file, err), avif::Broken);
  EXPECT_EQ(err, "격자 조각 수가 적힌 것과 다릅니다(60000 / 25)");
  EXPECT_LE(file.tiles.size(), 25u);
  EXPECT_NE(LoadError(many), "메모리가 모자라 이 그림을 열지 못했습니다");
}

// libheif hands out the colour description together with an error when its
// primaries are unknown; the platform decoder frees it all the same (the
// sanitizer build's leak check holds this), and the picture still decodes.
TEST(Regress, UnknownNclxPrimariesLeakNothing) {
  const Bytes heif = Regress("fuzz_load/heif-nclx-unknown-primaries.avif");
  imgops::Buf out;
  int orientation = -1;
  std::string err;
  EXPECT_TRUE(imgmacio::Decode(heif.data(), heif.size(), out, orientation, err)) << err;
  EXPECT_TRUE(imgops::Valid(out));
}
