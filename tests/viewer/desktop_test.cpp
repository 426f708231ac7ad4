// One instance per user and the files the desktop reads: the start-up
// arguments, the wire, the peer check, the private folder, hand-over between
// starts (in this process and between processes), and the launcher, service
// menu, metadata and icons made at build time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QMimeDatabase>
#include <QProcess>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "Desktop.h"
#include "PVImgBridge.h"
#include "Text.h"
#include "Timer.h"
#include "testutil.h"
#include "viewer_fixtures.h"
#include "viewer_harness.h"

namespace {

using Desktop::Request;
using viewertest::RunUntil;

// Sets (or, with a null value, removes) an environment variable for one test.
class EnvGuard {
 public:
  // Records whether the variable was set, and its old value, before changing it. A null QByteArray
  // unsets the variable; an empty non-null one sets it to empty.
  EnvGuard(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  }
  // Restores both the value and whether the variable was set at all. A variable set to empty is
  // put back as empty, not removed.
  ~EnvGuard() {
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
  }

 private:
  // The pointer refers to the caller's string, which must outlive the guard; a string literal
  // does.
  const char* name_;
  bool had_;
  QByteArray old_;
};

// Runs fn on a thread of its own (a start that blocks) while this thread
// serves, until fn has returned and until() holds.
void WhileServing(const std::function<void()>& fn, const std::function<bool()>& until = [] { return true; }) {
  // The flag is set only after fn has returned. The empty queued call then posts an event to qApp,
  // so the waiting main thread gets one at once.
  std::atomic<bool> finished{false};
  std::thread t([&] {
    fn();
    finished = true;
    QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
  });
  // This thread keeps handling events while fn blocks, which is what lets it serve fn's own
  // request.
  RunUntil([&] { return finished.load() && until(); });
  t.join();
  // Runs whatever the last exchange queued before the caller checks its results.
  QCoreApplication::processEvents();
}

// A peer of ours that writes these bytes and reads whatever comes back
// until the server closes: empty when the message was dropped.
QByteArray RawExchange(const QString& socketPath, const QByteArray& bytes) {
  // A bare POSIX socket is used so exactly these bytes go out and the reply is read until the peer
  // closes.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(socketPath);
  // The zeroed sockaddr_un ends the copied path with a NUL whenever the path is shorter than
  // sun_path.
  std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  QByteArray got;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a server that closes early into an error instead of SIGPIPE. Partial
      // sends loop until every byte is out.
      const ssize_t n = send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    char buf[64];
    pollfd pf{fd, POLLIN, 0};
    // Reading stops at end of stream, an error, or 30 s without data. An empty result therefore
    // means the server closed without a word.
    while (poll(&pf, 1, 30000) > 0) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, n);
    }
  }
  close(fd);
  return got;
}

// Gives four bytes, most significant first, as the wire's length fields use: 8 becomes 00 00 00
// 08.
QByteArray BigEndian32(quint32 v) {
  char b[4];
  qToBigEndian(v, b);
  return QByteArray(b, 4);
}

// A whole message as the server takes it: header, then exactly the body.
bool Parse(const QByteArray& message, Request& out) {
  // bodyLength reads at most the first eight bytes and returns a negative value for a bad header.
  // The message must then hold exactly the header plus that many bytes, so short or trailing bytes
  // fail before decode runs.
  const qint64 n = Desktop::bodyLength(QByteArrayView(message).first(std::min<qsizetype>(message.size(), 8)));
  if (n < 0 || message.size() != Desktop::kHeaderSize + n) return false;
  return Desktop::decode(QByteArrayView(message).sliced(Desktop::kHeaderSize), out);
}

// A private folder for the socket of one test.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder with mode 0700, so its socket and lock file meet no other
    // test's.
    folder_ = QString::fromStdString(tmp_ / "run");
    ASSERT_EQ(mkdir(QFile::encodeName(folder_).constData(), 0700), 0);
  }
  pvtest::TempDir tmp_;
  QString folder_;
};

// Counts the handler's calls and keeps the verb and paths of the last one.
struct Got {
  int calls = 0;
  QString verb;
  QStringList paths;
  // The handler captures this, so a Got must outlive every Instance serving with its handler.
  Desktop::Instance::Handler handler() {
    return [this](const QString& v, const QStringList& p) {
      ++calls;
      verb = v;
      paths = p;
    };
  }
};

}  // namespace

