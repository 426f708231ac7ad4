// AVIF writer: libaom encodes the colour (and alpha as a second, monochrome
// picture); the container around them has one fixed layout of our own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace avifwrite {

// The whole AVIF file of an RGB or RGBA picture (16-bit input is reduced to
// 8 bits). quality 0..100 (clamped). out is replaced only when muxing starts.
bool Encode(const imgops::Buf& b, int quality, std::vector<uint8_t>& out, std::string& err);

// Wraps the encoded streams into the file. Empty alpha vectors: no alpha.
bool MuxAlpha(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& colourSeq,
              const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& alphaSeq, int width,
              int height, std::vector<uint8_t>& out, std::string& err);

// MuxAlpha without alpha.
bool Mux(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& colourSeq, int width,
         int height, std::vector<uint8_t>& out, std::string& err);

// The first whole sequence header OBU (header, size field and payload) of a
// stream of OBUs, or an empty vector.
std::vector<uint8_t> FindSequenceHeader(const std::vector<uint8_t>& obus);

// The last step of Encode: finds both sequence headers and muxes. An alpha
// stream without one fails rather than losing the transparency.
bool MuxStreams(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& alpha, int width,
                int height, std::vector<uint8_t>& out, std::string& err);

}  // namespace avifwrite
