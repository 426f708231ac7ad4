// Camera data (Exif): finding the TIFF-structured blocks in the containers
// that carry them and reading the tags that users see.
// Pure functions of the bytes given; damaged data leaves fields empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/xform.h"

namespace jpegmeta {

struct Exif {
  bool has = false;          // a block with a readable IFD0 was found
  std::string make;
  std::string model;
  std::string lens;
  std::string software;
  std::string dateTaken;     // as stored: capture date, else file date
  double exposure = 0;       // seconds
  double fnumber = 0;
  int iso = 0;
  double focal = 0;          // millimetres
  bool hasGps = false;       // lat or lon is not 0
  double lat = 0;            // degrees, south negative
  double lon = 0;            // degrees, west negative
  double dpiX = 0;           // 0 when absent or unusable
  double dpiY = 0;
  int orientation = 0;       // 1..8; 0 when absent or out of range
};

// One TIFF-structured block: begin is its "II"/"MM" mark, and offsets inside
// the block count from there.
struct ExifBlock {
  size_t begin = 0;
  size_t end = 0;
};

// Blocks of a raw TIFF, JPEG APP1 segments, PNG eXIf chunks or WebP EXIF
// chunks, in file order. data may be null.
std::vector<ExifBlock> FindExifBlocks(const uint8_t* data, size_t size);

// Reads every block; a field once filled by an earlier block stays.
Exif ReadExif(const uint8_t* data, size_t size);

}  // namespace jpegmeta
