// Camera data reading: blocks in every container, the tags users see, and
// the text, rational, resolution and GPS rules, checked against exiftool on
// the same files and against hand-made blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "meta/exif.h"
#include "meta/jpegmeta.h"
#include "base/xform.h"
#include "meta_fixtures.h"
#include "testutil.h"

using namespace metafix;

namespace {

// Reads camera data from a whole file held in memory, so each test passes the complete container
// bytes and never a pre-cut TIFF block.
jpegmeta::Exif Read(const Bytes& b) { return jpegmeta::ReadExif(b.data(), b.size()); }

// True only when every field of the result is still at its empty or zero value. The tests use this
// as the sign that the reader found nothing at all.
bool IsDefault(const jpegmeta::Exif& x) {
  return !x.has && x.make.empty() && x.model.empty() && x.lens.empty() && x.software.empty() &&
         x.dateTaken.empty() && x.exposure == 0 && x.fnumber == 0 && x.iso == 0 && x.focal == 0 &&
         !x.hasGps && x.lat == 0 && x.lon == 0 && x.dpiX == 0 && x.dpiY == 0 && x.orientation == 0;
}

// Maps exiftool's "-" for a missing tag, and an empty answer, to 0. std::stod throws on any other
// non-numeric text, which aborts the test.
double Num(const std::string& s) { return s == "-" || s.empty() ? 0 : std::stod(s); }

// What exiftool reads from a file, in the reader's terms.
struct Seen {
  std::string make, model, lens, software, date;
  double exposure, fnumber, iso, focal, lat, lon, dpiX, dpiY, orientation;
};

// Collects exiftool's view of the same file, converted into the reader's units and fallbacks, so
// ExpectSame can compare field by field.
Seen ExiftoolSees(const std::string& path) {
  const std::vector<std::string> v = ExifToolValues(
      path, {"-EXIF:Make", "-EXIF:Model", "-EXIF:LensModel", "-EXIF:Software", "-EXIF:DateTimeOriginal",
             "-EXIF:ModifyDate", "-EXIF:ExposureTime", "-EXIF:FNumber", "-EXIF:ISO", "-EXIF:FocalLength",
             "-Composite:GPSLatitude", "-Composite:GPSLongitude", "-EXIF:XResolution",
             "-EXIF:YResolution", "-EXIF:ResolutionUnit", "-EXIF:Orientation"});
  // EXPECT is used instead of ASSERT because gtest's fatal assertions only compile in functions
  // returning void. A wrong answer count then yields a value-initialised Seen (all empty and
  // zero), and the later comparisons also fail.
  EXPECT_EQ(v.size(), 16u) << path;
  if (v.size() != 16) return {};
  auto text = [](const std::string& s) { return s == "-" ? std::string() : s; };
  // The unit arrives as the numeric tag value. A missing tag or "2" counts as inches; "3" means
  // centimetres, so 118 per cm becomes 118 × 2.54 = 299.72 dpi. "1" (no unit) and anything else
  // give 0, which zeroes both resolutions.
  const double unit = v[14] == "-" ? 1 : v[14] == "2" ? 1 : v[14] == "3" ? 2.54 : 0;
  // The capture date (DateTimeOriginal) wins. ModifyDate is used only when exiftool reports no
  // capture date.
  return {text(v[0]),  text(v[1]),  text(v[2]),  text(v[3]),
          v[4] != "-" ? v[4] : text(v[5]),
          Num(v[6]),   Num(v[7]),   Num(v[8]),   Num(v[9]),
          Num(v[10]),  Num(v[11]),  Num(v[12]) * unit, Num(v[13]) * unit, Num(v[15])};
}

// Lat and lon use a looser tolerance than the other values because they come from exiftool's
// composite decimal degrees. hasGps is inferred from a nonzero position, so a fix at exactly 0,0
// would be expected to have no GPS.
void ExpectSame(const jpegmeta::Exif& x, const Seen& s) {
  EXPECT_TRUE(x.has);
  EXPECT_EQ(x.make, s.make);
  EXPECT_EQ(x.model, s.model);
  EXPECT_EQ(x.lens, s.lens);
  EXPECT_EQ(x.software, s.software);
  EXPECT_EQ(x.dateTaken, s.date);
  EXPECT_NEAR(x.exposure, s.exposure, 1e-9);
  EXPECT_NEAR(x.fnumber, s.fnumber, 1e-9);
  EXPECT_EQ(x.iso, int(s.iso));
  EXPECT_NEAR(x.focal, s.focal, 1e-9);
  EXPECT_NEAR(x.lat, s.lat, 1e-6);
  EXPECT_NEAR(x.lon, s.lon, 1e-6);
  EXPECT_EQ(x.hasGps, s.lat != 0 || s.lon != 0);
  EXPECT_NEAR(x.dpiX, s.dpiX, 1e-9);
  EXPECT_NEAR(x.dpiY, s.dpiY, 1e-9);
  EXPECT_EQ(x.orientation, int(s.orientation));
}

// Shared exiftool arguments for every written file. The capture and modify dates differ so that
// any fallback between them shows up in dateTaken.
const std::vector<std::string> kCameraTags = {
    "-Make=Pravik Optics", "-Model=PV-1 Mark II", "-LensModel=PV 35mm F1.8", "-Software=Firmware 1.02",
    "-ExposureTime=1/250", "-FNumber=2.8", "-ISO=400", "-FocalLength=35",
    "-DateTimeOriginal=2023:05:06 07:08:09", "-ModifyDate=2024:01:02 03:04:05"};

}  // namespace