TEST(DesktopArguments, RequestOfAStart) {
  const QString cwd = QDir::currentPath();
  struct Row {
    QStringList args;
    bool ok;
    QString verb;
    QStringList paths;
  };
  // Each row gives the arguments, whether they parse, and the expected verb and paths. Relative
  // paths are resolved against the current folder and ../ is removed, and a file URL becomes its
  // decoded local path. --lang is skipped with its value, whether separate or after =. --shot and
  // --open take their values, leaving no path. open and unknown verbs are refused after --service,
  // as are a missing verb and a second --service.
  const Row rows[] = {
      {{"pravik-image"}, true, "open", {}},
      {{"pravik-image", "a.jpg", "/x/b.png"}, true, "open", {cwd + "/a.jpg", "/x/b.png"}},
      {{"pravik-image", "sub/../c.jpg"}, true, "open", {cwd + "/c.jpg"}},
      {{"pravik-image", "--service", "rotateRight", "a.jpg", "/b.jpg"}, true, "rotateRight", {cwd + "/a.jpg", "/b.jpg"}},
      {{"pravik-image", "--service", "convert", "file:///x/y%20z.jpg"}, true, "convert", {"/x/y z.jpg"}},
      {{"pravik-image", "--lang", "de", "a.jpg", "--lang=fr"}, true, "open", {cwd + "/a.jpg"}},
      {{"pravik-image", "--shot", "/o.png", "--open", "/x.jpg"}, true, "open", {}},
      {{"pravik-image", "--service", "delete", "a.jpg"}, false, {}, {}},
      {{"pravik-image", "--service", "open", "a.jpg"}, false, {}, {}},
      {{"pravik-image", "--service"}, false, {}, {}},
      {{"pravik-image", "--service", "convert", "--service", "convert"}, false, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.join(' ').toStdString());
    // An empty optional is a command line that cannot be a request at all.
    const std::optional<Request> got = Desktop::parseArguments(r.args);
    ASSERT_EQ(got.has_value(), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(got->verb, r.verb);
    EXPECT_EQ(got->paths, r.paths);
  }
}

// The hand-over reads the switches as the self-tests do: a switch taken as
// another switch's value still starts the self-test, so it still runs alone.
TEST(DesktopArguments, SelfTestRunsAlone) {
  // Each row gives the arguments and whether they run a self-test alone.
  const struct {
    QStringList args;
    bool alone;
  } rows[] = {
      {{"pravik-image", "--selftest"}, true},
      {{"pravik-image", "--selftest-ui"}, true},
      {{"pravik-image", "--shot", "/o.png"}, true},
      {{"pravik-image", "--fixtures", "--selftest"}, true},
      {{"pravik-image", "--out", "--selftest-ui", "--fixtures", "/f"}, true},
      {{"pravik-image", "a.jpg", "--lang", "--selftest"}, true},
      {{"pravik-image", "--open", "--shot", "/o.png"}, true},
      {{"pravik-image", "--service", "convert", "a.jpg"}, false},
      {{"pravik-image", "a.jpg", "--shot"}, false},
      {{"pravik-image", "--selftestx", "--SELFTEST", "./--selftest"}, false},
  };
  // --selftest, --selftest-ui and --shot with a value count even where another switch would take
  // them as its value. --shot with no value after it counts only when it takes another switch's
  // value. Near-miss spellings, other case and a path ending in --selftest never count.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.join(' ').toStdString());
    EXPECT_EQ(Desktop::isSelfTest(r.args), r.alone);
  }
}

// Qt names its translations by language and region, some only by a region
// ("pt_BR"); ours by language and a lower-case region after a hyphen.
TEST(DesktopQtTexts, EveryLanguageFindsQtsOwnTranslation) {
  pvtest::TempDir qt;
  // Empty files stand in the folder, since only their names are looked up.
  for (const char* file : {"qtbase_ar.qm", "qtbase_en.qm", "qtbase_ko.qm", "qtbase_nn.qm", "qtbase_pt_BR.qm",
                           "qtbase_zh_CN.qm", "qtbase_zh_TW.qm", "qtbase_de.qm"})
    pvtest::WriteText(qt / file, "x");
  const struct {
    const char* lang;
    const char* file;
  } rows[] = {{"zh-cn", "qtbase_zh_CN"}, {"zh-tw", "qtbase_zh_TW"}, {"pt", "qtbase_pt_BR"},
              {"ar", "qtbase_ar"},       {"ko", "qtbase_ko"},       {"en", "qtbase_en"},
              {"de", "qtbase_de"},       {"nb", ""},                {"vi", ""}};
  // Our codes map to Qt's names: zh-cn to qtbase_zh_CN, and pt to qtbase_pt_BR since Qt has only
  // the region. Both nb, though nn exists, and vi, which has no file, give an empty name.
  for (const auto& r : rows) {
    EXPECT_EQ(Desktop::qtTranslation(QString::fromLatin1(r.lang), QString::fromStdString(qt.path())),
              QString::fromLatin1(r.file))
        << r.lang;
  }
}

