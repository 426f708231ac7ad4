#include "Scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "Budget.h"
#include "Text.h"
#include "base/pool.h"
#include "io/imgio.h"
#include "ops/buf.h"

namespace {

const char kMagic[4] = {'P', 'V', 'S', 'C'};
const char kLockName[] = "lock";
const char kNewLockName[] = "lock.new";
const char kParentName[] = "pravik-image";
constexpr size_t kSumChunk = size_t{4} << 20;  // checksummed apart, on all cores

struct Header {
  char magic[4];
  int32_t w, h, ch, depth;
  int64_t bytes;
};

long long& Override() {
  static long long bytes = 0;
  return bytes;
}

std::atomic<int>& FailingTakes() {
  static std::atomic<int> n{0};
  return n;
}

// Why a write failed: in the user's words where a failed save has them (a
// full or read-only disk, no permission), else the system's text.
QString WriteWhy(int code) { return QString::fromStdString(imgio::WriteFailureWhy(code)); }

std::function<void(scratch::Making)>& MakingHook() {
  static std::function<void(scratch::Making)> fn;
  return fn;
}

void MakingForTest(scratch::Making step) {
  if (MakingHook()) MakingHook()(step);
}

QString CacheRoot() { return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation); }

// A descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// The folder opened as dirfd's entry name, without following a link; -1 with
// errno, EPERM for a folder that is not the user's own and private (owner
// only). A folder of the user's own that others may only read is made
// private; one that others could write into is not used: what they left in
// it could be anything.
Fd OpenPrivate(int dirfd, const char* name) {
  Fd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fd();
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    errno = EPERM;
    return Fd();
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return Fd();
  return fd;
}

