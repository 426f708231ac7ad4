// JPEG segment walk, metadata carrying, orientation reset, ICC assembly and
// coding facts, checked against files made by ImageMagick and exiftool and
// against hand-made bytes.
#include <gtest/gtest.h>

#include <random>

#include "meta/exif.h"
#include "meta/jpegmeta.h"
#include "meta_fixtures.h"
#include "testutil.h"

using namespace metafix;

namespace {

// A small JPEG from ImageMagick.
std::string MakeJpeg(const pvtest::TempDir& dir, const std::string& name,
                     const std::vector<std::string>& extra = {}) {
  // The extra options are inserted between the generator and the output path, so ImageMagick
  // applies them to the gradient before writing; the fixed 48x32 size keeps each file small.
  std::vector<std::string> argv{"convert", "-size", "48x32", "gradient:red-blue"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(dir / name);
  // EXPECT rather than ASSERT because the helper returns a value; on failure the path is still
  // returned and later reads fail with the file name attached.
  EXPECT_EQ(pvtest::Run(argv).status, 0) << name;
  return dir / name;
}

// The description written into the source profile; the camera-file tests read it back through
// exiftool's ProfileDescription tag to show which profile ended up in a file.
const char* kSourceDesc = "Pravik test profile";

// A camera JPEG with Exif (orientation 6), XMP and a profile too large for
// one APP2 segment.
std::string MakeCameraJpeg(const pvtest::TempDir& dir, Bytes& profile) {
  const std::string path = MakeJpeg(dir, "camera.jpg");
  // A 150000-byte profile cannot fit one APP2 segment, whose 16-bit length caps it near 64 KiB, so
  // exiftool must split it; the segment-kind check further down expects three icc chunks.
  profile = IccProfile(150000, kSourceDesc);
  pvtest::WriteBytes(dir / "big.icc", profile);
  // "<=" makes exiftool read the profile from the file, and "#=" writes the orientation as its raw
  // number instead of its text form.
  EXPECT_TRUE(ExifTool({"-ICC_Profile<=" + dir / "big.icc", "-Orientation#=6", "-Make=Pravik",
                        "-Model=Test One", "-XMP-dc:Title=carried title", path}));
  return path;
}

// Flattens the scan into its per-segment kind strings so a whole segment order can be compared in
// one expectation.
std::vector<std::string> Kinds(const jpegmeta::Info& info) {
  std::vector<std::string> k;
  for (const auto& s : info.segments) k.push_back(s.kind);
  return k;
}

// Returns the byte offset of the first match, or npos when the needle is absent; an empty needle
// matches at 0.
size_t Find(const Bytes& hay, const std::string& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : size_t(it - hay.begin());
}

// Builds a TIFF block holding only a NUL-terminated make string (tag 271) and one SHORT
// orientation (tag 274); be picks big-endian ("MM") over little-endian ("II").
Bytes TiffWithOrientation(bool be, uint16_t orientation, const std::string& make = "Maker") {
  Tiff t(be);
  t.Ascii(Tiff::kIfd0, 271, make + std::string(1, '\0'));
  t.Short(Tiff::kIfd0, 274, orientation);
  return t.Build();
}

}  // namespace

TEST(JpegScan, OrientationMatchesExiftoolInBothByteOrders) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  const std::string base = MakeJpeg(dir, "base.jpg");
  // Every orientation 1..8 is written in both TIFF byte orders, so the scanner's reading of the
  // value and its recorded spot are checked sixteen times.
  for (const std::string order : {"MM", "II"}) {
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(order + " " + std::to_string(o));
      const std::string path = dir / (order + std::to_string(o) + ".jpg");
      // Each case starts from a fresh copy of the base file, so exiftool's earlier writes never
      // stack up in one file.
      pvtest::WriteBytes(path, pvtest::ReadBytes(base));
      ASSERT_TRUE(ExifTool({"-ExifByteOrder=" + order, "-Orientation#=" + std::to_string(o), path}));
      // Confirms exiftool really stored the value before the scanner is judged against it.
      ASSERT_EQ(ExifToolValues(path, {"-Orientation"}), std::vector<std::string>{std::to_string(o)});
      const Bytes b = pvtest::ReadBytes(path);
      const jpegmeta::Info info = jpegmeta::Scan(b.data(), b.size());
      EXPECT_TRUE(info.isJpeg);
      EXPECT_TRUE(info.hasExif);
      EXPECT_EQ(info.orientation, o);
      ASSERT_EQ(info.spots.size(), 1u);
      EXPECT_EQ(info.spots[0].offset, info.spotOffset);
      EXPECT_EQ(info.spotBigEndian, order == "MM");
      const uint8_t* v = b.data() + info.spotOffset;
      // Reads the two bytes at the recorded spot in the file's own byte order; for "MM" and 6 they
      // are 00 06, giving 0*256+6, and for "II" they are 06 00.
      EXPECT_EQ(info.spotBigEndian ? v[0] * 256 + v[1] : v[1] * 256 + v[0], o);
      EXPECT_EQ(jpegmeta::ReadExif(b.data(), b.size()).orientation, o);
    }
  }
}

