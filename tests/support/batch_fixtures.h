// Pictures for the batch tests, made and read back with ImageMagick.
#pragma once
#include <string>

namespace batchfix {

// A w x h picture in the format of the path's extension: the left half red,
// the right half blue, so that turns and mirrors can be told apart.
bool MakePicture(const std::string& path, int w, int h);
// A noisy picture that compresses badly, for target-size tests.
bool MakeNoise(const std::string& path, int w, int h);
// "FORMAT W H" as ImageMagick reads the file; empty when it cannot.
std::string Identify(const std::string& path);
// The estimated JPEG quality of the file; -1 when it cannot be read.
int JpegQuality(const std::string& path);
// The colour of a pixel as "r,g,b" rounded to 0 or 255 per channel.
std::string Colour(const std::string& path, int x, int y);
// Names in the folder, sorted, one level.
std::string Listing(const std::string& folder);

}  // namespace batchfix
