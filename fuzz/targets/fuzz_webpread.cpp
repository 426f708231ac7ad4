// WebP reader: stills, the first frame of an animation, and the animation
// decoder within a budget of a few frames.
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/webpread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webpread::IsAnimated(data, size);
  webpread::Image img;
  std::string err, note;
  webpread::Decode(data, size, img, err, &note);
  webpread::Anim anim;
  webpread::DecodeAnim(data, size, anim, err, size_t(64) << 20);
  return 0;
}
