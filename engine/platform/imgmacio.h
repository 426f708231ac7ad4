// The engine's door to the platform's imaging and file services: decoding
// the containers that the engine's own readers hand over (HEIC/HEIF and the
// AVIF variants they refuse), probing them, turning a picture with an
// embedded ICC profile into sRGB, and moving a file to the user's Trash.
// Here libheif decodes and probes, Little CMS converts and GIO moves files to
// the freedesktop.org Trash; no other layer includes their headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace imgmacio {

// Decodes the primary picture into straight (not premultiplied) 8-bit RGB, or
// RGBA exactly when it has alpha; a fully transparent pixel is 0, 0, 0, 0. A
// picture described by an ICC profile or colour primaries comes out in sRGB.
// The pixels are left unturned: orientation is the container's rotation and
// mirror as a camera orientation 1..8 (0 when it states none) for the caller
// to apply once.
bool Decode(const uint8_t* data, size_t size, imgops::Buf& out, int& orientation, std::string& err);

// The header probe of Decode: the size of the unturned pixels, 4 channels when
// the picture has alpha else 3 (gray too), and the orientation; all 0 on failure.
bool Info(const uint8_t* data, size_t size, int& width, int& height, int& channels, int& orientation,
          std::string& err);

// What the container stores beside the picture Decode gives: the primary
// picture's bits per sample and the number of top-level pictures. Headers
// only; false (depth and pictures as they were) when it cannot be opened.
bool Stored(const uint8_t* data, size_t size, int& depth, int& pictures);

// Converts an 8-bit, 3-channel picture from the RGB ICC profile given to sRGB
// (perceptual intent). Gray or CMYK profiles and other pictures are refused.
// out may be in: the samples are then converted where they are (a refusal
// leaves them as they were).
bool IccToSrgb(const imgops::Buf& in, const std::vector<uint8_t>& profile, imgops::Buf& out, std::string& err);

// Moves the file or folder at the UTF-8 path to the user's Trash.
bool Trash(const std::string& path, std::string& err);

}  // namespace imgmacio