TEST(DesktopWire, OnlyAKnownVerbWithAbsolutePaths) {
  // frame builds a message from raw fields without checking them, so it can also make the
  // malformed rows below. ok is the well-formed reference.
  const QByteArray ok = Desktop::frame({"open", "/a/b.jpg", "/c d/\xC3\xA9.png"});
  // Two zero bytes follow the last field, and the header's length is rewritten to cover them, so
  // only the trailing bytes are wrong.
  QByteArray trailing = Desktop::frame({"open", "/a"});
  trailing.append("\0\0", 2);
  trailing.replace(4, 4, BigEndian32(static_cast<quint32>(trailing.size() - 8)));
  // The header announces an 8-byte body, whose first field claims 100 bytes where only four
  // follow.
  QByteArray longField = QByteArray("PVI1") + BigEndian32(8) + BigEndian32(100) + QByteArray("open");
  QByteArray badMagic = Desktop::frame({"open", "/a"});
  // Only the last byte of the four-byte magic changes.
  badMagic[3] = '2';
  struct Row {
    const char* name;
    QByteArray message;
    bool ok;
  };
  const Row rows[] = {
      {"two paths", ok, true},
      {"rotate", Desktop::frame({"rotateRight", "/a.jpg"}), true},
      {"convert", Desktop::frame({"convert", "/a.jpg", "/b.jpg"}), true},
      {"verb alone", Desktop::frame({"open"}), true},
      {"relative path", Desktop::frame({"open", "a.jpg"}), false},
      {"a switch for a path", Desktop::frame({"open", "--selftest"}), false},
      {"empty path", Desktop::frame({"open", ""}), false},
      {"unknown verb", Desktop::frame({"delete", "/a.jpg"}), false},
      {"verb in another case", Desktop::frame({"Open", "/a.jpg"}), false},
      {"no fields", Desktop::frame({}), false},
      {"NUL in a path", Desktop::frame({"open", QByteArray("/a\0b.jpg", 8)}), false},
      {"NUL after the verb", Desktop::frame({QByteArray("open\0", 5), "/a.jpg"}), false},
      {"not UTF-8", Desktop::frame({"open", "/a\xFF.jpg"}), false},
      {"byte-order mark before the path", Desktop::frame({"open", "\xEF\xBB\xBF/a.jpg"}), false},
      {"truncated", ok.first(ok.size() - 3), false},
      {"header only", ok.first(8), false},
      {"field longer than the body", longField, false},
      {"bytes after the last field", trailing, false},
      {"oversize", QByteArray("PVI1") + BigEndian32(Desktop::kMaxBody + 1), false},
      {"another magic", badMagic, false},
  };
  // Every row goes through Parse, which checks the header and then decodes the exact body.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Request got;
    EXPECT_EQ(Parse(r.message, got), r.ok);
  }
  Request got;
  ASSERT_TRUE(Parse(ok, got));
  EXPECT_EQ(got.verb, "open");
  EXPECT_EQ(got.paths, QStringList({"/a/b.jpg", QString::fromUtf8("/c d/\xC3\xA9.png")}));
  // A length of exactly kMaxBody is accepted; one more, in the oversize row, is not.
  EXPECT_EQ(Desktop::bodyLength(QByteArray("PVI1") + BigEndian32(Desktop::kMaxBody)), Desktop::kMaxBody);
}

TEST(DesktopWire, EncodesOnlyWhatItWouldAccept) {
  const QStringList paths{"/a b/c.jpg", QString::fromUtf8("/\xED\x95\x9C/\xC3\xA9.png")};
  Request back;
  // encode returns empty for anything Parse would refuse, so whatever it produces decodes back to
  // the same verb and paths.
  ASSERT_TRUE(Parse(Desktop::encode("convert", paths), back));
  EXPECT_EQ(back.verb, "convert");
  EXPECT_EQ(back.paths, paths);
  EXPECT_TRUE(Desktop::encode("open", {"a.jpg"}).isEmpty());
  EXPECT_TRUE(Desktop::encode("open", {QString("/a") + QChar(0) + "b"}).isEmpty());
  EXPECT_TRUE(Desktop::encode("print", {"/a.jpg"}).isEmpty());
  // An unpaired surrogate cannot become UTF-8, so it is refused like a NUL.
  EXPECT_TRUE(Desktop::encode("open", {QString("/a") + QChar(0xD800)}).isEmpty());
  EXPECT_TRUE(Desktop::encode("open", {"/" + QString(Desktop::kMaxBody, 'x')}).isEmpty());
  // Right at the bound: the verb's field and one path's field fill the body.
  const qsizetype room = Desktop::kMaxBody - 4 - 4 - 4;
  EXPECT_EQ(Desktop::encode("open", {"/" + QString(room - 1, 'x')}).size(), Desktop::kHeaderSize + Desktop::kMaxBody);
  EXPECT_TRUE(Desktop::encode("open", {"/" + QString(room, 'x')}).isEmpty());
}

