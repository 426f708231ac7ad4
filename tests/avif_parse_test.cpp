// Container reading on hand-built files: brands, box sizes, item locations,
// properties, alpha and Exif items, grids and every verdict.
#include <gtest/gtest.h>

#include "avif_fixtures.h"
#include "container/avif.h"

using namespace avifx;

namespace {

const std::string kAlphaUrn = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
const std::string kDepthUrn = "urn:mpeg:hevc:2015:auxid:2";

struct Parsed {
  avif::Verdict v;
  avif::File f;
  std::string err;
};

Parsed P(const Bytes& b) {
  Parsed p;
  p.v = avif::Parse(b.data(), b.size(), p.f, p.err);
  return p;
}

// One AV1 item with a size and a configuration.
Mini Basic() {
  Mini m;
  m.items = {{1, "av01", {1, 2, 3, 4}}};
  m.props = {Ispe(64, 48), Av1C()};
  m.assoc = {{1, 1}, {1, 2}};
  return m;
}

// Basic plus an item 2 that refers to the primary by auxl, with these props.
Mini WithAux(bool hidden, const std::vector<Bytes>& auxProps, bool byRef) {
  Mini m = Basic();
  m.items.push_back({2, "av01", {9, 9}, hidden});
  for (const Bytes& p : auxProps) {
    m.props.push_back(p);
    m.assoc.push_back({2, uint16_t(m.props.size())});
  }
  if (byRef) m.refs.push_back({"auxl", 2, {1}});
  return m;
}

TEST(AvifParse, ShortAndForeignFiles) {
  avif::File f;
  std::string err;
  EXPECT_EQ(avif::Parse(nullptr, 100, f, err), avif::NotOurs);
  EXPECT_EQ(err, "파일이 너무 짧습니다");
  Bytes b(15, 0);
  EXPECT_EQ(P(b).v, avif::NotOurs);
  EXPECT_EQ(P(b).err, "파일이 너무 짧습니다");

  Bytes notFtyp = Box("free", Bytes(8, 0));
  ASSERT_EQ(notFtyp.size(), 16u);
  EXPECT_EQ(P(notFtyp).v, avif::NotOurs);
  EXPECT_EQ(P(notFtyp).err, "AVIF 가 아닙니다");
}

TEST(AvifParse, Brands) {
  struct Case {
    std::string major;
    std::vector<std::string> compat;
    bool accepted;
  } cases[] = {
      {"mif1", {}, true},
      {"isom", {"mp41", "avis"}, true},
      {"heix", {}, true},
      {"isom", {"mp41", "iso8"}, false},
      {"avi", {"f"}, false},  // brands are compared as whole four-byte codes
  };
  for (const Case& c : cases) {
    Mini m = Basic();
    m.major = c.major;
    m.compat = c.compat;
    Parsed p = P(m.Build());
    EXPECT_EQ(p.v == avif::Ok, c.accepted) << c.major;
    if (!c.accepted) {
      EXPECT_EQ(p.v, avif::NotOurs);
      EXPECT_EQ(p.err, "AVIF 가 아닙니다");
    }
  }
}

TEST(AvifParse, FtypRunningPastTheEndIsNotOurs) {
  Bytes b = Basic().Build();
  b[3] = 0xff;  // ftyp claims more than the file
  EXPECT_EQ(P(b).v, avif::NotOurs);
  b = Cat({Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0})});
  b[3] = uint8_t(b.size() + 1);
  EXPECT_EQ(P(b).v, avif::NotOurs);
}

TEST(AvifParse, MissingOrTruncatedMeta) {
  Bytes ftyp = Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0});
  Parsed p = P(Cat({ftyp, Box("mdat", {1, 2, 3})}));
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "AVIF 인데 속이 비었습니다(meta 가 없습니다)");

  Bytes b = Basic().Build();
  const size_t meta = FindBox(b, "meta");
  b.resize(b.size() - 2);  // meta itself still fits, but mdat no longer does
  EXPECT_NE(P(b).v, avif::NotOurs);
  b.resize(meta + 20);  // meta now declares more than the file holds
  EXPECT_EQ(P(b).err, "AVIF 인데 속이 비었습니다(meta 가 없습니다)");
}

