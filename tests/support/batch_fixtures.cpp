/*
 * Makes and inspects test pictures by running ImageMagick's convert and identify through
 * pvtest::Run. Each command's exit status and output become a bool, a string or a number.
 */
#include "batch_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "testutil.h"

namespace batchfix {
namespace {

// Drops only trailing newlines and spaces, so tool output compares as a plain string.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool MakePicture(const std::string& path, int w, int h) {
  // Each half is w/2 wide, so an odd w gives a picture one pixel narrower: w = 5 makes two 2-pixel
  // halves, 4 in all.
  const std::string half = std::to_string(w / 2) + "x" + std::to_string(h);
  return pvtest::Run({"convert", "-size", half, "xc:red", "-size", half, "xc:blue", "+append", "-depth", "8", path}).status == 0;
}

bool MakeNoise(const std::string& path, int w, int h) {
  // The fixed seed makes the same noise on every run.
  return pvtest::Run({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:", "-seed", "7", "+noise",
                      "Random", "-depth", "8", path})
             .status == 0;
}

std::string Identify(const std::string& path) {
  auto r = pvtest::Run({"identify", "-format", "%m %w %h", path});
  return r.status == 0 ? Trim(r.out) : std::string();
}

int JpegQuality(const std::string& path) {
  auto r = pvtest::Run({"identify", "-format", "%Q", path});
  // atoi gives 0 when the output is not a number.
  return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

std::string Colour(const std::string& path, int x, int y) {
  // Each channel is compared with 0.5 and printed as 255 or 0.
  const std::string px = "%[fx:p{" + std::to_string(x) + "," + std::to_string(y) + "}.r>0.5?255:0]," +
                         "%[fx:p{" + std::to_string(x) + "," + std::to_string(y) + "}.g>0.5?255:0]," +
                         "%[fx:p{" + std::to_string(x) + "," + std::to_string(y) + "}.b>0.5?255:0]";
  auto r = pvtest::Run({"convert", path, "-format", px, "info:"});
  return r.status == 0 ? Trim(r.out) : std::string();
}

std::string Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload, a missing folder gives no entries and so an empty string. Names
  // are joined with '|', as in a.jpg|b.png.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

}  // namespace batchfix
