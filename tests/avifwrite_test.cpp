// The AVIF writer: read back by avifdec and libheif, the container checked
// box by box, the sequence-header walk, and the refusals.
#include <gtest/gtest.h>

#include <map>

#include "container/avifwrite.h"
#include "testutil.h"
#include "writers_fixtures.h"

namespace {

// Reads big-endian integers through vector::at, so an offset past the end throws std::out_of_range
// instead of reading outside the file under test. Be32 is two Be16 reads, high half first.
uint32_t Be16(const std::vector<uint8_t>& d, size_t at) { return uint32_t{d.at(at)} << 8 | d.at(at + 1); }
uint32_t Be32(const std::vector<uint8_t>& d, size_t at) { return Be16(d, at) << 16 | Be16(d, at + 2); }
// On a range that runs past the end, records a failure and returns an empty vector, so the
// comparison that follows fails too rather than copying out of bounds.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& d, size_t at, size_t n) {
  EXPECT_LE(at + n, d.size());
  if (at + n > d.size()) return {};
  return std::vector<uint8_t>(d.begin() + at, d.begin() + at + n);
}
// Copies every character of the string, so strings built with an explicit length (as in the layout
// tests) keep their embedded zero bytes.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A box seen with a plain 32-bit size: body() skips the 8-byte size and type header, end() is one
// past its last byte.
struct BoxAt {
  std::string type;
  size_t at = 0, size = 0;
  size_t body() const { return at + 8; }
  size_t end() const { return at + size; }
};

// The boxes laid one after another in [from, to); they must fill it exactly.
std::vector<BoxAt> Boxes(const std::vector<uint8_t>& f, size_t from, size_t to) {
  std::vector<BoxAt> out;
  size_t at = from;
  // Each step needs a full 8-byte header inside the range. A size below 8 (which includes the
  // special sizes 0 and 1) or one past `to` ends the walk, because this reader handles neither
  // form.
  while (at + 8 <= to) {
    BoxAt b{std::string(f.begin() + at + 4, f.begin() + at + 8), at, Be32(f, at)};
    if (b.size < 8 || b.size > to - at) break;
    out.push_back(b);
    at += b.size;
  }
  // Boxes that tile the range exactly leave `at` on `to`, e.g. sizes 32 and 8 from 0 to 40 end at
  // 40; any gap, overrun or bad size fails here, while the boxes read so far are still returned.
  EXPECT_EQ(at, to);
  return out;
}

std::vector<std::string> Types(const std::vector<BoxAt>& boxes) {
  std::vector<std::string> t;
  for (const BoxAt& b : boxes) t.push_back(b.type);
  return t;
}

// A failed encode is reported with the writer's message, and the output is returned as it stands.
std::vector<uint8_t> Encode(const imgops::Buf& b, int quality) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(avifwrite::Encode(b, quality, out, err)) << err;
  return out;
}

// Decoded by avifdec into RGBA (opaque when the file has no alpha).
std::vector<uint8_t> AvifdecRgba(const std::string& path) {
  // The PNG goes next to the input; -d 8 asks avifdec for 8-bit output, which is then read back as
  // four 8-bit channels.
  std::string png = path + ".png";
  pvtest::RunResult r = pvtest::Run({"avifdec", "-d", "8", path, png});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return pvtest::MagickPixels(png, 4, 8);
}

// Takes `count` channels starting at `first` from each 4-byte pixel, e.g. (0, 3) gives RGB and (3,
// 1) gives alpha alone. A trailing partial pixel is skipped.
std::vector<uint8_t> Channels(const std::vector<uint8_t>& rgba, int first, int count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    for (int c = first; c < first + count; ++c) out.push_back(rgba[i + c]);
  return out;
}

// Widens a 3- or 4-channel 8-bit buffer to RGBA, using 255 as alpha when there is no fourth
// channel, so it lines up with what avifdec gives.
std::vector<uint8_t> ToRgba(const imgops::Buf& b) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < b.px.size(); i += b.ch)
    out.insert(out.end(), {b.px[i], b.px[i + 1], b.px[i + 2], b.ch == 4 ? b.px[i + 3] : uint8_t{255}});
  return out;
}

// Measured once on the smooth fixture at quality 90 (50.0 dB with libaom 3.6),
// less a little room; kept as the floor.
constexpr double kPsnrFloorAt90 = 48.0;