TEST(DesktopPeer, ServedOnlyWithOurUid) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // Both ends of a socketpair belong to this process, so the peer's uid is ours and never ours
  // plus one.
  EXPECT_TRUE(Desktop::peerIsUser(sv[0], getuid()));
  EXPECT_FALSE(Desktop::peerIsUser(sv[0], getuid() + 1));
  close(sv[0]);
  close(sv[1]);
  int pp[2];
  ASSERT_EQ(pipe(pp), 0);
  // A pipe has no peer credentials, so it never counts as the user.
  EXPECT_FALSE(Desktop::peerIsUser(pp[0], getuid()));
  close(pp[0]);
  close(pp[1]);
}

TEST(DesktopFolder, PrivateToThisUser) {
  pvtest::TempDir tmp;
  const QString root = QString::fromStdString(tmp.path());
  auto modeOf = [](const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0u;
  };
  {
    EnvGuard run("XDG_RUNTIME_DIR", QFile::encodeName(root));
    // With umask 0277 a plain mkdir 0700 would give 0500. Expecting 0700 shows the mode is set
    // outright. The old mask is restored at once.
    const mode_t old = umask(0277);
    const QString folder = Desktop::socketFolder();
    umask(old);
    // An absolute XDG_RUNTIME_DIR gets a fixed subfolder. Otherwise TMPDIR gets one named with the
    // uid, as in the next two blocks, which also cover a relative XDG_RUNTIME_DIR.
    EXPECT_EQ(folder, root + "/pravik-image");
    EXPECT_EQ(modeOf(folder), static_cast<unsigned>(S_IFDIR | 0700));
    // A second call accepts the folder the first one made.
    EXPECT_EQ(Desktop::socketFolder(), folder);  // and again, as it now stands
  }
  {
    EnvGuard run("XDG_RUNTIME_DIR", QByteArray());
    EnvGuard temp("TMPDIR", QFile::encodeName(root));
    const QString folder = Desktop::socketFolder();
    EXPECT_EQ(folder, root + "/pravik-image-" + QString::number(getuid()));
    EXPECT_EQ(modeOf(folder), static_cast<unsigned>(S_IFDIR | 0700));
  }
  {
    EnvGuard run("XDG_RUNTIME_DIR", "relative/run");
    EnvGuard temp("TMPDIR", QFile::encodeName(root));
    EXPECT_EQ(Desktop::socketFolder(), root + "/pravik-image-" + QString::number(getuid()));
  }
  // What stands in the way is never used: a link, an open folder, another's.
  const QString other = root + "/other";
  ASSERT_EQ(mkdir(QFile::encodeName(other).constData(), 0700), 0);
  // In turn the place is a symlink to another folder, a folder opened to 0755, or a folder owned
  // by another uid. Each gives an empty result.
  for (const char* what : {"link", "open", "foreign"}) {
    SCOPED_TRACE(what);
    const QString run = root + "/" + what;
    ASSERT_EQ(mkdir(QFile::encodeName(run).constData(), 0700), 0);
    const QByteArray place = QFile::encodeName(run + "/pravik-image");
    if (!strcmp(what, "link")) {
      ASSERT_EQ(symlink(QFile::encodeName(other).constData(), place.constData()), 0);
    } else {
      ASSERT_EQ(mkdir(place.constData(), 0700), 0);
      if (!strcmp(what, "open")) {
        ASSERT_EQ(chmod(place.constData(), 0755), 0);
      }
      if (!strcmp(what, "foreign")) {
        // Changing the owner needs root, so without it the foreign case is skipped.
        if (!pvtest::IsRoot()) continue;
        ASSERT_EQ(chown(place.constData(), 65534, 65534), 0);
      }
    }
    EnvGuard env("XDG_RUNTIME_DIR", QFile::encodeName(run));
    EXPECT_EQ(Desktop::socketFolder(), QString());
  }
  // Nothing was created through the link in the folder it points at.
  EXPECT_TRUE(QDir(other).isEmpty());
}

