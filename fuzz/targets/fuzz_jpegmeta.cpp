// JPEG segment walker: scanning, profile assembly, coding facts, orientation
// reset and carrying segments, with the input as the source and as the
// encoded file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meta/jpegmeta.h"

namespace {
// The smallest JPEG shape the walker accepts: SOI, an APP1 Exif, SOS, EOI.
const std::vector<uint8_t> kMini = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0,
                                    0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jpegmeta::Scan(data, size);
  jpegmeta::ExtractIcc(data, size);
  jpegmeta::ReadCoding(data, size);

  std::vector<uint8_t> copy(data, data + size);
  jpegmeta::ResetOrientation(copy);

  std::string err;
  std::vector<uint8_t> encoded = kMini;
  jpegmeta::Transplant(data, size, encoded, err, true);
  encoded = kMini;
  jpegmeta::Transplant(data, size, encoded, err, false);
  std::vector<uint8_t> asEncoded(data, data + size);
  jpegmeta::Transplant(kMini.data(), kMini.size(), asEncoded, err, true);
  return 0;
}