TEST(AvifParse, BoxSizeZeroAndLargeSize) {
  const Bytes b = Basic().Build();
  const size_t meta = FindBox(b, "meta");
  const size_t metaSize = (size_t(b[meta + 2]) << 8) | b[meta + 3];
  ASSERT_EQ(b[meta], 0);
  ASSERT_EQ(b[meta + 1], 0);

  // Size 0 at the top level: meta reaches to the end of the file, so the
  // mdat after it becomes part of it and is skipped as an unknown child.
  Bytes zero = b;
  zero[meta + 2] = zero[meta + 3] = 0;
  Parsed p = P(zero);
  EXPECT_EQ(p.v, avif::Ok) << p.err;

  // Size 1: a 64-bit size after the type, and a 16-byte header.
  Bytes large(b.begin(), b.begin() + long(meta));
  Put32(large, 1);
  PutStr(large, "meta");
  Put64(large, metaSize + 8);
  large.insert(large.end(), b.begin() + long(meta + 8), b.end());
  // Only the walk matters here: iloc's offsets now point 8 bytes early.
  Parsed q = P(large);
  ASSERT_EQ(q.v, avif::Ok) << q.err;
  ASSERT_EQ(q.f.primary.extents.size(), 1u);
  EXPECT_EQ(q.f.primary.extents[0].offset, p.f.primary.extents[0].offset);
  EXPECT_EQ(q.f.props.width, 64);

  // Size 1 whose header does not fit, and a size below the header.
  Bytes tooSmall = b;
  tooSmall[meta + 3] = 7;
  EXPECT_EQ(P(tooSmall).err, "AVIF 인데 속이 비었습니다(meta 가 없습니다)");
}

TEST(AvifParse, PrimaryItem) {
  Mini m = Basic();
  m.primary = 0;
  Parsed p = P(m.Build());
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "어느 것을 보여 줄지 적혀 있지 않습니다(pitm)");

  m.primary = 7;
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "보여 줄 그림을 찾지 못했습니다");

  // Duplicate ids: the last declared item wins.
  m = Basic();
  m.items.insert(m.items.begin(), {1, "hvc1", {7}});
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Ok) << p.err;
  EXPECT_EQ(p.f.primary.type, "av01");
}