TEST(JpegScan, SegmentsMatchWhatExiftoolWrote) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  Bytes profile;
  const std::string path = MakeCameraJpeg(dir, profile);
  const Bytes b = pvtest::ReadBytes(path);
  const jpegmeta::Info info = jpegmeta::Scan(b.data(), b.size());
  EXPECT_TRUE(info.hasExif);
  EXPECT_TRUE(info.hasIcc);
  EXPECT_EQ(info.orientation, 6);
  // exiftool -v1 lists each APPn with its payload size.
  pvtest::RunResult r = pvtest::Run({"exiftool", "-v1", path});
  std::vector<std::string> want;
  for (const std::string& line : pvtest::Lines(r.out)) {
    // Picks only the APP1 and APP2 lines; substr(5, 4) cuts "APP1"/"APP2" after "JPEG ", and the
    // number after "JPEG APPn (" is the payload size.
    if (line.rfind("JPEG APP1 (", 0) == 0 || line.rfind("JPEG APP2 (", 0) == 0)
      want.push_back(line.substr(5, 4) + " " + std::to_string(std::stoul(line.substr(11)) + 4));
  }
  std::vector<std::string> got;
  for (const auto& s : info.segments) {
    got.push_back(std::string(s.marker == 0xE1 ? "APP1" : "APP2") + " " + std::to_string(s.length));
    // Each recorded segment must lie wholly inside the buffer and begin with 0xFF followed by its
    // own marker byte.
    ASSERT_LE(s.offset + s.length, b.size());
    EXPECT_EQ(b[s.offset], 0xFF);
    EXPECT_EQ(b[s.offset + 1], s.marker);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(Kinds(info), (std::vector<std::string>{"exif", "xmp", "icc", "icc", "icc"}));
}

TEST(JpegScan, PassesOverUnusableEntriesAndFindsEverySegment) {
  // Value 9, value 0 and a LONG come before the valid entry of the same IFD.
  Tiff t(true);
  // Four entries for the same tag in one IFD: 9 and 0 are outside 1..8 and the third is a LONG, so
  // only the fourth (5) is usable by the scan.
  t.Short(Tiff::kIfd0, 274, 9);
  t.Short(Tiff::kIfd0, 274, 0);
  t.Long(Tiff::kIfd0, 274, 3);
  t.Short(Tiff::kIfd0, 274, 5);
  const Bytes first = t.Build();
  const Bytes second = TiffWithOrientation(false, 8);
  const Bytes j = Jpeg({Segment(0xE0, Str("JFIF")), ExifSegment(first), ExifSegment(second)});
  const jpegmeta::Info info = jpegmeta::Scan(j.data(), j.size());
  // The first segment's usable value wins over the second segment's 8, and spotOffset points at
  // that first spot while spots still lists one per segment.
  EXPECT_EQ(info.orientation, 5);
  ASSERT_EQ(info.spots.size(), 2u);
  EXPECT_TRUE(info.spots[0].bigEndian);
  EXPECT_FALSE(info.spots[1].bigEndian);
  EXPECT_EQ(info.spotOffset, info.spots[0].offset);
  // The second TIFF is little-endian, so the low byte, 8, sits first at its spot.
  EXPECT_EQ(j[info.spots[1].offset], 8);
  EXPECT_EQ(Kinds(info), (std::vector<std::string>{"exif", "exif"}));
}

TEST(JpegScan, SegmentsAfterStartOfScanAreNotRecorded) {
  // The Exif segment placed after the scan header carries a different make, so its bytes can be
  // told apart after a transplant.
  const Bytes late = ExifSegment(TiffWithOrientation(true, 3, "LateMaker"));
  const Bytes j = Cat({{0xFF, 0xD8}, ExifSegment(TiffWithOrientation(true, 6)),
                       Segment(0xDA, {1, 2, 3, 4}), late, {0xFF, 0xD9}});
  const jpegmeta::Info info = jpegmeta::Scan(j.data(), j.size());
  EXPECT_EQ(info.segments.size(), 1u);
  EXPECT_EQ(info.orientation, 6);
  // The header ends with the scan's own header.
  EXPECT_EQ(jpegmeta::HeaderSize(j.data(), j.size()), j.size() - late.size() - 2);

  Bytes encoded = Jpeg({Segment(0xE0, Str("JFIF"))});
  std::string err;
  // Only the early Exif reaches the target: "Maker" is found and "LateMaker" is not, since
  // Transplant carries only what the scan recorded before SOS.
  ASSERT_TRUE(jpegmeta::Transplant(j.data(), j.size(), encoded, err));
  EXPECT_NE(Find(encoded, "Maker"), std::string::npos);
  EXPECT_EQ(Find(encoded, "LateMaker"), std::string::npos);
}

