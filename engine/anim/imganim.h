// GIF animation for playback: whether a GIF has several frames, and its
// frames and delays decoded within a memory budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace imganim {

struct Anim {
  std::vector<imgops::Buf> frames;  // whole logical screen each, 8-bit
  std::vector<int> delayMs;
  bool truncated = false;  // stopped at the byte budget
  std::string note;        // the user message about the truncation
};

// A GIF with at least two image descriptors.
bool LooksAnimated(const uint8_t* data, size_t size);

// Frames are kept while they fit in budget bytes; the first always is.
bool LoadAnim(const uint8_t* data, size_t size, Anim& out, std::string& err, size_t budget);

// 10 ms or less becomes 100 ms; longer delays are capped at 60 s.
int NormalizeDelayMs(int delay);

}  // namespace imganim