TEST(AvifParse, ItemTypesDecideTheVerdict) {
  struct Case {
    std::string type;
    int infeVersion;
    avif::Verdict v;
    std::string err;
  } cases[] = {
      {"av01", 2, avif::Ok, ""},
      {"av01", 3, avif::Ok, ""},
      {"hvc1", 2, avif::Platform,
       "HEIC(아이폰) 사진입니다 — 이 프로그램은 아직 HEIC 을 열지 못합니다(HEVC 는 특허 때문에 해독기를 싣지 않습니다)"},
      {"hev1", 2, avif::Platform,
       "HEIC(아이폰) 사진입니다 — 이 프로그램은 아직 HEIC 을 열지 못합니다(HEVC 는 특허 때문에 해독기를 싣지 않습니다)"},
      {"jpeg", 2, avif::Platform, "이 껍데기 안의 그림 형식은 아직 못 엽니다(jpeg)"},
      {"av01", 1, avif::Platform, "이 껍데기 안의 그림 형식은 아직 못 엽니다()"},
  };
  for (const Case& c : cases) {
    Mini m = Basic();
    m.items[0].type = c.type;
    m.items[0].infeVersion = c.infeVersion;
    Parsed p = P(m.Build());
    EXPECT_EQ(p.v, c.v) << c.type << c.infeVersion;
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(AvifParse, OkFillsTheRecord) {
  Mini m = Basic();
  m.props.push_back(Nclx(1, true));
  m.props.push_back(Pixi({10, 10, 10}));
  m.props.push_back(Irot(1));
  m.props.push_back(Imir(1));
  for (uint16_t i = 3; i <= 6; ++i) m.assoc.push_back({1, i});
  const Bytes b = m.Build();
  std::string err = "untouched";
  avif::File f;
  ASSERT_EQ(avif::Parse(b.data(), b.size(), f, err), avif::Ok);
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(f.primaryId, 1u);
  EXPECT_EQ(ItemData(b, f.primary), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(f.props.width, 64);
  EXPECT_EQ(f.props.height, 48);
  EXPECT_EQ(f.props.av1C.size(), 4u);
  EXPECT_TRUE(f.props.hasNclx);
  EXPECT_EQ(f.props.matrix, 1);
  EXPECT_TRUE(f.props.fullRange);
  EXPECT_EQ(f.props.depth, 10u);
  EXPECT_EQ(f.props.channels, 3u);
  EXPECT_EQ(f.props.rotation, 270);
  EXPECT_TRUE(f.props.mirror);
  EXPECT_EQ(f.props.mirrorAxis, 1u);
  EXPECT_FALSE(f.hasAlpha);
  EXPECT_FALSE(f.isGrid);

  // Parse resets what an earlier call left.
  Mini other = Basic();
  other.items[0].type = "hvc1";
  const Bytes hb = other.Build();
  EXPECT_EQ(avif::Parse(hb.data(), hb.size(), f, err), avif::Platform);
  EXPECT_EQ(f.props.rotation, 0);
  EXPECT_FALSE(f.props.mirror);
}

TEST(AvifParse, WideIpmaIndicesAndIndexRange) {
  Mini m = Basic();
  m.wideIpma = true;
  m.assoc.push_back({1, 40, true});  // out of range: ignored, even when essential
  Parsed p = P(m.Build());
  ASSERT_EQ(p.v, avif::Ok) << p.err;
  EXPECT_EQ(p.f.props.width, 64);
}

TEST(AvifParse, ConstructionMethod) {
  Mini m = Basic();
  m.items[0].method = 1;
  Parsed p = P(m.Build());
  EXPECT_EQ(p.v, avif::Platform);
  EXPECT_EQ(p.err, "이 AVIF 는 그림 자료를 파일 안 다른 상자에 담아 두었습니다 — 이번 판은 아직 못 엽니다");
  EXPECT_TRUE(p.f.primary.constructed);
  m.items[0].method = 2;
  EXPECT_EQ(P(m.Build()).v, avif::Platform);
  m.items[0].method = 0;
  EXPECT_EQ(P(m.Build()).v, avif::Ok);
}

TEST(AvifParse, BadIlocFieldsAndExtents) {
  const Bytes good = Basic().Build();
  const size_t iloc = FindBox(good, "iloc");
  ASSERT_EQ(good[iloc + 12], 0x44);

  // An offset size of 2 bytes ends the iloc parse.
  Bytes b = good;
  b[iloc + 12] = 0x24;
  Parsed p = P(b);
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "그림 자료가 어디 있는지 찾지 못했습니다");

  // The extent's end one byte past the file: dropped.
  b = good;
  const size_t lenPos = iloc + 8 + 4 + 2 + 2 + 2 + 2 + 2 + 2 + 4 + 3;
  ASSERT_EQ(b[lenPos], 4);
  b[lenPos] = 5;
  p = P(b);
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "그림 자료가 어디 있는지 찾지 못했습니다");

  // A length of 0 is an empty extent, not "to the end of the file".
  b = good;
  b[lenPos] = 0;
  p = P(b);
  ASSERT_EQ(p.v, avif::Ok);
  ASSERT_EQ(p.f.primary.extents.size(), 1u);
  EXPECT_EQ(p.f.primary.extents[0].length, 0u);

  // iloc cut short: the parse stops, nothing is read past the buffer.
  b = good;
  b.resize(iloc + 20);
  EXPECT_NE(P(b).v, avif::Ok);
}

TEST(AvifParse, IlocWithoutFieldsOrForUnknownItems) {
  // Version 0, all field sizes 0 and 65535 extents: the extents are all
  // {0, 0}, kept once.
  Bytes iloc = {0x00, 0x00};
  Put16(iloc, 2);
  Put16(iloc, 9);  // no infe declared this one
  Put16(iloc, 0);
  Put16(iloc, 3);
  Put16(iloc, 1);
  Put16(iloc, 0);
  Put16(iloc, 0xffff);
  Mini m = Basic();
  Bytes b = m.Build();
  const size_t pos = FindBox(b, "iloc");
  const size_t size = (size_t(b[pos + 2]) << 8) | b[pos + 3];
  Bytes replaced = FullBox("iloc", 0, 0, iloc);
  Bytes file(b.begin(), b.begin() + long(pos));
  file = Cat({file, replaced, Bytes(b.begin() + long(pos + size), b.end())});
  // Patch meta's size for the new iloc length.
  const size_t meta = FindBox(file, "meta");
  const uint32_t metaSize = (uint32_t(file[meta + 2]) << 8 | file[meta + 3]) + uint32_t(replaced.size()) - uint32_t(size);
  file[meta + 2] = uint8_t(metaSize >> 8);
  file[meta + 3] = uint8_t(metaSize);
  Parsed p = P(file);
  ASSERT_EQ(p.v, avif::Ok) << p.err;
  ASSERT_EQ(p.f.primary.extents.size(), 1u);
  EXPECT_EQ(p.f.primary.extents[0].offset, 0u);
  EXPECT_EQ(p.f.primary.extents[0].length, 0u);
}

TEST(AvifParse, MissingAndEssentialProperties) {
  Mini m = Basic();
  m.assoc = {{1, 2}};
  Parsed p = P(m.Build());
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "그림 크기가 적혀 있지 않습니다(ispe)");

  m.assoc = {{1, 1}};
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "AV1 설정이 없습니다(av1C)");

  m = Basic();
  m.items[0].data.clear();
  p = P(m.Build());
  EXPECT_EQ(p.err, "그림 자료가 어디 있는지 찾지 못했습니다");

  m = Basic();
  m.props.push_back(Box("clap", Bytes(32, 1)));
  m.assoc.push_back({1, 3, true});
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Platform);
  EXPECT_EQ(p.err,
            "이 AVIF 는 우리가 모르는 «반드시 지켜야 할» 성질(clap)을 담고 있어 이번 판은 열지 않습니다");
  m.assoc.back().essential = false;
  EXPECT_EQ(P(m.Build()).v, avif::Ok);

  // Known properties may be essential.
  m = Basic();
  m.assoc = {{1, 1, true}, {1, 2, true}};
  EXPECT_EQ(P(m.Build()).v, avif::Ok);
}