TEST(JpegScan, NotJpeg) {
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  EXPECT_FALSE(jpegmeta::Scan(png.data(), png.size()).isJpeg);
  // A null pointer with a non-zero size is reported as not JPEG rather than read.
  EXPECT_FALSE(jpegmeta::Scan(nullptr, 100).isJpeg);
  // Start and end markers alone still count as a JPEG, just one with no segments.
  const Bytes soi = {0xFF, 0xD8, 0xFF, 0xD9};
  const jpegmeta::Info info = jpegmeta::Scan(soi.data(), soi.size());
  EXPECT_TRUE(info.isJpeg);
  EXPECT_TRUE(info.segments.empty());
  // Without a scan header everything counts as header.
  EXPECT_EQ(jpegmeta::HeaderSize(png.data(), png.size()), png.size());
  EXPECT_EQ(jpegmeta::HeaderSize(soi.data(), soi.size()), soi.size());
}

TEST(JpegIcc, SplitProfileIsReassembledLikeExiftool) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  Bytes profile;
  const std::string path = MakeCameraJpeg(dir, profile);
  const Bytes b = pvtest::ReadBytes(path);
  EXPECT_EQ(jpegmeta::ExtractIcc(b.data(), b.size()), profile);
  pvtest::RunResult r = pvtest::Run({"exiftool", "-b", "-ICC_Profile", path});
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), profile);
  EXPECT_EQ(ExifToolValues(path, {"-ProfileDescription"}), std::vector<std::string>{kSourceDesc});
}

