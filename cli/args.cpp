/*
 * Reads the options of a single-picture command. ScanArgs walks argv and sends each option name to
 * Opt, OptNum or OptReal. Each reader consumes the following element and records only the first
 * failure in Parse. Scanning stops at that failure or at an unknown name. CheckArgs then checks
 * the collected values before any file is used.
 */
#include "args.h"

#include <cmath>
#include <cstdlib>

#include "pvi18n.h"

namespace pvcli {

// With no element left, i is not moved and an empty string comes back. An error is written only if
// none was recorded before.
std::string Opt(int argc, char** argv, int& i, Parse& p) {
  if (i + 1 < argc) {
    ++i;
    return argv[i];
  }
  if (p.ok) {
    p.ok = false;
    p.err = TRAF("%s 뒤에 값이 없습니다", argv[i]);
  }
  return std::string();
}

namespace {

// strtod over the whole text; false when nothing or not everything converted.
bool ReadReal(const std::string& text, double& v) {
  if (text.empty()) return false;
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // Both tests are needed. "12abc" and "5 " fail because text is left over. strtod also accepts
  // forms such as "inf" and "nan", so OptReal can return them.
  return end != text.c_str() && *end == '\0';
}

void RefuseNumber(Parse& p, const std::string& name, const std::string& value) {
  p.ok = false;
  p.err = TRAF("%s 의 값이 숫자가 아닙니다: %s", name.c_str(),
               value.empty() ? TRA("(빈 값)") : value.c_str());
}

}  // namespace

int64_t OptNum(int argc, char** argv, int& i, Parse& p) {
  std::string name = argv[i];
  std::string value = Opt(argc, argv, i, p);
  if (!p.ok) return 0;
  double v = 0;
  // The range test comes first: converting an out-of-range double to an
  // integer is undefined, and a value beyond int would wrap in the field.
  if (!ReadReal(value, v) || !(v >= -2147483648.0 && v <= 2147483647.0) ||
      static_cast<double>(static_cast<int64_t>(v)) != v) {
    RefuseNumber(p, name, value);
    return 0;
  }
  return static_cast<int64_t>(v);
}

double OptReal(int argc, char** argv, int& i, Parse& p) {
  std::string name = argv[i];
  std::string value = Opt(argc, argv, i, p);
  if (!p.ok) return 0;
  double v = 0;
  if (!ReadReal(value, v)) {
    RefuseNumber(p, name, value);
    return 0;
  }
  return v;
}

bool ScanArgs(int argc, char** argv, int first, Args& a, Parse& p, std::string& unknown) {
  // Testing p.ok ends the scan right after a failed value, so later options cannot overwrite the
  // first error.
  for (int i = first; i < argc && p.ok; ++i) {
    const std::string name = argv[i];
    // The narrowing is lossless because OptNum only returns values within int, or 0 on failure.
    auto num = [&](int& field) { field = static_cast<int>(OptNum(argc, argv, i, p)); };
    if (name == "--in") a.in = Opt(argc, argv, i, p);
    else if (name == "--out") a.out = Opt(argc, argv, i, p);
    else if (name == "--width") num(a.width);
    else if (name == "--height") num(a.height);
    else if (name == "--scale") a.scale = OptReal(argc, argv, i, p);
    else if (name == "--deg") num(a.deg);
    else if (name == "--axis") a.axis = Opt(argc, argv, i, p);
    else if (name == "--x") num(a.x);
    else if (name == "--y") num(a.y);
    else if (name == "--mark") a.mark = Opt(argc, argv, i, p);
    else if (name == "--pos") a.pos = Opt(argc, argv, i, p);
    else if (name == "--opacity") num(a.opacity);
    else if (name == "--brightness") num(a.brightness);
    else if (name == "--contrast") num(a.contrast);
    else if (name == "--quality") num(a.quality);
    else if (name == "--gamma") {
      a.gamma = OptReal(argc, argv, i, p);
      // gammaGiven records that --gamma was given, even when its value equals the default 1.0.
      a.gammaGiven = true;
    } else if (name == "--clip") a.clip = OptReal(argc, argv, i, p);
    else {
      unknown = name;
      return false;
    }
  }
  return true;
}

bool CheckArgs(const std::string& command, const Args& a, std::string& err) {
  // The position is checked only when a mark is given. Without --mark, any --pos passes.
  if (!a.mark.empty() && a.pos != "br" && a.pos != "bl" && a.pos != "tr" && a.pos != "tl" &&
      a.pos != "c") {
    err = TRAF("--pos 는 br·bl·tr·tl·c 중 하나여야 합니다: %s", a.pos.c_str());
  } else if (a.quality < 1 || a.quality > 100) {
    err = TRA("--quality 는 1~100 이어야 합니다");
  } else if (!(a.gamma >= 0.1 && a.gamma <= 5.0)) {
    err = TRA("--gamma 는 0.1~5.0 이어야 합니다");
  } else if (!(a.clip >= 0 && a.clip <= 20)) {
    err = TRA("--clip 은 0~20 이어야 합니다");
  } else if (a.in.empty()) {
    err = TRAF("%s: --in 이 필요합니다", command.c_str());
  } else {
    return true;
  }
  return false;
}

}  // namespace pvcli
