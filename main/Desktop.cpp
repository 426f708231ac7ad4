#include "Desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <QtEndian>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PVImgBridge.h"

namespace Desktop {
namespace {

const QByteArray kMagic = QByteArrayLiteral("PVI1");
const QByteArray kAck = QByteArrayLiteral("PVOK");

// Switches of ours that take the next argument as their value.
bool TakesValue(const QString& a) {
  static const QStringList withValue = {QStringLiteral("--lang"), QStringLiteral("--shot"),
                                        QStringLiteral("--open"), QStringLiteral("--fixtures"),
                                        QStringLiteral("--out")};
  return withValue.contains(a);
}

QString AbsolutePath(const QString& arg) {
  if (arg.startsWith(QLatin1String("file:"))) {
    const QUrl url(arg);
    if (url.isLocalFile()) return QFileInfo(url.toLocalFile()).absoluteFilePath();
  }
  return QFileInfo(arg).absoluteFilePath();
}

// A folder of ours that nobody else can enter, or empty.
QString PrivateFolder(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  const bool made = mkdir(p.constData(), 0700) == 0;
  if (!made && errno != EEXIST) return {};
  // The umask may have taken bits of a folder we just made.
  if (made && chmod(p.constData(), 0700) != 0) return {};
  struct stat st {};
  if (lstat(p.constData(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) return {};
  return path;
}

bool WaitFor(int fd, short events, const QDeadlineTimer& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const qint64 ms = deadline.remainingTime();
    if (ms == 0) return false;
    const int r = poll(&p, 1, ms < 0 ? -1 : static_cast<int>(std::min<qint64>(ms, 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// After one send or receive: true to go on (bytes moved, an interruption, or
// the socket is ready again), false when the peer is gone or time is up.
bool Progress(ssize_t n, int fd, short events, const QDeadlineTimer& deadline) {
  if (n > 0 || (n < 0 && errno == EINTR)) return true;
  return n < 0 && errno == EAGAIN && WaitFor(fd, events, deadline);
}

bool SendAll(int fd, const QByteArray& data, const QDeadlineTimer& deadline) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.constData() + done, static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
    if (!Progress(n, fd, POLLOUT, deadline)) return false;
    if (n > 0) done += n;
  }
  return true;
}

bool ReceiveAck(int fd, const QDeadlineTimer& deadline) {
  QByteArray got;
  char buf[8];
  while (got.size() < kAck.size()) {
    const ssize_t n = recv(fd, buf, static_cast<size_t>(kAck.size() - got.size()), 0);
    if (!Progress(n, fd, POLLIN, deadline)) return false;
    if (n > 0) got.append(buf, n);
  }
  return got == kAck;
}

bool FillAddress(const QString& path, sockaddr_un& addr) {
  const QByteArray p = QFile::encodeName(path);
  addr = {};
  addr.sun_family = AF_UNIX;
  if (p.size() >= static_cast<qsizetype>(sizeof(addr.sun_path))) return false;
  std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  return true;
}

void AppendBigEndian(QByteArray& out, quint32 v) {
  char b[4];
  qToBigEndian(v, b);
  out.append(b, 4);
}

}  // namespace

std::optional<Request> parseArguments(const QStringList& args) {
  Request r{kOpen, {}};
  bool service = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--service")) {
      if (service || i + 1 >= args.size()) return std::nullopt;
      r.verb = args[++i];
      if (r.verb != kRotateRight && r.verb != kConvert) return std::nullopt;
      service = true;
    } else if (TakesValue(a)) {
      ++i;
    } else if (a == QLatin1String("--selftest") || a == QLatin1String("--selftest-ui") ||
               a.startsWith(QLatin1String("--lang=")) || a.isEmpty()) {
      continue;
    } else {
      r.paths << AbsolutePath(a);
    }
  }
  return r;
}

// Read as the self-tests read their switches: a whole argument anywhere,
// even where another switch takes it as its value ("--fixtures --selftest"
// runs the engine self-test), and "--shot" only with a value after it.
bool isSelfTest(const QStringList& args) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--selftest") || args[i] == QLatin1String("--selftest-ui") ||
        (args[i] == QLatin1String("--shot") && i + 1 < args.size()))
      return true;
  }
  return false;
}

namespace {

// Whether the X server DISPLAY names takes a connection (the one the xcb
// platform would open).
bool XServerAnswers() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool answers = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return answers;
}

}  // namespace