TEST(JpegIcc, ChunkRules) {
  const Bytes p = IccProfile(3000, "chunks");
  const Bytes a(p.begin(), p.begin() + 1000), b(p.begin() + 1000, p.begin() + 2000),
      c(p.begin() + 2000, p.end());
  Bytes longer = p;  // the joined bytes run on past the stated size
  longer.insert(longer.end(), 500, 0xAB);
  Bytes bigger = p;  // the header states more than there is
  // ICC profiles store their size in the first four header bytes, big-endian; 00 01 00 00 states
  // 65536, far more than the 3000 bytes joined, so no profile is returned.
  bigger[0] = 0x00, bigger[1] = 0x01, bigger[2] = 0x00, bigger[3] = 0x00;
  Bytes zero = p;
  zero[0] = zero[1] = zero[2] = zero[3] = 0;
  // A single 131-byte chunk that the table below expects to yield no profile.
  const Bytes tiny = IccChunk(1, 1, Bytes(131, 1));
  struct Case {
    const char* name;
    std::vector<Bytes> segs;
    Bytes want;
  };
  // In "other count ignored", the count of 3 set by the earlier chunk means the chunk claiming 2
  // is passed over; in "later chunk replaces", seq 1 first holds c and is then overwritten by a,
  // so a followed by bytes 1000.. rebuilds p.
  const std::vector<Case> cases = {
      {"in order", {IccChunk(1, 3, a), IccChunk(2, 3, b), IccChunk(3, 3, c)}, p},
      {"out of order", {IccChunk(3, 3, c), IccChunk(1, 3, a), IccChunk(2, 3, b)}, p},
      {"missing chunk", {IccChunk(1, 3, a), IccChunk(3, 3, c)}, {}},
      {"other count ignored",
       {IccChunk(1, 3, a), IccChunk(1, 2, c), IccChunk(2, 3, b), IccChunk(3, 3, c)}, p},
      {"seq 0 and seq past count ignored",
       {IccChunk(0, 3, c), IccChunk(4, 3, c), IccChunk(1, 3, a), IccChunk(2, 3, b), IccChunk(3, 3, c)}, p},
      {"count 0 ignored", {IccChunk(1, 0, a), IccChunk(1, 1, p)}, p},
      {"later chunk replaces",
       {IccChunk(1, 2, c), IccChunk(2, 2, Bytes(p.begin() + 1000, p.end())), IccChunk(1, 2, a)}, p},
      {"cut to stated size", {IccChunk(1, 1, longer)}, p},
      {"stated size too large", {IccChunk(1, 1, bigger)}, {}},
      {"stated size zero", {IccChunk(1, 1, zero)}, {}},
      {"shorter than a header", {tiny}, {}},
      {"no chunk", {Segment(0xE2, Str("NOT_A_PROFILE_AT_ALL"))}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes j = Jpeg(k.segs);
    EXPECT_EQ(jpegmeta::ExtractIcc(j.data(), j.size()), k.want);
  }
}

TEST(JpegIcc, ToleratesFillBytesAndStrayBytes) {
  const Bytes p = IccProfile(400, "fill");
  // After the start marker come two extra 0xFF fill bytes before the first marker, and the stray
  // bytes 00 17 sit between the two chunks; both must be stepped over to rejoin the 400 bytes.
  const Bytes j = Cat({{0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, IccChunk(1, 2, Bytes(p.begin(), p.begin() + 200)),
                       {0x00, 0x17}, IccChunk(2, 2, Bytes(p.begin() + 200, p.end())), {0xFF, 0xD9}});
  EXPECT_EQ(jpegmeta::ExtractIcc(j.data(), j.size()), p);
  EXPECT_TRUE(jpegmeta::ExtractIcc(nullptr, 0).empty());
}

TEST(JpegTransplant, CarriesIntoEncoderOutputAndResetsOrientation) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  Bytes profile;
  const std::string srcPath = MakeCameraJpeg(dir, profile);
  const Bytes src = pvtest::ReadBytes(srcPath);
  // The encoder's output: JFIF and a profile of its own, which must go.
  const std::string encPath = MakeJpeg(dir, "encoded.jpg", {"-quality", "85"});
  pvtest::WriteBytes(dir / "small.icc", IccProfile(3000, "encoder profile"));
  ASSERT_TRUE(ExifTool({"-ICC_Profile<=" + dir / "small.icc", encPath}));
  const Bytes encodedBefore = pvtest::ReadBytes(encPath);
  // The encoder output must start with its own APP0 right after SOI, which the placement check
  // further down relies on.
  ASSERT_EQ(encodedBefore[2], 0xFF);
  ASSERT_EQ(encodedBefore[3], 0xE0);

  Bytes out = encodedBefore;
  std::string err;
  ASSERT_TRUE(jpegmeta::Transplant(src.data(), src.size(), out, err)) << err;
  // The part before the picture data is all a carry reads.
  const size_t head = jpegmeta::HeaderSize(src.data(), src.size());
  EXPECT_LT(head, src.size());
  Bytes fromHead = encodedBefore;
  // Transplanting from only the header bytes gives the same result as from the whole source,
  // showing that nothing past the scan header is read.
  ASSERT_TRUE(jpegmeta::Transplant(src.data(), head, fromHead, err)) << err;
  EXPECT_TRUE(fromHead == out);

  const jpegmeta::Info s = jpegmeta::Scan(src.data(), src.size());
  const jpegmeta::Info o = jpegmeta::Scan(out.data(), out.size());
  ASSERT_EQ(Kinds(o), Kinds(s));
  // Carried segments start at offset 2, just after SOI, in the source's order and with identical
  // bytes.
  size_t pos = 2;
  for (size_t i = 0; i < o.segments.size(); ++i) {
    EXPECT_EQ(o.segments[i].offset, pos);
    EXPECT_TRUE(std::equal(out.begin() + long(pos), out.begin() + long(pos + o.segments[i].length),
                           src.begin() + long(s.segments[i].offset)));
    pos += o.segments[i].length;
  }
  EXPECT_EQ(out[pos], 0xFF);
  EXPECT_EQ(out[pos + 1], 0xE0) << "the encoder's APP0 follows the carried segments";
  // The encoder's own 3000-byte profile is gone; only the source's split profile remains and
  // rejoins.
  EXPECT_EQ(jpegmeta::ExtractIcc(out.data(), out.size()), profile);

  const std::string outPath = dir / "out.jpg";
  pvtest::WriteBytes(outPath, out);
  EXPECT_EQ(ExifToolValues(outPath, {"-Make", "-Model", "-Orientation", "-XMP-dc:Title", "-ProfileDescription"}),
            (std::vector<std::string>{"Pravik", "Test One", "6", "carried title", kSourceDesc}));
  // The pixels are the encoder's, untouched.
  EXPECT_EQ(pvtest::Run({"convert", outPath, "rgb:-"}).out, pvtest::Run({"convert", encPath, "rgb:-"}).out);

  // Resetting orientation to 1 leaves the make and the carried profile in place, as the following
  // exiftool read shows.
  ASSERT_TRUE(jpegmeta::ResetOrientation(out));
  pvtest::WriteBytes(outPath, out);
  EXPECT_EQ(ExifToolValues(outPath, {"-Orientation", "-Make", "-ProfileDescription"}),
            (std::vector<std::string>{"1", "Pravik", kSourceDesc}));
  EXPECT_EQ(jpegmeta::Scan(out.data(), out.size()).orientation, 1);
  EXPECT_EQ(jpegmeta::ReadExif(out.data(), out.size()).orientation, 1);
}

TEST(JpegTransplant, SourceWithoutMetadataStripsTheEncodersProfile) {
  const Bytes src = Jpeg({Segment(0xE0, Str("JFIF"))});
  const Bytes tail = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01};
  Bytes enc = Cat({{0xFF, 0xD8}, Segment(0xE0, Str("JFIF")), IccChunk(1, 1, IccProfile(300, "x")), tail,
                   Segment(0xDA, {9, 9}), {0xFF, 0xD9}});
  std::string err;
  ASSERT_TRUE(jpegmeta::Transplant(src.data(), src.size(), enc, err));
  // The source's APP0 is not carried and the encoder's ICC segment is dropped; the encoder's APP0,
  // the table segment, the scan and the end marker stay byte for byte.
  EXPECT_EQ(enc, Cat({{0xFF, 0xD8}, Segment(0xE0, Str("JFIF")), tail, Segment(0xDA, {9, 9}), {0xFF, 0xD9}}));
}

