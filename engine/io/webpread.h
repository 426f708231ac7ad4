// WebP reader on libwebp: a still into 8-bit RGB or RGBA, an animation frame
// by frame within a byte budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace webpread {

struct Image {
  int w = 0;
  int h = 0;
  int ch = 0;  // 3 RGB or 4 RGBA, 8-bit samples
  imgops::Pixels px;
};

struct Anim {
  int w = 0;  // canvas
  int h = 0;
  std::vector<imgops::Pixels> frames;  // whole canvas each, RGBA, composed
  std::vector<int> delayMs;
  bool truncated = false;  // stopped at the byte budget
};

// "RIFF" .... "WEBP".
bool LooksLikeWebp(const uint8_t* data, size_t size);

// The width, height and channel count Decode would give, with its messages:
// a still is decoded; of an animation only the header and the chunk list are
// read (the canvas), no frame is composed.
bool Probe(const uint8_t* data, size_t size, int& w, int& h, int& ch, std::string& err);

// A still, or the first frame of an animation (with a note saying so when
// note is given). On failure out is empty and err holds the message.
bool Decode(const uint8_t* data, size_t size, Image& out, std::string& err, std::string* note);

// Frames are kept while they fit in budget bytes; the first always is.
bool DecodeAnim(const uint8_t* data, size_t size, Anim& out, std::string& err, size_t budget);

// True when the chunk list holds an ANIM chunk.
bool IsAnimated(const uint8_t* data, size_t size);

// What the header says of the coding: lossless (VP8L) and animated; false
// when the bytes are no WebP whose header libwebp reads.
bool Features(const uint8_t* data, size_t size, bool& lossless, bool& animated);

}  // namespace webpread
