// One viewer per user, end to end: later starts of the built program hand
// their files and services to the viewer that runs and end with 0, whether
// that viewer is this test's delegate or the program itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTransform>
#include <QProcess>
#include <map>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <optional>

#include "Desktop.h"
#include "update/Update.h"
#include "WindowHost.h"
#include "testutil.h"
#include "viewer_fixtures.h"

using namespace viewertest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The install script's ready file: in a download folder of the update's
// private root, the only place a start takes it from.
std::string ReadyFile(const char* folder) {
  const std::optional<std::string> root = PVUpdate::privateRoot("zider-ure");
  EXPECT_TRUE(root);
  const std::string dir = root.value_or("") + "/pvpc-upd-" + folder;
  mkdir(dir.c_str(), 0700);
  return dir + "/ready";
}

// A start of the built program in folder, offscreen, in this test's HOME and
// runtime folder, without the update's check.
class Start {
 public:
  Start(const std::string& folder, const QStringList& args, const std::string& readyFile = "",
        const QString& busySeconds = "") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!busySeconds.isEmpty()) env.insert("PV_TEST_BUSY_SECONDS", busySeconds);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PV_NOUPDATE", "1");
    if (readyFile.empty())
      env.remove("PV_UPDATE_READY");
    else
      env.insert("PV_UPDATE_READY", Q(readyFile));
    p_.setProcessEnvironment(env);
    p_.setWorkingDirectory(Q(folder));
    p_.setStandardOutputFile(QProcess::nullDevice());
    p_.setStandardErrorFile(QProcess::nullDevice());
    p_.start(PV_VIEWER_PROGRAM, args);
    p_.waitForStarted(30000);
    pid_ = p_.processId();
  }
  ~Start() {
    if (p_.state() == QProcess::NotRunning) return;
    p_.terminate();
    if (!p_.waitForFinished(30000)) {
      p_.kill();
      p_.waitForFinished(30000);
    }
  }
  bool finished() const { return p_.state() == QProcess::NotRunning; }
  // The exit status of a start that ended by itself (-1 otherwise).
  int wait() {
    p_.waitForFinished(60000);
    return p_.exitStatus() == QProcess::NormalExit && finished() ? p_.exitCode() : -1;
  }
  qint64 pid() const { return pid_; }

 private:
  QProcess p_;
  qint64 pid_ = 0;
};

QString ReadyPid(const std::string& path) {
  QFile f(Q(path));
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

QSize StoredSize(const std::string& path) { return QImageReader(Q(path)).size(); }

QImage Pixels(const std::string& path) { return QImage(Q(path)).convertToFormat(QImage::Format_ARGB32); }

// The picture turned a quarter clockwise, exactly once.
QImage TurnedOnce(const QImage& before) { return before.transformed(QTransform().rotate(90)); }

// Whether a viewer listens at the socket: a file that a viewer ended by a
// signal left behind refuses the connection.
bool Answers(const QString& path) {
  sockaddr_un addr{};
  const QByteArray name = QFile::encodeName(path);
  if (name.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()) + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// Each test has a runtime folder of its own, so that no viewer of an earlier
// test (nor its socket file) stands in for this test's.
class Instance : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    for (const char* n : {"a.png", "b.png", "c.png"}) WritePicture(dir / n, 16, 12);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const char* was = getenv("XDG_RUNTIME_DIR");
    oldRuntime = was ? std::optional<std::string>(was) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    if (oldRuntime)
      setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    DelegateTest::TearDown();
  }
  pvtest::TempDir dir;
  const std::string runtime = dir / "run";
  std::optional<std::string> oldRuntime;
};

TEST_F(Instance, ASecondStartWithTwoFilesMakesTwoTabsInTheFirst) {
  // The first viewer, wired as the program wires it.
  Desktop::Instance first(Desktop::socketFolder());
  delegate->applicationWillFinishLaunching();
  ASSERT_FALSE(first.handOff(Desktop::kOpen, {Q(dir / "a.png")}));
  ASSERT_TRUE(
      first.listen([](const QString& verb, const QStringList& paths) { delegate->serve(verb, paths); }));
  delegate->serve(Desktop::kOpen, {Q(dir / "a.png")});
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);

  Start second(dir.path(), {"b.png", "c.png"});
  ASSERT_TRUE(RunUntil([&] { return second.finished() && delegate->windows.size() == 3; }));
  EXPECT_EQ(second.wait(), 0);
  WindowHost* host = delegate->windows[0]->window().host();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->pageCount(), 3);
  QStringList shown;
  for (ImageWindowController* c : delegate->windows) {
    EXPECT_EQ(c->window().host(), host);
    shown << QFileInfo(c->path().value_or("")).fileName();
  }
  EXPECT_EQ(shown, (QStringList{"a.png", "b.png", "c.png"}));
}

