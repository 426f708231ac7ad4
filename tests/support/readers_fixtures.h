// Fixture helpers for the TIFF, WebP and GIF reader tests: hand-built TIFF
// files, PAM sources and ImageMagick's
// decoding as the oracle.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "testutil.h"

namespace pvtest {

struct TiffField {
  uint16_t tag;
  uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, ...
  std::vector<uint32_t> values;  // for RATIONAL: numerator, denominator pairs
};

struct TiffSpec {
  bool bigEndian = false;
  std::vector<TiffField> fields;            // written in tag order
  std::vector<std::vector<uint8_t>> chunks;  // strip or tile data
  bool tiles = false;                        // chunk tags 324/325 instead of 273/279
  bool chunkTags = true;                     // add offsets and byte counts of the chunks
};

// A one-directory TIFF: header, chunk data, then the directory and its values.
std::vector<uint8_t> BuildTiff(const TiffSpec& spec);

// Writes a PAM picture (1 to 4 channels, 8 or 16 bits, samples as in
// imgops::Buf) that ImageMagick reads.
void WritePam(const std::string& path, int w, int h, int ch, int depth, Samples px);

// ImageMagick's decoding of a picture as ch channels of depth bits
// (16-bit samples little-endian); empty when it fails. For 1 and 2 channels
// the red channel stands for grey.
std::vector<uint8_t> MagickFirstFrame(const std::string& path, int ch, int depth);

// Pixels of a PAM file (as dwebp -pam writes it); empty when unreadable.
std::vector<uint8_t> ReadPam(const std::string& path, int& w, int& h, int& ch);

// A GIF whose frames cover the whole screen, each a GCE (delay in hundredths
// of a second, disposal method) and an image of indices into the palette
// black, red, green, blue. Frames are LZW-compressed, so large solid frames
// stay small.
struct GifFrame {
  int delayCs = 0;
  int disposal = 0;
  std::vector<uint8_t> indices;  // w * h values 0..3
};
std::vector<uint8_t> BuildGif(int w, int h, const std::vector<GifFrame>& frames);

// Largest absolute sample difference (8 or 16 bits); -1 on a size mismatch.
int MaxDiff(Samples a, Samples b, int depth);

}  // namespace pvtest
