// GIF animation: the frame walk and decoding within a byte budget, both the
// viewer's budget and one that keeps a single frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "anim/imganim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imganim::LooksAnimated(data, size);
  imganim::Anim anim;
  std::string err;
  imganim::LoadAnim(data, size, anim, err, size_t(512) << 20);
  imganim::LoadAnim(data, size, anim, err, 1);
  return 0;
}