TEST_F(InstanceTest, TheFirstStartServesAndLaterOnesHandOver) {
  Desktop::Instance first(folder_);
  // Before listen nobody serves, so a hand-over fails.
  EXPECT_FALSE(first.handOff("open", {"/first.jpg"}, 30));
  Got got;
  ASSERT_TRUE(first.listen(got.handler()));
  EXPECT_TRUE(first.isServing());
  const QStringList paths{"/p/one.jpg", QString::fromUtf8("/p/two \xC3\xA9.jpg")};
  for (const QString& verb : {Desktop::kOpen, Desktop::kRotateRight, Desktop::kConvert}) {
    SCOPED_TRACE(verb.toStdString());
    const int before = got.calls;
    bool handed = false;
    WhileServing(
        [&] {
          Desktop::Instance later(folder_);
          // later lives on the other thread, so its blocking handOff is served by this thread's
          // events.
          handed = later.handOff(verb, paths, 30);
        },
        [&] { return got.calls > before; });
    EXPECT_TRUE(handed);
    EXPECT_EQ(got.calls, before + 1);
    EXPECT_EQ(got.verb, verb);
    EXPECT_EQ(got.paths, paths);
  }
}

TEST_F(InstanceTest, WhatMustNotBeServedIsDroppedUnacknowledged) {
  Desktop::Instance server(folder_);
  Got got;
  ASSERT_TRUE(server.listen(got.handler()));
  QByteArray huge = QByteArray("PVI1") + BigEndian32(Desktop::kMaxBody + 1);
  huge += QByteArray(1 << 16, 'x');
  // The rows are a relative path, an unknown verb, a NUL, an oversize header followed by data, two
  // messages on one connection, and text that is no message at all.
  const QByteArray rows[] = {
      Desktop::frame({"open", "relative.jpg"}),
      Desktop::frame({"format", "/a.jpg"}),
      Desktop::frame({"open", QByteArray("/a\0b", 4)}),
      huge,
      Desktop::frame({"open", "/a.jpg"}) + Desktop::frame({"open", "/b.jpg"}),
      QByteArray("GET / HTTP/1.0\r\n\r\n"),
  };
  for (const QByteArray& message : rows) {
    SCOPED_TRACE(message.left(24).toHex().toStdString());
    // The value "unset" tells an exchange that never ran apart from an empty reply.
    QByteArray answer = "unset";
    WhileServing([&] { answer = RawExchange(server.socketPath(), message); });
    EXPECT_EQ(answer, QByteArray());
  }
  EXPECT_EQ(got.calls, 0);
  QByteArray answer;
  // A valid message is answered with PVOK and handled once, after the bad ones were not.
  WhileServing([&] { answer = RawExchange(server.socketPath(), Desktop::frame({"open", "/a.jpg"})); },
               [&] { return got.calls == 1; });
  EXPECT_EQ(answer, QByteArray("PVOK"));
  EXPECT_EQ(got.paths, QStringList{"/a.jpg"});
}

TEST_F(InstanceTest, APeerThatSaysNothingIsLetGo) {
  // The idle limit made short; the peer sends half a header and waits.
  const double idle = std::exchange(Desktop::Instance::idleSeconds, 0.3);
  QByteArray answer = "unset";
  Got got;
  {
    Desktop::Instance server(folder_);
    ASSERT_TRUE(server.listen(got.handler()));
    std::atomic<bool> over{false};
    std::thread peer([&] {
      // Three bytes are less than a header. The peer then waits for the server to close.
      answer = RawExchange(server.socketPath(), "PVI");
      over = true;
    });
    // This thread runs events while the peer blocks, so the server can notice the idle peer and
    // close it.
    EXPECT_TRUE(RunUntil([&] { return over.load(); }));
    peer.join();
  }
  // The server's thread is gone: the limit may be put back.
  Desktop::Instance::idleSeconds = idle;
  // Being let go means no reply and no handler call.
  EXPECT_EQ(answer, QByteArray());
  EXPECT_EQ(got.calls, 0);
}

// The main thread runs no events while the later start hands over (it is
// busy, as with a long save): the start is answered all the same, and the
// request is run once when the main thread comes back to its events.
TEST_F(InstanceTest, ABusyMainThreadStillAnswersALaterStart) {
  Desktop::Instance server(folder_);
  Got got;
  ASSERT_TRUE(server.listen(got.handler()));
  std::promise<bool> handed;
  std::future<bool> result = handed.get_future();
  // The hand-over runs on its own thread while this thread handles no events.
  std::thread later([&] { handed.set_value(Desktop::Instance(folder_).handOff(Desktop::kOpen, {"/b.jpg"}, 30)); });
  const bool answered = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(answered);
  // The answer came while no events ran here, so the handler has not been called yet.
  EXPECT_EQ(got.calls, 0);
  // An unanswered start would hold the join for good: end it first.
  if (!answered) server.stopServing();
  later.join();
  EXPECT_TRUE(result.get());
  // Once events run, the queued request reaches the handler.
  RunUntil([&] { return got.calls > 0; });
  QCoreApplication::processEvents();
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.paths, QStringList{"/b.jpg"});
}

