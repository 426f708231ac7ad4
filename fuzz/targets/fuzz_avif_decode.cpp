// AVIF decoder: container, AV1 through dav1d, alpha, grids, rotation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/avif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgops::Buf out;
  avif::File file;
  avif::Verdict verdict = avif::NotOurs;
  std::string err;
  avif::Decode(data, size, out, file, verdict, err);
  return 0;
}