TEST(AvifParse, AlphaCandidates) {
  struct Case {
    const char* name;
    bool hidden;
    std::vector<Bytes> props;
    bool byRef;
    bool hasAlpha;
    bool ignored;
  } cases[] = {
      {"auxl alpha urn", false, {Av1C(), AuxC(kAlphaUrn)}, true, true, false},
      {"auxl without auxC", false, {Av1C()}, true, true, false},
      {"auxl depth map", false, {Av1C(), AuxC(kDepthUrn)}, true, false, false},
      {"auxl without av1C", false, {AuxC(kAlphaUrn)}, true, true, true},
      {"hidden item", true, {Av1C()}, false, true, false},
      {"hidden depth map", true, {Av1C(), AuxC(kDepthUrn)}, false, false, false},
      {"hidden gain map", true, {Av1C(), AuxC("urn:com:photo:aux:hdrgainmap")}, false, false, false},
      {"visible, no reference", false, {Av1C()}, false, false, false},
  };
  for (const Case& c : cases) {
    Parsed p = P(WithAux(c.hidden, c.props, c.byRef).Build());
    ASSERT_EQ(p.v, avif::Ok) << c.name << p.err;
    EXPECT_EQ(p.f.hasAlpha, c.hasAlpha) << c.name;
    EXPECT_EQ(p.f.alphaIgnored, c.ignored) << c.name;
    if (c.hasAlpha) {
      EXPECT_EQ(p.f.alpha.id, 2u) << c.name;
    }
  }
}

