// TIFF reader: the first image of a baseline TIFF (with LZW, PackBits,
// Deflate, new-style JPEG, horizontal differencing, strips and tiles) held in
// memory, returned at 8 or 16 bits per sample with 1 to 4 channels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace tiffread {

// Laid out like imgops::Buf: rows top-down, samples interleaved, 16-bit
// samples little-endian whatever the file's byte order.
struct Image {
  int w = 0;
  int h = 0;
  int ch = 0;  // the file's SamplesPerPixel: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int depth = 8;
  imgops::Pixels px;
  // A PackBits run passed the end of its strip or tile: what it held beyond
  // was dropped, as libtiff drops it, and the picture is not the file's.
  bool damaged = false;
};

// Inflates one zlib stream (with its header) into dst, whose capacity is
// exactly the expected decoded size; returns the bytes produced, below 1 on
// failure.
using InflateFn = std::function<int(const uint8_t* src, int srcLen, uint8_t* dst, int dstCap)>;

// Decodes one complete JPEG stream to 8-bit samples with `channels`
// channels: reports its size and fills px with w * h * channels bytes.
using JpegFn = std::function<bool(const uint8_t* src, size_t srcLen, int channels, int& w, int& h,
                                  imgops::Pixels& px)>;

// True for the two TIFF byte-order headers.
bool LooksLikeTiff(const uint8_t* data, size_t size);

// Decodes the first image. err is emptied first and holds a translated
// message on failure; out is meaningful only on success. Either callback may
// be empty: files that need it are then refused. Both must be callable from
// any thread.
bool Decode(const uint8_t* data, size_t size, Image& out, std::string& err, const InflateFn& inflate,
            const JpegFn& jpeg);

}  // namespace tiffread
