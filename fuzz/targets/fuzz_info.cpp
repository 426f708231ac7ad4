// imgio::Info as a whole on bytes, and the Exif bytes the loader hands on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/imgio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  imgio::Probe probe;
  std::string err;
  imgio::InfoFromBytes(bytes, "fuzz.img", probe, err);
  imgio::ExifSource(bytes);
  return 0;
}