// The user's pravik-image folder of the cache, made if missing.
Fd OpenParent() {
  const QByteArray cache = QFile::encodeName(CacheRoot());
  QDir().mkpath(CacheRoot());
  const Fd root(::open(cache.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return Fd();
  if (::mkdirat(root.get(), kParentName, 0700) != 0 && errno != EEXIST) return Fd();
  return OpenPrivate(root.get(), kParentName);
}

// Removes the entries of the folder open at dir, by name, never following
// one: a link goes as a link, a pipe is never opened. A folder inside (none
// of ours makes one) goes only when empty. False when something stayed.
bool EmptyFolder(int dir) {
  const int copy = ::dup(dir);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  ::rewinddir(d);
  bool whole = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (::unlinkat(dir, e->d_name, 0) == 0) continue;
    if (errno == EISDIR && ::unlinkat(dir, e->d_name, AT_REMOVEDIR) == 0) continue;
    whole = false;
  }
  ::closedir(d);
  return whole;
}

// Removes parent's entry name when it is still the folder open at dir.
void RemoveFolder(int parent, const char* name, int dir) {
  struct stat was {}, now {};
  if (!EmptyFolder(dir) || ::fstat(dir, &was) != 0 ||
      ::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || was.st_dev != now.st_dev ||
      was.st_ino != now.st_ino)
    return;
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A line on the diagnostic output: what was found in the way and left.
void Report(const QByteArray& name, const char* what) {
  const QByteArray at = QFile::encodeName(CacheRoot()) + '/' + kParentName + (name.isEmpty() ? "" : "/" + name);
  qWarning("scratch: %s %s", at.constData(), what);
}

// The folder's lock, held before it has its name: made and locked as
// "lock.new", then renamed. A sweep that meets "lock" therefore meets it
// held for as long as its process lives, and one that meets a folder
// without it knows the folder is still being made (see OwnerOf).
Fd LockedFile(int dir) {
  Fd fd(::openat(dir, kNewLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fd;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::renameat(dir, kNewLockName, dir, kLockName) != 0) {
    const int code = errno;
    ::unlinkat(dir, kNewLockName, 0);
    errno = code;
    return Fd();
  }
  return fd;
}

// This process's folder, its lock held while the process lives; removed
// with its files when the process ends normally.
struct Folder {
  Fd parent;
  Fd dir;
  Fd lock;
  QByteArray name;
  int error = 0;  // why the folder could not be made
  ~Folder() { finish(); }
  void finish() {
    if (dir) RemoveFolder(parent.get(), name.constData(), dir.get());
    lock.reset();
    dir.reset();
    parent.reset();
  }
  bool make() {
    if (lock) return true;
    parent = OpenParent();
    if (!parent) return (error = errno), false;
    // A name in the way (a process of the same number in another namespace,
    // or anything someone put there) is passed by, never opened; a folder
    // that another start's sweep took while still empty is made anew.
    for (int n = 0; n < 100; ++n) {
      name = QByteArray("scratch-") + QByteArray::number(::getpid());
      if (n > 0) name += '-' + QByteArray::number(n);
      if (::mkdirat(parent.get(), name.constData(), 0700) != 0) {
        if (errno == EEXIST) continue;
        break;
      }
      MakingForTest(scratch::Making::made);
      dir = OpenPrivate(parent.get(), name.constData());
      if (dir) {
        MakingForTest(scratch::Making::opened);
        lock = LockedFile(dir.get());
        if (lock) {
          MakingForTest(scratch::Making::locked);
          return true;
        }
      }
      const bool swept = errno == ENOENT;
      error = errno;
      if (dir) RemoveFolder(parent.get(), name.constData(), dir.get());
      dir.reset();
      if (!swept) return false;
    }
    error = errno ? errno : EEXIST;
    return false;
  }
};

Folder& Mine() {
  static Folder folder;
  return folder;
}

// What the sweep makes of a folder: its process ended (its lock is held by
// no one, or is no regular file, which no process of ours made), it is
// still in use, or it has no lock yet: a process is making it.
enum class Owner { gone, living, making };

Owner OwnerOf(int dir) {
  const Fd lock(::openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!lock) return errno == ENOENT ? Owner::making : Owner::gone;
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Owner::gone;
  return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 ? Owner::gone : Owner::living;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return (errno = ENOSPC), false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// SHA-256 of the header and of each 4 MiB of samples (those on all cores),
// so that a file changed in place, even at the same size, is known.
QByteArray Checksum(const Header& head, const imgops::Buf& b) {
  const size_t chunks = (b.px.size() + kSumChunk - 1) / kSumChunk;
  std::vector<unsigned char> sums(chunks * 32 + sizeof head);
  std::memcpy(sums.data() + chunks * 32, &head, sizeof head);
  imgpool::ForRows(static_cast<int>(chunks), b.px.size(), [&](int a, int z) {
    for (int i = a; i < z; ++i) {
      const size_t at = size_t(i) * kSumChunk;
      const size_t n = std::min(kSumChunk, b.px.size() - at);
      EVP_Digest(b.px.data() + at, n, sums.data() + size_t(i) * 32, nullptr, EVP_sha256(), nullptr);
    }
  });
  unsigned char whole[32];
  EVP_Digest(sums.data(), sums.size(), whole, nullptr, EVP_sha256(), nullptr);
  return QByteArray(reinterpret_cast<const char*>(whole), sizeof whole);
}

scratch::Taken Lost(const QString& why) { return {nullptr, scratch::Took::lost, why}; }

}  // namespace

namespace scratch {

long long budget(long long held) {
  return Override() > 0 ? Override() : membudget::Room(membudget::Places{}, held) / 2;
}

void setBudget(long long bytes) { Override() = bytes; }

void failTakesForTest(int n) { FailingTakes() = n; }

void onMakingForTest(std::function<void(Making)> fn) { MakingHook() = std::move(fn); }

void sweep() {
  const Fd parent = OpenParent();
  if (!parent) return Report({}, "is not the user's own private folder: not swept");
  const int copy = ::dup(parent.get());
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return;
  }
  std::vector<QByteArray> names;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "scratch-", 8) == 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // This process's own folder, if any, is known as living by its lock.
  for (const QByteArray& name : names) {
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      Report(name, "is no folder: left alone");
      continue;
    }
    const Fd dir(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) {
      Report(name, "is not the user's own: left alone");
      continue;
    }
    switch (OwnerOf(dir.get())) {
      case Owner::gone:
        RemoveFolder(parent.get(), name.constData(), dir.get());
        break;
      case Owner::making:
        // Only while still empty, in one step that fails once its maker has
        // put anything in: the maker then finds it gone and makes another.
        // One left with something in it but no lock stays.
        ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR);
        break;
      case Owner::living:
        break;
    }
  }
}

