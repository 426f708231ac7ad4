// Camera-data reader: block finding in TIFF, JPEG, PNG and WebP, and the tags.
#include <cstddef>
#include <cstdint>

#include "meta/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jpegmeta::FindExifBlocks(data, size);
  jpegmeta::ReadExif(data, size);
  return 0;
}
