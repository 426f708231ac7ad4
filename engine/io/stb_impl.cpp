// The one translation unit that holds stb's reader and writer (the resizer
// lives with the operations); their global settings are left as the library
// ships them.
#include "io/stbroad.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wtype-limits"
#endif
// stb_image 2.27 computes with out-of-range shifts (JPEG bit reader after a
// marker inside scan data) and float-to-byte casts (PSD matte removal) on
// damaged files; both only yield wrong sample values and are fixed upstream
// after 2.27. Those two checks are left out here so that the sanitizers keep
// reporting what matters in this code: memory errors and every other check.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("shift-exponent", "float-cast-overflow"))), \
                             apply_to = function)
#endif
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
// The writer allocates through stbwrite.cpp, which refuses cleanly.
#include <cstddef>
extern "C" void* PvStbWriteMalloc(size_t n);
extern "C" void* PvStbWriteRealloc(void* p, size_t n);
extern "C" void PvStbWriteFree(void* p);
#define STBIW_MALLOC(n) PvStbWriteMalloc(n)
#define STBIW_REALLOC(p, n) PvStbWriteRealloc(p, n)
#define STBIW_FREE(p) PvStbWriteFree(p)
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace imgio {
void StbClearReason() { stbi__g_failure_reason = nullptr; }
}  // namespace imgio
