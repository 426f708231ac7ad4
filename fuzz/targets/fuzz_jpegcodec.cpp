// libFuzzer entry; what it does is pvfuzz::JpegCodec in fuzz/entries.h.
#include "../entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pvfuzz::JpegCodec(data, size);
  return 0;
}
