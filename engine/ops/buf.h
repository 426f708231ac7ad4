// The one in-memory picture of the engine and its size guard.
// Failure convention: bool plus message, output untouched (as every engine
// operation); Need8 alone signals failure by an empty, invalid buffer.
#pragma once
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/bigalloc.h"

namespace imgops {

// Picture samples: resize leaves new bytes unset (every writer fills them),
// large arrays sit on huge pages.
using Pixels = std::vector<uint8_t, bigalloc::DefaultInitAllocator<uint8_t>>;

// Interleaved samples, rows top-down; channels 1 gray, 2 gray+alpha, 3 RGB,
// 4 RGBA; a 16-bit sample is stored low byte first.
struct Buf {
  int w = 0;
  int h = 0;
  int ch = 0;
  int depth = 8;
  Pixels px;
};

// Each side and the pixel count are at most this many.
constexpr int64_t kMaxSide = 300000000;
constexpr int64_t kMaxPixels = 300000000;
// The side limit of the TIFF and WebP readers, whose headers are checked
// against it before any pixel memory is taken.
constexpr int64_t kMaxFileSide = 40000;

// The pixel ceiling in force: kMaxPixels, unless lowered. Only the fuzz
// targets lower it, so that every picture the guards let through stays within
// the fuzzer's memory and time and anything bigger shows a missing guard.
int64_t MaxPixels();
void LowerMaxPixels(int64_t ceiling);

// Size guard for decoders: false when the picture breaks the limits,
// otherwise bytes = w * h * ch (times bytesPerSample in the second form).
bool SafeSize(int64_t w, int64_t h, int ch, size_t& bytes);
bool SafeSize(int64_t w, int64_t h, int ch, int bytesPerSample, size_t& bytes);

// Sides, channels and depth are usable and px holds exactly their bytes.
bool Valid(const Buf& b);

// Sets out's header and a zero-filled pixel array; refuses a depth other than
// 8 and 16 and any size beyond the limits before allocating.
bool Alloc(Buf& out, int64_t w, int64_t h, int ch, int depth, std::string& err);
// The same with the samples left unset, for a caller that writes every one.
bool AllocUnset(Buf& out, int64_t w, int64_t h, int ch, int depth, std::string& err);

// Sets err to the engine's message for exhausted memory.
void OutOfMemory(std::string& err);
// Whether err is that message: the work failed for want of memory alone.
bool IsOutOfMemory(const std::string& err);

// Runs body (returning bool, building its result aside and moving it into
// its output only at the end); a failed allocation inside becomes false with
// the memory message, so no public entry lets std::bad_alloc escape into a
// caller's event loop.
template <typename Body>
bool GuardAlloc(std::string& err, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    OutOfMemory(err);
    return false;
  }
}

// 8-bit copy of in: a 16-bit sample keeps its high byte.
bool Demote8(const Buf& in, Buf& out, std::string& err);

// An 8-bit view of in: in itself when it is 8-bit, otherwise scratch filled by
// Demote8 (reset to an empty, invalid buffer when that fails).
const Buf& Need8(const Buf& in, Buf& scratch);

}  // namespace imgops
