// libFuzzer entry; what it does is pvfuzz::BatchNames in fuzz/entries.h.
#include "../entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pvfuzz::BatchNames(data, size);
  return 0;
}
