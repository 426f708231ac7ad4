// imgio::Load as a whole on bytes: every road (container, WebP, TIFF,
// stb_image with its guard), the colour profile, turning upright.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/imgio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgio::Loaded loaded;
  std::string err;
  imgio::LoadFromBytes(std::vector<uint8_t>(data, data + size), "fuzz.img", loaded, err, true);
  return 0;
}
