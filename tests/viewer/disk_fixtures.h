// Places where a write fails the way it does for users: a small disk of
// its own that fills or turns read-only, and the user "nobody" before a
// folder made unwritable.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>

#include "PVImgBridge.h"
#include "smalldisk.h"
#include "ops/buf.h"

namespace viewertest {

using pvtest::SmallDisk;

// A picture that no encoder makes much smaller: its PNG is about as large
// as its samples.
inline PVImgRef Noise(int w, int h) {
  imgops::Buf b;
  std::string err;
  EXPECT_TRUE(imgops::Alloc(b, w, h, 3, 8, err)) << err;
  uint32_t x = 2463534242u;
  for (uint8_t& v : b.px) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return std::make_shared<const PVImg>(b);
}

// The user "nobody" for a while: root passes every permission check, so a
// folder made unwritable stops only someone else. The whole process takes
// the user (every thread, the save's worker too) and gives it back after.
class AsNobody {
 public:
  AsNobody() { ok_ = setegid(65534) == 0 && seteuid(65534) == 0; }
  ~AsNobody() {
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace viewertest