void offscreenWhenHeadless(int argc, char** argv) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && platform != "xcb") return;
  if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // A display that names no reachable X server counts as none.
  if (isSelfTest(args) && (qEnvironmentVariableIsEmpty("DISPLAY") || !XServerAnswers()))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

namespace {

bool TransientFor(const QWidget* dialog, const QWindow* window) {
  for (const QWindow* t = dialog->windowHandle(); t; t = t->transientParent())
    if (t->transientParent() == window) return true;
  return false;
}

// A window made anew on the server has a new id, while its dialogs still
// name the old one as theirs: the window manager would keep them apart from
// it and leave the keyboard with the window their answer blocks. They are
// tied to the new window, and the one in front of it takes the keyboard.
void ReattachDialogs(const QWidget* window) {
  const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const auto parent = static_cast<xcb_window_t>(window->internalWinId());
  for (QWidget* d : QApplication::topLevelWidgets()) {
    if (d == window || !d->isVisible() || !d->windowHandle() ||
        d->windowHandle()->transientParent() != window->windowHandle())
      continue;
    if (c)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(d->internalWinId()),
                          XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &parent);
    d->raise();
  }
  if (c) xcb_flush(c);
  QWidget* front = QApplication::activeModalWidget();
  if (!front || !front->isVisible()) return;
  if (front->windowModality() == Qt::ApplicationModal || TransientFor(front, window->windowHandle())) {
    front->raise();
    front->activateWindow();
  }
}

void CloseDestroyed(WId id) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->internalWinId() != id) continue;
    // A dialog under a question of its own (a print panel asking whether
    // to replace a file) waits inside for that answer: closed or hidden now,
    // it would go while it still runs. It is closed once that is answered.
    QWidget* front = QApplication::activeModalWidget();
    if (qobject_cast<QDialog*>(w) && front && front != w && TransientFor(front, w->windowHandle())) {
      const auto later = [id] { QTimer::singleShot(0, qApp, [id] { CloseDestroyed(id); }); };
      if (auto* question = qobject_cast<QDialog*>(front))
        QObject::connect(question, &QDialog::finished, qApp, later, Qt::SingleShotConnection);
      else
        QObject::connect(front, &QObject::destroyed, qApp, later, Qt::SingleShotConnection);
      return;
    }
    w->close();
    if (w->isVisible() && w->windowHandle()) {
      w->hide();
      w->windowHandle()->destroy();
      w->show();
      ReattachDialogs(w);
    }
    return;
  }
}

// The server tells a client that its window is gone only through the
// window's structure events, which Qt selects on every top-level window but
// does not act on.
class DestroyedWindows final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    const WId id = static_cast<const xcb_destroy_notify_event_t*>(message)->window;
    // From the event loop: Qt may be amid its own work on windows now. A
    // window Qt destroyed itself belongs to no visible widget by then.
    QTimer::singleShot(0, qApp, [id] { CloseDestroyed(id); });
    return false;
  }
};

}  // namespace

void closeWindowsDestroyedByOthers() {
  static DestroyedWindows filter;
  static bool installed = false;
  if (installed || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  installed = true;
  qApp->installNativeEventFilter(&filter);
}

bool ownFileUsable(const QString& path) {
  const QString refused = PVImgBridge::notRegularFile(path);
  if (!refused.isEmpty()) qWarning("%s", qUtf8Printable(refused));
  return refused.isEmpty();
}

QString qtTranslation(const QString& lang, const QString& folder) {
  // Ours are "zh-cn"; Qt's "zh_CN", or only a regional one ("pt_BR").
  const QString underscored = QString(lang).replace(u'-', u'_');
  const qsizetype cut = underscored.indexOf(u'_');
  const QString region = cut < 0 ? underscored : underscored.left(cut) + underscored.mid(cut).toUpper();
  for (const QString& name : {region, QLocale(lang).name(), underscored.left(cut)}) {
    const QString file = QStringLiteral("qtbase_") + name;
    if (!name.isEmpty() && QFileInfo(QDir(folder).filePath(file + QStringLiteral(".qm"))).isFile()) return file;
  }
  return {};
}

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : XCB_NONE;
  std::free(r);
  return atom;
}

