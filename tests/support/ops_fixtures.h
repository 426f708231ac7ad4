// Small pixel buffers for the operation tests, written sample by sample.
#pragma once
#include <string>
#include <vector>

#include "ops/buf.h"

namespace opsfix {

// A w x h picture whose samples (16-bit values when depth is 16) are given
// row by row; the sample count must match.
imgops::Buf Make(int w, int h, int ch, int depth, const std::vector<int>& samples);
// Every pixel the same.
imgops::Buf Flat(int w, int h, const std::vector<int>& pixel, int depth = 8);
// Distinct samples: sample i of the picture is seed + i * 37 (wrapped to the depth).
imgops::Buf Pattern(int w, int h, int ch, int depth, int seed = 1);
// Sample c of the pixel at (x, y), as its depth's integer.
int At(const imgops::Buf& b, int x, int y, int c);
// Samples in order, as integers of the picture's depth.
std::vector<int> Samples(const imgops::Buf& b);
// A buffer that no operation accepts, by name (for messages of failed cases).
struct Broken {
  std::string name;
  imgops::Buf buf;
};
std::vector<Broken> BrokenBuffers();

}  // namespace opsfix