// Checks an RGB encode in three ways: avifdec pixels against the source by PSNR, an alpha that is
// all 255, and header facts reported by heif-info and by avifdec --info (4:4:4, full range, matrix
// 1, 8 bits).
TEST(AvifWrite, SmoothRgbReadBackByIndependentDecoders) {
  PV_REQUIRE_TOOLS("avifdec", "heif-info", "convert");
  pvtest::TempDir dir;
  imgops::Buf b = pvtest::Smooth(64, 48, 3, 8);
  std::string path = dir / "x.avif";
  pvtest::WriteBytes(path, Encode(b, 90));

  std::vector<uint8_t> got = AvifdecRgba(path);
  ASSERT_EQ(got.size(), 64u * 48 * 4);
  double psnr = pvtest::Psnr(Channels(got, 0, 3), b.px);
  // Keeps the measured value in the test report, so drift towards the floor can be seen before it
  // fails.
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kPsnrFloorAt90);
  EXPECT_EQ(Channels(got, 3, 1), std::vector<uint8_t>(64 * 48, 255));

  pvtest::RunResult info = pvtest::Run({"heif-info", path});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("image: 64x48 (id=1), primary"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("alpha channel: no"), std::string::npos) << info.out;

  pvtest::RunResult av = pvtest::Run({"avifdec", "--info", path});
  EXPECT_NE(av.out.find("Format         : YUV444"), std::string::npos) << av.out;
  EXPECT_NE(av.out.find("Range          : Full"), std::string::npos) << av.out;
  EXPECT_NE(av.out.find("Matrix Coeffs. : 1"), std::string::npos) << av.out;
  EXPECT_NE(av.out.find("Bit Depth      : 8"), std::string::npos) << av.out;
}

TEST(AvifWrite, AlphaIsKeptExactly) {
  PV_REQUIRE_TOOLS("avifdec", "heif-info", "convert");
  pvtest::TempDir dir;
  imgops::Buf b = pvtest::Smooth(33, 17, 4, 8);  // odd sides, for the 4:2:0 alpha picture
  std::string path = dir / "x.avif";
  pvtest::WriteBytes(path, Encode(b, 90));
  std::vector<uint8_t> got = AvifdecRgba(path);
  ASSERT_EQ(got.size(), 33u * 17 * 4);
  // Alpha must match the source byte for byte. Only the colour is judged by PSNR.
  EXPECT_EQ(Channels(got, 3, 1), Channels(ToRgba(b), 3, 1));
  // The colour of this small odd-sized picture measured 47.9 dB.
  EXPECT_GE(pvtest::Psnr(Channels(got, 0, 3), Channels(ToRgba(b), 0, 3)), 46.0);

  pvtest::RunResult info = pvtest::Run({"heif-info", path});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("image: 33x17 (id=1), primary"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("alpha channel: yes"), std::string::npos) << info.out;
}

// Flat blocks at quality 100: a wrong matrix, range or plane order shows here.
TEST(AvifWrite, PrimaryColoursSurvive) {
  PV_REQUIRE_TOOLS("avifdec", "convert");
  const uint8_t colours[][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {40, 90, 200}};
  const int n = 6, side = 16;
  // A 96 by 16, 3-channel, 8-bit buffer, filled row by row with six 16-pixel-wide flat blocks side
  // by side.
  imgops::Buf b{side * n, side, 3, 8, {}};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side * n; ++x) b.px.insert(b.px.end(), colours[x / side], colours[x / side] + 3);
  pvtest::TempDir dir;
  pvtest::WriteBytes(dir / "x.avif", Encode(b, 100));
  std::vector<uint8_t> got = AvifdecRgba(dir / "x.avif");
  ASSERT_EQ(got.size(), size_t(side) * side * n * 4);
  for (int i = 0; i < n; ++i) {
    // Samples the centre of block i, at row 8 and column i*16+8; for i = 1 that is (8*96 + 24) * 4
    // = 3168.
    size_t at = (size_t(side / 2) * side * n + size_t(i) * side + side / 2) * 4;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[at + c], colours[i][c], 3) << "block " << i << " channel " << c;
  }
}

// Offsets found by Parse; byType gathers the children of meta and of iprp, and emplace keeps the
// first box of each type.
struct Meta {
  std::vector<BoxAt> top, meta, ipco;
  std::map<std::string, BoxAt> byType;  // first of each type inside meta
};