// Asks the owner of the clipboard for its formats on a connection of our
// own, which Qt's event reader does not take answers from, and waits for
// the answer (any answer, a refusal too) until the deadline.
bool OwnerAnswers(xcb_connection_t* c, QDeadlineTimer deadline) {
  const xcb_atom_t clipboard = Atom(c, "CLIPBOARD");
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  const bool none = !owner || owner->owner == XCB_NONE;
  std::free(owner);
  if (none) return true;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  xcb_convert_selection(c, window, clipboard, Atom(c, "TARGETS"), Atom(c, "PV_CLIPBOARD_PROBE"), XCB_CURRENT_TIME);
  xcb_flush(c);
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const bool answer = (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
      std::free(e);
      if (answer) return true;
    }
    if (xcb_connection_has_error(c)) return true;  // Qt's own reads will tell
    const qint64 left = deadline.remainingTime();
    if (left == 0) return false;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace

bool clipboardAnswers(int milliseconds) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  // The question of the last owner that did not answer stays open with its
  // window: many owners end on an error when they answer to a window gone.
  static std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> unanswered(nullptr, xcb_disconnect);
  const QDeadlineTimer deadline(milliseconds);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(xcb_connect(nullptr, nullptr), xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return true;  // Qt's own reads will tell
  if (OwnerAnswers(c.get(), deadline)) return true;
  unanswered = std::move(c);
  return false;
}

QByteArray frame(const QList<QByteArray>& fields) {
  QByteArray body;
  for (const QByteArray& f : fields) {
    AppendBigEndian(body, static_cast<quint32>(f.size()));
    body += f;
  }
  QByteArray message = kMagic;
  AppendBigEndian(message, static_cast<quint32>(body.size()));
  return message + body;
}

QByteArray encode(const QString& verb, const QStringList& paths) {
  // Every UTF-16 unit takes at least one byte: refuse what cannot fit before
  // building it.
  qint64 least = 4 + verb.size();
  for (const QString& p : paths) least += 4 + p.size();
  if (least > kMaxBody) return {};
  QList<QByteArray> fields{verb.toUtf8()};
  for (const QString& p : paths) fields << p.toUtf8();
  const QByteArray message = frame(fields);
  // What we send must come out as it went in (an unpaired surrogate would not).
  Request back;
  if (message.size() - kHeaderSize > kMaxBody || !decode(QByteArrayView(message).sliced(kHeaderSize), back) ||
      back.verb != verb || back.paths != paths)
    return {};
  return message;
}

qint64 bodyLength(QByteArrayView header) {
  if (header.size() < kHeaderSize || !header.startsWith(kMagic)) return -1;
  const quint32 n = qFromBigEndian<quint32>(header.data() + kMagic.size());
  return n > kMaxBody ? -1 : static_cast<qint64>(n);
}

bool decode(QByteArrayView body, Request& out) {
  QStringList fields;
  qsizetype at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4) return false;
    const quint32 n = qFromBigEndian<quint32>(body.data() + at);
    at += 4;
    if (n > static_cast<quint64>(body.size() - at)) return false;
    const QByteArrayView f = body.sliced(at, n);
    at += n;
    if (f.contains('\0')) return false;
    // A byte-order mark is kept, so that it cannot hide in front of a path.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = dec.decode(f);
    if (dec.hasError()) return false;
    fields << text;
  }
  if (fields.isEmpty()) return false;
  const QString verb = fields.takeFirst();
  if (verb != kOpen && verb != kRotateRight && verb != kConvert) return false;
  for (const QString& p : fields) {
    if (!p.startsWith(u'/')) return false;
  }
  out = {verb, fields};
  return true;
}

bool peerIsUser(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == uid;
}

QString socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith(u'/')) return PrivateFolder(runtime + QStringLiteral("/pravik-image"));
  return PrivateFolder(QDir::tempPath() + QStringLiteral("/pravik-image-") + QString::number(geteuid()));
}

// The listening end, on the server thread: it reads, checks and
// acknowledges each request there, so that a start never waits on what the
// main thread is doing, and hands the request on to the main thread.
class Instance::Server final : public QObject {
 public:
  explicit Server(Instance* owner) : owner_(owner) {}
  bool start(const QString& path);
  // The socket (its file too) and every open connection go.
  void stop() {
    delete listener_;
    listener_ = nullptr;
  }

 private:
  void accept();
  void read(QLocalSocket* s);
  void drop(QLocalSocket* s);

  Instance* owner_;  // on the main thread; outlives this thread's work
  QLocalServer* listener_ = nullptr;
};

bool Instance::Server::start(const QString& path) {
  auto* listener = new QLocalServer(this);
  // The lock says nobody serves: a socket still there was left by a viewer
  // that died.
  QLocalServer::removeServer(path);
  if (!listener->listen(path)) {
    delete listener;
    return false;
  }
  listener_ = listener;
  QObject::connect(listener_, &QLocalServer::newConnection, this, [this] { accept(); });
  return true;
}