TEST(JpegTransplant, FailuresLeaveTheBytesUnchanged) {
  const Bytes jpeg = Jpeg({ExifSegment(TiffWithOrientation(true, 6))});
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0};
  struct Case {
    Bytes src, enc;
    const char* msg;
  };
  // The first three cases reject the receiving bytes and share one message, the last two reject
  // the source and share another; a bare SOI source is refused even though a scan accepts SOI
  // followed by EOI.
  const std::vector<Case> cases = {
      {jpeg, png, "곁자료를 옮길 수 없습니다 — 받는 쪽이 JPEG 이 아닙니다"},
      {jpeg, {0xFF, 0xD8, 0xFF}, "곁자료를 옮길 수 없습니다 — 받는 쪽이 JPEG 이 아닙니다"},
      {jpeg, {}, "곁자료를 옮길 수 없습니다 — 받는 쪽이 JPEG 이 아닙니다"},
      {png, jpeg, "곁자료를 옮길 수 없습니다 — 원본이 JPEG 이 아닙니다"},
      {{0xFF, 0xD8}, jpeg, "곁자료를 옮길 수 없습니다 — 원본이 JPEG 이 아닙니다"},
  };
  for (const Case& c : cases) {
    Bytes enc = c.enc;
    std::string err;
    EXPECT_FALSE(jpegmeta::Transplant(c.src.data(), c.src.size(), enc, err));
    EXPECT_EQ(err, c.msg);
    // On every failure the encoder bytes must come back exactly as they went in.
    EXPECT_EQ(enc, c.enc);
  }
  Bytes enc = jpeg;
  std::string err;
  // A null source fails too; only the untouched buffer is checked, not the message.
  EXPECT_FALSE(jpegmeta::Transplant(nullptr, 0, enc, err));
  EXPECT_EQ(enc, jpeg);
}

// Orientation entries that some reader honours must all be reset; the
// scan alone sees only SHORT entries.
TEST(JpegResetOrientation, ResetsLongAndShortEntries) {
  for (bool be : {true, false}) {
    SCOPED_TRACE(be ? "MM" : "II");
    Tiff t(be);
    t.Ascii(Tiff::kIfd0, 271, std::string("Maker\0", 6));
    t.Long(Tiff::kIfd0, 274, 6);
    Tiff u(be);
    // Tag 274 is the TIFF orientation tag, so the reset still rewrites this out-of-range 9 even
    // though the scan skips it.
    u.Short(Tiff::kIfd0, 274, 9);  // not honoured by the scan, still an orientation entry
    u.Short(Tiff::kIfd0, 274, 3);
    Bytes j = Jpeg({ExifSegment(t.Build()), ExifSegment(u.Build())});
    // ReadExif takes the LONG 6 from the first segment, while Scan, reading SHORT entries only,
    // lands on the 3 in the second.
    EXPECT_EQ(jpegmeta::ReadExif(j.data(), j.size()).orientation, 6);
    EXPECT_EQ(jpegmeta::Scan(j.data(), j.size()).orientation, 3);
    // Offset of the LONG's value field, assuming the IFD sits right after the 8-byte TIFF header:
    // the 6-byte "Exif" header, the 8-byte TIFF header, the 2-byte entry count, the 12-byte make
    // entry, then tag, type and count (8 bytes) of the orientation entry.
    const size_t longAt = Find(j, "Exif") + 6 + 8 + 2 + 12 + 8;
    ASSERT_TRUE(jpegmeta::ResetOrientation(j));
    // A LONG of 1 written in the segment's own byte order.
    const Bytes one = be ? Bytes{0, 0, 0, 1} : Bytes{1, 0, 0, 0};
    EXPECT_EQ(Bytes(j.begin() + long(longAt), j.begin() + long(longAt) + 4), one);
    EXPECT_EQ(jpegmeta::ReadExif(j.data(), j.size()).orientation, 1);
    const jpegmeta::Info info = jpegmeta::Scan(j.data(), j.size());
    EXPECT_EQ(info.orientation, 1);
    // Both SHORT entries of the second segment now say 1.
    Tiff w(be);
    w.Short(Tiff::kIfd0, 274, 1);
    w.Short(Tiff::kIfd0, 274, 1);
    // Rebuilding a TIFF with two SHORT 1 entries yields the exact bytes the second segment should
    // now hold, so finding them proves both entries were rewritten.
    EXPECT_NE(Find(j, std::string(reinterpret_cast<const char*>(w.Build().data()), w.Build().size())),
              std::string::npos);
  }
}