// Looks inside only when there are exactly three top-level boxes. meta is a full box, so its
// children begin 4 bytes past its header, after version and flags.
Meta Parse(const std::vector<uint8_t>& f) {
  Meta m;
  m.top = Boxes(f, 0, f.size());
  if (m.top.size() != 3) return m;
  m.meta = Boxes(f, m.top[1].body() + 4, m.top[1].end());
  for (const BoxAt& b : m.meta) m.byType.emplace(b.type, b);
  if (m.byType.count("iprp")) {
    std::vector<BoxAt> iprp = Boxes(f, m.byType["iprp"].body(), m.byType["iprp"].end());
    for (const BoxAt& b : iprp) m.byType.emplace(b.type, b);
    if (m.byType.count("ipco")) m.ipco = Boxes(f, m.byType["ipco"].body(), m.byType["ipco"].end());
  }
  return m;
}

// av1C: marker and version, profile and level from the header's first payload byte.
void CheckAv1C(const std::vector<uint8_t>& f, const BoxAt& box, const std::vector<uint8_t>& stream,
               uint8_t flags, int profile) {
  // Compares against the same sequence header the writer extracts. The box must be its 4 fixed
  // bytes followed by that whole OBU.
  std::vector<uint8_t> seq = avifwrite::FindSequenceHeader(stream);
  ASSERT_FALSE(seq.empty());
  ASSERT_EQ(box.size, 8 + 4 + seq.size());
  EXPECT_EQ(f[box.body()], 0x81);
  // A one-byte size field puts the payload at seq[2]. This holds for these small headers only.
  ASSERT_LT(seq[1], 0x80);  // one-byte size field
  uint8_t b0 = seq[2], b1 = seq[3];
  EXPECT_EQ(b0 >> 5, profile);
  EXPECT_TRUE(b0 & 0x08) << "reduced still-picture header expected";
  // The payload begins with 3 bits of profile, a still-picture bit, a reduced-header bit and then
  // 5 bits of level. The level is split across the two bytes, and av1C byte 1 holds profile*32 +
  // level, e.g. profile 1 and level 8 give 40.
  EXPECT_EQ(f[box.body() + 1], (b0 >> 5) * 32 + (((b0 & 7) << 2) | (b1 >> 6)));
  // Byte 2 holds the bit-depth, monochrome and subsampling flags: 0x00 for the 4:4:4 colour
  // picture, and 0x1C (monochrome, subsampled in both directions) for alpha.
  EXPECT_EQ(f[box.body() + 2], flags);
  EXPECT_EQ(f[box.body() + 3], 0);
  EXPECT_EQ(Slice(f, box.body() + 4, seq.size()), seq);
}