TEST(AvifParse, SecondAlphaIsIgnored) {
  Mini m = WithAux(false, {Av1C(), AuxC(kAlphaUrn)}, true);
  m.items.push_back({3, "av01", {8}});
  m.assoc.push_back({3, 3});
  m.refs.push_back({"auxl", 3, {1}});
  Parsed p = P(m.Build());
  ASSERT_EQ(p.v, avif::Ok);
  EXPECT_TRUE(p.f.hasAlpha);
  EXPECT_TRUE(p.f.alphaIgnored);
  EXPECT_EQ(p.f.alpha.id, 2u);
  EXPECT_EQ(p.f.alphaProps.auxType, kAlphaUrn);

  // A depth map referenced first does not keep the real alpha out.
  m = WithAux(false, {Av1C(), AuxC(kDepthUrn)}, true);
  m.items.push_back({3, "av01", {8}});
  m.props.push_back(AuxC(kAlphaUrn));
  m.assoc.push_back({3, 3});
  m.assoc.push_back({3, uint16_t(m.props.size())});
  m.refs.push_back({"auxl", 3, {1}});
  p = P(m.Build());
  EXPECT_TRUE(p.f.hasAlpha);
  EXPECT_FALSE(p.f.alphaIgnored);
  EXPECT_EQ(p.f.alpha.id, 3u);
}

TEST(AvifParse, ExifItem) {
  Mini m = Basic();
  m.items.push_back({5, "Exif", {0, 0, 0, 6, 'E', 'x'}});
  Parsed p = P(m.Build());
  ASSERT_EQ(p.v, avif::Ok);
  EXPECT_TRUE(p.f.hasExif);
  EXPECT_EQ(p.f.exif.id, 5u);

  // Recorded before the primary's type is judged.
  m.items[0].type = "hvc1";
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Platform);
  EXPECT_TRUE(p.f.hasExif);
  EXPECT_EQ(ItemData(m.Build(), p.f.exif), (Bytes{0, 0, 0, 6, 'E', 'x'}));

  m.items[1].data.clear();
  EXPECT_FALSE(P(m.Build()).f.hasExif);
}

// A grid item 1 with tiles 2.. (each with its own av1C and ispe).
Mini Grid(int rows, int cols, int tiles, uint32_t w, uint32_t h) {
  Mini m;
  m.items = {{1, "grid", GridRecord(rows, cols, w, h)}};
  m.props = {Av1C(), Ispe(64, 64)};
  RefSpec dimg{"dimg", 1, {}};
  for (int i = 0; i < tiles; ++i) {
    const uint32_t id = uint32_t(2 + i);
    m.items.push_back({id, "av01", {uint8_t(i)}, true});
    m.assoc.push_back({id, 1, true});
    m.assoc.push_back({id, 2});
    dimg.to.push_back(id);
  }
  m.refs.push_back(dimg);
  return m;
}

TEST(AvifParse, GridReadsItsRecordAndTiles) {
  Parsed p = P(Grid(2, 3, 6, 150, 100).Build());
  ASSERT_EQ(p.v, avif::Ok) << p.err;
  EXPECT_TRUE(p.f.isGrid);
  EXPECT_EQ(p.f.gridRows, 2);
  EXPECT_EQ(p.f.gridCols, 3);
  EXPECT_EQ(p.f.gridWidth, 150);
  EXPECT_EQ(p.f.gridHeight, 100);
  ASSERT_EQ(p.f.tiles.size(), 6u);
  ASSERT_EQ(p.f.tileProps.size(), 6u);
  EXPECT_EQ(p.f.tiles[5].id, 7u);
  EXPECT_EQ(p.f.tileProps[5].width, 64);
  // No ispe on the grid item: its size is the record's; av1C from tile 1.
  EXPECT_EQ(p.f.props.width, 150);
  EXPECT_EQ(p.f.props.height, 100);
  EXPECT_EQ(p.f.props.av1C.size(), 4u);
  EXPECT_FALSE(p.f.hasAlpha);

  // The 32-bit form of the record.
  Mini m = Grid(1, 2, 2, 100, 64);
  m.items[0].data = GridRecord(1, 2, 100000, 64, true);
  p = P(m.Build());
  ASSERT_EQ(p.v, avif::Ok);
  EXPECT_EQ(p.f.gridWidth, 100000);

  // A grid item with its own ispe keeps it.
  m = Grid(1, 2, 2, 100, 64);
  m.props.push_back(Ispe(100, 64));
  m.assoc.push_back({1, 3});
  EXPECT_EQ(P(m.Build()).f.props.width, 100);
}