// A viewer that stops serving (it is ending with work in hand) leaves the
// next start to run on its own at once.
TEST_F(InstanceTest, AViewerThatStopsServingLeavesLaterStartsToThemselves) {
  Desktop::Instance server(folder_);
  Got got;
  ASSERT_TRUE(server.listen(got.handler()));
  // Stopping removes the socket, so the next start's hand-over fails within its half-second wait.
  server.stopServing();
  EXPECT_FALSE(server.isServing());
  EXPECT_FALSE(QFileInfo::exists(server.socketPath()));
  Desktop::Instance next(folder_);
  EXPECT_FALSE(next.handOff(Desktop::kOpen, {"/c.jpg"}, 0.5));
  // listen succeeding shows the lock was released as well, and no stale request arrives.
  EXPECT_TRUE(next.listen(got.handler()));
  QCoreApplication::processEvents();
  EXPECT_EQ(got.calls, 0);
}

TEST_F(InstanceTest, NobodyAnsweringLeavesTheStartOnItsOwn) {
  // Another start holds the lock but never serves.
  const int holder = open(QFile::encodeName(folder_ + "/instance.lock").constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  Desktop::Instance late(folder_);
  // The lock is held but no socket answers, so handOff gives up after 0.2 s. listen fails while
  // another holds the lock and succeeds once it is closed.
  EXPECT_FALSE(late.handOff("open", {"/a.jpg"}, 0.2));
  Got got;
  EXPECT_FALSE(late.listen(got.handler()));
  EXPECT_FALSE(late.isServing());
  close(holder);
  EXPECT_TRUE(late.listen(got.handler()));
}

// A viewer that holds the lock and the socket, takes one connection and
// reads the whole message; then it says the word, or closes without it.
// Starts given no time at all show that a delivered request is waited on
// past the wait for a viewer, and only as long as its connection is open.
TEST_F(InstanceTest, ADeliveredRequestIsWaitedOnWhileItsConnectionIsOpen) {
  // The test plays the viewer itself: it takes the lock and binds the socket at the instance's own
  // path by hand.
  const int holder = open(QFile::encodeName(folder_ + "/instance.lock").constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  Desktop::Instance start(folder_);
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(start.socketPath());
  std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  const QByteArray message = Desktop::encode(Desktop::kRotateRight, {"/a.jpg"});
  for (const bool acknowledge : {true, false}) {
    SCOPED_TRACE(acknowledge ? "acknowledged" : "closed first");
    QByteArray got;
    std::thread viewer([&] {
      const int fd = accept(listening, nullptr, nullptr);
      char buf[256];
      // Reads until the whole encoded message has come, or the connection ends.
      while (fd >= 0 && got.size() < message.size()) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
      }
      if (acknowledge) send(fd, "PVOK", 4, MSG_NOSIGNAL);
      close(fd);
    });
    // With a wait of zero, handOff still returns true if the reply comes, and false if the
    // connection closes without it.
    EXPECT_EQ(start.handOff(Desktop::kRotateRight, {"/a.jpg"}, 0), acknowledge);
    viewer.join();
    // The bytes sent are exactly what encode makes for the same request.
    EXPECT_EQ(got, message);
  }
  close(listening);
  close(holder);
}

TEST(DesktopInstance, WithoutAPrivateFolderEveryStartRunsAlone) {
  // An empty folder cannot be used, so both the hand-over and listen fail and the start runs
  // alone.
  Desktop::Instance none{QString()};
  EXPECT_FALSE(none.handOff("open", {"/a.jpg"}, 30));
  EXPECT_FALSE(none.listen([](const QString&, const QStringList&) {}));
  // A socket path too long for the system is no folder either.
  Desktop::Instance deep("/" + QString(200, 'd'));
  EXPECT_FALSE(deep.handOff("open", {"/a.jpg"}, 30));
}

namespace {

// A start in a process of its own (desktop_peer).
class Start {
 public:
  Start(const QString& folder, const QString& path) {
    // Runs the peer program with the folder, open and one path. Its error output is forwarded to
    // the test's.
    p_.setProgram(PV_DESKTOP_PEER);
    p_.setArguments({folder, "open", path});
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  ~Start() {
    // A peer still running is killed, so no server outlives its test.
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(30000);
    }
  }
  void begin() { p_.start(); }
  // Waits up to 30 s at a time for a whole line and returns it without the newline. After a
  // timeout it returns whatever is there, possibly empty.
  QString line() {
    while (!p_.canReadLine() && p_.waitForReadyRead(30000)) {
    }
    QString l = QString::fromUtf8(p_.readLine());
    if (l.endsWith('\n')) l.chop(1);
    return l;
  }
  QProcess& process() { return p_; }

 private:
  QProcess p_;
};

}  // namespace

TEST_F(InstanceTest, TwoStartsAtOnceEndWithOneServer) {
  // Three rounds of two starts launched together. Whichever wins, one serves, the other hands over
  // and exits with 0, and the server prints the other's path.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Start a(folder_, "/from/a.jpg"), b(folder_, "/from/b.jpg");
    a.begin();
    b.begin();
    const QString la = a.line(), lb = b.line();
    ASSERT_TRUE((la == "serving" && lb == "handed") || (la == "handed" && lb == "serving")) << la.toStdString() << " "
                                                                                             << lb.toStdString();
    Start& server = la == "serving" ? a : b;
    Start& client = la == "serving" ? b : a;
    EXPECT_EQ(server.line(), QString("got open\t") + (la == "serving" ? "/from/b.jpg" : "/from/a.jpg"));
    ASSERT_TRUE(client.process().waitForFinished(30000));
    EXPECT_EQ(client.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.process().exitCode(), 0);
  }
}

