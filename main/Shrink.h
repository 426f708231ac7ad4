// A picture made smaller by whole factors before it is scaled for the
// screen, read straight from samples that Qt would first copy and convert.
#pragma once
#include <QImage>

namespace shrink {

// True for the formats that Box reads: Grayscale8, RGB888, RGBX8888.
bool Reads(QImage::Format format);

// Each output pixel is the mean of a k × k block of src (the blocks of the
// last row and column may be cut short), as opaque RGB32 of size
// ceil(w / k) × ceil(h / k). Null when src is null, k < 1 or the format is
// not one that Reads.
QImage Box(const QImage& src, int k);

}  // namespace shrink
