// The one JPEG marker walk: every reader of JPEG structure (metadata scan,
// ICC assembly, coding facts) must find the same segments behind fill bytes,
// stray bytes, damaged lengths and scans.
#include <gtest/gtest.h>

#include <memory>

#include "meta/jpegmeta.h"
#include "meta/jpegwalk.h"
#include "meta_fixtures.h"

using namespace metafix;

namespace {

// The segment each reader is asked to find, one reader at a time.
enum class Probe { Exif, Icc, Dqt };

Bytes ProbeSegment(Probe p) {
  switch (p) {
    case Probe::Exif: {
      Tiff t(true);
      t.Short(Tiff::kIfd0, 274, 6);
      return ExifSegment(t.Build());
    }
    case Probe::Icc:
      return IccChunk(1, 1, IccProfile(300, "probe"));
    case Probe::Dqt:
      return Segment(0xDB, Cat({{0x00}, Bytes(64, 1)}));
  }
  return {};
}

// Did the reader act on the probe segment?
bool Seen(Probe p, const Bytes& b) {
  // An exact-size copy, so that the sanitizers see any overrun.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
  std::copy(b.begin(), b.end(), exact.get());
  switch (p) {
    case Probe::Exif:
      return jpegmeta::Scan(exact.get(), b.size()).orientation == 6;
    case Probe::Icc:
      return !jpegmeta::ExtractIcc(exact.get(), b.size()).empty();
    case Probe::Dqt:
      return jpegmeta::ReadCoding(exact.get(), b.size()).quality > 0;
  }
  return false;
}

// A baseline frame with the Huffman tables its scan uses.
const Bytes kHead = Cat({{0xFF, 0xD8}, Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}),
                         Segment(0xC4, Cat({{0x00}, Bytes(16, 0)})), Segment(0xC4, Cat({{0x10}, Bytes(16, 0)})),
                         Segment(0xE0, Str(std::string("JFIF\0", 5)))});
// Start of scan (one component, tables 0 and 0), entropy-coded bytes with a
// stuffed zero and a restart marker.
const Bytes kScan = Cat({Segment(0xDA, {1, 1, 0x00, 0, 63, 0}), {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56}});
const Bytes kEnd = {0xFF, 0xD9};

struct Case {
  const char* name;
  Bytes (*make)(const Bytes& probe);
  bool beforeScan;  // the metadata readers find it
};

const Case kCases[] = {
    {"plain", [](const Bytes& p) { return Cat({kHead, p, kScan, kEnd}); }, true},
    {"fill bytes before the marker", [](const Bytes& p) { return Cat({kHead, {0xFF, 0xFF, 0xFF}, p, kScan, kEnd}); },
     true},
    {"stray byte before the marker", [](const Bytes& p) { return Cat({kHead, {0x17}, p, kScan, kEnd}); }, true},
    {"stray bytes, then fill", [](const Bytes& p) { return Cat({kHead, {0x00, 0x17, 0xFF, 0xFF}, p, kScan, kEnd}); },
     true},
    {"stuffed zero, restart and TEM between segments",
     [](const Bytes& p) { return Cat({kHead, {0xFF, 0x00, 0xFF, 0xD3, 0xFF, 0x01}, p, kScan, kEnd}); }, true},
    {"fill bytes before start of image are not skipped by the metadata readers",
     [](const Bytes& p) { return Cat({{0xFF}, kHead, p, kScan, kEnd}); }, false},
    {"length field cut off before it", [](const Bytes& p) { return Cat({kHead, p, {0xFF, 0xE5, 0x00}}); }, true},
    {"length field cut off", [](const Bytes& p) { return Cat({kHead, {0xFF, 0xE5, 0x00}, p}); }, false},
    {"length below 2 before it", [](const Bytes& p) { return Cat({kHead, {0xFF, 0xE5, 0x00, 0x01}, p, kScan, kEnd}); },
     false},
    {"inside a segment that runs past the data",
     [](const Bytes& p) { return Cat({kHead, {0xFF, 0xE5, 0xFF, 0xF0}, p, kScan}); }, false},
    {"inside another segment's payload",
     [](const Bytes& p) { return Cat({kHead, Segment(0xE5, Cat({{0, 0}, p, {0, 0}})), kScan, kEnd}); }, false},
    // The readers of whole segments never read past the data.
    {"its own end past the data",
     [](const Bytes& p) {
       const Bytes b = Cat({kHead, p});
       return Bytes(b.begin(), b.end() - 1);
     },
     false},
    // Past the first scan lies picture data: no metadata.
    {"in the entropy-coded data after the scan", [](const Bytes& p) { return Cat({kHead, kScan, p, kEnd}); }, false},
    {"after end of image", [](const Bytes& p) { return Cat({kHead, kScan, kEnd, p}); }, false},
};

TEST(JpegWalk, EveryReaderSeesTheSameSegments) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Seen(Probe::Exif, c.make(ProbeSegment(Probe::Exif))), c.beforeScan) << "Scan";
    EXPECT_EQ(Seen(Probe::Icc, c.make(ProbeSegment(Probe::Icc))), c.beforeScan) << "ExtractIcc";
    EXPECT_EQ(Seen(Probe::Dqt, c.make(ProbeSegment(Probe::Dqt))), c.beforeScan) << "ReadCoding";
  }
}

// The walk's own record of one file: offsets and lengths of what it passes,
// stopping after the scan header unless asked to go through.
TEST(JpegWalk, ReportsMarkersWithTheirPlaces) {
  const Bytes b = Cat({{0xFF, 0xD8, 0x17, 0xFF, 0xFF}, Segment(0xE0, {1, 2}), {0xFF, 0xD0},
                       Segment(0xDA, {1, 1, 0, 0, 63, 0}), {0x12, 0xFF, 0x00, 0xFF, 0xD1},
                       Segment(0xC4, {0, 0}), {0xFF, 0xE1, 0x00, 0x09, 0x00}});
  auto walk = [&](bool throughScans) {
    std::vector<std::string> got;
    jpegmeta::SegmentWalker w(b.data(), b.size(), 2, throughScans);
    jpegmeta::Marker m;
    while (w.Next(m))
      got.push_back(std::to_string(m.code) + "@" + std::to_string(m.offset) + "+" + std::to_string(m.length) +
                    (m.complete ? "" : " cut"));
    return got;
  };
  EXPECT_EQ(walk(false), (std::vector<std::string>{"224@5+6", "208@11+2", "218@13+10"}));
  EXPECT_EQ(walk(true), (std::vector<std::string>{"224@5+6", "208@11+2", "218@13+10", "0@24+2", "209@26+2",
                                                  "196@28+6", "225@34+11 cut"}));
}

}  // namespace