TEST(AvifWrite, RgbContainerLayout) {
  std::vector<uint8_t> f = Encode(pvtest::Smooth(20, 10, 3, 8), 50);
  Meta m = Parse(f);
  ASSERT_EQ(Types(m.top), (std::vector<std::string>{"ftyp", "meta", "mdat"}));
  EXPECT_EQ(Slice(f, 0, 32), Bytes(std::string("\0\0\0\x20" "ftypavif\0\0\0\0avifmif1miafMA1B", 32)));
  EXPECT_EQ(Types(m.meta), (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iprp"}));
  EXPECT_EQ(Slice(f, m.top[1].body(), 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Slice(f, m.byType["hdlr"].at, 33),
            Bytes(std::string("\0\0\0\x21hdlr\0\0\0\0\0\0\0\0pict\0\0\0\0\0\0\0\0\0\0\0\0\0", 33)));
  EXPECT_EQ(Slice(f, m.byType["pitm"].at, 14), Bytes(std::string("\0\0\0\x0epitm\0\0\0\0\0\x01", 14)));

  const BoxAt& mdat = m.top[2];
  const BoxAt& iloc = m.byType["iloc"];
  // Header, version and flags, two bytes of field sizes, the item count, then one 14-byte record
  // for the single item: id, data reference, extent count, and a 4-byte offset and length.
  ASSERT_EQ(iloc.size, 8u + 4 + 2 + 2 + 14);
  EXPECT_EQ(Slice(f, iloc.body(), 14), (std::vector<uint8_t>{0, 0, 0, 0, 0x44, 0, 0, 1, 0, 1, 0, 0, 0, 1}));
  // The offset is an absolute file position, mdat's payload start, and the one extent covers that
  // whole payload.
  EXPECT_EQ(Be32(f, iloc.body() + 14), mdat.body());
  EXPECT_EQ(Be32(f, iloc.body() + 18), mdat.size - 8);

  const BoxAt& iinf = m.byType["iinf"];
  EXPECT_EQ(Be16(f, iinf.body() + 4), 1u);
  std::vector<BoxAt> infe = Boxes(f, iinf.body() + 6, iinf.end());
  ASSERT_EQ(infe.size(), 1u);
  EXPECT_EQ(Slice(f, infe[0].body(), infe[0].size - 8), Bytes(std::string("\x02\0\0\0\0\x01\0\0av01Image\0", 18)));

  ASSERT_EQ(Types(m.ipco), (std::vector<std::string>{"av1C", "ispe", "pixi", "colr"}));
  CheckAv1C(f, m.ipco[0], Slice(f, mdat.body(), mdat.size - 8), 0x00, 1);
  // ispe: version and flags, then width 20 and height 10 as 32-bit values.
  EXPECT_EQ(Slice(f, m.ipco[1].body(), 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 10}));
  EXPECT_EQ(m.ipco[1].size, 20u);
  EXPECT_EQ(Slice(f, m.ipco[2].body(), m.ipco[2].size - 8), (std::vector<uint8_t>{0, 0, 0, 0, 3, 8, 8, 8}));
  EXPECT_EQ(Slice(f, m.ipco[3].body(), m.ipco[3].size - 8), Bytes(std::string("nclx\0\x01\0\x0d\0\x01\x80", 11)));

  const BoxAt& ipma = m.byType["ipma"];
  // Item 1 has four associations. Property 1 (av1C) has the high bit set as essential, while ispe,
  // pixi and colr (2 to 4) are not.
  EXPECT_EQ(Slice(f, ipma.body(), ipma.size - 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 4, 0x81, 0x02, 0x03, 0x04}));
}

TEST(AvifWrite, RgbaContainerLayout) {
  std::vector<uint8_t> f = Encode(pvtest::Smooth(20, 10, 4, 8), 50);
  Meta m = Parse(f);
  ASSERT_EQ(Types(m.top), (std::vector<std::string>{"ftyp", "meta", "mdat"}));
  EXPECT_EQ(Types(m.meta), (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"}));

  const BoxAt& mdat = m.top[2];
  const BoxAt& iloc = m.byType["iloc"];
  // The same layout as RGB with a second 14-byte item record; the alpha record starts 22 bytes
  // into the body, after the first one.
  ASSERT_EQ(iloc.size, 8u + 4 + 2 + 2 + 14 + 14);
  EXPECT_EQ(Be16(f, iloc.body() + 6), 2u);
  const size_t colourOff = Be32(f, iloc.body() + 14), colourLen = Be32(f, iloc.body() + 18);
  EXPECT_EQ(Slice(f, iloc.body() + 22, 6), (std::vector<uint8_t>{0, 2, 0, 0, 0, 1}));
  const size_t alphaOff = Be32(f, iloc.body() + 28), alphaLen = Be32(f, iloc.body() + 32);
  EXPECT_EQ(colourOff, mdat.body());
  // Alpha data follows the colour data directly, and together they fill mdat exactly.
  EXPECT_EQ(alphaOff, colourOff + colourLen);
  EXPECT_EQ(alphaOff + alphaLen, mdat.end());

  const BoxAt& iinf = m.byType["iinf"];
  EXPECT_EQ(Be16(f, iinf.body() + 4), 2u);
  std::vector<BoxAt> infe = Boxes(f, iinf.body() + 6, iinf.end());
  ASSERT_EQ(infe.size(), 2u);
  EXPECT_EQ(Slice(f, infe[1].body(), infe[1].size - 8), Bytes(std::string("\x02\0\0\x01\0\x02\0\0av01Alpha\0", 18)));

  const BoxAt& iref = m.byType["iref"];
  EXPECT_EQ(Slice(f, iref.at, iref.size),
            Bytes(std::string("\0\0\0\x1airef\0\0\0\0\0\0\0\x0e" "auxl\0\x02\0\x01\0\x01", 26)));

  // The alpha item gets its own av1C and a one-channel pixi, and it shares ispe with the colour
  // item.
  ASSERT_EQ(Types(m.ipco), (std::vector<std::string>{"av1C", "ispe", "pixi", "colr", "av1C", "pixi", "auxC"}));
  CheckAv1C(f, m.ipco[0], Slice(f, colourOff, colourLen), 0x00, 1);
  CheckAv1C(f, m.ipco[4], Slice(f, alphaOff, alphaLen), 0x1C, 0);
  EXPECT_EQ(Slice(f, m.ipco[5].body(), m.ipco[5].size - 8), (std::vector<uint8_t>{0, 0, 0, 0, 1, 8}));
  const std::string urn = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
  // Header, version and flags, then the 43-character URN and its terminating zero: 8 + 4 + 44.
  EXPECT_EQ(m.ipco[6].size, 8u + 4 + 44);
  EXPECT_EQ(Slice(f, m.ipco[6].body(), m.ipco[6].size - 8), Bytes(std::string(4, '\0') + urn + '\0'));

  const BoxAt& ipma = m.byType["ipma"];
  // Item 2's associations are av1C (5) and auxC (7), both essential, plus the shared ispe (2) and
  // its pixi (6).
  EXPECT_EQ(Slice(f, ipma.body(), ipma.size - 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 4, 0x81, 0x02, 0x03, 0x04, 0, 2, 4, 0x85, 0x02,
                                  0x06, 0x87}));
}

// Quality outside 0..100 encodes the same as the nearest bound, and the two bounds differ. A
// 16-bit image encodes the same as an 8-bit one made from the second byte of each two-byte sample.
TEST(AvifWrite, QualityIsClampedAndSixteenBitsAreReduced) {
  imgops::Buf b = pvtest::Smooth(24, 16, 3, 8);
  EXPECT_EQ(Encode(b, 150), Encode(b, 100));
  EXPECT_EQ(Encode(b, -5), Encode(b, 0));
  EXPECT_NE(Encode(b, 0), Encode(b, 100));
  EXPECT_NE(Encode(b, 90), Encode(b, 50));

  imgops::Buf wide = pvtest::Smooth(24, 16, 3, 16);
  imgops::Buf high = wide;
  high.depth = 8;
  high.px.clear();
  for (size_t i = 1; i < wide.px.size(); i += 2) high.px.push_back(wide.px[i]);
  EXPECT_EQ(Encode(wide, 80), Encode(high, 80));
}

// One channel, 16-bit two channels, and a 3-channel buffer one byte short all get the same
// refusal.
TEST(AvifWrite, RefusesOtherChannelCounts) {
  imgops::Buf broken = pvtest::Smooth(4, 4, 3, 8);
  broken.px.pop_back();
  for (const imgops::Buf& b : {pvtest::Smooth(4, 4, 1, 8), pvtest::Smooth(4, 4, 2, 16), broken}) {
    std::vector<uint8_t> out = {7, 7};
    std::string err;
    EXPECT_FALSE(avifwrite::Encode(b, 90, out, err));
    EXPECT_EQ(err, "AVIF 로 만들려면 3채널 또는 4채널 그림이어야 합니다.");
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 7})) << "output is touched only by the muxing step";
  }
}

