// The verbs of pvupdate-tool. Each returns the process's exit status and
// says why it failed on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace pvtool {

constexpr int kUsage = 64;  // usage error or refused argument

struct AttachOptions {
  std::string sha256;          // 64 lower-case hex digits
  uint64_t maxEntries = 100000;
  double maxRatio = 4.0;       // unpacked bytes per archive byte
  std::string mnt, archive;
};

// Unpacks a zstd tar into MNT (made if absent, else an empty folder of the
// caller): 0 unpacked and read-only; 1 unreadable, not a zstd tar,
// truncated; 2 unsafe entry; 3 a limit; 4 the bytes differ from the digest;
// 5 a write failed for the place (no space, a quota, a read-only file
// system, a file-size limit below our own).
// On failure MNT is left empty.
int attach(const AttachOptions& o);

// Removes MNT, which must be "mnt" in a "pvpc-upd-" folder of a 0700 folder
// of the caller: 0 removed or absent, 1 something left.
int detach(const std::string& mnt);

// 0 the bundle equals its signed list; 1 list, signature or key malformed;
// 2 bad signature; 3 the tree differs.
int verify(const std::string& keyB64, const std::string& bundle);

// Prints the three header lines after "PVSIG1"; 1 without a list.
int display(const std::string& bundle);

// 0 when bin/pravik-image is a program this machine runs, else 1.
int assess(const std::string& bundle);

// Swaps two names in one step where the file system can, else by three
// renames: 0 exchanged, 1 nothing changed.
int exchange(const std::string& a, const std::string& b);

// Prints "pvupdate-tool: <verb>: <why>" on standard error.
void complain(const char* verb, const std::string& why);

}  // namespace pvtool
