// A camera orientation as a clockwise turn and a left-right mirror.
#pragma once

namespace jpegmeta {

// Turn clockwise by deg (0, 90, 180, 270), then mirror left to right.
struct Xform {
  int deg = 0;
  bool mirror = false;
};

// Orientation 1..8 to its turn and mirror; any other value is no change.
Xform ToXform(int orientation);

// first, then a further clockwise turn by deg (0, 90, 180 or 270), as one.
Xform ThenTurn(Xform first, int deg);

}  // namespace jpegmeta
