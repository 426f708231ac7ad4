// A check that keeps damaged Softimage PIC files away from the system's
// stb_image: when its PIC decoder fails it frees its buffer and then converts
// the null pointer (a crash), so a file must be known sound before it gets it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace imgio {

// True when the bytes begin as stb_image recognises a PIC: the magic number
// 53 80 F6 34 at 0 and "PICT" at 88.
bool LooksLikePic(const uint8_t* data, size_t size);

// True when stb_image 2.27 decodes this PIC to the end without failing: the
// header, every channel packet and every scanline's packet stream read as its
// decoder reads them. Stricter than stb where a damaged file would otherwise
// decode to a shifted picture: a width or height of 0, a run of 0 pixels or a
// run past the line are refused too. False with a short reason in why (stb's
// own words where stb would fail) for anything else, also for a non-PIC.
bool PicLooksSound(const uint8_t* data, size_t size, std::string& why);

}  // namespace imgio
