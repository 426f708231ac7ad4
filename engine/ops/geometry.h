// Right-angle turns, mirrors, crop, turning upright and resampling.
// Each returns false with a translated message in err and leaves out as it
// was; out may be the same object as in (half turns and mirrors then move
// the samples where they are). All but Resize keep 16-bit samples.
#pragma once
#include <string>

#include "base/xform.h"
#include "ops/buf.h"

namespace imgops {

// Clockwise by 90, 180 or 270 degrees; no other angle.
bool Rotate(const Buf& in, int deg, Buf& out, std::string& err);
// Left-right mirror.
bool FlipH(const Buf& in, Buf& out, std::string& err);
// Top-bottom mirror.
bool FlipV(const Buf& in, Buf& out, std::string& err);
// The rectangle clipped to the picture; refused when nothing is left.
bool Crop(const Buf& in, int x, int y, int w, int h, Buf& out, std::string& err);
// Turns a picture upright by its camera orientation (1..8; others: copy).
// The same as Upright on a copy.
bool ApplyOrientation(const Buf& in, int orientation, Buf& out, std::string& err);
// Turns pic clockwise by turn.deg (0, 90, 180 or 270), then mirrors it left
// to right when turn.mirror is set, in place: half turns and mirrors move the
// samples where they are, a quarter turn fills one new buffer.
bool Upright(Buf& pic, jpegmeta::Xform turn, std::string& err);
// Turning band by band, for a decoder that has a picture's rows one band at
// a time: rows y0 .. y0 + n - 1 of a w x h picture (rows points at row y0,
// stride bytes from one row to the next) are written into out where turning
// the whole picture by t (any of the eight) puts them. out already has the
// turned sides and the picture's channels and depth. Runs on the calling
// thread alone: its caller does other work beside it (decodes the next band).
void PlaceTurned(const uint8_t* rows, size_t stride, int w, int h, int y0, int n, jpegmeta::Xform t, Buf& out);
// Resamples to w x h; the result is 8-bit.
bool Resize(const Buf& in, int w, int h, Buf& out, std::string& err);
// A side length computed in real numbers (a scale factor) made a Resize
// argument: x + 0.5 truncated, at least 1; refused with the resize text when
// either is not a number, infinite or beyond the limits.
bool SizeFromReal(double w, double h, int& outW, int& outH, std::string& err);

}  // namespace imgops
