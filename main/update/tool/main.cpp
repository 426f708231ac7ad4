// pvupdate-tool: the only program that reads a downloaded update, run by the
// viewer and by the install script, without Qt, with its rights cut down
// before it looks at its arguments.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Text.h"
#include "Tool.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PV_SANITIZED 1
#endif
#endif

namespace pvtool {

void complain(const char* verb, const std::string& why) {
  std::fprintf(stderr, "pvupdate-tool: %s: %s\n", verb, why.c_str());
}

namespace {

// Lowers a limit to at most `most`; never raises one.
bool cap(int resource, rlim_t most) {
  rlimit r;
  if (getrlimit(resource, &r) != 0) return false;
  if (r.rlim_max == RLIM_INFINITY || r.rlim_max > most) r.rlim_max = most;
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > r.rlim_max) r.rlim_cur = r.rlim_max;
  return setrlimit(resource, &r) == 0;
}

bool confine() {
  umask(077);
  // An oversize file fails its write (EFBIG) instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  bool ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && cap(RLIMIT_CORE, 0) && cap(RLIMIT_FSIZE, 2ull << 30);
#ifndef PV_SANITIZED
  // A sanitizer's shadow memory cannot live under this.
  ok = ok && cap(RLIMIT_AS, 1ull << 30);
#endif
  return ok;
}

bool number(const std::string& s, double most, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && out > 0 && out <= most;
}

int usage() {
  std::fputs(
      "usage: pvupdate-tool attach --sha256 HEX [--max-entries N] [--max-ratio R] MNT ARCHIVE\n"
      "       pvupdate-tool detach MNT\n"
      "       pvupdate-tool verify --key B64 BUNDLE\n"
      "       pvupdate-tool assess BUNDLE\n"
      "       pvupdate-tool display BUNDLE\n"
      "       pvupdate-tool exchange A B\n",
      stderr);
  return kUsage;
}

int runAttach(const std::vector<std::string>& a) {
  AttachOptions o;
  std::vector<std::string> rest;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& opt = a[i];
    bool takesValue = opt == "--sha256" || opt == "--max-entries" || opt == "--max-ratio";
    if (!takesValue) {
      rest.push_back(opt);
      continue;
    }
    if (i + 1 >= a.size()) return usage();
    const std::string& v = a[++i];
    double n;
    if (opt == "--sha256") o.sha256 = v;
    else if (opt == "--max-entries" && number(v, static_cast<double>(o.maxEntries), n)) o.maxEntries = static_cast<uint64_t>(n);
    else if (opt == "--max-ratio" && number(v, o.maxRatio, n)) o.maxRatio = n;
    else return usage();
  }
  if (rest.size() != 2 || !lowerHex64(o.sha256)) return usage();
  o.mnt = rest[0];
  o.archive = rest[1];
  return attach(o);
}

int dispatch(const std::vector<std::string>& a) {
  const std::string verb = a.empty() ? "" : a[0];
  if (verb == "attach") return runAttach(a);
  if (verb == "verify" && a.size() == 4 && a[1] == "--key") return verify(a[2], a[3]);
  if (a.size() == 2 && verb == "detach") return detach(a[1]);
  if (a.size() == 2 && verb == "assess") return assess(a[1]);
  if (a.size() == 2 && verb == "display") return display(a[1]);
  if (a.size() == 3 && verb == "exchange") return exchange(a[1], a[2]);
  return usage();
}

}  // namespace
}  // namespace pvtool

int main(int argc, char** argv) {
  if (!pvtool::confine()) {
    pvtool::complain("start", "cannot limit this process");
    return 1;
  }
  // Names in the archive are UTF-8; libarchive converts nothing then.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return pvtool::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