// "--selftest" after "--fixtures" is still the self-test's switch (and the
// folder's name): the start runs the self-test itself, which fails on a
// folder that is not there, instead of handing an empty request over.
TEST_F(Instance, ASelfTestStartRunsAloneBesideAViewer) {
  Desktop::Instance first(Desktop::socketFolder());
  delegate->applicationWillFinishLaunching();
  ASSERT_FALSE(first.handOff(Desktop::kOpen, {}));
  ASSERT_TRUE(
      first.listen([](const QString& verb, const QStringList& paths) { delegate->serve(verb, paths); }));
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);

  Start selftest(dir.path(), {"--fixtures", "--selftest"});
  ASSERT_TRUE(RunUntil([&] { return selftest.finished(); }));
  EXPECT_EQ(selftest.wait(), 1);
  EXPECT_EQ(delegate->windows.size(), 1);
}

TEST_F(Instance, TheProgramServesTheServicesOfLaterStarts) {
  // Started only for a service: it launches, signals the update, rotates.
  const std::string ready = ReadyFile("0123456789AB");
  Start first(dir.path(), {"--service", "rotateRight", "a.png"}, ready);
  ASSERT_TRUE(
      RunUntil([&] { return !ReadyPid(ready).isEmpty() && StoredSize(dir / "a.png") == QSize(12, 16); }));
  EXPECT_EQ(ReadyPid(ready), QString::number(first.pid()) + "\n");
  ASSERT_FALSE(first.finished());
  const QString socket = Desktop::Instance(Desktop::socketFolder()).socketPath();
  ASSERT_TRUE(RunUntil([&] { return Answers(socket); }));

  const std::string handedReady = ReadyFile("0123456789AC");
  Start second(dir.path(), {"--service", "rotateRight", "b.png", Q(dir / "c.png")}, handedReady);
  EXPECT_EQ(second.wait(), 0);
  // The start that handed over is the one the update waited for.
  EXPECT_EQ(ReadyPid(handedReady), QString::number(second.pid()) + "\n");
  EXPECT_TRUE(RunUntil([&] {
    return StoredSize(dir / "b.png") == QSize(12, 16) && StoredSize(dir / "c.png") == QSize(12, 16);
  }));

  // Without files it only brings the viewer forward; a bad switch is refused.
  EXPECT_EQ(Start(dir.path(), {}).wait(), 0);
  EXPECT_EQ(Start(dir.path(), {"--service", "delete", "a.png"}).wait(), 64);
  EXPECT_FALSE(first.finished());
  EXPECT_EQ(StoredSize(dir / "a.png"), QSize(12, 16));
}

// The busy viewer's main thread is held; its server still answers.
TEST_F(Instance, ARequestHandedToABusyViewerRunsOnceThere) {
  std::map<std::string, QImage> before;
  for (const char* n : {"a.png", "b.png", "c.png"}) before[n] = Pixels(dir / n);
  // The first viewer serves later starts but holds its main thread for longer
  // than a start would once wait before running the request itself.
  Start first(dir.path(), {"--service", "rotateRight", "a.png"}, "", "15");
  const QString socket = Desktop::Instance(Desktop::socketFolder()).socketPath();
  ASSERT_TRUE(RunUntil([&] { return Answers(socket); }));

  // The later start is answered at once although the first is held: it
  // ends long before the hold does, and its files wait for the viewer.
  QElapsedTimer answered;
  answered.start();
  Start second(dir.path(), {"--service", "rotateRight", "b.png", "c.png"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_LT(answered.elapsed(), 5000);
  EXPECT_EQ(Pixels(dir / "b.png"), before["b.png"]);
  ASSERT_TRUE(RunUntil([&] { return StoredSize(dir / "c.png") == QSize(12, 16); }));
  // Each file turned exactly once, all by the first viewer, which runs on.
  for (const char* n : {"a.png", "b.png", "c.png"}) EXPECT_EQ(Pixels(dir / n), TurnedOnce(before[n])) << n;
  EXPECT_FALSE(first.finished());
}

}  // namespace
