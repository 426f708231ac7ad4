// AVIF/HEIF container reader, and the Exif bytes taken from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/avif.h"
#include "io/imgio.h"
#include "meta/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  avif::File file;
  std::string err;
  avif::Parse(data, size, file, err);
  avif::ToXform(file.props);
  const std::vector<uint8_t> exif = imgio::ExifSource(std::vector<uint8_t>(data, data + size));
  jpegmeta::ReadExif(exif.data(), exif.size());
  return 0;
}