TEST(JpegResetOrientation, LongEntryResetIsSeenByExiftool) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  Tiff t(false);
  t.Ascii(Tiff::kIfd0, 271, std::string("Maker\0", 6));
  t.Long(Tiff::kIfd0, 274, 8);
  const Bytes src = Jpeg({ExifSegment(t.Build())});
  Bytes out = pvtest::ReadBytes(MakeJpeg(dir, "enc.jpg"));
  std::string err;
  ASSERT_TRUE(jpegmeta::Transplant(src.data(), src.size(), out, err));
  pvtest::WriteBytes(dir / "before.jpg", out);
  EXPECT_EQ(ExifToolValues(dir / "before.jpg", {"-Orientation"}), std::vector<std::string>{"8"});
  ASSERT_TRUE(jpegmeta::ResetOrientation(out));
  pvtest::WriteBytes(dir / "after.jpg", out);
  EXPECT_EQ(ExifToolValues(dir / "after.jpg", {"-Orientation", "-Make"}),
            (std::vector<std::string>{"1", "Maker"}));
}

TEST(JpegResetOrientation, ReportsAnEntryItCannotRewrite) {
  Tiff t(true);
  t.Short(Tiff::kIfd0, 274, 6);
  // Type 3 (SHORT) with count 4 needs 8 bytes, so its values live at an offset, 0x00FFFFF0, that
  // lies far outside the segment.
  t.AddRaw(Tiff::kIfd0, 274, 3, 4, 0x00FFFFF0);  // four SHORTs far past the segment
  Bytes j = Jpeg({ExifSegment(t.Build())});
  EXPECT_FALSE(jpegmeta::ResetOrientation(j));
  // ResetOrientation reports failure but still rewrites the reachable entry.
  EXPECT_EQ(jpegmeta::Scan(j.data(), j.size()).orientation, 1) << "the entry it can rewrite is reset";
}

TEST(JpegResetOrientation, NotJpegAndNoOrientation) {
  Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0};
  EXPECT_FALSE(jpegmeta::ResetOrientation(png));
  Bytes empty;
  EXPECT_FALSE(jpegmeta::ResetOrientation(empty));
  Tiff t(true);
  t.Ascii(Tiff::kIfd0, 271, "Maker");
  const Bytes plain = Jpeg({ExifSegment(t.Build()), XmpSegment("<x/>")});
  Bytes j = plain;
  // With no orientation entry there is nothing to reset: it returns true and changes no byte.
  EXPECT_TRUE(jpegmeta::ResetOrientation(j));
  EXPECT_EQ(j, plain);
  // Other tags holding the value 6 stay as they are.
  Tiff u(true);
  // Tag 296 carries the value 6 but is a different tag, so it must be left alone.
  u.Short(Tiff::kIfd0, 296, 6);
  const Bytes other = Jpeg({ExifSegment(u.Build())});
  j = other;
  EXPECT_TRUE(jpegmeta::ResetOrientation(j));
  EXPECT_EQ(j, other);
}

TEST(JpegCoding, QualityEstimateOfStandardTables) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  // For ImageMagick's tables the estimate must match the requested quality exactly and must not be
  // marked rough.
  for (int q : {10, 35, 50, 75, 90, 100}) {
    SCOPED_TRACE(q);
    const std::string p = MakeJpeg(dir, "q" + std::to_string(q) + ".jpg", {"-quality", std::to_string(q)});
    const Bytes b = pvtest::ReadBytes(p);
    const jpegmeta::Coding c = jpegmeta::ReadCoding(b.data(), b.size());
    EXPECT_TRUE(c.sof);
    EXPECT_FALSE(c.progressive);
    EXPECT_EQ(c.precision, 8);
    EXPECT_EQ(c.components, 3);
    EXPECT_EQ(c.quality, q);
    EXPECT_FALSE(c.rough);
  }
}

