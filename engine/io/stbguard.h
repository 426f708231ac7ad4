// Checks that keep known faults of the system's stb_image away from it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imgio {

// False for a JPEG whose Huffman table counts add up to more than 256: the
// stb_image shipped here writes past its table on such a file. Anything that
// is not a JPEG passes.
bool StbJpegSafe(const uint8_t* data, size_t size);

}  // namespace imgio
