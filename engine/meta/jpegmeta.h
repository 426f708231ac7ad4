// JPEG marker structure: finding the Exif, ICC and XMP segments, carrying
// them into a freshly encoded JPEG, resetting the orientation mark,
// assembling an embedded ICC profile and estimating the coding facts.
// Pure functions of the bytes given; no state, any thread. All of them walk
// the markers with jpegmeta::SegmentWalker (meta/jpegwalk.h), as the loader's
// guard in front of stb_image does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jpegmeta {

// One metadata segment before the first start-of-scan.
struct Segment {
  uint8_t marker = 0;  // 0xE1 or 0xE2
  size_t offset = 0;   // position of the segment's 0xFF
  size_t length = 0;   // 2 marker bytes + the length field's value
  std::string kind;    // "exif", "icc" or "xmp"
};

struct Info {
  // Where one Exif segment keeps its 2-byte orientation value.
  struct Spot {
    size_t offset = 0;
    bool bigEndian = false;
  };

  bool isJpeg = false;            // starts with 0xFF 0xD8
  int orientation = 0;            // first valid orientation 1..8; 0 when none
  std::vector<Segment> segments;  // Exif, ICC and XMP segments in file order
  bool hasExif = false;
  bool hasIcc = false;
  size_t spotOffset = 0;          // the first orientation value's position
  bool spotBigEndian = false;
  std::vector<Spot> spots;        // one per Exif segment with a valid orientation
};

struct Coding {
  bool sof = false;          // a start-of-frame segment was found
  bool progressive = false;
  int precision = 0;         // bits per sample as stored
  int components = 0;        // as stored
  std::string subsampling;   // empty when the sampling cannot be told
  int quality = 0;           // estimate 1..100; 0 when none was made
  bool rough = false;        // the best estimate matched poorly
};

// data may be null.
Info Scan(const uint8_t* data, size_t size);

// How many bytes of a JPEG come before its picture data: through the first
// start-of-scan header, where every reader of this module stops (Scan and
// Transplant give the same results on that part alone); the whole size when
// no scan header is found.
size_t HeaderSize(const uint8_t* data, size_t size);

// Puts the Exif, ICC and XMP segments of the source JPEG straight after the
// start-of-image marker of the encoded JPEG, dropping the encoded file's own.
// On failure the encoded bytes are unchanged and err says why. Without
// withIcc the source's profile stays behind (its pixels were converted away
// from it).
bool Transplant(const uint8_t* source, size_t sourceSize, std::vector<uint8_t>& encoded,
                std::string& err, bool withIcc = true);

// Sets every orientation value that the readers honour to 1. False when the
// bytes are not a JPEG or an orientation entry could not be rewritten (the
// others are rewritten all the same).
bool ResetOrientation(std::vector<uint8_t>& encoded);

// The ICC profile from the APP2 chunks, joined in sequence order; empty when
// there is none or it is incomplete. data may be null.
std::vector<uint8_t> ExtractIcc(const uint8_t* data, size_t size);

// Frame facts and an estimate of the quality setting. data may be null.
Coding ReadCoding(const uint8_t* data, size_t size);

}  // namespace jpegmeta
