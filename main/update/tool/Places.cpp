// detach, exchange and assess: the verbs that act on whole folders or on
// one program file.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Tool.h"
#include "update/FsWalk.h"

namespace pvtool {

namespace {

using PVUpdate::baseName;
using PVUpdate::folderOf;

bool ownFolder(int fd, bool private0700) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return !private0700 || (st.st_mode & 07777) == 0700;
}

// The first bytes of an ELF header: identification, type and machine.
bool elfHeader(int fd, unsigned char (&h)[EI_NIDENT + 4]) {
  return pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && std::memcmp(h, ELFMAG, SELFMAG) == 0;
}

}  // namespace

int detach(const std::string& mnt) {
  const std::string download = folderOf(mnt);
  const std::string dname = baseName(download);
  if (baseName(mnt) != "mnt" || dname.compare(0, 9, "pvpc-upd-") != 0 || dname.size() == 9) {
    complain("detach", "not mnt in a pvpc-upd- folder");
    return kUsage;
  }
  // The private root may be reached through links above it, not be one.
  int root = open(folderOf(download).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0 || !ownFolder(root, true)) {
    if (root >= 0) close(root);
    complain("detach", "not in a 0700 folder of the caller");
    return kUsage;
  }
  int dl = openat(root, dname.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(root);
  if (dl < 0 && errno == ENOENT) return 0;
  if (dl < 0 || !ownFolder(dl, false)) {
    if (dl >= 0) close(dl);
    complain("detach", "download folder is not a folder of the caller");
    return kUsage;
  }
  bool gone = PVUpdate::removeTree(dl, "mnt");
  close(dl);
  if (!gone) complain("detach", "something left in " + mnt);
  return gone ? 0 : 1;
}

int exchange(const std::string& a, const std::string& b) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    complain("exchange", std::strerror(errno));
    return 1;
  }
  // The file system cannot swap in one step: B is briefly missing.
  const std::string aside = b + ".pvswap";
  struct stat st;
  if (lstat(a.c_str(), &st) != 0 || lstat(aside.c_str(), &st) == 0 || rename(b.c_str(), aside.c_str()) != 0) {
    complain("exchange", "cannot move B aside");
    return 1;
  }
  if (rename(a.c_str(), b.c_str()) != 0) {
    rename(aside.c_str(), b.c_str());
    complain("exchange", "cannot move A to B");
    return 1;
  }
  if (rename(aside.c_str(), a.c_str()) != 0) {
    rename(b.c_str(), a.c_str());
    rename(aside.c_str(), b.c_str());
    complain("exchange", "cannot move B to A");
    return 1;
  }
  return 0;
}

int assess(const std::string& bundle) {
  int dir = open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int fd = dir < 0 ? -1 : PVUpdate::openBeneath(dir, "bin/pravik-image", O_RDONLY | O_NONBLOCK);
  int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (dir >= 0) close(dir);
  unsigned char h[EI_NIDENT + 4], own[EI_NIDENT + 4];
  struct stat st;
  bool ok = fd >= 0 && self >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) &&
            elfHeader(fd, h) && elfHeader(self, own);
  if (ok) {
    // Same class, byte order and machine as this tool; so the type reads
    // in our own byte order.
    uint16_t type, machine, ownMachine;
    std::memcpy(&type, h + EI_NIDENT, 2);
    std::memcpy(&machine, h + EI_NIDENT + 2, 2);
    std::memcpy(&ownMachine, own + EI_NIDENT + 2, 2);
    ok = h[EI_CLASS] == own[EI_CLASS] && h[EI_DATA] == own[EI_DATA] && machine == ownMachine &&
         (type == ET_EXEC || type == ET_DYN);
  }
  if (fd >= 0) close(fd);
  if (self >= 0) close(self);
  if (!ok) complain("assess", "bin/pravik-image is not a program for this machine");
  return ok ? 0 : 1;
}

}  // namespace pvtool
