// Thumbnails for the folder browser, previews for the tone dialogs, and the
// brightness histogram behind the curve editor.
// Failure convention: Make returns a bare false (no message; the browser
// shows a blank tile), MakeThumb an empty picture; neither throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace imgthumb {

// Loads the file upright, flattens transparency over white and shrinks it so
// that its larger side is at most maxSide (never enlarged). srcW and srcH get
// the loaded size as soon as the load succeeds.
bool Make(const std::string& path, int maxSide, imgops::Buf& thumb, int& srcW, int& srcH);

}  // namespace imgthumb

namespace imgtone_core {

// The picture shrunk to fit maxW x maxH (alpha kept); an unscaled copy when
// resizing fails; empty for an invalid picture.
imgops::Buf MakeThumb(const imgops::Buf& in, int maxW, int maxH);

// 256 counts of the mean colour level of each pixel (alpha not counted).
std::vector<uint32_t> Histogram(const imgops::Buf& in);

}  // namespace imgtone_core
