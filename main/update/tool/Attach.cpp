// attach: the one place where downloaded bytes are read. The archive is
// hostile input: only zstd-compressed tar, every byte hashed again (the tail
// after the archive's end too), every entry checked before libarchive writes
// it, and limits on entries and unpacked bytes.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "update/FsWalk.h"
#include "Links.h"
#include "update/Crypto.h"
#include "Text.h"
#include "Tool.h"

namespace pvtool {

namespace {

constexpr int kUnreadable = 1, kUnsafe = 2, kLimit = 3, kDigest = 4, kNoRoom = 5;
constexpr rlim_t kOwnFileLimit = 2ull << 30;  // what main() caps the file size to

// A write that failed for the place, not for the archive: no space, a
// quota, a read-only file system, or a file-size limit lower than our own
// (set by whoever started us).
bool noRoom(int err) {
  if (err == ENOSPC || err == EDQUOT || err == EROFS) return true;
  rlimit r;
  return err == EFBIG && getrlimit(RLIMIT_FSIZE, &r) == 0 && r.rlim_cur < kOwnFileLimit;
}
constexpr uint64_t kMaxUnpacked = 8ull << 30;

// The archive file as libarchive's only source: no skip callback, so every
// byte passes through the hash.
struct Source {
  int fd = -1;
  PVUpdate::Sha256 hash;
  std::vector<char> buf = std::vector<char>(1 << 16);
};

la_ssize_t readSource(archive* a, void* data, const void** out) {
  Source* s = static_cast<Source*>(data);
  ssize_t n;
  do n = read(s->fd, s->buf.data(), s->buf.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (a) archive_set_error(a, errno, "read failed");
    return -1;
  }
  s->hash.update(s->buf.data(), static_cast<size_t>(n));
  *out = s->buf.data();
  return n;
}

bool hashTail(Source& s) {
  const void* ignored;
  la_ssize_t n;
  while ((n = readSource(nullptr, &s, &ignored)) > 0) {
  }
  return n == 0;
}

// A link inside a bundle folder stays in it; a top-level link (a bundle
// name itself) stays in MNT.
bool staysInBundle(const Tree& tree, const std::string& path, const std::string& target) {
  size_t slash = path.find('/');
  return resolvesWithin(tree, path, target, slash == std::string::npos ? "" : path.substr(0, slash), false);
}

struct Failure {
  int code;
  std::string why;
};

class Unpacker {
 public:
  Unpacker(const AttachOptions& o, uint64_t archiveSize)
      : o_(o), budget_(std::min<double>(kMaxUnpacked, o.maxRatio * static_cast<double>(archiveSize))) {}
  ~Unpacker() {
    if (in_) archive_read_free(in_);
    if (out_) archive_write_free(out_);
  }
  Failure run(Source& src);
  const Tree& tree() const { return tree_; }

 private:
  Failure entry(archive_entry* e);
  Failure checkEntry(archive_entry* e, std::string& path, Node& node);
  Failure copyData();
  Failure writeFailure(const char* what);

  const AttachOptions& o_;
  const double budget_;
  archive* in_ = nullptr;
  archive* out_ = nullptr;
  uint64_t entries_ = 0, unpacked_ = 0;
  Tree tree_;
  std::set<std::string> named_;  // paths an entry of the archive named
};

Failure Unpacker::writeFailure(const char* what) {
  if (noRoom(archive_errno(out_))) return {kNoRoom, std::string("no room to write: ") + std::strerror(archive_errno(out_))};
  if (archive_errno(out_) == EFBIG) return {kLimit, "file size limit"};
  const char* msg = archive_error_string(out_);
  return {kUnreadable, std::string(what) + ": " + (msg ? msg : "failed")};
}

Failure Unpacker::run(Source& src) {
  in_ = archive_read_new();
  out_ = archive_write_disk_new();
  if (!in_ || !out_) return {kUnreadable, "out of memory"};
  // An external zstd program would be the fallback: refuse it.
  if (archive_read_support_filter_zstd(in_) != ARCHIVE_OK || archive_read_support_format_tar(in_) != ARCHIVE_OK)
    return {kUnreadable, "no built-in zstd and tar reader"};
  archive_write_disk_set_options(out_, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                           ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                           ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                           ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open(in_, &src, nullptr, readSource, nullptr) != ARCHIVE_OK)
    return {kUnreadable, "not a zstd tar"};
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in_, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      const char* msg = archive_error_string(in_);
      return {kUnreadable, msg ? msg : "unreadable archive"};
    }
    Failure f = entry(e);
    if (f.code) return f;
  }
  if (archive_filter_count(in_) != 2 || archive_filter_code(in_, 0) != ARCHIVE_FILTER_ZSTD)
    return {kUnreadable, "not a zstd tar"};
  if (archive_write_close(out_) != ARCHIVE_OK) return writeFailure("finishing");
  if (!hashTail(src)) return {kUnreadable, "read failed"};
  return {0, ""};
}

