// The geometry that a HEIF container states for its primary picture: the
// clean-aperture crop and the rotation and mirror properties. libheif either
// applies all of them or none, while the engine wants the crop applied and
// the turn reported, so this reads them from the boxes itself.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imgmacio {

struct HeifGeometry {
  int orientation = 0;  // the turn and mirror as a camera orientation 1..8; 0 when none is stated
  bool crop = false;    // a usable clean aperture lies before the turn
  int64_t x = 0, y = 0, w = 0, h = 0;  // its rectangle in the stored pixels
};

// Reads the primary item's properties; its stored pixels are imageW x imageH. Damaged or missing boxes give no
// crop and orientation 0.
HeifGeometry ReadHeifGeometry(const uint8_t* data, size_t size, int64_t imageW, int64_t imageH);

}  // namespace imgmacio
