#include "Scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ops/buf.h"

namespace {

const char kMagic[4] = {'P', 'V', 'S', 'C'};
const char kLockName[] = "lock";

struct Header {
  char magic[4];
  int32_t w, h, ch, depth;
  int64_t bytes;
};

long long& Override() {
  static long long bytes = 0;
  return bytes;
}

QString Parent() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/pravik-image");
}

// The least of the limits that apply, in bytes; 0 when none reads.
long long MemoryLimit() {
  long long least = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    least = std::min(least, static_cast<long long>(as.rlim_cur));
  QFile groups(QStringLiteral("/proc/self/cgroup"));
  if (groups.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : groups.readAll().split('\n')) {
      if (!line.startsWith("0::")) continue;  // the unified hierarchy
      QFile max(QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3)) + QStringLiteral("/memory.max"));
      bool ok = false;
      const long long v = max.open(QIODevice::ReadOnly) ? max.readAll().trimmed().toLongLong(&ok) : 0;
      if (ok && v > 0) least = std::min(least, v);
    }
  }
  return std::max(least, 0LL);
}

// This process's folder, its lock held while the process lives; removed
// with its files when the process ends normally.
struct Folder {
  QString path;
  int lock = -1;
  ~Folder() {
    if (lock < 0) return;
    QDir(path).removeRecursively();
    ::close(lock);
  }
  bool make() {
    if (lock >= 0) return true;
    const QString parent = Parent();
    QDir().mkpath(parent);
    ::chmod(QFile::encodeName(parent).constData(), 0700);
    const QString mine = parent + QStringLiteral("/scratch-%1").arg(::getpid());
    QDir(mine).removeRecursively();  // a former process of the same number
    if (::mkdir(QFile::encodeName(mine).constData(), 0700) != 0) return false;
    const int fd = ::open(QFile::encodeName(mine + u'/' + QLatin1String(kLockName)).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    path = mine;
    lock = fd;
    return true;
  }
};

Folder& Mine() {
  static Folder folder;
  return folder;
}

QString Errno() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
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

}  // namespace

namespace scratch {

long long budget() { return Override() > 0 ? Override() : MemoryLimit() / 2; }

void setBudget(long long bytes) { Override() = bytes; }

void sweep() {
  const QDir parent(Parent());
  const QString mine = Mine().path;
  const QDir::Filters dirs = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
  for (const QString& name : parent.entryList({QStringLiteral("scratch-*")}, dirs)) {
    const QString path = parent.filePath(name);
    if (path == mine) continue;
    // A folder whose lock anyone can take has no process left.
    const int fd = ::open(QFile::encodeName(path + u'/' + QLatin1String(kLockName)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) QDir(path).removeRecursively();
    if (fd >= 0) ::close(fd);
  }
}

QString folder() { return Mine().make() ? Mine().path : QString(); }

std::optional<QString> put(const PVImg& img, QString* error) {
  const QString dir = folder();
  if (dir.isEmpty()) {
    if (error) *error = Errno();
    return std::nullopt;
  }
  static int serial = 0;
  const QString path = dir + QStringLiteral("/%1.px").arg(++serial);
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    if (error) *error = Errno();
    return std::nullopt;
  }
  const imgops::Buf& b = *img.buf();
  Header head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.w = b.w;
  head.h = b.h;
  head.ch = b.ch;
  head.depth = b.depth;
  head.bytes = static_cast<int64_t>(b.px.size());
  const bool ok = WriteAll(fd, &head, sizeof head) && WriteAll(fd, b.px.data(), b.px.size());
  if (!ok && error) *error = Errno();
  ::close(fd);
  if (ok) return path;
  ::unlink(QFile::encodeName(path).constData());
  return std::nullopt;
}

PVImgRef take(const QString& path, QString* error) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = Errno();
    return nullptr;
  }
  Header head{};
  imgops::Buf b;
  size_t bytes = 0;
  bool ok = ReadAll(fd, &head, sizeof head) && std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 &&
            (head.depth == 8 || head.depth == 16) &&
            imgops::SafeSize(head.w, head.h, head.ch, head.depth / 8, bytes) &&
            static_cast<int64_t>(bytes) == head.bytes;
  if (ok) {
    b.w = head.w;
    b.h = head.h;
    b.ch = head.ch;
    b.depth = head.depth;
    b.px.resize(bytes);
    uint8_t extra = 0;
    ok = ReadAll(fd, b.px.data(), bytes) && ::read(fd, &extra, 1) == 0;
  }
  ::close(fd);
  if (!ok) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(EIO));  // damaged or not ours
    return nullptr;
  }
  drop(path);
  return std::make_shared<const PVImg>(b);
}

void drop(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }

}  // namespace scratch
