// The one walk over JPEG markers that every reader of JPEG structure uses
// (the metadata scan, ICC assembly and the coding facts), so that none of
// them can see a segment the others miss. The rule is the decoders' (libjpeg
// and stb_image alike):
//  - bytes that are not 0xFF before a marker are stray and skipped, one at a
//    time; 0xFF bytes followed by another 0xFF are fill and skipped;
//  - 0xFF 0x00, TEM (0x01), RST0..7 and SOI stand alone (2 bytes);
//  - EOI (0xD9) ends the walk;
//  - every other marker has a big-endian 16-bit length after it. A segment
//    whose length field is cut off ends the walk unseen; one whose length is
//    below 2 or whose end lies past the data is reported as not `complete`
//    and ends the walk (a decoder reads what there is of it).
// Start of scan (0xDA) is reported; the walk ends after it unless it was
// asked to go on through the scans. The bytes after a scan header are
// entropy-coded: going on, the walk skips them by the same rule (their
// stuffed 0xFF 0x00 and restart markers stand alone) and resumes at the next
// real marker, exactly where a decoder resumes. Segments found that way
// belong to the picture data, never to the file's metadata.
#pragma once
#include <cstddef>
#include <cstdint>

namespace jpegmeta {

struct Marker {
  uint8_t code = 0;       // the byte after 0xFF
  size_t offset = 0;      // position of that 0xFF
  uint64_t length = 0;    // 2 for a stand-alone marker, else 2 + the length field
  bool complete = false;  // the length is sound and the whole segment is in the data

  // The segment's bytes after marker and length field, as far as the data
  // holds them.
  const uint8_t* Payload(const uint8_t* data) const { return data + offset + 4; }
  size_t PayloadSize(size_t dataSize) const;
};

class SegmentWalker {
 public:
  // Walks from `from` (normally 2, just after SOI). data may be null.
  SegmentWalker(const uint8_t* data, size_t size, size_t from, bool throughScans = false);

  // The next marker; false when the walk has ended.
  bool Next(Marker& out);

 private:
  bool SkipToMarker();
  void ReadLength(Marker& out);

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  bool throughScans_;
  bool done_ = false;
};

// The bytes start with the start-of-image marker 0xFF 0xD8 and are at least
// minSize long.
bool StartsJpeg(const uint8_t* data, size_t size, size_t minSize);

// A marker that has no length field after it.
bool StandsAlone(uint8_t code);

}  // namespace jpegmeta