TEST(AvifParse, GridFailures) {
  Parsed p = P(Grid(2, 2, 3, 128, 128).Build());
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "격자 조각 수가 적힌 것과 다릅니다(3 / 4)");

  Mini m = Grid(2, 2, 4, 128, 128);
  m.items[3].type = "jpeg";  // tiles of other types are left out
  EXPECT_EQ(P(m.Build()).err, "격자 조각 수가 적힌 것과 다릅니다(3 / 4)");

  m = Grid(1, 2, 2, 128, 64);
  m.items[0].data.clear();
  EXPECT_EQ(P(m.Build()).err, "격자 정보가 어디 있는지 찾지 못했습니다");

  m.items[0].data = {0, 0, 0, 1, 0, 128, 0};
  EXPECT_EQ(P(m.Build()).err, "격자 정보가 파일 밖을 가리킵니다");

  m.items[0].data = GridRecord(1, 2, 0, 64);
  EXPECT_EQ(P(m.Build()).err, "격자 정보가 이상합니다");

  m = Grid(1, 2, 2, 128, 64);
  m.assoc.clear();
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Broken);
  EXPECT_EQ(p.err, "격자 조각의 AV1 설정이 없습니다");

  // The 32-bit record cut at the end of the file reads its size as 0.
  m = Grid(1, 2, 2, 128, 64);
  m.items.push_back(m.items[0]);
  m.items.erase(m.items.begin());
  m.items.back().data = {0, 1, 0, 1, 0, 0, 0, 128, 0, 0};
  EXPECT_EQ(P(m.Build()).err, "격자 정보가 이상합니다");
}

TEST(AvifParse, GridOfHevcTilesIsForThePlatform) {
  Mini m = Grid(1, 2, 2, 128, 64);
  m.major = "heic";
  for (size_t i = 1; i < m.items.size(); ++i) m.items[i].type = "hvc1";
  m.items[0].data = {9, 9, 9};  // a record that could not be read
  Parsed p = P(m.Build());
  EXPECT_EQ(p.v, avif::Platform);
  EXPECT_EQ(p.err,
            "HEIC(아이폰) 사진입니다 — 이 프로그램은 아직 HEIC 을 열지 못합니다(HEVC 는 특허 때문에 해독기를 싣지 않습니다)");
}

TEST(AvifParse, GridRecordInIdat) {
  Mini m = Grid(2, 3, 6, 150, 100);
  m.items[0].method = 1;
  Parsed p = P(m.Build());
  ASSERT_EQ(p.v, avif::Ok) << p.err;
  EXPECT_EQ(p.f.gridRows, 2);
  EXPECT_EQ(p.f.gridCols, 3);
  EXPECT_EQ(p.f.gridWidth, 150);
  EXPECT_EQ(p.f.gridHeight, 100);

  // A record said to be in idat that runs past it.
  Bytes b = m.Build();
  const size_t iloc = FindBox(b, "iloc");
  ASSERT_EQ(b[iloc + 31], 8);
  b[iloc + 31] = 9;
  EXPECT_EQ(P(b).err, "격자 정보가 파일 밖을 가리킵니다");

  // Built from other items: not ours.
  m.items[0].method = 2;
  p = P(m.Build());
  EXPECT_EQ(p.v, avif::Platform);
  EXPECT_EQ(p.err, "이 AVIF 는 그림 자료를 파일 안 다른 상자에 담아 두었습니다 — 이번 판은 아직 못 엽니다");
}