// Camera data written by exiftool into a JPEG reads as exiftool reads it.
TEST(ExifRead, JpegVariantsMatchExiftool) {
  PV_REQUIRE_TOOLS("convert", "exiftool");
  pvtest::TempDir dir;
  // A single generated JPEG that each case copies from. This keeps tags written for one case out
  // of the next.
  ASSERT_EQ(pvtest::Run({"convert", "-size", "40x30", "gradient:", dir / "base.jpg"}).status, 0);
  struct Case {
    std::string name;
    std::vector<std::string> tags;
  };
  // The cases cover both byte orders, all four GPS hemispheres, inch and centimetre units, and an
  // explicit "none" unit. The last case empties DateTimeOriginal, so the reader must fall back to
  // ModifyDate.
  const std::vector<Case> cases = {
      {"MM north east inch",
       {"-ExifByteOrder=MM", "-GPSLatitude=37.5", "-GPSLatitudeRef=N", "-GPSLongitude=127",
        "-GPSLongitudeRef=E", "-XResolution=300", "-YResolution=240", "-ResolutionUnit=inches",
        "-Orientation#=6"}},
      {"II south west cm",
       {"-ExifByteOrder=II", "-GPSLatitude=33.8568", "-GPSLatitudeRef=S", "-GPSLongitude=151.2153",
        "-GPSLongitudeRef=W", "-XResolution=118", "-YResolution=118", "-ResolutionUnit=cm",
        "-Orientation#=5"}},
      {"unit none, no capture date",
       {"-XResolution=300", "-YResolution=300", "-ResolutionUnit#=1", "-DateTimeOriginal=",
        "-Orientation#=8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "cam.jpg";
    // Starts again from the untouched base file, because exiftool edits the path in place.
    pvtest::WriteBytes(path, pvtest::ReadBytes(dir / "base.jpg"));
    std::vector<std::string> args = kCameraTags;
    args.insert(args.end(), c.tags.begin(), c.tags.end());
    args.push_back(path);
    ASSERT_TRUE(ExifTool(args));
    ExpectSame(Read(pvtest::ReadBytes(path)), ExiftoolSees(path));
  }
  // The rules themselves, on the first two files.
  const std::string path = dir / "cam.jpg";
  // Rebuilds the little-endian centimetre file from cases[1] to check the rules directly, not only
  // agreement with exiftool.
  pvtest::WriteBytes(path, pvtest::ReadBytes(dir / "base.jpg"));
  std::vector<std::string> args = kCameraTags;
  args.insert(args.end(), cases[1].tags.begin(), cases[1].tags.end());
  args.push_back(path);
  ASSERT_TRUE(ExifTool(args));
  const jpegmeta::Exif x = Read(pvtest::ReadBytes(path));
  // 118 pixels per cm × 2.54 = 299.72 dpi.
  EXPECT_NEAR(x.dpiX, 299.72, 1e-9);
  EXPECT_LT(x.lat, 0);
  EXPECT_LT(x.lon, 0);
  // The capture date from kCameraTags, not ModifyDate.
  EXPECT_EQ(x.dateTaken, "2023:05:06 07:08:09");
}

// The same camera data in a raw TIFF, a PNG eXIf chunk and a WebP EXIF chunk.
TEST(ExifRead, ContainersMatchExiftool) {
  PV_REQUIRE_TOOLS("convert", "exiftool", "cwebp");
  pvtest::TempDir dir;
  std::vector<std::string> files = {dir / "c.tif", dir / "c.png"};
  ASSERT_EQ(pvtest::Run({"convert", "-size", "24x16", "gradient:", dir / "c.tif"}).status, 0);
  ASSERT_EQ(pvtest::Run({"convert", "-size", "24x16", "gradient:", dir / "c.png"}).status, 0);
  ASSERT_EQ(pvtest::Run({"cwebp", "-quiet", dir / "c.png", "-o", dir / "c.webp"}).status, 0);
  files.push_back(dir / "c.webp");
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    std::vector<std::string> args = kCameraTags;
    args.insert(args.end(), {"-GPSLatitude=37.5", "-GPSLatitudeRef=N", "-GPSLongitude=127",
                             "-GPSLongitudeRef=E", "-Orientation#=3", f});
    ASSERT_TRUE(ExifTool(args));
    const Bytes b = pvtest::ReadBytes(f);
    // Each container must yield at least one located block before its fields are compared.
    ASSERT_FALSE(jpegmeta::FindExifBlocks(b.data(), b.size()).empty());
    const jpegmeta::Exif x = Read(b);
    ExpectSame(x, ExiftoolSees(f));
    EXPECT_EQ(x.make, "Pravik Optics");
    EXPECT_EQ(x.orientation, 3);
    EXPECT_DOUBLE_EQ(x.lat, 37.5);
  }
}

TEST(ExifRead, PngChunkAfterImageData) {
  PV_REQUIRE_TOOLS("convert", "exiftool", "pngcheck");
  pvtest::TempDir dir;
  ASSERT_EQ(pvtest::Run({"convert", "-size", "8x8", "xc:blue", dir / "p.png"}).status, 0);
  Tiff t(true);
  // The explicit length keeps the trailing NUL inside the ASCII value, as a real writer would
  // store it.
  t.Ascii(Tiff::kIfd0, 271, std::string("Late Maker\0", 11));
  t.Short(Tiff::kIfd0, 274, 7);
  // The eXIf chunk goes just before IEND, which places it after the image data.
  const Bytes png = InsertPngChunk(pvtest::ReadBytes(dir / "p.png"), PngChunk("eXIf", t.Build()), "IEND");
  ASSERT_FALSE(png.empty());
  pvtest::WriteBytes(dir / "late.png", png);
  // pngcheck confirms the spliced file is still a valid PNG, so the read below is tested on a
  // well-formed file.
  EXPECT_EQ(pvtest::Run({"pngcheck", dir / "late.png"}).status, 0);
  const jpegmeta::Exif x = Read(png);
  EXPECT_EQ(x.make, "Late Maker");
  EXPECT_EQ(x.orientation, 7);
  EXPECT_EQ(ExifToolValues(dir / "late.png", {"-EXIF:Make"}), std::vector<std::string>{"Late Maker"});
  // With a block before the image data, a later one is not looked at.
  Tiff u(true);
  u.Ascii(Tiff::kIfd0, 272, "Early Model");
  // A second eXIf chunk goes in front of IDAT. The expectations below show that only this early
  // block is found. Its missing make is not filled from the late block, unlike multiple JPEG
  // segments.
  const Bytes both = InsertPngChunk(png, PngChunk("eXIf", u.Build()), "IDAT");
  const jpegmeta::Exif y = Read(both);
  EXPECT_EQ(jpegmeta::FindExifBlocks(both.data(), both.size()).size(), 1u);
  EXPECT_EQ(y.model, "Early Model");
  EXPECT_EQ(y.make, "");
}

TEST(ExifRead, WebpChunkWithAndWithoutPrefix) {
  PV_REQUIRE_TOOLS("convert", "exiftool", "webpmux", "cwebp");
  pvtest::TempDir dir;
  ASSERT_EQ(pvtest::Run({"convert", "-size", "8x8", "xc:green", dir / "g.png"}).status, 0);
  ASSERT_EQ(pvtest::Run({"cwebp", "-quiet", dir / "g.png", "-o", dir / "g.webp"}).status, 0);
  ASSERT_EQ(pvtest::Run({"convert", "-size", "8x8", "xc:green", dir / "g.jpg"}).status, 0);
  std::vector<std::string> args = kCameraTags;
  args.insert(args.end(), {"-Orientation#=6", dir / "g.jpg"});
  ASSERT_TRUE(ExifTool(args));
  // exiftool -b -EXIF dumps the raw TIFF block from the JPEG. It is then stored in WebP both bare
  // and behind a 6-byte "Exif\0\0" prefix.
  const pvtest::RunResult r = pvtest::Run({"exiftool", "-b", "-EXIF", dir / "g.jpg"});
  const Bytes tiff(r.out.begin(), r.out.end());
  ASSERT_GT(tiff.size(), 8u);
  pvtest::WriteBytes(dir / "bare.exif", tiff);
  pvtest::WriteBytes(dir / "prefixed.exif", Cat({Str(std::string("Exif\0\0", 6)), tiff}));
  const jpegmeta::Exif fromJpeg = Read(pvtest::ReadBytes(dir / "g.jpg"));
  for (const std::string name : {"bare", "prefixed"}) {
    SCOPED_TRACE(name);
    const std::string out = dir / (name + ".webp");
    ASSERT_EQ(pvtest::Run({"webpmux", "-set", "exif", dir / (name + ".exif"), dir / "g.webp", "-o", out}).status, 0);
    const Bytes b = pvtest::ReadBytes(out);
    const auto blocks = jpegmeta::FindExifBlocks(b.data(), b.size());
    ASSERT_EQ(blocks.size(), 1u);
    // For both forms, the located block must start at the TIFF byte-order mark and exclude the
    // prefix. Its length must equal the dumped block exactly.
    EXPECT_EQ(b[blocks[0].begin], 'M');
    EXPECT_EQ(blocks[0].end - blocks[0].begin, tiff.size());
    const jpegmeta::Exif x = Read(b);
    EXPECT_EQ(x.make, fromJpeg.make);
    EXPECT_EQ(x.lens, fromJpeg.lens);
    EXPECT_EQ(x.dateTaken, fromJpeg.dateTaken);
    EXPECT_EQ(x.iso, 400);
    EXPECT_EQ(x.orientation, 6);
  }
}

// Each case writes the same rational to both resolution tags and reads them in both byte orders. A
// missing unit tag counts as inches. An explicit unit of 1, a unit of any out-of-range value, a
// unit stored as ASCII, or a zero denominator all give 0. A LONG unit is accepted: 600/2 = 300
// dpi.
TEST(ExifRead, Resolution) {
  struct Case {
    const char* name;
    std::pair<uint32_t, uint32_t> x;
    int unitType;  // 0: no unit tag
    uint32_t unit;
    double want;
  };
  const std::vector<Case> cases = {
      {"inch", {300, 1}, 3, 2, 300},     {"centimetre", {118, 1}, 3, 3, 299.72},
      {"no unit", {300, 1}, 0, 0, 300},  {"unit none", {300, 1}, 3, 1, 0},
      {"unit LONG", {600, 2}, 4, 2, 300}, {"unit of another type", {300, 1}, 2, 2, 0},
      {"unit out of range", {300, 1}, 3, 7, 0}, {"zero denominator", {300, 0}, 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool be : {true, false}) {
      Tiff t(be);
      t.Rational(Tiff::kIfd0, 282, {c.x});
      t.Rational(Tiff::kIfd0, 283, {c.x});
      if (c.unitType == 3) t.Short(Tiff::kIfd0, 296, uint16_t(c.unit));
      if (c.unitType == 4) t.Long(Tiff::kIfd0, 296, c.unit);
      if (c.unitType == 2) t.Ascii(Tiff::kIfd0, 296, "2");
      const jpegmeta::Exif x = Read(t.Build());
      EXPECT_TRUE(x.has);
      EXPECT_NEAR(x.dpiX, c.want, 1e-9);
      EXPECT_NEAR(x.dpiY, c.want, 1e-9);
    }
  }
}

TEST(ExifRead, TextTrimming) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t count;
    std::string want;
  };
  // Leading and trailing spaces, tabs and NULs are trimmed, while inner NULs and inner spaces
  // stay. A 4-byte value fits inside the entry itself. A declared count of 0x10000 runs past the
  // block, so the entry is skipped and make stays empty.
  const std::vector<Case> cases = {
      {"spaces and zeros", std::string(" \t Canon  \t\0\0\0", 14), 0, "Canon"},
      {"zero inside stays", std::string("Ca\0non\0", 7), 0, std::string("Ca\0non", 6)},
      {"fits in the entry", std::string("Abc\0", 4), 0, "Abc"},
      {"all zeros", std::string("\0\0\0\0\0\0", 6), 0, ""},
      {"inner spaces stay", "  Leica  Camera AG  ", 0, "Leica  Camera AG"},
      {"runs past the block", "Nikon Corporation", 0x10000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tiff t(false);
    t.Ascii(Tiff::kIfd0, 271, c.bytes, c.count);
    EXPECT_EQ(Read(t.Build()).make, c.want);
  }
  // Only ASCII is text.
  Tiff t(true);
  // Type 7 holds the same bytes as text, but the reader expects an empty model for it.
  t.Add(Tiff::kIfd0, 272, 7, 5, Str("Model"));
  EXPECT_EQ(Read(t.Build()).model, "");
}