TEST_F(InstanceTest, ASocketLeftByAKilledServerIsTakenOver) {
  const QString socket = folder_ + "/instance";
  {
    Start dead(folder_, "/a.jpg");
    dead.begin();
    ASSERT_EQ(dead.line(), "serving");
    dead.process().kill();
    ASSERT_TRUE(dead.process().waitForFinished(30000));
  }
  struct stat st {};
  ASSERT_EQ(lstat(QFile::encodeName(socket).constData(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
  Start next(folder_, "/b.jpg");
  next.begin();
  // The next start still serves in the same folder, and a later hand-over reaches it.
  ASSERT_EQ(next.line(), "serving");
  Desktop::Instance later(folder_);
  EXPECT_TRUE(later.handOff("convert", {"/c.jpg", "/d.jpg"}, 30));
  EXPECT_EQ(next.line(), "got convert\t/c.jpg\t/d.jpg");
}

namespace {

using Entry = QMap<QString, QMap<QString, QString>>;  // group → key → value

// A minimal reader for the desktop files. A [group] line starts a group, and a key=value line with
// a non-empty key is stored under it. Other lines are skipped, and a file that cannot be opened
// gives an empty result.
Entry ReadDesktopFile(const QString& path) {
  Entry e;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return e;
  QString group;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
    if (line.startsWith('[') && line.endsWith(']')) {
      group = line.mid(1, line.size() - 2);
    } else if (const qsizetype eq = line.indexOf('='); eq > 0) {
      e[group][line.left(eq)] = line.mid(eq + 1);
    }
  }
  return e;
}

const QString kDir = PV_DESKTOP_DIR;
const QString kLauncher = kDir + "/com.pravikpc.PravikImage.desktop";
const QString kServiceMenu = kDir + "/com.pravikpc.PravikImage.servicemenu.desktop";

}  // namespace

TEST(DesktopFiles, LauncherAndServiceMenuValidate) {
  PV_REQUIRE_TOOLS("desktop-file-validate");
  const pvtest::RunResult launcher = pvtest::Run({"desktop-file-validate", kLauncher.toStdString()});
  EXPECT_EQ(launcher.status, 0) << launcher.out << launcher.err;
  EXPECT_EQ(launcher.out + launcher.err, "");
  // KDE's service menus are of the type "Service", which the validator
  // knows only by name: everything but that must pass.
  const pvtest::RunResult menu = pvtest::Run({"desktop-file-validate", kServiceMenu.toStdString()});
  // Every non-empty line the validator prints for the service menu must be about its type.
  for (const std::string& line : pvtest::Lines(menu.out + menu.err)) {
    if (!line.empty()) {
      EXPECT_NE(line.find("the type is \"Service\""), std::string::npos) << line;
    }
  }
}

TEST(DesktopFiles, MetadataValidates) {
  PV_REQUIRE_TOOLS("appstreamcli");
  // Validates strictly and offline, so the result does not depend on the network.
  const pvtest::RunResult r = pvtest::Run(
      {"appstreamcli", "validate", "--no-net", "--strict",
       pvtest::SourcePath("main/desktop/com.pravikpc.PravikImage.metainfo.xml")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(DesktopFiles, FileTypesAreEveryReadableExtensionTheMimeDatabaseKnows) {
  const QMimeDatabase db;
  QStringList want;
  // Collects every non-default MIME type that a readable extension maps to. The default type is
  // left out, so an extension the database does not know adds nothing.
  for (const QString& ext : PVImgBridge::readExtensions()) {
    for (const QMimeType& t : db.mimeTypesForFileName("x." + ext)) {
      if (!t.isDefault() && !want.contains(t.name())) want << t.name();
    }
  }
  want.sort();
  ASSERT_FALSE(want.isEmpty());
  for (const QString& file : {kLauncher, kServiceMenu}) {
    SCOPED_TRACE(file.toStdString());
    // Both files must list exactly that set, compared sorted and with empty entries dropped.
    QStringList listed = ReadDesktopFile(file)["Desktop Entry"]["MimeType"].split(';', Qt::SkipEmptyParts);
    listed.sort();
    EXPECT_EQ(listed, want);
  }
  EXPECT_TRUE(want.contains("image/jpeg"));
  EXPECT_TRUE(want.contains("image/webp"));
}

TEST(DesktopFiles, ServicesRunFromBothFilesTitledInEveryLanguage) {
  const Entry launcher = ReadDesktopFile(kLauncher);
  const Entry menu = ReadDesktopFile(kServiceMenu);
  EXPECT_EQ(launcher["Desktop Entry"]["Exec"], "pravik-image %F");
  EXPECT_EQ(launcher["Desktop Entry"]["Icon"], "com.pravikpc.PravikImage");
  EXPECT_EQ(launcher["Desktop Entry"]["Actions"], "rotate-right;convert;");
  struct Service {
    QString launcherGroup, menuGroup, verb, key;
  };
  const Service services[] = {
      {"Desktop Action rotate-right", "Desktop Action rotateRight", "rotateRight", "우로 90° 회전\tCtrl+Shift+R"},
      {"Desktop Action convert", "Desktop Action convert", "convert", "변환…\tCtrl+E"},
  };
  QStringList locales{"ko"};
  for (const QFileInfo& po : QDir(QString::fromStdString(pvtest::SourcePath("i18n/po"))).entryInfoList({"*.po"})) {
    // A po base name with two parts a_b becomes a_B, so both zh_cn and zh_CN give zh_CN. A single
    // part stays as it is.
    const QStringList parts = po.completeBaseName().split('_');
    locales << (parts.size() == 2 ? parts[0] + '_' + parts[1].toUpper() : parts[0]);
  }
  ASSERT_TRUE(locales.contains("zh_CN") && locales.contains("zh_TW") && locales.contains("en"));
  // This process speaks one language: its titles must be those of the files.
  const QString mine = PVImgBridge::lang();
  for (const Service& s : services) {
    SCOPED_TRACE(s.verb.toStdString());
    for (const auto& group : {launcher[s.launcherGroup], menu[s.menuGroup]}) {
      // Each service, in both files, runs the program with --service and its verb on the chosen
      // files.
      EXPECT_EQ(group["Exec"], "pravik-image --service " + s.verb + " %F");
      EXPECT_EQ(group["Name"], group["Name[en]"]);
      for (const QString& loc : locales) EXPECT_FALSE(group["Name[" + loc + "]"].isEmpty()) << loc.toStdString();
      // The title in this process's language must equal what M gives for the menu's key.
      EXPECT_EQ(group["Name[" + mine + "]"], M(s.key));
    }
  }
  EXPECT_EQ(launcher["Desktop Action rotate-right"]["Name[ko]"], "우로 90° 회전");
  EXPECT_EQ(launcher["Desktop Action convert"]["Name[ko]"], "변환…");
}

TEST(DesktopFiles, InstallPlacesEveryFileAndIconSize) {
  pvtest::TempDir prefix;
  // Installs only the desktop component into a temporary prefix.
  const pvtest::RunResult r = pvtest::Run(
      {PV_CMAKE_COMMAND, "--install", PV_BINARY_DIR, "--component", "desktop", "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string share = prefix / "share";
  for (const char* rel : {"/applications/com.pravikpc.PravikImage.desktop",
                          "/kio/servicemenus/com.pravikpc.PravikImage.desktop",
                          "/metainfo/com.pravikpc.PravikImage.metainfo.xml",
                          "/icons/hicolor/scalable/apps/com.pravikpc.PravikImage.svg"}) {
    EXPECT_TRUE(pvtest::Exists(share + rel)) << rel;
  }
  for (int side : {48, 128, 256}) {
    SCOPED_TRACE(side);
    const QImage icon(QString::fromStdString(share) +
                      QString("/icons/hicolor/%1x%1/apps/com.pravikpc.PravikImage.png").arg(side));
    ASSERT_EQ(icon.size(), QSize(side, side));
    // Drawn: opaque in the middle, transparent in the corner.
    EXPECT_EQ(qAlpha(icon.pixel(side / 2, side / 2)), 255);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  }
}