void Instance::Server::accept() {
  while (QLocalSocket* s = listener_->nextPendingConnection()) {
    if (!peerIsUser(static_cast<int>(s->socketDescriptor()), geteuid())) {
      drop(s);
      continue;
    }
    s->setReadBufferSize(kHeaderSize + kMaxBody);
    QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
    QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(static_cast<int>(idleSeconds * 1000), s, [this, s] { drop(s); });
    read(s);
  }
}

void Instance::Server::read(QLocalSocket* s) {
  const qint64 have = s->bytesAvailable();
  if (have < kHeaderSize) return;
  const qint64 n = bodyLength(s->peek(kHeaderSize));
  if (n < 0) return drop(s);
  if (have < kHeaderSize + n) return;
  // One message a connection.
  if (have > kHeaderSize + n) return drop(s);
  s->skip(kHeaderSize);
  Request r;
  if (!decode(s->read(n), r)) return drop(s);
  s->disconnect(this);
  // The word goes out now, before any work: the sender must not wait behind
  // the request it handed over. A request whose word could not go out is not
  // run; its sender runs it.
  const bool told = s->write(kAck) == kAck.size() && s->flush() && s->bytesToWrite() == 0;
  s->disconnectFromServer();
  if (!told) return;
  Instance* owner = owner_;
  QMetaObject::invokeMethod(owner, [owner, r] { owner->take(r); }, Qt::QueuedConnection);
}

void Instance::Server::drop(QLocalSocket* s) {
  s->disconnect(this);
  s->abort();
  s->deleteLater();
}

Instance::Instance(const QString& folder, QObject* parent) : QObject(parent), folder_(folder) {
  sockaddr_un addr;
  if (!folder_.isEmpty() && !FillAddress(socketPath(), addr)) folder_.clear();
}

Instance::~Instance() {
  stopServing();
  if (lockFd_ >= 0) close(lockFd_);
}

QString Instance::socketPath() const { return folder_ + QStringLiteral("/instance"); }

QString Instance::lockPath() const { return folder_ + QStringLiteral("/instance.lock"); }

bool Instance::tryLock() {
  if (lockFd_ >= 0) return true;
  if (folder_.isEmpty()) return false;
  const int fd = open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

bool Instance::handOff(const QString& verb, const QStringList& paths, double waitSeconds) {
  if (folder_.isEmpty() || lockFd_ >= 0) return false;
  const QByteArray message = encode(verb, paths);
  if (message.isEmpty()) {
    tryLock();
    return false;
  }
  const QDeadlineTimer deadline(static_cast<qint64>(waitSeconds * 1000));
  for (;;) {
    if (tryLock()) return false;
    if (sendOnce(message, deadline)) return true;
    if (deadline.hasExpired()) return false;
    // The holder of the lock is still starting, or has just ended.
    poll(nullptr, 0, 50);
  }
}

bool Instance::sendOnce(const QByteArray& message, const QDeadlineTimer& deadline) {
  sockaddr_un addr;
  if (!FillAddress(socketPath(), addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Once the whole message is in, the viewer may run it at any moment: this
  // start waits for the word as long as the connection stays open, and never
  // runs the request a second time.
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  SendAll(fd, message, deadline) && ReceiveAck(fd, QDeadlineTimer(QDeadlineTimer::Forever));
  close(fd);
  return ok;
}

bool Instance::listen(Handler handler) {
  if (server_) return true;
  if (!tryLock()) return false;
  handler_ = std::move(handler);
  auto thread = std::make_unique<QThread>();
  auto server = std::make_unique<Server>(this);
  server->moveToThread(thread.get());
  thread->start();
  bool ok = false;
  Server* s = server.get();
  const QString path = socketPath();
  QMetaObject::invokeMethod(s, [s, path, &ok] { ok = s->start(path); }, Qt::BlockingQueuedConnection);
  thread_ = thread.release();
  server_ = server.release();
  if (ok) return true;
  stopServing();
  return false;
}

void Instance::stopServing() {
  if (!server_) return;
  // The socket goes before the lock, so that a start taking the lock next
  // never loses a fresh socket to our clean-up.
  Server* s = server_;
  QMetaObject::invokeMethod(s, [s] { s->stop(); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete server_;
  delete thread_;
  server_ = nullptr;
  thread_ = nullptr;
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

void Instance::take(const Request& r) {
  if (handler_) handler_(r.verb, r.paths);
}

}  // namespace Desktop