TEST(ExifRead, Gps) {
  struct Case {
    const char* name;
    const char* latRef;
    const char* lonRef;
    bool withLon;
    double lat, lon;
    bool has;
  };
  // Only an exact "S" or "W" makes a coordinate negative; "s" and "West" leave it positive. A
  // latitude without a longitude gives no position at all.
  const std::vector<Case> cases = {
      {"north east", "N", "E", true, 37.5, 127.0, true},
      {"south west", "S", "W", true, -37.5, -127.0, true},
      {"no references", nullptr, nullptr, true, 37.5, 127.0, true},
      {"reference not exactly S", "s", "West", true, 37.5, 127.0, true},
      {"latitude without longitude", "N", nullptr, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tiff t(true);
    t.Ascii(Tiff::kIfd0, 271, "Maker");
    if (c.latRef) t.Ascii(Tiff::kGps, 1, std::string(c.latRef) + '\0');
    t.Rational(Tiff::kGps, 2, {{37, 1}, {30, 1}, {0, 1}});
    if (c.lonRef) t.Ascii(Tiff::kGps, 3, std::string(c.lonRef) + '\0');
    // 1270000/10000 = 127 degrees. This checks that the rational is divided rather than the
    // numerator being taken as-is.
    if (c.withLon) t.Rational(Tiff::kGps, 4, {{1270000, 10000}, {0, 1}, {0, 1}});
    const jpegmeta::Exif x = Read(t.Build());
    EXPECT_DOUBLE_EQ(x.lat, c.lat);
    EXPECT_DOUBLE_EQ(x.lon, c.lon);
    EXPECT_EQ(x.hasGps, c.has);
  }
  // Minutes and seconds; fewer than three parts gives 0.
  Tiff t(false);
  t.Rational(Tiff::kGps, 2, {{10, 1}, {15, 1}, {36, 1}});
  t.Rational(Tiff::kGps, 4, {{10, 1}, {15, 1}});
  const jpegmeta::Exif x = Read(t.Build());
  // 10 + 15/60 + 36/3600 = 10.26 degrees. The two-part longitude reads as 0, yet hasGps stays
  // true. The flag therefore follows the presence of both tags rather than their values.
  EXPECT_DOUBLE_EQ(x.lat, 10 + 15 / 60.0 + 36 / 3600.0);
  EXPECT_EQ(x.lon, 0);
  EXPECT_TRUE(x.hasGps);
}

TEST(ExifRead, Dates) {
  struct Case {
    const char* name;
    const char* file;
    const char* capture;
    std::string want;
  };
  // A capture date of only spaces trims to empty and falls back to the file date. Either date
  // alone is used when it is the only one present.
  const std::vector<Case> cases = {
      {"both", "2024:01:02 03:04:05", "2023:05:06 07:08:09", "2023:05:06 07:08:09"},
      {"capture empty", "2024:01:02 03:04:05", "   ", "2024:01:02 03:04:05"},
      {"capture only", nullptr, "2023:05:06 07:08:09", "2023:05:06 07:08:09"},
      {"file only", "2024:01:02 03:04:05", nullptr, "2024:01:02 03:04:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tiff t(true);
    if (c.file) t.Ascii(Tiff::kIfd0, 306, std::string(c.file) + '\0');
    // Gives the Exif IFD an entry even when no capture date is written, so the "file only" case
    // still has that IFD to search.
    t.Short(Tiff::kExif, 34855, 100);
    if (c.capture) t.Ascii(Tiff::kExif, 36867, std::string(c.capture) + '\0');
    EXPECT_EQ(Read(t.Build()).dateTaken, c.want);
  }
}

TEST(ExifRead, ValueTypes) {
  Tiff t(false);
  t.Long(Tiff::kIfd0, 274, 6);                     // a LONG orientation counts
  t.Rational(Tiff::kExif, 33434, {{1, 0}});        // zero denominator: 0
  t.Add(Tiff::kExif, 33437, 10, 1, Cat({U32(28, false), U32(10, false)}));  // SRATIONAL
  t.Long(Tiff::kExif, 34855, 12800);
  // Read as unsigned, 0xFFFFFFFF/2 is 2147483647.5. Signed halves would give -0.5.
  t.Rational(Tiff::kExif, 37386, {{0xFFFFFFFF, 2}});  // unsigned halves
  t.Add(Tiff::kExif, 0, 13, 1, U32(1, false));   // type 13: passed over
  const jpegmeta::Exif x = Read(t.Build());
  EXPECT_EQ(x.orientation, 6);
  EXPECT_EQ(x.exposure, 0);
  // The SRATIONAL 28/10 is accepted for the f-number: 2.8.
  EXPECT_DOUBLE_EQ(x.fnumber, 2.8);
  EXPECT_EQ(x.iso, 12800);
  EXPECT_DOUBLE_EQ(x.focal, 4294967295.0 / 2);

  // An entry whose value runs past the block is passed over, so a later
  // entry of the same tag is the first.
  Tiff w(true);
  w.Ascii(Tiff::kIfd0, 271, "Too long a make", 0x7FFFFFFF);
  w.Ascii(Tiff::kIfd0, 271, "Real Make");
  EXPECT_EQ(Read(w.Build()).make, "Real Make");

  // The first orientation entry decides; an out-of-range value gives none.
  Tiff u(true);
  u.Short(Tiff::kIfd0, 274, 9);
  u.Short(Tiff::kIfd0, 274, 6);
  // The first entry's 9 is out of range, and the reader gives 0 instead of moving on to the valid
  // 6 that follows.
  EXPECT_EQ(Read(u.Build()).orientation, 0);
  Tiff v(true);
  v.Add(Tiff::kIfd0, 274, 8, 1, U16(6, true));  // SSHORT: no value
  EXPECT_EQ(Read(v.Build()).orientation, 0);
}

TEST(ExifRead, SubIfdOffsetAsShort) {
  Tiff t(true);
  t.Ascii(Tiff::kIfd0, 271, "M");
  Bytes b = t.Build();
  // Hand-place an Exif IFD at offset 26 (after IFD0 of 1 entry) through a SHORT.
  Tiff u(true);
  // The Exif IFD pointer is stored as a SHORT. The reader must still follow it to offset 26, which
  // is exactly where the appended IFD begins.
  u.Add(Tiff::kIfd0, 34665, 3, 1, U16(26, true));
  Bytes blk = u.Build();  // 8 + 2 + 12 + 4 = 26 bytes
  ASSERT_EQ(blk.size(), 26u);
  // The appended IFD has one entry: ISO as a SHORT of 640, padded to four value bytes, then a
  // next-IFD offset of 0.
  blk = Cat({blk, U16(1, true), U16(34855, true), U16(3, true), U32(1, true), U16(640, true), U16(0, true),
             U32(0, true)});
  EXPECT_EQ(Read(blk).iso, 640);
}

// Each field takes the first usable value across all segments, so a, then b, then c. Orientation 0
// in a is unusable, so b's 3 wins over c's 5. Exposure 0/1 in a counts as unset, so b's 1/100 =
// 0.01 is used. b's capture date outranks a's file date, even though a comes first.
TEST(ExifRead, TwoJpegSegmentsFillEachOther) {
  Tiff a(true);
  a.Ascii(Tiff::kIfd0, 271, "First Make");
  a.Short(Tiff::kIfd0, 274, 0);
  a.Ascii(Tiff::kIfd0, 306, "2020:01:01 00:00:00");
  a.Rational(Tiff::kGps, 2, {{1, 1}, {0, 1}, {0, 1}});
  a.Rational(Tiff::kGps, 4, {{2, 1}, {0, 1}, {0, 1}});
  a.Rational(Tiff::kExif, 33434, {{0, 1}});
  Tiff b(false);
  b.Ascii(Tiff::kIfd0, 271, "Second Make");
  b.Ascii(Tiff::kIfd0, 272, "Second Model");
  b.Short(Tiff::kIfd0, 274, 3);
  b.Rational(Tiff::kGps, 2, {{50, 1}, {0, 1}, {0, 1}});
  b.Rational(Tiff::kGps, 4, {{60, 1}, {0, 1}, {0, 1}});
  b.Rational(Tiff::kExif, 33434, {{1, 100}});
  b.Ascii(Tiff::kExif, 36867, "2021:02:02 00:00:00");
  Tiff c(true);
  c.Short(Tiff::kIfd0, 274, 5);
  c.Ascii(Tiff::kExif, 36867, "2022:03:03 00:00:00");
  const Bytes j = Jpeg({ExifSegment(a.Build()), ExifSegment(b.Build()), ExifSegment(c.Build())});
  const jpegmeta::Exif x = Read(j);
  EXPECT_EQ(x.make, "First Make");
  EXPECT_EQ(x.model, "Second Model");
  EXPECT_EQ(x.orientation, 3);
  EXPECT_DOUBLE_EQ(x.lat, 1);
  EXPECT_DOUBLE_EQ(x.lon, 2);
  EXPECT_DOUBLE_EQ(x.exposure, 0.01);
  EXPECT_EQ(x.dateTaken, "2021:02:02 00:00:00");
}

TEST(ExifRead, NothingToRead) {
  // Empty input, a TIFF header too short for its IFD, GIF and RIFF/WAVE signatures, a JPEG with
  // only a JFIF segment, and an IFD0 with no entries must all read as nothing.
  const std::vector<Bytes> inputs = {
      {},
      Str("II*\0\x08\0\0\0\0\0\0"),  // 11 bytes
      Str("GIF89a......................"),
      Str("RIFF\x10\0\0\0WAVEfmt "),
      Jpeg({Segment(0xE0, Str("JFIF"))}),
      Tiff(true).Build(),  // an IFD0 without entries
  };
  for (const Bytes& b : inputs) EXPECT_TRUE(IsDefault(Read(b)));
  EXPECT_TRUE(IsDefault(jpegmeta::ReadExif(nullptr, 0)));
  // A null pointer with a nonzero size must give no blocks.
  EXPECT_TRUE(jpegmeta::FindExifBlocks(nullptr, 100).empty());
}

TEST(ExifXform, Table) {
  // Indexed by orientation value. For example, 6 gives 90 degrees without a mirror and 5 gives 90
  // degrees mirrored. Values 0 and 9 give no change, as does -1 below.
  const int want[10][2] = {{0, 0}, {0, 0}, {0, 1}, {180, 0}, {180, 1}, {90, 1}, {90, 0}, {270, 1}, {270, 0}, {0, 0}};
  for (int o = 0; o <= 9; ++o) {
    SCOPED_TRACE(o);
    EXPECT_EQ(jpegmeta::ToXform(o).deg, want[o][0]);
    EXPECT_EQ(jpegmeta::ToXform(o).mirror, want[o][1] == 1);
  }
  EXPECT_EQ(jpegmeta::ToXform(-1).deg, 0);
}

// Lying sizes and offsets in every container; under the sanitizers this is
// the bounds test.
TEST(ExifHostile, LyingSizesAndOffsets) {
  const Bytes png8 = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  Tiff big(true);
  big.AddRaw(Tiff::kIfd0, 271, 2, 0xFFFFFFFF, 8);            // ASCII count past everything
  big.AddRaw(Tiff::kIfd0, 282, 5, 0x20000000, 8);            // 2^32 bytes of rationals
  big.AddRaw(Tiff::kIfd0, 283, 5, 1, 0xFFFFFFF8);            // offset that wraps in 32 bits
  big.AddRaw(Tiff::kIfd0, 34665, 4, 1, 0xFFFFFFFF);          // Exif IFD far away
  big.AddRaw(Tiff::kIfd0, 34853, 4, 1, 0);                   // GPS IFD at the header
  const Bytes tiff = big.Build();
  Tiff loops(false);  // sub-IFDs pointing at IFD0 itself
  loops.AddRaw(Tiff::kIfd0, 34665, 4, 1, 8);
  loops.AddRaw(Tiff::kIfd0, 34853, 4, 1, 8);
  // Container headers whose chunk lengths or IFD offsets are huge, wrap around, point back at
  // IFD0, or leave the declared data short of the buffer end.
  const std::vector<Bytes> bufs = {
      tiff,
      loops.Build(),
      Cat({Str("MM"), U16(42, true), U32(0xFFFFFFFF, true), Bytes(8, 0)}),
      Cat({Str("II"), U16(42, false), U32(8, false), U16(0xFFFF, false), Bytes(10, 0)}),
      Cat({png8, U32(0xFFFFFFFF, true), Str("eXIf"), Bytes(8, 0)}),
      Cat({png8, U32(8, true), Str("eXIf"), Str("MM\0*\0\0\0\x08"), Bytes(2, 0)}),  // no room for CRC
      Cat({png8, PngChunk("eXIf", Str("MM\0*")), PngChunk("IEND", {})}),
      Cat({Str("RIFF"), U32(100, false), Str("WEBP"), Str("EXIF"), U32(0xFFFFFFF0, false), Bytes(8, 0)}),
      Cat({Str("RIFF"), U32(100, false), Str("WEBP"), Str("EXIF"), U32(9, false), Str("Exif\0\0II*")}),
      Cat({Str("RIFF"), U32(100, false), Str("WEBP"), Str("VP8 "), U32(0xFFFFFFFF, false), Bytes(8, 0)}),
      Cat({Str("RIFF"), U32(100, false), Str("WEBP"), Str("EXIF"), U32(7, false), Bytes(8, 0)}),
  };
  for (const Bytes& b : bufs) {
    // An exact-size heap copy means that reading even one byte past the input leaves the
    // allocation, where a sanitizer reports it. A vector's spare capacity could hide such a read.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
    std::copy(b.begin(), b.end(), exact.get());
    for (const auto& blk : jpegmeta::FindExifBlocks(exact.get(), b.size())) {
      EXPECT_LE(blk.begin, blk.end);
      EXPECT_LE(blk.end, b.size());
    }
    // The result is ignored here; the call only has to stay within the buffer.
    jpegmeta::ReadExif(exact.get(), b.size());
  }
  const jpegmeta::Exif x = Read(tiff);
  // A block was parsed, so has is true. Every value entry was unusable, so make and resolution
  // stay empty and zero.
  EXPECT_TRUE(x.has);
  EXPECT_EQ(x.make, "");
  EXPECT_EQ(x.dpiX, 0);
}

TEST(ExifHostile, TruncatedAndMutatedContainers) {
  Tiff t(false);
  t.Ascii(Tiff::kIfd0, 271, "Maker Name");
  t.Short(Tiff::kIfd0, 274, 6);
  t.Rational(Tiff::kIfd0, 282, {{300, 1}});
  t.Rational(Tiff::kIfd0, 283, {{300, 1}});
  t.Short(Tiff::kIfd0, 296, 2);
  t.Rational(Tiff::kExif, 33434, {{1, 250}});
  t.Ascii(Tiff::kExif, 42036, "Lens 50mm");
  t.Ascii(Tiff::kExif, 36867, "2023:05:06 07:08:09");
  t.Ascii(Tiff::kGps, 1, "S");
  t.Rational(Tiff::kGps, 2, {{37, 1}, {30, 1}, {0, 1}});
  t.Rational(Tiff::kGps, 4, {{127, 1}, {0, 1}, {0, 1}});
  const Bytes tiff = t.Build();
  const Bytes png = Cat({{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, PngChunk("IHDR", Bytes(13, 1)),
                         PngChunk("eXIf", tiff), PngChunk("IDAT", Bytes(5, 0)), PngChunk("IEND", {})});
  // A VP8X header is followed by an EXIF chunk whose size covers the 6-byte prefix, the TIFF block
  // and one extra byte.
  Bytes webpBody = Cat({Str("WEBP"), Str("VP8X"), U32(10, false), Bytes(10, 0), Str("EXIF"),
                        U32(uint32_t(tiff.size() + 7), false), Str(std::string("Exif\0\0", 6)), tiff, {0}, {0}});
  const Bytes webp = Cat({Str("RIFF"), U32(uint32_t(webpBody.size()), false), webpBody});
  const Bytes jpeg = Jpeg({ExifSegment(tiff)});
  for (const Bytes* full : {&tiff, &png, &webp, &jpeg}) {
    const jpegmeta::Exif whole = Read(*full);
    // Each intact container must read fully before being cut and mutated. Otherwise the loops
    // below would only exercise a file that already fails.
    ASSERT_EQ(whole.lens, "Lens 50mm");
    ASSERT_DOUBLE_EQ(whole.lat, -37.5);
    auto run = [](const Bytes& b) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
      std::copy(b.begin(), b.end(), exact.get());
      jpegmeta::FindExifBlocks(exact.get(), b.size());
      jpegmeta::ReadExif(exact.get(), b.size());
    };
    // Every prefix length from 0 to the full size, so each container is cut at every possible
    // point.
    for (size_t n = 0; n <= full->size(); ++n) run(Bytes(full->begin(), full->begin() + long(n)));
    // Seeded by size, so runs repeat exactly while each container gets its own byte sequence.
    std::mt19937 rng(7 + uint32_t(full->size()));
    for (int round = 0; round < 2000; ++round) {
      Bytes b = *full;
      const int flips = 1 + int(rng() % 5);
      // Overwrites 1 to 5 random bytes. One time in three the byte becomes 0xFF, which pushes
      // lengths and offsets toward their maximums.
      for (int f = 0; f < flips; ++f) b[rng() % b.size()] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
      run(b);
    }
  }
}
