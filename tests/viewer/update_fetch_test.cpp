// The update's transport against a local HTTPS server with a test CA: every
// failure word from a real exchange, the streamed download and its digest,
// cancelling, the progress panel and the main-thread hand-over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QKeyEvent>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "update/Download.h"
#include "update/Fetch.h"
#include "update/Manifest.h"
#include "update/OnMain.h"
#include "update/Panel.h"
#include "update/Update.h"
#include "viewer_harness.h"

using namespace PVUpdate;

namespace {

const std::string kScript = PV_SOURCE_DIR "/tests/support/update_server.py";
const std::string kHost = "updates.pravik.test";

bool english() {
  const char* l = std::getenv("PV_LANG");
  return l && std::string(l) == "en";
}
QString tr2(const char* ko, const char* en) { return QString::fromUtf8(english() ? en : ko); }

// The python3 server of tests/support, once for the whole program.
struct Rig {
  QProcess* proc = nullptr;
  std::string dir, skip;
  int good = 0, other = 0, self = 0;
};

Rig& rig() {
  static Rig r;
  return r;
}

void startRig() {
  Rig& r = rig();
  if (r.proc || !r.skip.empty()) return;
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"})
    unsetenv(v);
  if (access(PV_PYTHON, X_OK) != 0) {
    r.skip = "no python3";
    return;
  }
  if (QProcess::execute("openssl", {"version"}) != 0) {
    r.skip = "no openssl command";
    return;
  }
  r.dir = pvviewertest::Home() + "/rig";
  mkdir(r.dir.c_str(), 0700);
  r.proc = new QProcess;
  r.proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  r.proc->start(PV_PYTHON, {QString::fromStdString(kScript), QString::fromStdString(r.dir)});
  while (!r.proc->canReadLine() && r.proc->waitForReadyRead(60000)) {
  }
  const QString line = QString::fromUtf8(r.proc->readLine()).trimmed();
  const QRegularExpression re("^good=(\\d+) other=(\\d+) self=(\\d+)$");
  const auto m = re.match(line);
  if (!m.hasMatch()) {
    r.skip = "the test server did not start: " + line.toStdString();
    return;
  }
  r.good = m.captured(1).toInt();
  r.other = m.captured(2).toInt();
  r.self = m.captured(3).toInt();
}

// Limits of 30 s or more end as soon as the awaited event comes; only rows
// that expect a limit to run out shorten it.
Config rigConfig(int port) {
  Config c;
  c.host = kHost;
  c.caFile = rig().dir + "/ca.pem";
  c.connectTo = "::127.0.0.1:" + std::to_string(port);
  c.manifestSilence = 30;
  c.manifestWait = 30;
  c.downloadSilence = 30;
  c.cacheRoot = pvviewertest::Home() + "/cache";
  return c;
}

Entry entry(const std::string& key, int64_t size) {
  Entry e;
  e.key = key;
  e.size = size;
  return e;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startRig(); }
  static void TearDownTestSuite() {
    Rig& r = rig();
    if (!r.proc) return;
    r.proc->closeWriteChannel();  // the server ends when its input does
    r.proc->waitForFinished();
    delete r.proc;
    r.proc = nullptr;
    setConfig(Config{});
  }
  void SetUp() override {
    if (!rig().skip.empty()) GTEST_SKIP() << rig().skip;
    setConfig(rigConfig(rig().good));
  }
};

enum class Srv { good, other, self };
enum class Mode { manifest, download };

struct Row {
  const char* name;
  Srv srv;
  Mode mode;
  const char* url;  // a path on the update host, or a whole address
  const char* word;
  int64_t lo, hi;   // bytes used: data's size or got
  double silence = 30;
  double wait = 0;
  const char* host = nullptr;  // another update host
  const char* ca = nullptr;    // another trusted certificate in the rig folder
};

constexpr int64_t E = 1000;  // the size the manifest announced in download rows

