// Option scanning shared by every command of pravik-img.
#pragma once
#include <cstdint>
#include <string>

namespace pvcli {

struct Parse {
  bool ok = true;
  std::string err;  // translated text of the first failure
};

// The options of a single-picture command, named after the options.
struct Args {
  std::string in;
  std::string out;
  int width = 0;
  int height = 0;
  double scale = 0.0;
  int deg = 0;
  std::string axis;
  int x = 0;
  int y = 0;
  std::string mark;
  std::string pos = "br";
  int opacity = 100;
  int brightness = 0;
  int contrast = 0;
  int quality = 90;
  double gamma = 1.0;
  bool gammaGiven = false;
  double clip = 0.5;
};

// Each reader takes the element after position i as the value and moves i
// onto it; a failure is recorded in p (only the first one is kept).
std::string Opt(int argc, char** argv, int& i, Parse& p);
int64_t OptNum(int argc, char** argv, int& i, Parse& p);
double OptReal(int argc, char** argv, int& i, Parse& p);

// Scans argv[first..] into a; false when the element at a position is not an
// option name (then *unknown holds that name) — the scan stops at once.
bool ScanArgs(int argc, char** argv, int first, Args& a, Parse& p, std::string& unknown);

// The checks made before any file is touched; false with the message.
bool CheckArgs(const std::string& command, const Args& a, std::string& err);

}  // namespace pvcli
