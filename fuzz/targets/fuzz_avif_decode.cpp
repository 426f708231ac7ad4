// libFuzzer entry; what it does is pvfuzz::AvifDecode in fuzz/entries.h.
#include "../entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pvfuzz::AvifDecode(data, size);
  return 0;
}
