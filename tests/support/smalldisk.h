// A disk of its own for a test, to be filled or made read-only.
#pragma once
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pvtest {

// A disk of its own at a folder (a small tmpfs), to be filled or made
// read-only; unmounted at the end. The tests run as root, who may mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, int kib) : at_(at) {
    mkdir(at.c_str(), 0755);
    const std::string size = "size=" + std::to_string(kib) + "k";
    mounted_ = mount("pvtest", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool makeReadOnly() {
    return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace pvtest
