// AVIF/HEIF container reading and AVIF decoding. The reader walks the boxes
// of a file held in memory and never decodes; the decoder turns the primary
// AV1 item (or a grid of AV1 tiles) into an 8-bit RGB or RGBA picture.
// Failure convention: a Verdict (Ok, NotOurs, Platform, Broken) with a
// message, instead of the engine's usual bool; only Ok carries a result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/xform.h"
#include "ops/buf.h"

namespace avif {

enum Verdict : int {
  Ok = 0,        // understood; decoding may go on
  NotOurs = 1,   // not an image file of an accepted brand
  Platform = 2,  // recognised, but for the platform decoder
  Broken = 3,    // recognised but unusable
};

struct Extent {
  uint64_t offset = 0;  // absolute position in the file
  uint64_t length = 0;
};

struct Item {
  uint32_t id = 0;
  std::string type;  // infe item_type; empty for infe versions 0 and 1
  std::vector<Extent> extents;
  bool hidden = false;
  bool constructed = false;  // iloc construction method not 0
};

struct Props {
  int32_t width = 0;  // 0 = unknown
  int32_t height = 0;
  unsigned depth = 8;
  unsigned channels = 3;
  int32_t rotation = 0;  // clockwise degrees
  bool mirror = false;
  unsigned mirrorAxis = 0;  // 1 left-right, 0 top-bottom
  std::vector<uint8_t> av1C;  // whole payload, header included
  std::vector<uint8_t> icc;
  std::string auxType;
  bool hasNclx = false;
  int32_t matrix = 2;
  bool fullRange = false;
};

// The colour description of every AVIF the engine writes: BT.709 primaries,
// sRGB transfer, BT.709 matrix (the weights the writer converts with), full
// range. The AV1 sequence header and the nclx property both state it, and a
// reader prefers the property, so the two are written from this one record.
struct Nclx {
  uint16_t primaries;
  uint16_t transfer;
  uint16_t matrix;
  bool fullRange;
};
inline constexpr Nclx kWrittenColour{1, 13, 1, true};

struct File {
  uint32_t primaryId = 0;
  Item primary;
  Props props;  // of the primary item; for a grid, of the grid item
  bool hasAlpha = false;
  bool alphaIgnored = false;  // an alpha item exists but will not be used
  Item alpha;
  Props alphaProps;
  bool hasExif = false;
  Item exif;
  bool isGrid = false;
  int32_t gridRows = 0;
  int32_t gridCols = 0;
  int32_t gridWidth = 0;
  int32_t gridHeight = 0;
  std::vector<Item> tiles;
  std::vector<Props> tileProps;
};

// Reads the container. On a verdict other than Ok, err gets the message;
// fields filled before the failure (the Exif item among them) stay filled.
Verdict Parse(const uint8_t* data, size_t size, File& file, std::string& err);

// The engine always has its own AV1 reader.
bool Available();

// Decodes to 8 bits, 3 or 4 channels, turned upright by the container's
// rotation and mirror. On failure out is untouched and verdict says why.
bool Decode(const uint8_t* data, size_t size, imgops::Buf& out, File& file,
            Verdict& verdict, std::string& err);

// The container's rotation and mirror as a turn followed by a left-right mirror.
jpegmeta::Xform ToXform(const Props& props);

}  // namespace avif