// Temporal delimiter, then a sequence header whose payload is ab cd.
const std::vector<uint8_t> kTd = {0x12, 0x00};
// An OBU header with the size flag, size 2, then two payload bytes; the whole four bytes are what
// FindSequenceHeader is expected to return.
const std::vector<uint8_t> kSeq = {0x0A, 0x02, 0xAB, 0xCD};

// Concatenates the parts in order, used to build OBU streams and files byte by byte.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AvifWrite, FindSequenceHeaderWalksObus) {
  std::vector<uint8_t> padding(200, 0x55);
  // The size is LEB128: 0xC8 contributes 0x48 and sets the continuation bit, and 0x01 adds 128,
  // giving 72 + 128 = 200.
  std::vector<uint8_t> longMeta = Join({{0x2A, 0xC8, 0x01}, padding});  // metadata OBU, size 200 in two bytes
  std::vector<uint8_t> withExt = {0x0E, 0x00, 0x01, 0x99};              // sequence header with extension byte
  struct Case {
    const char* name;
    std::vector<uint8_t> obus, want;
  } cases[] = {
      {"alone", kSeq, kSeq},
      {"after a delimiter", Join({kTd, kSeq, kTd}), kSeq},
      {"after a two-byte size", Join({longMeta, kSeq}), kSeq},
      {"with extension byte", Join({kTd, withExt}), withExt},
      {"first of two", Join({kSeq, {0x0A, 0x01, 0x77}}), kSeq},
      {"none", Join({kTd, kTd}), {}},
      {"empty", {}, {}},
      {"no size field", Join({{0x10}, kSeq}), {}},
      {"runs past the end", {0x0A, 0x05, 0xAB}, {}},
      {"size field cut off", Join({kTd, {0x0A, 0x80}}), {}},
      {"size of nine bytes", Join({{0x2A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kSeq}), {}},
      {"huge size", Join({{0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, kSeq}), {}},
      {"extension byte missing", {0x0E}, {}},
  };
  // The first sequence header is returned whole, header and size bytes included. A missing size
  // flag, a size longer than eight bytes, a size past the end and a missing extension byte all
  // give an empty result.
  for (const Case& c : cases) EXPECT_EQ(avifwrite::FindSequenceHeader(c.obus), c.want) << c.name;
}

TEST(AvifWrite, MuxRefusals) {
  const std::vector<uint8_t> stream = Join({kTd, kSeq, {0x32, 0x01, 0x00}});
  const std::vector<uint8_t> none;
  struct Case {
    const char* name;
    std::vector<uint8_t> colour, colourSeq, alpha, alphaSeq;
    int w, h;
    const char* msg;
  } cases[] = {
      {"empty colour, bad size too", {}, kSeq, {}, {}, 0, 0, "누른 그림 자료가 비어 있습니다."},
      {"no colour header", stream, {}, {}, {}, 0, 10, "AV1 시퀀스 머리를 찾지 못했습니다."},
      {"zero width", stream, kSeq, {}, {}, 0, 10, "치수가 이상합니다."},
      {"zero height", stream, kSeq, stream, {}, 10, 0, "치수가 이상합니다."},
      {"alpha without header", stream, kSeq, stream, {}, 10, 10, "투명도의 AV1 시퀀스 머리를 찾지 못했습니다."},
  };
  // The order of checks shows in the cases: an empty colour stream comes first, then its sequence
  // header, then the dimensions, and the alpha header last. On refusal the output keeps its
  // earlier contents.
  for (const Case& c : cases) {
    std::vector<uint8_t> out = {7};
    std::string err;
    EXPECT_FALSE(avifwrite::MuxAlpha(c.colour, c.colourSeq, c.alpha, c.alphaSeq, c.w, c.h, out, err)) << c.name;
    EXPECT_EQ(err, c.msg) << c.name;
    EXPECT_EQ(out, std::vector<uint8_t>{7}) << c.name;
  }
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(avifwrite::Mux(stream, kSeq, 0, 10, out, err));
  EXPECT_EQ(err, "치수가 이상합니다.");

  // Mux is MuxAlpha without alpha.
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(avifwrite::Mux(stream, kSeq, 3, 2, a, err)) << err;
  ASSERT_TRUE(avifwrite::MuxAlpha(stream, kSeq, none, none, 3, 2, b, err)) << err;
  EXPECT_EQ(a, b);
  // Alpha given without its stream counts as no alpha.
  ASSERT_TRUE(avifwrite::MuxAlpha(stream, kSeq, none, kSeq, 3, 2, b, err)) << err;
  EXPECT_EQ(a, b);
}

// An alpha stream without a sequence header fails the write instead of
// dropping the transparency.
TEST(AvifWrite, AlphaWithoutSequenceHeaderFails) {
  const std::vector<uint8_t> colour = Join({kTd, kSeq, {0x32, 0x01, 0x00}});
  const std::vector<uint8_t> alphaNoHeader = Join({kTd, {0x32, 0x01, 0x00}});
  std::vector<uint8_t> out = {7};
  std::string err;
  // MuxStreams looks up the sequence headers itself, so an alpha stream lacking one gets the
  // general header message rather than the alpha one.
  EXPECT_FALSE(avifwrite::MuxStreams(colour, alphaNoHeader, 4, 4, out, err));
  EXPECT_EQ(err, "AV1 시퀀스 머리를 찾지 못했습니다.");
  EXPECT_EQ(out, std::vector<uint8_t>{7});

  std::vector<uint8_t> direct;
  ASSERT_TRUE(avifwrite::MuxStreams(colour, Join({kTd, kSeq}), 4, 4, out, err)) << err;
  ASSERT_TRUE(avifwrite::MuxAlpha(colour, kSeq, Join({kTd, kSeq}), kSeq, 4, 4, direct, err)) << err;
  EXPECT_EQ(out, direct);
  // An empty alpha stream makes MuxStreams produce the same bytes as Mux.
  ASSERT_TRUE(avifwrite::MuxStreams(colour, {}, 4, 4, out, err)) << err;
  ASSERT_TRUE(avifwrite::Mux(colour, kSeq, 4, 4, direct, err)) << err;
  EXPECT_EQ(out, direct);
}

}  // namespace
