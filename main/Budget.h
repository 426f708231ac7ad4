// How much memory the viewer's pictures may take: the least of the limits
// that bind this process, measured when asked, so that a limit set on a
// parent control group, a container's or the shell's ulimit all count.
// Plain POSIX, so that a forked child can ask it.
#pragma once
#include <string>

namespace membudget {

// Where the limits are read; tests point them at a tree of their own.
struct Places {
  std::string cgroupRoot = "/sys/fs/cgroup";
  std::string self = "/proc/self";  // its cgroup and statm files
};

// Bytes that pictures may fill in all, held bytes of them being in memory
// now: the least of the physical memory; every memory.max and memory.high
// from the process's own cgroup v2 group up to the root; every cgroup v1
// memory.limit_in_bytes likewise; and the address space RLIMIT_AS leaves,
// that is the limit less what the process maps besides those pictures.
// Never below 0.
long long Room(const Places& at, long long held);

}  // namespace membudget