Failure Unpacker::entry(archive_entry* e) {
  // Checked at the first header, before anything is written.
  if (archive_filter_count(in_) != 2 || archive_filter_code(in_, 0) != ARCHIVE_FILTER_ZSTD)
    return {kUnreadable, "not a zstd tar"};
  if (++entries_ > o_.maxEntries) return {kLimit, "too many entries"};
  std::string path;
  Node node{Kind::Dir, ""};
  Failure f = checkEntry(e, path, node);
  if (f.code) return f;
  if (node.kind == Kind::File && static_cast<double>(unpacked_) + static_cast<double>(archive_entry_size(e)) > budget_)
    return {kLimit, "unpacked size over the limit"};
  named_.insert(path);
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    tree_.emplace(path.substr(0, slash), Node{Kind::Dir, ""});
  tree_[path] = node;
  if (archive_write_header(out_, e) != ARCHIVE_OK) return writeFailure(path.c_str());
  if (node.kind == Kind::File) {
    f = copyData();
    if (f.code) return f;
  }
  if (archive_write_finish_entry(out_) != ARCHIVE_OK) return writeFailure(path.c_str());
  return {0, ""};
}

Failure Unpacker::checkEntry(archive_entry* e, std::string& path, Node& node) {
  const char* name = archive_entry_pathname(e);
  if (!name || !*name) return {kUnsafe, "entry without a name"};
  path = name;
  mode_t type = archive_entry_filetype(e);
  if (type == AE_IFDIR && path.size() > 1 && path.back() == '/') path.pop_back();
  if (!validUtf8(path) || hasControl(path)) return {kUnsafe, "name not clean UTF-8"};
  if (path[0] == '/' || !plainRelative(path)) return {kUnsafe, "unsafe path: " + path};
  if (archive_entry_hardlink(e)) return {kUnsafe, "hard link: " + path};
  if (type == AE_IFREG) node.kind = Kind::File;
  else if (type == AE_IFLNK) node.kind = Kind::Link;
  else if (type != AE_IFDIR) return {kUnsafe, "not a file, folder or link: " + path};
  if (node.kind != Kind::Link && (archive_entry_perm(e) & 07022))
    return {kUnsafe, "setuid, setgid, sticky or writable by others: " + path};
  if (named_.count(path)) return {kUnsafe, "path twice: " + path};
  auto known = tree_.find(path);
  if (known != tree_.end() && node.kind != Kind::Dir) return {kUnsafe, "path twice: " + path};
  std::string blocked = blockedPrefix(tree_, path);
  if (!blocked.empty()) return {kUnsafe, "below a link or file: " + path};
  if (node.kind == Kind::Link) {
    const char* target = archive_entry_symlink(e);
    node.target = target ? target : "";
    if (!validUtf8(node.target) || hasControl(node.target)) return {kUnsafe, "link target not clean: " + path};
    if (!staysInBundle(tree_, path, node.target)) return {kUnsafe, "link leaves its bundle: " + path};
  }
  return {0, ""};
}

Failure Unpacker::copyData() {
  uint64_t end = 0;
  for (;;) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    int r = archive_read_data_block(in_, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {0, ""};
    if (r != ARCHIVE_OK) {
      const char* msg = archive_error_string(in_);
      return {kUnreadable, msg ? msg : "truncated archive"};
    }
    if (offset < 0) return {kUnreadable, "bad data offset"};
    uint64_t blockEnd = static_cast<uint64_t>(offset) + size;
    if (blockEnd > end) {
      if (static_cast<double>(unpacked_ + (blockEnd - end)) > budget_) return {kLimit, "unpacked size over the limit"};
      unpacked_ += blockEnd - end;
      end = blockEnd;
    }
    if (archive_write_data_block(out_, buf, size, offset) != ARCHIVE_OK) return writeFailure("writing");
  }
}