const Row kRows[] = {
    {"manifest of 65536 bytes", Srv::good, Mode::manifest, "/body/65536", "", 65536, 65536},
    {"manifest of 65537 bytes", Srv::good, Mode::manifest, "/body/65537", "too-big", 65537, 200000},
    {"redirect to the www name", Srv::good, Mode::manifest, "/redir/www/body/100", "", 100, 100},
    {"redirect on the same host", Srv::good, Mode::manifest, "/redir/relative/body/100", "", 100, 100},
    {"redirect to http", Srv::good, Mode::manifest, "/redir/http/body/100", "bad-final-host", 0, 0},
    {"redirect to another host", Srv::good, Mode::manifest, "/redir/evil/body/100", "bad-final-host", 0, 0},
    {"redirect to the host in upper case", Srv::good, Mode::manifest, "/redir/upper/body/100", "bad-final-host", 0, 0},
    {"redirect with the host as user name", Srv::good, Mode::manifest, "/redir/userinfo/body/100", "bad-final-host",
     0, 0},
    {"redirect to an IP address", Srv::good, Mode::manifest, "/redir/ip/body/100", "bad-final-host", 0, 0},
    {"404 after a good redirect", Srv::good, Mode::manifest, "/redir/www/status/404", "http", 0, 0},
    {"redirect without an address", Srv::good, Mode::manifest, "/redir/none", "http", 0, 0},
    {"status 500", Srv::good, Mode::manifest, "/status/500", "http", 0, 0},
    {"10 hops", Srv::good, Mode::manifest, "/hops/10/body/100", "", 100, 100},
    {"11 hops", Srv::good, Mode::manifest, "/hops/11/body/100", "net", 0, 0},
    {"certificate for another name", Srv::other, Mode::manifest, "/body/100", "net", 0, 0},
    {"certificate not from the trusted CA", Srv::self, Mode::manifest, "/body/100", "net", 0, 0},
    // The same two servers where their certificates do fit: the rows above
    // fail on the certificate alone.
    {"other.test under its own name", Srv::other, Mode::manifest, "https://other.test/body/100", "", 100, 100, 30, 0,
     "other.test"},
    {"the self-signed leaf trusted", Srv::self, Mode::manifest, "/body/100", "", 100, 100, 30, 0, nullptr, "self.pem"},
    {"plain http address", Srv::good, Mode::manifest, "http://updates.pravik.test/body/100", "net", 0, 0},
    {"manifest stall", Srv::good, Mode::manifest, "/silent", "dl-stall", 0, 0, 1},
    // The silence counts from the last byte: a burst that an average rate
    // would remember for seconds does not carry the fetch past its wait.
    {"manifest stalling in its body", Srv::good, Mode::manifest, "/stall/100", "dl-stall", 100, 100, 1, 3},
    // The wait runs out first: a body short of its length is a stall too, and
    // so is one that trickles in without a length: no bytes to parse.
    {"manifest cut short at the wait", Srv::good, Mode::manifest, "/lenstall/1000/100", "dl-stall", 100, 100, 30, 2},
    {"drip past the manifest wait", Srv::good, Mode::manifest, "/drip/200", "dl-stall", 1, 199, 5, 2},
    {"download", Srv::good, Mode::download, "/body/1000", "", E, E},
    {"no Content-Length", Srv::good, Mode::download, "/nolen/1000", "", E, E},
    {"length one byte more", Srv::good, Mode::download, "/len/1001/1001", "dl-length", 0, 0},
    {"length one byte less", Srv::good, Mode::download, "/len/999/999", "dl-length", 0, 0},
    {"an extra byte", Srv::good, Mode::download, "/nolen/1001", "dl-too-long", E + 1, E + 1},
    {"a short body under a length", Srv::good, Mode::download, "/len/1000/500", "net", 500, 500},
    {"a short body", Srv::good, Mode::download, "/nolen/500", "", 500, 500},
    {"download stall", Srv::good, Mode::download, "/stall/300", "dl-stall", 300, 300, 1},
    {"download behind a redirect", Srv::good, Mode::download, "/redir/www/body/1000", "", E, E},
    {"download 404", Srv::good, Mode::download, "/status/404", "http", 0, 0},
};