TEST(AvifParse, GridAlphaIsReportedAsNotRestored) {
  Mini m = Grid(1, 2, 2, 128, 64);
  m.items.push_back({10, "grid", GridRecord(1, 2, 128, 64)});
  m.props.push_back(AuxC(kAlphaUrn));
  m.assoc.push_back({10, 3});
  m.refs.push_back({"auxl", 10, {1}});
  Parsed p = P(m.Build());
  ASSERT_EQ(p.v, avif::Ok) << p.err;
  EXPECT_TRUE(p.f.hasAlpha);
  EXPECT_TRUE(p.f.alphaIgnored);

  // Hidden tiles are not taken for alpha, nor is a hidden depth map.
  m = Grid(1, 2, 2, 128, 64);
  EXPECT_FALSE(P(m.Build()).f.hasAlpha);
  m.items.push_back({10, "av01", {5}, true});
  m.props.push_back(AuxC(kDepthUrn));
  m.assoc.push_back({10, 3});
  EXPECT_FALSE(P(m.Build()).f.hasAlpha);
}

TEST(AvifParse, ToXform) {
  struct Case {
    int rotation;
    bool mirror;
    unsigned axis;
    int deg;
    bool flip;
  } cases[] = {
      {0, false, 0, 0, false},   {90, false, 0, 90, false},  {270, false, 1, 270, false},
      {0, true, 1, 0, true},     {0, true, 0, 180, true},    {90, true, 1, 90, true},
      {270, true, 0, 90, true},  {180, true, 0, 0, true},
  };
  for (const Case& c : cases) {
    avif::Props p;
    p.rotation = c.rotation;
    p.mirror = c.mirror;
    p.mirrorAxis = c.axis;
    const jpegmeta::Xform x = avif::ToXform(p);
    EXPECT_EQ(x.deg, c.deg) << c.rotation << c.mirror << c.axis;
    EXPECT_EQ(x.mirror, c.flip) << c.rotation << c.mirror << c.axis;
  }
}

TEST(AvifParse, IrotAngles) {
  for (uint8_t angle = 0; angle < 8; ++angle) {
    Mini m = Basic();
    m.props.push_back(Irot(angle));
    m.assoc.push_back({1, 3});
    EXPECT_EQ(P(m.Build()).f.props.rotation, ((4 - angle % 4) % 4) * 90);
  }
}

TEST(AvifParse, ReferenceCountsStayInsideTheirBox) {
  Mini m = WithAux(false, {Av1C()}, false);
  m.refs.push_back({"auxl", 2, {1}});
  Bytes b = m.Build();
  const size_t auxl = FindBox(b, "auxl");
  b[auxl + 10] = 0xff;  // claims 65280 + 1 references
  Parsed p = P(b);
  ASSERT_EQ(p.v, avif::Ok);
  EXPECT_TRUE(p.f.hasAlpha);
}

// Every cut and a byte flipped at every position: nothing may read outside
// the buffer (the sanitizer build watches) or hang.
TEST(AvifParse, SurvivesDamagedFiles) {
  Mini m = WithAux(false, {Av1C(), AuxC(kAlphaUrn)}, true);
  m.items.push_back({5, "Exif", {1, 2, 3}});
  const Bytes good = m.Build();
  const Bytes grid = Grid(2, 2, 4, 128, 128).Build();
  for (const Bytes* src : {&good, &grid}) {
    for (size_t n = 0; n <= src->size(); ++n) {
      Bytes cut(src->begin(), src->begin() + long(n));
      avif::File f;
      std::string err;
      avif::Parse(cut.data(), cut.size(), f, err);
    }
    for (size_t i = 0; i < src->size(); ++i)
      for (uint8_t x : {uint8_t(0xff), uint8_t(0x80), uint8_t(0x01)}) {
        Bytes bad = *src;
        bad[i] ^= x;
        avif::File f;
        std::string err;
        avif::Parse(bad.data(), bad.size(), f, err);
        for (const avif::Extent& e : f.primary.extents) ASSERT_LE(e.offset + e.length, bad.size());
      }
  }
}

}  // namespace
