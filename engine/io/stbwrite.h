// stb's writer grows its buffers with realloc and, when that fails, asserts
// and goes on writing past the old buffer; these calls give it an allocator
// that refuses cleanly instead, and free what it held when it was stopped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgio {

// stb_zlib_compress at quality 8: false when data is empty, too long for
// stb, or memory ran out (outOfMemory set then).
bool StbDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, bool& outOfMemory);
// stb's 8-bit PNG writer; the same contract.
bool StbPng(const uint8_t* px, int w, int h, int ch, std::vector<uint8_t>& out, bool& outOfMemory);

// Tests: the n-th allocation stb's writer asks for from now fails (0: none).
void FailStbWriteAllocationForTest(int n);

}  // namespace imgio