// f for a row: the manifest's wait, and in download mode a file to write
// and E bytes expected. False when the file cannot be made.
bool readyFetch(Fetch& f, Mode mode, const std::string& out, double wait) {
  f.wait = wait;
  if (mode == Mode::manifest) return true;
  f.file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  f.expect = E;
  return f.file >= 0;
}

int portOf(Srv s) {
  return s == Srv::good ? rig().good : s == Srv::other ? rig().other : rig().self;
}

TEST_F(UpdateFetch, ServerModesGiveTheirWordAndBytes) {
  const std::string out = pvviewertest::Home() + "/row.bin";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Config c = rigConfig(portOf(row.srv));
    if (row.host) c.host = row.host;
    if (row.ca) c.caFile = rig().dir + "/" + row.ca;
    setConfig(c);
    Fetch f;
    ASSERT_TRUE(readyFetch(f, row.mode, out, row.wait));
    Session s = session(f, row.silence);
    const std::string url = row.url[0] == '/' ? "https://" + kHost + row.url : row.url;
    perform(f, s, url);
    EXPECT_TRUE(f.done);
    EXPECT_EQ(f.err, row.word);
    const int64_t used = row.mode == Mode::download ? f.got : static_cast<int64_t>(f.data.size());
    EXPECT_GE(used, row.lo);
    EXPECT_LE(used, row.hi);
    if (row.mode == Mode::download) {
      close(f.file);
      EXPECT_EQ(static_cast<int64_t>(readFile(out).size()), f.got);  // nothing but counted bytes
      EXPECT_TRUE(f.data.empty());
    }
  }
}

// The silence limit and the manifest's wait end a transfer within a
// quarter of a second of running out, counted from the last byte for the
// silence and from the request for the wait; short limits stand in for
// the 6 and 75 seconds.
TEST_F(UpdateFetch, LimitsFireAtTheLimit) {
  const std::string out = pvviewertest::Home() + "/limit.bin";
  struct Limit {
    const char* name;
    Mode mode;
    const char* path;
    double silence, wait;
    bool fromStart;  // the wait (from the request), else the silence (from the last byte)
  } rows[] = {
      {"manifest, nothing after the request", Mode::manifest, "/silent", 1.3, 0, false},
      {"manifest, silent after some bytes", Mode::manifest, "/stall/100", 1.3, 0, false},
      {"archive, silent after some bytes", Mode::download, "/stall/300", 1.6, 0, false},
      {"manifest trickling past the wait", Mode::manifest, "/drip/200", 5, 1.7, true},
  };
  for (const Limit& row : rows) {
    SCOPED_TRACE(row.name);
    Fetch f;
    ASSERT_TRUE(readyFetch(f, row.mode, out, row.wait));
    Session s = session(f, row.silence);
    perform(f, s, "https://" + kHost + row.path);
    const auto end = std::chrono::steady_clock::now();
    if (f.file >= 0) close(f.file);
    EXPECT_EQ(f.err, "dl-stall");
    const double limit = row.fromStart ? row.wait : row.silence;
    const double after = std::chrono::duration<double>(end - (row.fromStart ? f.started : f.lastByte)).count();
    EXPECT_GE(after, limit);
    EXPECT_LE(after, limit + 0.25);
  }
}

