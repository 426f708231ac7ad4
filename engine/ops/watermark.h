// The watermark blender and the undo budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace imgops {

// Where the overlay's corner goes; the overlay touches the picture's edges.
// Any other value places it like TopLeft.
enum class Pos : int { BottomRight = 0, BottomLeft = 1, TopRight = 2, TopLeft = 3, Center = 4 };

// Lays overlay over an 8-bit copy of base at pos with opacity percent
// (clamped to 0..100); the part of the overlay outside base is skipped.
bool Watermark(const Buf& base, const Buf& overlay, Pos pos, int opacity, Buf& out,
               std::string& err);

// How many entries to drop from the front of the redo list, then of the undo
// list, so that both together fit budget bytes; the newest undo entry stays.
void TrimStacks(const std::vector<uint64_t>& undoSizes, const std::vector<uint64_t>& redoSizes,
                uint64_t budget, size_t& dropUndo, size_t& dropRedo);

// The same for one list: entries to drop from its front, never the last one.
size_t UndoDropCount(const std::vector<uint64_t>& sizes, uint64_t budget);

}  // namespace imgops