TEST(JpegCoding, Subsampling) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* text;
    bool progressive;
  };
  const std::vector<Case> cases = {
      {{"-sampling-factor", "1x1"}, "4:4:4 (색을 안 줄임)", false},
      {{"-sampling-factor", "2x1"}, "4:2:2 (가로만 절반)", false},
      {{"-sampling-factor", "2x2", "-interlace", "JPEG"}, "4:2:0 (가로·세로 절반)", true},
      {{"-sampling-factor", "1x2"}, "4:4:0 (세로만 절반)", false},
      {{"-sampling-factor", "4x1"}, "4:1:1 (가로 1/4)", false},
      {{"-colorspace", "Gray"}, "흑백(색 없음)", false},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const Bytes b = pvtest::ReadBytes(MakeJpeg(dir, "s" + std::to_string(n++) + ".jpg", k.args));
    const jpegmeta::Coding c = jpegmeta::ReadCoding(b.data(), b.size());
    EXPECT_EQ(c.subsampling, k.text);
    EXPECT_EQ(c.progressive, k.progressive);
    // Only the gray case gives one component; the rest have three.
    EXPECT_EQ(c.components, std::string(k.text) == "흑백(색 없음)" ? 1 : 3);
  }
}

TEST(JpegCoding, HandMadeFrames) {
  auto sof = [](uint8_t marker, std::vector<uint8_t> comps) {
    // Frame payload: precision 8, height 16, width 16, then the component count taken as the
    // number of three-byte triples (id, sampling byte with H in the high nibble and V in the low,
    // table).
    Bytes p = {8, 0, 16, 0, 16, uint8_t(comps.size() / 3)};
    p.insert(p.end(), comps.begin(), comps.end());
    return Segment(marker, p);
  };
  // A 16-bit table with every value 1 matches quality 100 exactly.
  Bytes dqt16 = {0x10};
  for (int i = 0; i < 64; ++i) dqt16.insert(dqt16.end(), {0, 1});
  Bytes flat = {0x00};  // 8-bit, all 50: far from every scaled table
  flat.insert(flat.end(), 64, 50);
  {
    // The first component's 0x31 gives H=3, V=1 against 1x1 for the others, reported as "3x1";
    // SOF2 (0xC2) marks progressive.
    const Bytes j = Jpeg({Segment(0xDB, dqt16), sof(0xC2, {1, 0x31, 0, 2, 0x11, 1, 3, 0x11, 1})});
    const jpegmeta::Coding c = jpegmeta::ReadCoding(j.data(), j.size());
    EXPECT_TRUE(c.progressive);
    EXPECT_EQ(c.subsampling, "3x1");
    EXPECT_EQ(c.quality, 100);
    EXPECT_FALSE(c.rough);
  }
  {
    // 0x02 has a horizontal factor of 0, so no subsampling text can be given, while the flat table
    // still yields a quality flagged rough.
    const Bytes j = Jpeg({Segment(0xDB, flat), sof(0xC0, {1, 0x02, 0, 2, 0x11, 1, 3, 0x11, 1})});
    const jpegmeta::Coding c = jpegmeta::ReadCoding(j.data(), j.size());
    EXPECT_EQ(c.subsampling, "") << "a zero sampling factor tells nothing";
    EXPECT_GT(c.quality, 0);
    EXPECT_TRUE(c.rough);
  }
  {
    // No table, a frame whose components do not fit: no estimate, no text.
    const Bytes j = Jpeg({sof(0xC1, {1, 0x22})});
    const jpegmeta::Coding c = jpegmeta::ReadCoding(j.data(), j.size());
    EXPECT_TRUE(c.sof);
    EXPECT_EQ(c.quality, 0);
    EXPECT_EQ(c.subsampling, "");
  }
  {
    // DHT (0xC4) is not a frame; a table of identifier 1 is not kept.
    Bytes t1 = flat;
    // The low nibble 1 makes this table identifier 1, which the estimate does not keep.
    t1[0] = 0x01;
    const Bytes j = Jpeg({Segment(0xC4, {0, 0, 0, 0, 0, 0, 0}), Segment(0xDB, t1)});
    const jpegmeta::Coding c = jpegmeta::ReadCoding(j.data(), j.size());
    EXPECT_FALSE(c.sof);
    EXPECT_EQ(c.quality, 0);
  }
  EXPECT_FALSE(jpegmeta::ReadCoding(nullptr, 10).sof);
}

