// The one TIFF directory walker as both of its readers see it: an entry of a
// field type the walker does not know is passed over without its value being
// read, so a known entry of the same tag after it is the first.
#include <gtest/gtest.h>

#include <string>

#include "io/tiffread.h"
#include "meta/exif.h"
#include "meta_fixtures.h"
#include "testutil.h"

using namespace metafix;

namespace {

struct UnknownEntry {
  uint16_t type;
  uint32_t count;
  uint32_t field;  // value field as stored: inline junk or an offset
};

// A 2 x 1 grey picture whose every entry (and the ISO entry of its Exif IFD)
// follows an unknown-typed entry of the same tag; the pixels 10, 200 lie after
// the directories, in one strip reaching to the end of the file.
Bytes WithUnknownEntries(bool bigEndian, const UnknownEntry& u) {
  auto build = [&](uint32_t stripAt) {
    Tiff t(bigEndian);
    auto unknown = [&](Tiff::Ifd ifd, uint16_t tag) { t.AddRaw(ifd, tag, u.type, u.count, u.field); };
    unknown(Tiff::kIfd0, 256);
    t.Short(Tiff::kIfd0, 256, 2);
    unknown(Tiff::kIfd0, 257);
    t.Short(Tiff::kIfd0, 257, 1);
    unknown(Tiff::kIfd0, 271);
    t.Ascii(Tiff::kIfd0, 271, "Cam");
    unknown(Tiff::kIfd0, 273);
    t.Long(Tiff::kIfd0, 273, stripAt);
    unknown(Tiff::kIfd0, 274);
    t.Short(Tiff::kIfd0, 274, 6);
    unknown(Tiff::kExif, 34855);
    t.Short(Tiff::kExif, 34855, 400);
    return t.Build();
  };
  Bytes file = build(uint32_t(build(0).size()));
  file.push_back(10);
  file.push_back(200);
  return file;
}

TEST(TiffDirectory, UnknownTypeIsSkippedByBothReaders) {
  const UnknownEntry table[] = {
      {0, 1, 0x09090909},                // type 0, value inline
      {13, 1, 0x09090909},               // one past DOUBLE
      {13, 4, 8},                        // offset pointing at the directory itself
      {0x8000, 0xFFFFFFFF, 0xFFFFFFF0},  // a value far beyond the file
      {0xFFFF, 0xFFFFFFFF, 8},
      {200, 2, 0x01000000},
  };
  for (bool bigEndian : {false, true}) {
    for (const UnknownEntry& u : table) {
      SCOPED_TRACE("type " + std::to_string(u.type) + " count " + std::to_string(u.count) +
                   (bigEndian ? " MM" : " II"));
      const Bytes file = WithUnknownEntries(bigEndian, u);

      tiffread::Image img;
      std::string err;
      EXPECT_TRUE(tiffread::Decode(file.data(), file.size(), img, err, nullptr, nullptr)) << err;
      EXPECT_EQ(img.w, 2);
      EXPECT_EQ(img.h, 1);
      EXPECT_EQ(img.ch, 1);
      EXPECT_EQ(img.depth, 8);
      EXPECT_EQ(img.px, (std::vector<uint8_t>{10, 200}));

      const jpegmeta::Exif x = jpegmeta::ReadExif(file.data(), file.size());
      EXPECT_TRUE(x.has);
      EXPECT_EQ(x.make, "Cam");
      EXPECT_EQ(x.orientation, 6);
      EXPECT_EQ(x.iso, 400);
    }
  }
}

}  // namespace
