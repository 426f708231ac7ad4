// TIFF reader: without callbacks, and on the loader's TIFF road with its
// Deflate and JPEG callbacks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/imgio.h"
#include "io/tiffread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tiffread::Image img;
  std::string err;
  tiffread::Decode(data, size, img, err, nullptr, nullptr);
  if (!tiffread::LooksLikeTiff(data, size)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  imgio::Loaded loaded;
  err.clear();
  imgio::LoadFromBytes(bytes, "fuzz.tif", loaded, err, false);
  return 0;
}