// Bytes that end early or lie must never make a reader leave its buffer or
// loop; run under the sanitizers this is the bounds test.
TEST(JpegHostile, HandMadeBuffers) {
  // tiffHuge points its first IFD at 0xFFFFFFF0, and ifdTooMany claims 65535 entries with none
  // following.
  const Bytes tiffHuge = Cat({Str("MM"), U16(42, true), U32(0xFFFFFFF0, true)});
  const Bytes ifdTooMany = Cat({Str("II"), U16(42, false), U32(8, false), U16(0xFFFF, false)});
  const std::vector<Bytes> bufs = {
      {0xFF, 0xD8},
      {0xFF, 0xD8, 0xFF},
      {0xFF, 0xD8, 0xFF, 0xE1, 0x00},
      {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0x00, 0x00},              // length below 2
      {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0},  // length past the end
      {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x10, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1},
      Cat({{0xFF, 0xD8}, Bytes(64, 0xFF)}),
      Cat({{0xFF, 0xD8}, Bytes(64, 0x00)}),
      Jpeg({ExifSegment(tiffHuge)}),
      Jpeg({ExifSegment(ifdTooMany)}),
      Jpeg({ExifSegment(Str("II"))}),
      Jpeg({Segment(0xDB, {0x10, 1, 2, 3}), Segment(0xC0, {8, 0, 1, 0, 1, 200, 1, 0x22})}),
      Jpeg({IccChunk(255, 255, {})}),
  };
  for (const Bytes& b : bufs) {
    // Copies of exactly the right size, so that the sanitizer sees any overrun.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() ? b.size() : 1]);
    std::copy(b.begin(), b.end(), exact.get());
    const jpegmeta::Info info = jpegmeta::Scan(exact.get(), b.size());
    for (const auto& s : info.segments) EXPECT_LE(s.offset + s.length, b.size());
    // None of these buffers holds a complete profile, so ICC extraction must yield nothing for all
    // of them.
    EXPECT_TRUE(jpegmeta::ExtractIcc(exact.get(), b.size()).empty());
    jpegmeta::ReadCoding(exact.get(), b.size());
    jpegmeta::ReadExif(exact.get(), b.size());
    Bytes copy = b;
    jpegmeta::ResetOrientation(copy);
    Bytes enc = Jpeg({});
    std::string err;
    jpegmeta::Transplant(exact.get(), b.size(), enc, err);
    Bytes enc2 = b;
    // The roles are swapped as well: the hostile bytes serve as encoder output and an empty JPEG
    // as the source.
    jpegmeta::Transplant(enc.data(), enc.size(), enc2, err);
  }
}

TEST(JpegHostile, TruncatedAndMutatedCameraFile) {
  Tiff t(true);
  t.Ascii(Tiff::kIfd0, 271, "Maker Name");
  t.Short(Tiff::kIfd0, 274, 6);
  // Entries in IFD0, the Exif IFD and the GPS IFD, so truncation and byte changes hit every IFD
  // the reader walks.
  t.Rational(Tiff::kIfd0, 282, {{300, 1}});
  t.Rational(Tiff::kExif, 33434, {{1, 250}});
  t.Ascii(Tiff::kExif, 42036, "Lens 50mm");
  t.Rational(Tiff::kGps, 2, {{37, 1}, {30, 1}, {0, 1}});
  t.Rational(Tiff::kGps, 4, {{127, 1}, {0, 1}, {0, 1}});
  const Bytes p = IccProfile(1200, "hostile");
  const Bytes full = Jpeg({ExifSegment(t.Build()), XmpSegment("<x/>"),
                           IccChunk(1, 2, Bytes(p.begin(), p.begin() + 600)),
                           IccChunk(2, 2, Bytes(p.begin() + 600, p.end())),
                           Segment(0xDB, Cat({{0}, Bytes(64, 8)})),
                           Segment(0xC0, {8, 0, 8, 0, 8, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1})});
  ASSERT_EQ(jpegmeta::ExtractIcc(full.data(), full.size()), p);
  ASSERT_EQ(jpegmeta::ReadExif(full.data(), full.size()).lens, "Lens 50mm");
  auto runAll = [](const Bytes& b) {
    // One byte beyond the size is allocated so the empty prefix still has a valid pointer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
    std::copy(b.begin(), b.end(), exact.get());
    jpegmeta::Scan(exact.get(), b.size());
    jpegmeta::ExtractIcc(exact.get(), b.size());
    jpegmeta::ReadCoding(exact.get(), b.size());
    jpegmeta::ReadExif(exact.get(), b.size());
    Bytes copy = b;
    jpegmeta::ResetOrientation(copy);
    Bytes enc = Jpeg({Segment(0xE0, Str("JFIF"))});
    std::string err;
    jpegmeta::Transplant(exact.get(), b.size(), enc, err);
  };
  // Every prefix length from 0 to the full size is tried, cutting the file at each possible byte.
  for (size_t n = 0; n <= full.size(); ++n) runAll(Bytes(full.begin(), full.begin() + long(n)));
  // A fixed seed makes the byte changes repeat from run to run.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = full;
    const int flips = 1 + int(rng() % 6);
    // One to six bytes change per round; a quarter of the new values are 0xFF, which readily forms
    // false markers.
    for (int f = 0; f < flips; ++f) b[rng() % b.size()] = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
    runAll(b);
  }
}
