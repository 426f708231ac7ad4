/*
 * Holds a process-wide pixel ceiling, never above kMaxPixels, and computes a buffer's byte size
 * only when sides, channels (1..4), sample width and pixel count are all within limits.
 */
#include <atomic>

#include "ops/buf.h"

namespace imgops {
namespace {
std::atomic<int64_t> gMaxPixels{kMaxPixels};
}  // namespace

int64_t MaxPixels() { return gMaxPixels.load(std::memory_order_relaxed); }

void LowerMaxPixels(int64_t ceiling) {
  // Non-positive values and values at or above kMaxPixels are ignored; any other value replaces
  // the current ceiling, even when it is higher.
  if (ceiling > 0 && ceiling < kMaxPixels) gMaxPixels.store(ceiling, std::memory_order_relaxed);
}

bool SafeSize(int64_t w, int64_t h, int ch, size_t& bytes) { return SafeSize(w, h, ch, 1, bytes); }

bool SafeSize(int64_t w, int64_t h, int ch, int bytesPerSample, size_t& bytes) {
  if (w < 1 || h < 1 || ch < 1 || ch > 4 || w > kMaxSide || h > kMaxSide) return false;
  if (bytesPerSample != 1 && bytesPerSample != 2) return false;
  if (w * h > MaxPixels()) return false;
  bytes = static_cast<size_t>(w * h * ch * bytesPerSample);
  return true;
}

}  // namespace imgops
