// What a picture file holds beside its pixels, read from its chunks and tags
// alone (no pixel is decoded), and a colour profile written back into the
// bytes a PNG or WebP encoder made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/imgio.h"

namespace imgholds {

// The profile, EXIF, XMP, text and resolution of a PNG, a TIFF's first
// directory or a WebP, into holds; other files and damaged parts add nothing.
void ReadPng(const uint8_t* data, size_t size, imgio::Holds& holds);
void ReadTiff(const uint8_t* data, size_t size, imgio::Holds& holds);
void ReadWebp(const uint8_t* data, size_t size, imgio::Holds& holds);

// Whether a GIF's first picture has a transparent colour (stb gives every
// GIF four channels, so its channels do not tell).
bool GifFirstFrameIsClear(const uint8_t* data, size_t size);

// Whether an ICC profile describes pixels of ch channels: an RGB profile
// 3 or 4, a gray one 1 or 2 (alpha aside); no other kind fits.
bool ProfileFits(const std::vector<uint8_t>& icc, int ch);

// The profile put into a PNG (an iCCP chunk after IHDR) or a WebP (an ICCP
// chunk, the simple form made extended for it; w and h are the canvas,
// alpha whether the picture has transparency). False, bytes unchanged, when
// they are not what the encoder makes.
bool EmbedInPng(std::vector<uint8_t>& png, const std::vector<uint8_t>& icc);
bool EmbedInWebp(std::vector<uint8_t>& webp, const std::vector<uint8_t>& icc, int w, int h, bool alpha);

}  // namespace imgholds
