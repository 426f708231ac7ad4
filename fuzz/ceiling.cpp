// Linked into every fuzz target: lowers the engine's pixel ceiling before the
// first input arrives.
#include "ops/buf.h"

namespace {
const bool kLowered = (imgops::LowerMaxPixels(PV_FUZZ_MAX_PIXELS), true);
}  // namespace
