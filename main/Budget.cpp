#include "Budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

using membudget::Places;

// A small file of the kernel's, whole; empty when it does not read.
std::string Slurp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// A limit file's number; none for "max", an empty or unreadable file.
long long Limit(const std::string& path) {
  const std::string text = Slurp(path);
  if (text.empty() || text[0] < '0' || text[0] > '9') return LLONG_MAX;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || v > static_cast<unsigned long long>(LLONG_MAX)) return LLONG_MAX;
  return static_cast<long long>(v);
}

// The least of the files named in group and every group above it, up to
// and including the hierarchy's root (a container's own root carries its
// limit there).
long long LeastUpward(const std::string& root, std::string group, std::initializer_list<const char*> files) {
  long long least = LLONG_MAX;
  if (group.find("/..") != std::string::npos) return least;  // never a path of the kernel's
  for (;;) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    for (const char* f : files) least = std::min(least, Limit(root + group + '/' + f));
    if (group.empty()) return least;
    group.erase(group.rfind('/'));
  }
}

// The least cgroup limit over both hierarchies, from the process's lines.
long long CgroupLimit(const Places& at) {
  long long least = LLONG_MAX;
  std::istringstream lines(Slurp(at.self + "/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = ',' + line.substr(a + 1, b - a - 1) + ',';
    const std::string group = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers == ",,") {
      least = std::min(least, LeastUpward(at.cgroupRoot, group, {"memory.max", "memory.high"}));
    } else if (controllers.find(",memory,") != std::string::npos) {
      least = std::min(least, LeastUpward(at.cgroupRoot + "/memory", group, {"memory.limit_in_bytes"}));
    }
  }
  return least;
}

// Bytes of address space the process maps now; 0 when unknown.
long long Mapped(const Places& at) {
  const long long pages = std::atoll(Slurp(at.self + "/statm").c_str());
  return pages > 0 ? pages * sysconf(_SC_PAGESIZE) : 0;
}

}  // namespace

namespace membudget {

long long Room(const Places& at, long long held) {
  long long least = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  least = std::min(least, CgroupLimit(at));
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
      as.rlim_cur < static_cast<rlim_t>(LLONG_MAX)) {
    // The pictures held are mapped too: what else is mapped is not theirs.
    const long long others = std::max(Mapped(at) - std::max(held, 0LL), 0LL);
    least = std::min(least, static_cast<long long>(as.rlim_cur) - others);
  }
  return std::max(least, 0LL);
}

}  // namespace membudget