QString folder() {
  if (!Mine().make()) return {};
  return CacheRoot() + u'/' + QLatin1String(kParentName) + u'/' + QString::fromLatin1(Mine().name);
}

void finish() { Mine().finish(); }

QString place() { return CacheRoot() + u'/' + QLatin1String(kParentName); }

std::optional<Waiting> put(const PVImg& img, QString* error) {
  const auto fail = [error](int code) {
    if (error) *error = WriteWhy(code);
    return std::nullopt;
  };
  if (!Mine().make()) return fail(Mine().error);
  static int serial = 0;
  const QByteArray name = QByteArray::number(++serial) + ".px";
  const int dir = Mine().dir.get();
  const Fd fd(::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(errno);
  const imgops::Buf& b = *img.buf();
  Header head;
  std::memset(&head, 0, sizeof head);  // its padding is written too
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.w = b.w;
  head.h = b.h;
  head.ch = b.ch;
  head.depth = b.depth;
  head.bytes = static_cast<int64_t>(b.px.size());
  if (!WriteAll(fd.get(), &head, sizeof head) || !WriteAll(fd.get(), b.px.data(), b.px.size())) {
    const int code = errno;
    ::unlinkat(dir, name.constData(), 0);
    return fail(code);
  }
  return Waiting{QString::fromLatin1(name), Checksum(head, b), img.byteSize()};
}

Taken take(const Waiting& file) {
  const QString gone = T(QStringLiteral("손댄 그림을 담아 둔 임시 파일이 없어졌습니다"));
  const QString changed = T(QStringLiteral("손댄 그림을 담아 둔 임시 파일이 잘렸거나 바뀌었습니다"));
  if (!Mine().dir) return Lost(gone);
  // Not blocking: a pipe put in its place must not hang the window.
  const Fd fd(::openat(Mine().dir.get(), QFile::encodeName(file.name).constData(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // A link, or anything but the file put there, counts as changed.
    const int code = errno;
    return Lost(code == ENOENT ? gone : code == ELOOP ? changed : QString::fromLocal8Bit(std::strerror(code)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return Lost(changed);
  Header head{};
  size_t bytes = 0;
  const bool whole = ReadAll(fd.get(), &head, sizeof head) && std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 &&
                     (head.depth == 8 || head.depth == 16) &&
                     imgops::SafeSize(head.w, head.h, head.ch, head.depth / 8, bytes) &&
                     static_cast<int64_t>(bytes) == head.bytes &&
                     static_cast<uint64_t>(st.st_size) == sizeof head + uint64_t{bytes};
  if (!whole) return Lost(changed);
  imgops::Buf b;
  b.w = head.w;
  b.h = head.h;
  b.ch = head.ch;
  b.depth = head.depth;
  try {
    if (FailingTakes() > 0 && FailingTakes()-- > 0) throw std::bad_alloc();
    b.px.resize(bytes);
  } catch (const std::bad_alloc&) {
    return {nullptr, Took::noMemory, {}};
  }
  if (!ReadAll(fd.get(), b.px.data(), bytes) || Checksum(head, b) != file.sum) return Lost(changed);
  try {
    return {std::make_shared<const PVImg>(b), Took::back, {}};
  } catch (const std::bad_alloc&) {
    return {nullptr, Took::noMemory, {}};
  }
}

void drop(const Waiting& file) {
  if (Mine().dir) ::unlinkat(Mine().dir.get(), QFile::encodeName(file.name).constData(), 0);
}

}  // namespace scratch
