// TIFF and Exif tag numbers and field types, named once for every reader and
// writer of TIFF directories.
#pragma once
#include <cstdint>

namespace tifftag {

// Main-directory tag numbers, matched against Entry::tag, for example with tiffdir::First.
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kMake = 271;
constexpr uint16_t kModel = 272;
// Strip and tile offsets pair with their byte counts, one value per strip or tile in each array.
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kPlanarConfig = 284;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kSoftware = 305;
constexpr uint16_t kDateTime = 306;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kExtraSamples = 338;
constexpr uint16_t kSampleFormat = 339;
constexpr uint16_t kJpegTables = 347;
constexpr uint16_t kExposureTime = 33434;
constexpr uint16_t kFNumber = 33437;
// These two tags hold an offset to a further directory, which tiffdir::Read reads when given that
// offset.
constexpr uint16_t kExifIfd = 34665;
constexpr uint16_t kIccProfile = 34675;
constexpr uint16_t kGpsIfd = 34853;
constexpr uint16_t kIsoSpeed = 34855;
constexpr uint16_t kDateTimeOriginal = 36867;
constexpr uint16_t kFocalLength = 37386;
constexpr uint16_t kLensModel = 42036;
// GPS directory
constexpr uint16_t kGpsLatitudeRef = 1;
// GPS tag numbers mean these fields only within the GPS directory's entries, so they must be
// looked up there.
constexpr uint16_t kGpsLatitude = 2;
constexpr uint16_t kGpsLongitudeRef = 3;
constexpr uint16_t kGpsLongitude = 4;

// Field types.
constexpr uint16_t kByte = 1;
// TypeSize gives the bytes per value: 1 for Byte, Ascii, SByte and Undefined; 2 for the shorts; 4
// for Long, SLong and Float; 8 for the rationals and Double.
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
// A rational is numerator and denominator, 8 bytes, so even one never fits the 4-byte value field
// and is always reached through an offset.
constexpr uint16_t kRational = 5;
constexpr uint16_t kSByte = 6;
constexpr uint16_t kUndefined = 7;
constexpr uint16_t kSShort = 8;
constexpr uint16_t kSLong = 9;
constexpr uint16_t kSRational = 10;
constexpr uint16_t kFloat = 11;
constexpr uint16_t kDouble = 12;

}  // namespace tifftag