// A write that fails for room (a full device) is told apart from the
// connection; any other failed write still ends as "net".
TEST_F(UpdateFetch, AFailedFileWriteIsToldApartWhenItIsForRoom) {
  const struct {
    const char* path;
    int flags;
    const char* word;
  } rows[] = {{"/dev/full", O_WRONLY, "write-failed"}, {"/dev/null", O_RDONLY, "net"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    Fetch f;
    f.file = open(row.path, row.flags | O_CLOEXEC);
    if (f.file < 0) GTEST_SKIP() << "no " << row.path;
    f.expect = E;
    Session s = session(f, 30);
    perform(f, s, "https://" + kHost + "/body/1000");
    close(f.file);
    EXPECT_EQ(f.err, row.word);
    EXPECT_EQ(f.got, 0);
  }
}

TEST_F(UpdateFetch, ManifestRequestIsUncachedAndStamped) {
  const auto before = static_cast<long long>(time(nullptr));
  const ManifestFetch m = fetchManifest();
  const auto after = static_cast<long long>(time(nullptr));
  ASSERT_TRUE(m.ok()) << m.word;
  ASSERT_EQ(m.bytes.rfind("manifest t=", 0), 0u) << m.bytes;  // the server's 400 without the header
  const long long t = std::stoll(m.bytes.substr(11));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);

  setConfig(rigConfig(rig().self));
  const ManifestFetch bad = fetchManifest();
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.word, "net");
  EXPECT_TRUE(bad.bytes.empty());
}

struct Emitted {
  std::string path, sha;
};

Emitted expectedBody(int64_t n) {
  Emitted e;
  e.path = pvviewertest::Home() + "/expected-" + std::to_string(n);
  QProcess p;
  p.start(PV_PYTHON, QStringList{QString::fromStdString(kScript), QStringLiteral("--emit"), QString::number(n), QString::fromStdString(e.path)});
  p.waitForFinished(-1);
  e.sha = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
  return e;
}

