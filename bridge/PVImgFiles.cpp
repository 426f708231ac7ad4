// The WebP facts of a document's source, from the engine's reader.
#include "PVImgBridge.h"
#include "io/webpread.h"

std::optional<PVWebpSource> PVImgBridge::sourceWebp(const PVDoc& doc) {
  const std::vector<uint8_t>& src = doc.loaded()->src;
  PVWebpSource r;
  if (!webpread::Features(src.data(), src.size(), r.lossless, r.animated)) return std::nullopt;
  return r;
}
