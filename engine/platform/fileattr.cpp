#include "platform/fileattr.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace imgmacio {
namespace {

// The whole answer of a list or get call whose size may change between the
// size query and the read; false when the attribute is gone or unreadable.
template <typename Call>
bool ReadSized(Call call, std::vector<char>& out) {
  for (int tries = 0; tries < 3; ++tries) {
    ssize_t n = call(nullptr, 0);
    if (n < 0) return false;
    out.resize(size_t(n));
    if (n == 0) return true;
    n = call(out.data(), out.size());
    if (n >= 0) {
      out.resize(size_t(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// The owner of a file it may only write (mode 0200) cannot read its user
// attributes: read permission is lent, on the file opened for writing, for
// as long as they are read. fd is then that file and lent the mode to put
// back; fd is -1 when no such loan can be made.
void LendRead(const char* dest, int& fd, int& lent) {
  fd = open(dest, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      fchmod(fd, (st.st_mode & 07777) | S_IRUSR) == 0) {
    lent = int(st.st_mode & 07777);
    return;
  }
  if (fd >= 0) close(fd);
  fd = -1;
}

void CopyXattrs(const char* dest, int tmpFd) {
  std::vector<char> names;
  if (!ReadSized([dest](char* b, size_t n) { return listxattr(dest, b, n); }, names)) return;
  std::vector<char> value;
  int fd = -1, lent = -1;
  bool tried = false;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    size_t len = strnlen(name, names.size() - at);
    at += len + 1;
    if (len == 0 || at > names.size()) continue;
    // The ACL's own attributes are carried by SavedAcl after the rename.
    if (!strcmp(name, "system.posix_acl_access") || !strcmp(name, "system.posix_acl_default")) continue;
    if (!ReadSized([dest, name](char* b, size_t n) { return getxattr(dest, name, b, n); }, value)) {
      if (errno != EACCES) continue;
      if (!tried) {
        tried = true;
        LendRead(dest, fd, lent);
      }
      if (fd < 0 || !ReadSized([fd, name](char* b, size_t n) { return fgetxattr(fd, name, b, n); }, value))
        continue;
    }
    fsetxattr(tmpFd, name, value.data(), value.size(), 0);
  }
  if (fd >= 0) {
    fchmod(fd, mode_t(lent));
    close(fd);
  }
}

}  // namespace

void CopyAttributes(const std::string& dest, int tmpFd, Times times) {
  struct stat st;
  if (tmpFd < 0 || stat(dest.c_str(), &st) != 0) return;
  // Owner first: a change of owner clears the set-id bits that fchmod then
  // sets. Someone who may not give the file away may still give it a group
  // of theirs; when neither is allowed the saver's owner and group stay.
  if (fchown(tmpFd, st.st_uid, st.st_gid) != 0 && fchown(tmpFd, uid_t(-1), st.st_gid) != 0) {
  }
  // Attributes before the permission bits, which may take away the write
  // permission that setting them needs.
  CopyXattrs(dest.c_str(), tmpFd);
  fchmod(tmpFd, st.st_mode & 07777);
  if (times == Times::Fresh) return;
  // Times last: nothing after this may touch the file's contents.
  const struct timespec old[2] = {st.st_atim, st.st_mtim};
  futimens(tmpFd, old);
}

void CopyAttributes(const std::string& dest, const std::string& tmpPath, Times times) {
  int fd = open(tmpPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  CopyAttributes(dest, fd, times);
  close(fd);
}

SavedAcl::SavedAcl(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return;
  // A list equivalent to the permission bits adds nothing to them.
  if (acl_equiv_mode(acl, nullptr) == 0) {
    acl_free(acl);
    return;
  }
  acl_ = acl;
}

SavedAcl::~SavedAcl() {
  if (acl_) acl_free(acl_);
}

SavedAcl& SavedAcl::operator=(SavedAcl&& o) noexcept {
  if (this != &o) {
    if (acl_) acl_free(acl_);
    acl_ = o.acl_;
    o.acl_ = nullptr;
  }
  return *this;
}

void SavedAcl::PutOn(const std::string& path) const {
  if (acl_) acl_set_file(path.c_str(), ACL_TYPE_ACCESS, static_cast<acl_t>(acl_));
}

}  // namespace imgmacio