TEST_F(UpdateFetch, DownloadStreamsIntoAPrivateFolderAndHashes) {
  const int64_t size = 50 * 1024 * 1024;
  const Emitted want = expectedBody(size);
  ASSERT_EQ(want.sha.size(), 64u);
  Fetch f;
  const Download d = download(f, "zider-ure", entry("zider-ure/Pravik Image body 52428800.tar.zst", size), nullptr);
  ASSERT_TRUE(d.failure.isEmpty());
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.got, size);
  EXPECT_EQ(d.expect, size);
  EXPECT_EQ(d.digest, want.sha);

  const std::string root = pvviewertest::Home() + "/cache/Pravik/zider-ure/tmp";
  const std::string name = d.folder.substr(d.folder.rfind('/') + 1);
  EXPECT_EQ(d.folder, root + "/" + name);
  EXPECT_TRUE(QRegularExpression("^pvpc-upd-[0-9A-F]{8}-[0-9A-F]{3}$").match(QString::fromStdString(name)).hasMatch())
      << name;
  EXPECT_EQ(d.path, d.folder + "/Pravik Image body 52428800.tar.zst");
  struct stat st{};
  ASSERT_EQ(lstat(d.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat(d.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(readFile(d.path) == readFile(want.path));
  unlink(want.path.c_str());
}

TEST_F(UpdateFetch, EachDownloadGetsANewFolder) {
  Fetch a, b;
  const Download one = download(a, "zider-ure", entry("zider-ure/x body 10.tar.zst", 10), nullptr);
  const Download two = download(b, "zider-ure", entry("zider-ure/x body 10.tar.zst", 10), nullptr);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(two.err, "");
  EXPECT_NE(one.folder, two.folder);
  EXPECT_EQ(one.digest, two.digest);
}

TEST_F(UpdateFetch, NoPlaceForTheDownload) {
  const QString msg = tr2("새 판을 받을 자리를 만들지 못했습니다.", "Could not create a folder for the download.");
  // A root that is not a folder of this user's: nothing is fetched.
  Config c = rigConfig(rig().good);
  c.cacheRoot = pvviewertest::Home() + "/not-a-folder";
  { std::ofstream(c.cacheRoot) << "x"; }
  setConfig(c);
  Fetch f;
  const Download d = download(f, "zider-ure", entry("zider-ure/x body 10.tar.zst", 10), nullptr);
  EXPECT_EQ(d.failure, msg);
  EXPECT_EQ(d.got, 0);
  EXPECT_TRUE(d.folder.empty());
  // A key of another application.
  setConfig(rigConfig(rig().good));
  const Download other = download(f, "zider-ure", entry("other/x body 10.tar.zst", 10), nullptr);
  EXPECT_EQ(other.failure, msg);
}

TEST_F(UpdateFetch, KeyIsPercentEncodedForAPath) {
  EXPECT_EQ(pathEncode("zider-ure/Pravik Image 1.5.0.tar.zst"), "zider-ure/Pravik%20Image%201.5.0.tar.zst");
  EXPECT_EQ(pathEncode("a_b~c-d/e%?#"), "a_b~c-d/e%25%3F%23");
}

TEST_F(UpdateFetch, CancelAfterTheFirstChunk) {
  Fetch f;
  const std::string out = pvviewertest::Home() + "/cancel.bin";
  f.file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  f.expect = 50 * 1024 * 1024;
  int calls = 0;
  f.onProgress = [&](int64_t) {
    ++calls;
    f.cancelled = true;
  };
  Session s = session(f, 30);
  perform(f, s, "https://" + kHost + "/nolen/52428800");
  close(f.file);
  EXPECT_EQ(f.err, "cancelled");
  EXPECT_EQ(calls, 1);
  EXPECT_LT(f.got, f.expect);
}

// A download on a worker thread that gets 300 bytes and then silence with
// 30 s allowed, so only stop (run on this thread once the bytes are in)
// can end it early.
void stopASilentDownload(Fetch& f, const std::function<void()>& stop) {
  const std::string out = pvviewertest::Home() + "/silent.bin";
  f.file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  f.expect = E;
  std::promise<void> first;
  f.onProgress = [&](int64_t) { first.set_value(); };
  std::thread worker([&f] {
    Session s = session(f, 30);
    perform(f, s, "https://" + kHost + "/stall/300");
  });
  first.get_future().wait();
  stop();
  worker.join();
  close(f.file);
}

TEST_F(UpdateFetch, CancelOnASilentLine) {
  Fetch f;
  stopASilentDownload(f, [&] { f.cancelled = true; });
  EXPECT_TRUE(f.done);
  EXPECT_EQ(f.err, "cancelled");
  EXPECT_EQ(f.got, 300);
}

TEST_F(UpdateFetch, QuittingEndsASilentTransfer) {
  Fetch f;
  stopASilentDownload(f, [] { setQuitting(true); });
  setQuitting(false);
  EXPECT_TRUE(f.done);
  EXPECT_FALSE(f.cancelled);
  EXPECT_EQ(f.err, "cancelled");
}

TEST_F(UpdateFetch, SessionBlocksSigpipeOnItsThread) {
  bool blocked = false;
  std::thread t([&] {
    Fetch f;
    Session s = session(f, 30);
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    blocked = sigismember(&set, SIGPIPE) == 1;
  });
  t.join();
  EXPECT_TRUE(blocked);
}

TEST_F(UpdateFetch, DownloadReportsToThePanelAndWiresCancel) {
  Panel p("Pravik Image");
  Fetch f;
  const Download d = download(f, "zider-ure", entry("zider-ure/x body 300000.tar.zst", 300000), &p);
  ASSERT_EQ(d.err, "");
  QCoreApplication::processEvents();
  EXPECT_EQ(p.bar->value(), 1000);
  EXPECT_TRUE(p.label->text().startsWith(tr2("새 판을 받는 중입니다 — ", "Downloading the new version — ")))
      << p.label->text().toStdString();
  EXPECT_FALSE(f.cancelled);
  p.cancel->click();
  EXPECT_TRUE(f.cancelled);  // a cancel after the last byte stays readable
}

// ---- the panel

TEST(UpdatePanel, LayoutFlagsAndTexts) {
  Panel p("Pravik Image");
  EXPECT_TRUE(p.win->isVisible());
  EXPECT_EQ(p.win->windowTitle(), tr2("Pravik Image — 업데이트", "Pravik Image — Update"));
  EXPECT_EQ(p.win->size(), QSize(440, 120));
  EXPECT_EQ(p.label->geometry(), QRect(16, 12, 408, 36));
  EXPECT_EQ(p.bar->geometry(), QRect(16, 54, 408, 16));
  EXPECT_EQ(p.cancel->geometry(), QRect(324, 80, 100, 30));
  EXPECT_TRUE(p.label->wordWrap());
  EXPECT_EQ(p.label->text(), tr2("새 판을 확인하는 중입니다…", "Checking for a new version…"));
  EXPECT_EQ(p.cancel->text(), tr2("취소", "Cancel"));
  EXPECT_EQ(p.bar->minimum(), 0);
  EXPECT_EQ(p.bar->maximum(), 1000);
  const auto kids = p.win->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(kids.size(), 3);
  EXPECT_EQ(kids[0], p.label);
  EXPECT_EQ(kids[1], p.bar);
  EXPECT_EQ(kids[2], p.cancel);

  const Qt::WindowFlags fl = p.win->windowFlags();
  EXPECT_EQ(fl & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(fl & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(fl & Qt::CustomizeWindowHint);
  EXPECT_TRUE(fl & Qt::WindowTitleHint);
  EXPECT_FALSE(fl & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(fl & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(fl & Qt::WindowMaximizeButtonHint);

  const QRect area = p.win->screen()->availableGeometry();
  EXPECT_LE((p.win->geometry().center() - area.center()).manhattanLength(), 2);

  // Neither Escape nor a close request closes it.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(p.win, &esc);
  EXPECT_FALSE(p.win->close());
  EXPECT_TRUE(p.win->isVisible());
}

// The application's quit closes every window first and gives up at one that
// stays open: the panel must not keep the viewer running.
TEST(UpdatePanel, TheApplicationsQuitClosesIt) {
  // Takes the quit before the application would act on it (the run goes on).
  struct Swallow final : QObject {
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::Quit; }
  } swallow;
  qApp->installEventFilter(&swallow);
  Panel p("Pravik Image");  // filters installed later see an event first
  EXPECT_FALSE(p.win->close());
  QEvent quit(QEvent::Quit);
  QCoreApplication::sendEvent(qApp, &quit);
  EXPECT_TRUE(p.win->close());
  EXPECT_FALSE(p.win->isVisible());
  // A quit that something else stopped: the close request is ignored again.
  p.win->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.win->close());
  qApp->removeEventFilter(&swallow);
}

TEST(UpdatePanel, CancelOnceThenTheStoppingTextStays) {
  Panel p("Pravik Image");
  int runs = 0;
  p.onCancel = [&] { ++runs; };
  p.cancel->click();
  p.cancel->click();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(p.cancel->isEnabled());
  const QString stopping = tr2("업데이트를 멈추는 중입니다…", "Stopping the update…");
  EXPECT_EQ(p.label->text(), stopping);
  p.progress(1024 * 1024, 2 * 1024 * 1024, 10);  // already queued when the user pressed
  QCoreApplication::processEvents();
  EXPECT_EQ(p.label->text(), stopping);
  EXPECT_EQ(p.bar->value(), 500);
}

TEST(UpdatePanel, QueuedChangesCloseAndShowAgain) {
  Panel p("Pravik Image");
  p.set("x");
  EXPECT_NE(p.label->text(), "x");  // queued, not done in place
  QCoreApplication::processEvents();
  EXPECT_EQ(p.label->text(), "x");
  p.close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.win->isVisible());
  p.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(p.win->isVisible());
}

TEST(UpdatePanel, HidingCancelFromTheWorker) {
  Panel p("Pravik Image");
  std::atomic<bool> done{false};
  std::thread t([&] {
    p.hideCancel();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  t.join();
  EXPECT_TRUE(p.cancel->isHidden());
}

// Counts the queued calls that reach the panel's window.
class CallCounter : public QObject {
 public:
  int calls = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MetaCall) ++calls;
    return false;
  }
};

TEST(UpdatePanel, AtMostOneProgressUpdateWaits) {
  Panel p("Pravik Image");
  CallCounter counter;
  p.win->installEventFilter(&counter);
  const int64_t mib = 1024 * 1024;
  for (int64_t i = 1; i <= 1000; ++i) p.progress(i * 12800, 48 * mib, 10);
  p.progress(12 * mib + mib / 2, 48 * mib, 10);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(p.bar->value(), 260);  // the latest count, not the first
  EXPECT_EQ(p.label->text(), tr2("새 판을 받는 중입니다 — 12.5 / 48.0 MB · 남은 시간 약 29초",
                                 "Downloading the new version — 12.5 / 48.0 MB · about 29 s left"));
  p.progress(48 * mib, 48 * mib, 20);  // the next one queues again
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.calls, 2);
  EXPECT_EQ(p.bar->value(), 1000);
  p.win->removeEventFilter(&counter);
}

TEST(UpdatePanel, ProgressTexts) {
  const int64_t mib = 1024 * 1024;
  struct {
    int64_t got, size;
    double seconds;
    const char *ko, *en;
  } rows[] = {
      {mib, 48 * mib, 0.4, "새 판을 받는 중입니다 — 1.0 MB", "Downloading the new version — 1.0 MB"},
      {12 * mib + mib / 2, 48 * mib, 10, "새 판을 받는 중입니다 — 12.5 / 48.0 MB · 남은 시간 약 29초",
       "Downloading the new version — 12.5 / 48.0 MB · about 29 s left"},
      {48 * mib, 48 * mib, 10, "새 판을 받는 중입니다 — 48.0 / 48.0 MB · 남은 시간 약 1초",
       "Downloading the new version — 48.0 / 48.0 MB · about 1 s left"},
      {0, 48 * mib, 10, "새 판을 받는 중입니다 — 0.0 MB", "Downloading the new version — 0.0 MB"},
      // 2 GiB at a byte per 100000 s: years left, beyond an int.
      {1, 2048 * mib, 100000, "새 판을 받는 중입니다 — 0.0 MB", "Downloading the new version — 0.0 MB"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.en);
    EXPECT_EQ(progressText(r.got, r.size, r.seconds), tr2(r.ko, r.en));
  }
  EXPECT_EQ(progressValue(12 * mib + mib / 2, 48 * mib), 260);
  EXPECT_EQ(progressValue(5, 0), 0);
}

// ---- the main thread

TEST(UpdateOnMain, DirectOnTheMainThread) {
  int runs = 0;
  EXPECT_EQ(onMain([&] { return ++runs; }), 1);
  EXPECT_EQ(runs, 1);
}

TEST(UpdateOnMain, WorkerWaitsForTheMainThread) {
  std::atomic<bool> done{false};
  QThread* ranOn = nullptr;
  QString got;
  std::thread t([&] {
    got = onMain([&] {
      ranOn = QThread::currentThread();
      return QString("value");
    });
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  t.join();
  EXPECT_EQ(got, "value");
  EXPECT_EQ(ranOn, qApp->thread());
}

TEST(UpdateOnMain, QuittingGivesTheDefaultAndRunsNothing) {
  setQuitting(true);
  int runs = 0;
  int got = -1;
  std::thread t([&] { got = onMain([&] { return ++runs + 41; }); });
  t.join();  // no event loop turns meanwhile
  QCoreApplication::processEvents();
  setQuitting(false);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(runs, 0);
}

TEST(UpdateOnMain, QuittingAbandonsACallAlreadyQueued) {
  int runs = 0;
  int got = -1;
  std::atomic<bool> waiting{false};
  std::thread t([&] {
    waiting = true;
    got = onMain([&] { return ++runs + 41; });
  });
  while (!waiting) std::this_thread::yield();
  setQuitting(true);  // the main thread does not turn before the worker gives up
  t.join();
  QCoreApplication::processEvents();  // a call queued before it gave up stays undone
  setQuitting(false);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(runs, 0);
}

}  // namespace
