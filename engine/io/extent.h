// What a picture file holds beyond the one picture the loader gives: further
// pages or frames, which a save of that picture cannot keep. Header and
// chunk walks only; no pixel is decoded.
#pragma once
#include <cstddef>
#include <cstdint>

namespace imgextent {

// A TIFF whose first directory links to another.
bool TiffHasMorePages(const uint8_t* data, size_t size);
// A GIF with a second image descriptor.
bool GifHasMoreFrames(const uint8_t* data, size_t size);
// A PNG with an animation control chunk before its picture data (APNG)
// that holds more than one picture: two frames or more as the control says
// or its frame controls make, or a frame besides picture data that are
// none. A one-frame APNG holds no more than its picture.
bool PngIsAnimated(const uint8_t* data, size_t size);
// An ISO base media file that is an image sequence: brand "avis" or a
// movie box.
bool IsImageSequence(const uint8_t* data, size_t size);

}  // namespace imgextent
