#include "base/xform.h"

namespace jpegmeta {

Xform ToXform(int orientation) {
  switch (orientation) {
    case 2: return {0, true};
    case 3: return {180, false};
    case 4: return {180, true};
    case 5: return {90, true};
    case 6: return {90, false};
    case 7: return {270, true};
    case 8: return {270, false};
    default: return {0, false};
  }
}

Xform ThenTurn(Xform first, int deg) {
  // A mirror reverses the sense of the turns made after it.
  const int total = first.mirror ? first.deg - deg : first.deg + deg;
  return {((total % 360) + 360) % 360, first.mirror};
}

}  // namespace jpegmeta