// Every link again, now that all of them are known: one unpacked before a
// link it passes through was checked with that name taken as a folder.
Failure recheckLinks(const Tree& tree) {
  for (const auto& [path, node] : tree)
    if (node.kind == Kind::Link && !staysInBundle(tree, path, node.target))
      return {kUnsafe, "link leaves its bundle: " + path};
  return {0, ""};
}

bool makeReadOnly(int mntfd) {
  bool ok = true;
  bool walked = PVUpdate::walkTree(mntfd, [&](const PVUpdate::WalkItem& it) {
    if (S_ISLNK(it.st.st_mode)) return PVUpdate::Visit::Skip;
    if (fchmodat(it.dirfd, it.name.c_str(), it.st.st_mode & 07555, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
    return PVUpdate::Visit::Descend;
  });
  return walked && ok && fchmod(mntfd, 0500) == 0;
}

// True when the file is a run of whole zstd frames (skippable ones too),
// judged by the frame and block headers alone: an archive that was cut
// short then tells itself apart from one that unpacks too large, without
// unpacking anything.
bool wholeZstd(int fd, uint64_t size) {
  auto get = [&](uint64_t at, uint8_t* buf, size_t n) {
    return at <= size && n <= size - at && pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  auto le = [](const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
  };
  static const unsigned kDictBytes[] = {0, 1, 2, 4}, kSizeBytes[] = {0, 2, 4, 8};
  uint64_t at = 0;
  while (at < size) {
    uint8_t h[5];
    if (!get(at, h, 4)) return false;
    const uint64_t magic = le(h, 4);
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
      if (!get(at + 4, h, 4)) return false;
      at += 8 + le(h, 4);
      continue;
    }
    if (magic != 0xFD2FB528u || !get(at + 4, h, 1)) return false;
    const unsigned sizeFlag = h[0] >> 6, single = (h[0] >> 5) & 1, checksum = (h[0] >> 2) & 1;
    at += 5 + (single ? 0 : 1) + kDictBytes[h[0] & 3] + (sizeFlag ? kSizeBytes[sizeFlag] : single);
    for (bool last = false; !last;) {
      if (!get(at, h, 3)) return false;
      const uint64_t block = le(h, 3);
      const unsigned type = (block >> 1) & 3;
      if (type == 3) return false;
      last = block & 1;
      at += 3 + (type == 1 ? 1 : block >> 3);
    }
    at += checksum ? 4 : 0;
  }
  return at == size;
}

// MNT: made here, or an empty real folder of the caller.
int openMount(const std::string& mnt) {
  if (mkdir(mnt.c_str(), 0700) != 0 && errno != EEXIST) return noRoom(errno) ? -kNoRoom : -1;
  int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool empty = true;
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
    PVUpdate::walkTree(fd, [&](const PVUpdate::WalkItem&) {
      empty = false;
      return PVUpdate::Visit::Stop;
    });
    if (empty) return fd;
  }
  if (fd >= 0) close(fd);
  errno = ENOTEMPTY;
  return -1;
}


}  // namespace

int attach(const AttachOptions& o) {
  Source src;
  src.fd = open(o.archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (src.fd < 0 || fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    complain("attach", "archive is not a readable regular file");
    return kUnreadable;
  }
  int mntfd = openMount(o.mnt);
  if (mntfd == -kNoRoom) {
    complain("attach", "no room to make MNT");
    close(src.fd);
    return kNoRoom;
  }
  if (mntfd < 0 || fchdir(mntfd) != 0) {
    complain("attach", "MNT must be absent or an empty folder of the caller");
    return kUsage;
  }
  Failure f;
  {
    Unpacker u(o, static_cast<uint64_t>(st.st_size));
    f = u.run(src);
    if (!f.code && src.hash.hexFinal() != o.sha256) f = {kDigest, "archive digest differs"};
    if (!f.code) f = recheckLinks(u.tree());
  }
  // The limits weigh the unpacked bytes against the archive's size, so a
  // cut archive looks like a bomb to them: it is damage.
  if (f.code == kLimit && !wholeZstd(src.fd, static_cast<uint64_t>(st.st_size))) f = {kUnreadable, "truncated archive"};
  if (!f.code && !makeReadOnly(mntfd)) f = {kUnreadable, "cannot make MNT read-only"};
  if (f.code) {
    complain("attach", f.why);
    PVUpdate::clearTree(mntfd);
  }
  close(mntfd);
  close(src.fd);
  return f.code;
}

}  // namespace pvtool
