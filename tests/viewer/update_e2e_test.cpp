// The whole update check, run for real: the local HTTPS server serves
// manifests and tools/mkrelease releases made with test keys, the helper
// tool unpacks and checks them, and one row per way out checks the event,
// the alerts, what was opened, the download folder, the staging and the
// attempt record. The hand-off row lets the real script swap the bundle.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "Alert.h"
#include "BatchWindow.h"
#include "Modal.h"
#include "Text.h"
#include "Timer.h"
#include "update/Run.h"
#include "update/Start.h"
#include "update/State.h"
#include "update/Swap.h"
#include "update/Update.h"
#include "Worker.h"
#include "update_support.h"
#include "update_testutil.h"
#include "viewer_fixtures.h"
#include "viewer_harness.h"

namespace fs = std::filesystem;
using namespace PVUpdate;

// Catches what QDesktopServices would open.
class Opened final : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
  Opened() {
    for (const char* s : {"file", "https"}) QDesktopServices::setUrlHandler(QString::fromLatin1(s), this, "take");
  }
  ~Opened() override {
    for (const char* s : {"file", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
  }
 public slots:
  void take(const QUrl& url) { urls.append(url); }
};

namespace {

const std::string kApp = "zider-ure";
const std::string kHost = "updates.pravik.test";
const std::string kArchive = "Pravik Image 1.5.0.tar.zst";

struct Rig {
  QProcess* proc = nullptr;
  std::string dir, files, manifest, skip, manifestPub;
  int good = 0, other = 0;
};

Rig& rig() {
  static Rig r;
  return r;
}

void startRig() {
  Rig& r = rig();
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  const std::string missing = pvtest::MissingTools({"openssl", "zstd", "tar", "flock"});
  if (!missing.empty() || !updtest::MissingSigningTools().empty()) {
    r.skip = "missing: " + missing + " " + updtest::MissingSigningTools();
    return;
  }
  r.dir = pvviewertest::Home() + "/rig";
  r.files = r.dir + "/files";
  r.manifest = r.dir + "/manifest";
  fs::create_directories(r.files);
  r.manifestPub = pvtest::Run({pvtest::kPython, pvtest::kMkrelease, "pubkey", pvtest::updateKeys().manifest}).out;
  if (!r.manifestPub.empty()) r.manifestPub.pop_back();
  r.proc = new QProcess;
  r.proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  r.proc->start(PV_PYTHON, {QString::fromStdString(PV_SOURCE_DIR "/tests/support/update_server.py"),
                            QString::fromStdString(r.dir), "--manifest", QString::fromStdString(r.manifest),
                            "--files", QString::fromStdString(r.files)});
  while (!r.proc->canReadLine() && r.proc->waitForReadyRead(60000)) {
  }
  const auto m = QRegularExpression("^good=(\\d+) other=(\\d+) self=(\\d+)$")
                     .match(QString::fromUtf8(r.proc->readLine()).trimmed());
  if (!m.hasMatch()) {
    r.skip = "the test server did not start";
    return;
  }
  r.good = m.captured(1).toInt();
  r.other = m.captured(2).toInt();
}

// A release of version, made once, whose program acts as mode says; its
// folder holds update/v1 and dl/zider-ure/<archive>.
std::string release(const std::string& version, const std::string& mode = "ready",
                    const std::string& codeKey = pvtest::updateKeys().code) {
  const std::string out = rig().dir + "/rel-" + version + "-" + mode + (codeKey == pvtest::updateKeys().code ? "" : "-k");
  if (fs::exists(out)) return out;
  const std::string b = out + "-bundle";
  pvtest::MakeBundle(b, PV_FAKEAPP);
  pvtest::WriteText(b + "/share/fake-tag", "new\n");
  pvtest::WriteText(b + "/share/fake-mode", mode + "\n");
  const pvtest::RunResult r =
      pvtest::Run({pvtest::kPython, pvtest::kMkrelease, "release", b, "--code-key", codeKey, "--manifest-key",
                   pvtest::updateKeys().manifest, "--team", "AB12CD34EF", "--version", version, "--min-supported", "mac-1.0.0", "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Serves a release: its manifest and its archive.
void serve(const std::string& rel, const std::string& version = "1.5.0") {
  const std::string name = "Pravik Image " + version + ".tar.zst";
  fs::copy_file(rel + "/dl/zider-ure/" + name, rig().files + "/" + name, fs::copy_options::overwrite_existing);
  fs::copy_file(rel + "/update/v1", rig().manifest, fs::copy_options::overwrite_existing);
}

// A manifest of our own for entry values the releases do not have.
void serveManifest(const std::string& latest, const std::string& key, const std::string& sha, int64_t size,
                   const std::string& minSupported = "") {
  const std::string body = "{\"v\": 1, \"apps\": {\"zider-ure\": {\"key\": \"" + key + "\", \"latest\": \"" + latest +
                           "\", \"min_supported\": \"" + (minSupported.empty() ? latest : minSupported) +
                           "\", \"sha256\": \"" + sha + "\", \"size\": " + std::to_string(size) + "}}}\n";
  const std::string sig = updtest::Sign(rig().dir, updtest::Key{pvtest::updateKeys().manifest, ""}, body);
  ASSERT_FALSE(sig.empty());
  pvtest::WriteText(rig().manifest, "PVUPD1 " + sig + "\n" + body);
}

std::string sha256Of(const std::string& path) { return pvtest::Sha256(path); }

struct Outcome {
  std::vector<std::string> events;  // "<event>" or "<event>\t<detail>"
  QStringList alerts;               // informative texts, in order
  QStringList buttons;              // the first alert's buttons
  QList<QUrl> opened;
  int quits = 0;
  int vetoes = 0;   // windows that refused to close when the quit came
  QString panelText;  // the panel's label, when one still shows
};

QString tx(const char* key) { return T(QString::fromUtf8(key)); }
QString failure(const char* key) {
  return TF(QStringLiteral("%ls\n\n홈페이지에서 새 판을 받아 설치해 주십시오. 지금 홈페이지를 열까요?"), tx(key));
}

// The quit-permission callback given to start, once per process.
std::function<bool()>& canQuitHook() {
  static std::function<bool()> f;
  return f;
}

class UpdateE2e : public ::testing::Test {
 protected:
  std::string home = pvviewertest::Home(), state, root, apps, opener, openLog;
  std::function<void()> onQuit;  // what the application's quit does besides

  static void SetUpTestSuite() {
    startRig();
    updtest::EnvVar quiet("PV_NOUPDATE", "1");
    start(kApp, "Pravik Image", [] { return canQuitHook() ? canQuitHook()() : true; });
  }
  static void TearDownTestSuite() {
    if (Rig& r = rig(); r.proc) {
      r.proc->closeWriteChannel();
      r.proc->waitForFinished();
      delete r.proc;
      r.proc = nullptr;
    }
  }
  void SetUp() override {
    if (!rig().skip.empty()) GTEST_SKIP() << rig().skip;
    Config c;
    c.host = kHost;
    c.caFile = rig().dir + "/ca.pem";
    c.connectTo = "::127.0.0.1:" + std::to_string(rig().good);
    c.manifestSilence = c.manifestWait = c.downloadSilence = 30;
    c.pubB64 = rig().manifestPub;
    c.codePubB64 = pvtest::updateKeys().codePub;
    c.teamID = "AB12CD34EF";
    c.homePage = "https://pravik.test/";
    c.stateRoot = home + "/state";
    c.cacheRoot = home + "/cache";
    apps = home + "/apps";
    fs::create_directories(apps);
    c.installRoot = apps + "/";
    c.bundle = home + "/elsewhere/Pravik Image.app";
    c.toolPath = pvtest::kUpdateTool;
    opener = home + "/open.sh";
    openLog = opener + ".log";
    pvtest::WriteText(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n");
    chmod(opener.c_str(), 0755);
    c.opener = opener;
    c.idlePause = 0.05;
    setConfig(c);
    state = stateDir(kApp).value_or("");
    root = privateRoot(kApp).value_or("");
    ASSERT_FALSE(state.empty());
    ASSERT_FALSE(root.empty());
    clean();
  }
  // No log, record, download folder or trace of an earlier test's opener or
  // programs: as before the first check.
  void clean() {
    fs::remove(root + "/pvpc-upd-last.txt");
    fs::remove(state + "/pvpc-upd-last.txt");
    fs::remove(state + "/" + attemptFile);
    fs::remove(root + "/" + failedSwapFile);
    fs::remove(openLog);
    fs::remove(home + "/fake.log");
    fs::remove(home + "/fake.log.args");
    for (const std::string& d : folders()) pvtest::Run({"sh", "-c", "chmod -R u+w \"$0\"; rm -rf \"$0\"", d});
  }
  void TearDown() override {
    canQuitHook() = nullptr;
    setQuitPath(nullptr);
    setQuitQuestion(nullptr);
    setOpenPictures(nullptr);
    Modal::setResponder(nullptr);
  }

  void setBundle(const std::string& b) {
    Config c = config();
    c.bundle = b;
    setConfig(c);
  }

  // The running version, 1.4.0 signed, installed at cur as the viewer's
  // bundle: its program answers ready and is tagged old.
  void installRunningVersion(const std::string& cur) {
    fs::remove_all(cur);
    pvtest::MakeBundle(cur, PV_FAKEAPP);
    pvtest::WriteText(cur + "/share/fake-tag", "old\n");
    pvtest::WriteText(cur + "/share/fake-mode", "ready\n");
    ASSERT_EQ(pvtest::SignBundle(cur, pvtest::updateKeys().code, "mac-1.4.0").status, 0);
    setBundle(cur);
  }

  // The script looks for the new version's ready file as long as ever, but
  // often, so a hand-off ends soon after the new version is up.
  void lookOftenForReady() {
    Config c = config();
    c.readyLooks = 600;
    c.readyStep = 0.05;
    setConfig(c);
  }

  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    if (root.empty() || !fs::is_directory(root)) return out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.is_directory() && e.path().filename().string().rfind("pvpc-upd-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  // Runs the check on a worker as start would, answering alerts with
  // `answer` (1000: the first button); ends once the queued work has run.
  Outcome drive(const std::string& cur = "mac-1.4.0", int answer = 1001) {
    Outcome o;
    Opened opened;
    Modal::setResponder([&](QDialog& d) {
      auto* a = dynamic_cast<Alert*>(&d);
      if (!a) return 0;
      o.alerts.append(a->informativeText());
      EXPECT_EQ(a->messageText(), QStringLiteral("Pravik Image"));
      if (o.buttons.isEmpty())
        for (int i = 0;; ++i) {
          auto* b = a->findChild<QPushButton*>(QStringLiteral("button%1").arg(i));
          if (!b) break;
          o.buttons.append(b->text());
        }
      return answer;
    });
    setQuitPath([&] {
      ++o.quits;
      // What the application's quit does first: a window that will not
      // close keeps the viewer running, and the install script waits in vain.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->close()) ++o.vetoes;
      if (onQuit) onQuit();
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
      run(kApp, "Pravik Image", cur);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker.join();
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->findChild<QProgressBar*>()) o.panelText = w->findChild<QLabel*>()->text();
    // The hand-off's quit, due 0.6 s later.
    // Timer has no meta-object of its own, so findChildren<Timer*> would
    // match every object: pick the timers out by their real type.
    QList<QPointer<Timer>> due;
    for (QObject* obj : qApp->findChildren<QObject*>())
      if (auto* t = dynamic_cast<Timer*>(obj); t && t->isValid() && t->interval() > 0.5) due << t;
    for (const QPointer<Timer>& t : due)
      if (t) t->fire();
    QCoreApplication::processEvents();
    o.opened = opened.urls;
    // The log, and where it goes when the private root cannot be used.
    std::istringstream in(pvtest::ReadText(root + "/pvpc-upd-last.txt") + pvtest::ReadText(state + "/pvpc-upd-last.txt"));
    for (std::string line; std::getline(in, line);) {
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      EXPECT_EQ(line.substr(a + 1, b - a - 1), kApp);
      o.events.push_back(line.substr(b + 1));
    }
    return o;
  }

  Attempt record() const { return readAttempt(state); }
};

// --- before anything is shown -------------------------------------------------

TEST_F(UpdateE2e, EndsBeforeThePanelLeaveOneEventAndNoRecord) {
  const std::string rel = release("mac-1.5.0");
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string cur;
    std::vector<std::string> events;
  } rows[] = {
      {"TLS with a wrong name", [&] {
         serve(rel);
         Config c = config();
         c.connectTo = "::127.0.0.1:" + std::to_string(rig().other);
         setConfig(c);
       }, "mac-1.4.0", {"no-manifest\tnet"}},
      {"not a manifest", [&] { pvtest::WriteText(rig().manifest, "hello"); }, "mac-1.4.0", {"bad-format"}},
      {"a manifest that stalls in its body", [&] {
         serve(rel);
         pvtest::WriteText(rig().manifest + ".cut", "120");
         Config c = config();
         c.manifestSilence = 1;
         c.manifestWait = 3;
         setConfig(c);
       }, "mac-1.4.0", {"no-manifest\tdl-stall"}},
      // A slow server is no signature failure: what came is not parsed.
      {"a manifest that trickles without a length past the wait", [&] {
         serve(rel);
         pvtest::WriteText(rig().manifest + ".drip", "");
         Config c = config();
         c.manifestWait = 2;
         setConfig(c);
       }, "mac-1.4.0", {"no-manifest\tdl-stall"}},
      {"signed by another key", [&] {
         serve(rel);
         Config c = config();
         c.pubB64 = pvtest::updateKeys().otherPub;
         setConfig(c);
       }, "mac-1.4.0", {"bad-manifest-sig"}},
      {"the current version", [&] { serve(rel); }, "mac-1.5.0", {"up-to-date\tmac-1.5.0"}},
      {"a replayed older manifest", [&] { serve(rel); }, "mac-1.6.0", {"up-to-date\tmac-1.5.0"}},
      {"an unparsable current version", [&] { serve(rel); }, "2.0", {"up-to-date\tmac-1.5.0"}},
  };
  const Config saved = config();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setConfig(saved);
    fs::remove(root + "/pvpc-upd-last.txt");
    row.setup();
    const Outcome o = drive(row.cur);
    fs::remove(rig().manifest + ".cut");
    fs::remove(rig().manifest + ".drip");
    EXPECT_EQ(o.events, row.events);
    EXPECT_TRUE(o.alerts.isEmpty());
    EXPECT_TRUE(folders().empty());
    EXPECT_FALSE(fs::exists(state + "/" + attemptFile));
  }
}

TEST_F(UpdateE2e, NoStateFolderEndsSilently) {
  serve(release("mac-1.5.0"));
  Config c = config();
  c.stateRoot.clear();
  setConfig(c);
  updtest::EnvVar data("XDG_DATA_HOME", std::nullopt);
  updtest::EnvVar h("HOME", "relative");
  const Outcome o = drive();
  EXPECT_TRUE(o.events.empty());
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_TRUE(folders().empty());
}

TEST_F(UpdateE2e, LoopGuardAlertsOnceThenOnlyLogs) {
  const std::string rel = release("mac-1.5.0");
  serve(rel);
  Attempt rec;
  rec.sha = sha256Of(rel + "/dl/zider-ure/" + kArchive);
  rec.latest = "mac-1.5.0";
  rec.ts = static_cast<int64_t>(time(nullptr)) - 60;
  rec.tries = 2;
  ASSERT_TRUE(writeAttempt(state, rec));
  Outcome o = drive("mac-1.4.0", 1000);
  EXPECT_EQ(o.events, std::vector<std::string>{"loop-guard\tmac-1.5.0"});
  EXPECT_EQ(o.alerts, QStringList{failure("자동 업데이트를 끝내지 못했습니다.")});
  EXPECT_EQ(o.buttons, (QStringList{tx("확인"), tx("취소")}));
  EXPECT_EQ(o.opened, QList<QUrl>{QUrl("https://pravik.test/")});
  rec.tries = 3;
  EXPECT_EQ(record(), rec);
  EXPECT_TRUE(folders().empty());

  fs::remove(root + "/pvpc-upd-last.txt");
  o = drive();
  EXPECT_EQ(o.events, std::vector<std::string>{"loop-guard\tmac-1.5.0"});
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_EQ(record(), rec);
}

TEST_F(UpdateE2e, AStateFolderThatDoesNotKeepTheRecordEndsWithNoPersist) {
  serve(release("mac-1.5.0"));
  fs::create_directories(state + "/" + attemptFile);  // the record cannot be written
  const Outcome o = drive();
  EXPECT_EQ(o.events, std::vector<std::string>{"no-persist"});
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_TRUE(folders().empty());
  EXPECT_TRUE(fs::is_directory(state + "/" + attemptFile));
}

// --- the download ---------------------------------------------------------------

// A private root whose path leaves room for the event log's name but not for
// a download folder's ("pvpc-upd-" and 12 characters, 4 more): the kernel
// refuses paths of PATH_MAX bytes or more.
std::string deepCacheRoot(const std::string& under) {
  const size_t rootSize = PATH_MAX - 20;  // its log: 18 more; a folder: 22
  const size_t target = rootSize - std::string("/Pravik/zider-ure/tmp").size();
  std::string cache = under;
  while (cache.size() + 250 < target) cache += "/" + std::string(200, 'd');
  return cache + "/" + std::string(target - cache.size() - 1, 'e');
}

// Every way out of the download leaves no folder, closes the panel with its
// alert and keeps the record as read (empty). No place for the download is
// logged as "no-persist" too: in the state folder when the private root
// cannot be used, in the deep root beside the line it took.
TEST_F(UpdateE2e, DownloadFailuresLeaveNoFolderAndAlert) {
  const char* lost = "새 판을 받지 못했습니다(인터넷 연결이 끊겼거나 파일이 온전하지 않습니다).";
  const char* noPlace = "새 판을 받을 자리를 만들지 못했습니다.";
  const std::string deep = home + "/deep";
  struct Row {
    const char* name;
    std::string file;
    int64_t size;
    std::function<void()> fault;
    std::vector<std::string> events;
    const char* alert;
  } rows[] = {
      {"a transfer failure", "Pravik Image status 404.tar.zst", 1000, nullptr, {"http"}, lost},
      {"fewer bytes than announced", "Pravik Image nolen 500.tar.zst", 1000, nullptr, {"dl-short"}, lost},
      {"another digest", "Pravik Image body 1000.tar.zst", 1000, nullptr, {"dl-sha"}, lost},
      {"a private root too deep for a download folder", "Pravik Image body 1000.tar.zst", 1000, [&] {
         Config c = config();
         c.cacheRoot = deepCacheRoot(deep);
         setConfig(c);
         root = privateRoot(kApp).value_or("");
         ASSERT_EQ(root.size(), size_t(PATH_MAX - 20));
         PVUpdate::log(kApp, "probe");  // the log fits
       }, {"probe", "no-persist"}, noPlace},
  };
  const Config saved = config();
  const std::string savedRoot = root;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serveManifest("mac-1.5.0", "zider-ure/" + row.file, std::string(64, 'a'), row.size);
    if (row.fault) row.fault();
    const Outcome o = drive();
    EXPECT_EQ(o.events, row.events);
    EXPECT_EQ(o.alerts, QStringList{failure(row.alert)});
    EXPECT_TRUE(o.opened.isEmpty());  // Cancel chosen
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(o.panelText.isEmpty()) << "the panel closed";
    EXPECT_EQ(record(), Attempt()) << "rewritten as read: empty";
    if (!fs::is_directory(savedRoot)) fs::remove(savedRoot);
    if (fs::exists(savedRoot) && chown(savedRoot.c_str(), geteuid(), getegid()) != 0) ADD_FAILURE() << "chown back";
    fs::remove_all(deep);
    setConfig(saved);
    root = savedRoot;
    clean();
  }
}

// A private root that another user could change, or that cannot be made:
// nothing is fetched or shown, and the log (in the state folder) says why.
TEST_F(UpdateE2e, APrivateRootNotOursAloneTriesNothing) {
  serve(release("mac-1.5.0"));
  struct Row {
    const char* name;
    bool needsRoot;
    std::function<void()> fault;
    std::string why;
  } rows[] = {
      {"a file where the private root must go", false, [&] {
         fs::remove_all(root);
         pvtest::WriteText(root, "not a folder\n");
       }, root + " not a folder"},
      {"a private root of another user", true, [&] { ASSERT_EQ(chown(root.c_str(), 4242, 4242), 0); },
       root + " uid=4242 mode=0700"},
      {"a cache folder others may write", false, [&] { chmod((home + "/cache").c_str(), 0777); },
       home + "/cache uid=" + std::to_string(geteuid()) + " mode=0777"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && !pvtest::IsRoot()) continue;  // chown
    row.fault();
    const Outcome o = drive();
    EXPECT_EQ(o.events, std::vector<std::string>{"no-private-root\t" + row.why});
    EXPECT_TRUE(o.alerts.isEmpty());
    EXPECT_TRUE(o.panelText.isEmpty());
    EXPECT_EQ(record(), Attempt()) << "nothing tried";
    fs::remove(state + "/pvpc-upd-last.txt");
    chmod((home + "/cache").c_str(), 0755);
    if (!fs::is_directory(root)) fs::remove(root);
    if (fs::exists(root) && chown(root.c_str(), geteuid(), getegid()) != 0) ADD_FAILURE() << "chown back";
    ASSERT_TRUE(privateRoot(kApp));
  }
}

// A file-size limit for one scope, as a full disk would stop writes (the
// helper tool inherits it); SIGXFSZ ignored meanwhile, so writes fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t most) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = most;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

// Writes that fail for room, while the archive is stored or while it is
// unpacked, are no forged release and no lost connection: the log says
// write-failed with the folder, one alert names the folder, nothing stays,
// and the try counts: the next start neither downloads nor alerts again.
TEST_F(UpdateE2e, AWriteThatFailsForRoomIsToldOnceAcrossTwoStarts) {
  const std::string rel = release("mac-1.5.0");
  serve(rel);
  const uintmax_t archive = fs::file_size(rel + "/dl/zider-ure/" + kArchive);
  ASSERT_GT(fs::file_size(PV_FAKEAPP), archive + 1) << "the program must not fit where the archive does";
  const QString text = TF(QStringLiteral("이 폴더에 새 판을 받아 둘 자리가 모자라거나 이 폴더에 쓸 수 없어 업데이트하지 "
                                         "못했습니다. 자리가 생기면 나중에 다시 해 봅니다:\n%ls"),
                          QString::fromStdString(root));
  struct Row {
    const char* name;
    rlim_t most;
  } rows[] = {
      {"the archive fits, the unpacked program does not", static_cast<rlim_t>(archive + 1)},
      {"the archive does not fit", static_cast<rlim_t>(archive / 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome first, second;
    {
      FileSizeLimit limit(row.most);
      first = drive("mac-1.4.0", 1000);
      fs::remove(root + "/pvpc-upd-last.txt");
      second = drive("mac-1.4.0", 1000);
    }
    EXPECT_EQ(first.events, std::vector<std::string>{"write-failed\t" + root});
    EXPECT_EQ(first.alerts, QStringList{text});
    EXPECT_TRUE(first.opened.isEmpty()) << "no home page that cannot help";
    EXPECT_EQ(first.quits, 0);
    EXPECT_TRUE(first.panelText.isEmpty()) << "the panel closed";
    EXPECT_EQ(second.events, std::vector<std::string>{"loop-guard\tmac-1.5.0"}) << "nothing downloaded again";
    EXPECT_TRUE(second.alerts.isEmpty());
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(record().latest, "mac-1.5.0");
    EXPECT_GT(record().tries, maxTries);
    clean();
  }
}

// Quitting while an optional download runs ends it as a cancel does, but
// without an event: the folder goes.
TEST_F(UpdateE2e, QuittingDuringTheDownloadRemovesItsFolder) {
  serveManifest("mac-1.5.0", "zider-ure/Pravik Image stall 300.tar.zst", std::string(64, 'a'), 1000,
                "mac-0.0.0");
  bool hadCancel = false;
  Timer* quit = Timer::repeating(qApp, 0.05, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* bar = w->findChild<QProgressBar*>(); bar && w->isVisible() && bar->value() > 0 && !quitting()) {
        hadCancel = w->findChild<QPushButton*>()->isVisible();
        setQuitting(true);
      }
  });
  const Outcome o = drive();
  quit->invalidate();
  setQuitting(false);
  EXPECT_TRUE(hadCancel) << "an optional update";
  EXPECT_TRUE(o.events.empty());
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(record(), Attempt());
}

TEST_F(UpdateE2e, CancelDuringTheDownloadEndsQuietly) {
  serveManifest("mac-1.5.0", "zider-ure/Pravik Image stall 300.tar.zst", std::string(64, 'a'), 1000);
  // Cancel once the first bytes are in: the server then stays silent.
  Timer* tap = Timer::repeating(qApp, 0.05, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* bar = w->findChild<QProgressBar*>(); bar && bar->value() > 0)
        if (auto* b = w->findChild<QPushButton*>(); b && b->isEnabled()) b->click();
  });
  const Outcome o = drive();
  tap->invalidate();
  EXPECT_EQ(o.events, std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_TRUE(folders().empty());
}

// Descriptors of this process open on an app.lock.
std::vector<int> lockDescriptors() {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.filename() == "app.lock") out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

// --- verification and install ------------------------------------------------------

TEST_F(UpdateE2e, ABundleNotOursIsRefusedAndRemoved) {
  struct Row {
    const char* name;
    std::function<void()> setup;
  } rows[] = {
      {"signed by a third key", [] { serve(release("mac-1.5.0", "ready", pvtest::updateKeys().other)); }},
      {"an older bundle under a newer manifest", [] {
         const std::string old = release("mac-1.4.1");
         const std::string name = "Pravik Image 1.4.1.tar.zst", path = old + "/dl/zider-ure/" + name;
         fs::copy_file(path, rig().files + "/" + name, fs::copy_options::overwrite_existing);
         serveManifest("mac-1.5.0", "zider-ure/" + name, sha256Of(path), static_cast<int64_t>(fs::file_size(path)));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(root + "/pvpc-upd-last.txt");
    row.setup();
    const Outcome o = drive("mac-1.4.0", 1000);
    EXPECT_EQ(o.events, std::vector<std::string>{"bad-signature\tattach=0 apps=1"});
    EXPECT_EQ(o.alerts, QStringList{failure("받은 파일의 서명이 Pravik 의 것이 아니어서 설치하지 않았습니다.")});
    EXPECT_EQ(o.opened, QList<QUrl>{QUrl("https://pravik.test/")});
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(record(), Attempt());
  }
}

// The user gets the archive's full path and the steps on Linux, and its
// folder in the file manager; an opener that fails ("No applications
// found") is reported, the path given all the same.
TEST_F(UpdateE2e, ACopyOutsideTheInstallRootGetsTheArchive) {
  const std::string rel = release("mac-1.5.0");
  const std::string cur = home + "/elsewhere/Pravik Image.app";
  struct Row {
    const char* name;
    std::string opener;  // script text; empty: no such program
    const char* outcome;
  } rows[] = {
      {"the folder opens", "printf '%s\\n' \"$@\" >> \"$0.log\"", "파일이 든 폴더를 파일 관리자에서 열었습니다."},
      {"no application for folders",
       "printf '%s\\n' \"$@\" >> \"$0.log\"; echo 'xdg-open: no method available for opening' >&2; exit 3",
       "파일이 든 폴더를 열지 못했습니다. 위의 경로를 파일 관리자에서 직접 찾아 주십시오."},
      {"no opener at all", "", "파일이 든 폴더를 열지 못했습니다. 위의 경로를 파일 관리자에서 직접 찾아 주십시오."},
  };
  const Config saved = config();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve(rel);
    Config c = saved;
    if (row.opener.empty()) {
      c.opener = home + "/no-such-opener";
    } else {
      pvtest::WriteText(opener, "#!/bin/sh\n" + row.opener + "\n");
      chmod(opener.c_str(), 0755);
    }
    setConfig(c);
    fs::remove(openLog);
    int asked = 0;
    canQuitHook() = [&] { return ++asked > 1; };  // busy once
    const Outcome o = drive();
    EXPECT_EQ(o.events, (std::vector<std::string>{"wait-idle", "manual-drag\t" + cur}));
    EXPECT_EQ(asked, 2);
    const std::vector<std::string> left = folders();
    ASSERT_EQ(left.size(), 1u);
    const std::string archive = left[0] + "/" + kArchive;
    const QString text =
        TF(QStringLiteral("새 판을 여기에 받아 두었습니다:\n%ls\n\n이 프로그램은 지금 있는 자리에서 스스로 바꿀 수 "
                          "없습니다. 프로그램을 끝낸 뒤 이 파일(zstd 로 묶은 tar)을 풀고, 나온 Pravik Image.app "
                          "폴더로 지금 폴더를 바꿔 주십시오:\n%ls"),
           QString::fromStdString(archive), QString::fromStdString(cur));
    EXPECT_EQ(o.alerts, QStringList{text + "\n\n" + tx(row.outcome)});
    EXPECT_TRUE(o.opened.isEmpty()) << "the archive itself is not opened";
    EXPECT_EQ(pvtest::ReadText(openLog), row.opener.empty() ? "" : left[0] + "\n") << "the folder holding it";
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(left[0] + "/mnt")) << "staging detached";
    EXPECT_EQ(record().tries, 1);
    EXPECT_EQ(record().latest, "mac-1.5.0");
    setConfig(saved);
    clean();
  }
}

// A second viewer of the same user on another runtime folder (a su - shell,
// a home shared by two machines) starts while the first downloads and
// while it checks what it downloaded: its start-up clean-up, a program of
// its own, leaves the folder in use alone, and the first goes through.
TEST_F(UpdateE2e, AnotherViewerStartingDuringTheDownloadLeavesItAlone) {
  serve(release("mac-1.5.0"));
  const std::string second = home + "/second/Pravik Image.app", runtime = home + "/runtime-2";
  fs::remove_all(second);
  pvtest::MakeBundle(second, PV_UPDATE_PROBE);
  fs::create_directories(runtime);
  int starts = 0;
  auto startSecond = [&] {
    const pvtest::RunResult r = pvtest::Run({second + "/bin/pravik-image", "startup", apps + "/"},
                                            {"XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + runtime});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folders().size(), 1u) << "the download folder stays";
    ++starts;
  };
  // While the bytes arrive (when the transfer lasts long enough to see it)…
  bool during = false;
  Timer* moving = Timer::repeating(qApp, 0.01, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* bar = w->findChild<QProgressBar*>(); bar && w->isVisible() && bar->value() > 0 && !during) {
        during = true;
        startSecond();
      }
  });
  // … and once they are in, before they are checked.
  canQuitHook() = [&] {
    moving->invalidate();
    startSecond();
    return true;
  };
  const Outcome o = drive();
  EXPECT_GE(starts, 1);
  EXPECT_EQ(o.events, std::vector<std::string>{"manual-drag\t" + config().bundle});
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_TRUE(fs::exists(folders()[0] + "/" + kArchive));
  EXPECT_TRUE(lockDescriptors().empty()) << "let go once the check ended";
  fs::remove_all(home + "/second");
}

TEST_F(UpdateE2e, AMandatoryUpdateHasNoCancelAndGoesThrough) {
  const std::string rel = release("mac-1.5.0");
  const std::string path = rel + "/dl/zider-ure/" + kArchive;
  serve(rel);
  serveManifest("mac-1.5.0", "zider-ure/" + kArchive, sha256Of(path), static_cast<int64_t>(fs::file_size(path)),
                "mac-1.5.0");
  // Even a cancel that reaches the transfer (the button is hidden) is ignored.
  bool hidden = false;
  canQuitHook() = [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->findChild<QProgressBar*>() && w->isVisible()) {
        hidden = w->findChild<QPushButton*>()->isHidden();
        w->findChild<QPushButton*>()->click();
      }
    return true;
  };
  const Outcome o = drive();
  EXPECT_TRUE(hidden);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].rfind("manual-drag\t", 0), 0u);
}

TEST_F(UpdateE2e, ALateCancelDetachesAndKeepsTheFolder) {
  serve(release("mac-1.5.0"));
  canQuitHook() = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->findChild<QProgressBar*>() && w->isVisible()) w->findChild<QPushButton*>()->click();
    return true;
  };
  const Outcome o = drive();
  EXPECT_TRUE(o.events.empty());
  EXPECT_TRUE(o.alerts.isEmpty());
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_FALSE(fs::exists(folders()[0] + "/mnt"));
  EXPECT_EQ(record(), Attempt());
}

TEST_F(UpdateE2e, ARecordThatCannotBeWrittenBeforeTheInstallEndsWithNoPersist) {
  serve(release("mac-1.5.0"));
  canQuitHook() = [&] {
    fs::remove(state + "/" + attemptFile);
    fs::create_directories(state + "/" + attemptFile);
    return true;
  };
  const Outcome o = drive();
  EXPECT_EQ(o.events, std::vector<std::string>{"no-persist"});
  EXPECT_TRUE(o.alerts.isEmpty());
  ASSERT_EQ(folders().size(), 1u);
  EXPECT_FALSE(fs::exists(folders()[0] + "/mnt"));
}

// A hand-off that fails leaves the viewer running with the staging, the
// folder and the counted try, and lets go of the lock. Only a script that
// does not start is reported; one that cannot be written just closes the
// panel (a folder in the way of swap.sh, made before the install).
TEST_F(UpdateE2e, AFailedHandOffKeepsTheStagingAndTheViewer) {
  serve(release("mac-1.5.0"));
  const std::string cur = apps + "/Pravik Image.app";
  struct Row {
    const char* name;
    std::string shell;
    std::function<bool()> beforeInstall;
    std::vector<std::string> events;
    QStringList alerts;
    bool scriptWritten;
  } rows[] = {
      {"a script that does not start", home + "/no-such-shell", nullptr, {"run-failed"},
       {failure("설치 프로그램을 실행하지 못했습니다.")}, true},
      {"a swap.sh that cannot be written", "/bin/sh", [&] {
         fs::create_directories(folders().at(0) + "/swap.sh/in the way");
         return true;
       }, {}, {}, false},
  };
  const Config saved = config();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(cur);
    pvtest::MakeBundle(cur, PV_FAKEAPP);
    Config c = saved;
    c.bundle = cur;
    c.shell = row.shell;
    setConfig(c);
    canQuitHook() = row.beforeInstall;
    const Outcome o = drive();
    EXPECT_EQ(o.events, row.events);
    EXPECT_EQ(o.alerts, row.alerts);
    EXPECT_TRUE(o.panelText.isEmpty()) << "the panel closed";
    EXPECT_EQ(o.quits, 0);
    EXPECT_TRUE(lockDescriptors().empty());
    ASSERT_EQ(folders().size(), 1u);
    const std::string folder = folders()[0];
    EXPECT_TRUE(fs::exists(folder + "/mnt")) << "the staging stays";
    EXPECT_TRUE(fs::exists(folder + "/" + kArchive));
    EXPECT_EQ(fs::is_regular_file(folder + "/swap.sh"), row.scriptWritten);
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_NE(e.path().filename().string().rfind("swap.sh.", 0), 0u) << "a half-written script left";
    EXPECT_EQ(record().tries, 1);
    EXPECT_FALSE(fs::exists(openLog)) << "nothing handed to the user";
    EXPECT_EQ(pvtest::ReadText(cur + "/share/doc/README"), "read me\n") << "the viewer untouched";
    setConfig(saved);
    clean();
  }
  fs::remove_all(cur);
}

const char* kWaiting =
    "업데이트가 새 판을 설치하려고 기다리고 있습니다. 설치하려면 프로그램을 끝내야 합니다. 취소하면 업데이트를 "
    "멈추고 지금 판을 그대로 씁니다.";

// Unsaved work at the hand-off: the question says the update waits, and
// Cancel keeps the running version with nothing of the try left: no
// script, no folder, no counted try.
TEST_F(UpdateE2e, CancelAtTheSaveQuestionKeepsTheRunningVersion) {
  serve(release("mac-1.5.0"));
  const std::string cur = apps + "/Pravik Image.app";
  fs::remove_all(cur);
  pvtest::MakeBundle(cur, PV_FAKEAPP);
  setBundle(cur);
  QStringList notes;
  bool panelShown = false;
  setQuitQuestion([&](const QString& note) {
    notes << note;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->findChild<QProgressBar*>() && w->isVisible()) panelShown = true;
    return false;
  });
  const Outcome o = drive();
  EXPECT_EQ(notes, QStringList{tx(kWaiting)});
  EXPECT_FALSE(panelShown) << "the panel steps aside for the question";
  EXPECT_EQ(o.events, std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_TRUE(o.panelText.isEmpty()) << "the panel closed";
  EXPECT_EQ(o.quits, 0);
  EXPECT_TRUE(lockDescriptors().empty());
  EXPECT_TRUE(folders().empty()) << "archive, staging and script removed";
  EXPECT_EQ(record(), Attempt()) << "the try is not counted";
  EXPECT_FALSE(fs::exists(openLog));
  EXPECT_EQ(pvtest::ReadText(cur + "/share/doc/README"), "read me\n") << "the viewer untouched";
  fs::remove_all(cur);
}

// The real script: the viewer's quit (closing app.lock, as the process end
// would) lets it swap the new version in, start it and clean up.
TEST_F(UpdateE2e, TheHandOffSwapsInTheNewVersion) {
  serve(release("mac-1.5.0"));
  const std::string cur = apps + "/Pravik Image.app", fakeLog = home + "/fake.log";
  ASSERT_NO_FATAL_FAILURE(installRunningVersion(cur));
  lookOftenForReady();
  updtest::EnvVar log("PV_FAKE_LOG", fakeLog);
  onQuit = [] {
    for (const int fd : lockDescriptors()) close(fd);
  };
  QStringList notes;
  setQuitQuestion([&](const QString& note) {
    notes << note;
    return true;
  });
  const Outcome o = drive();
  EXPECT_EQ(notes, QStringList{tx(kWaiting)});
  EXPECT_EQ(o.events, std::vector<std::string>{"handed-off\tmac-1.5.0"});
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_EQ(o.panelText, tx("설치하는 중입니다… 끝나면 프로그램이 다시 열립니다."));
  EXPECT_EQ(o.quits, 1);
  EXPECT_EQ(o.vetoes, 0);
  EXPECT_EQ(record().tries, 1);
  // The script ends by removing the download folder; the bound only stops
  // a broken run from hanging.
  for (int i = 0; i < 6000 && !folders().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(pvtest::ReadText(cur + "/share/fake-tag"), "new\n");
  EXPECT_FALSE(fs::exists(apps + "/Pravik Image (previous).app"));
  EXPECT_NE(pvtest::ReadText(fakeLog).find("new "), std::string::npos) << "the new version started";
  EXPECT_FALSE(fs::exists(openLog)) << "nothing handed to the user";
  fs::remove_all(cur);
}

// A batch run under way at the hand-off counts like unsaved work: the update
// waits for it (wait-idle) and hands off once it has ended; every file is
// converted and the quit comes after the last one.
TEST_F(UpdateE2e, ABatchRunningAtTheHandOffEndsBeforeTheQuit) {
  serve(release("mac-1.5.0"));
  const std::string cur = apps + "/Pravik Image.app", pics = home + "/pics";
  ASSERT_NO_FATAL_FAILURE(installRunningVersion(cur));
  lookOftenForReady();
  updtest::EnvVar log("PV_FAKE_LOG", home + "/fake.log");
  fs::remove_all(pics);
  fs::create_directories(pics + "/out");
  std::vector<std::string> files;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    files.push_back(pics + "/" + name);
    viewertest::WritePicture(files.back());
  }
  QList<QUrl> urls;
  for (const std::string& f : files) urls << viewertest::Url(f);
  // The quit may take the window with it.
  const QPointer<BatchWindow> batch = BatchWindow::show(urls);
  batch->fmt->setCurrentIndex(1);
  batch->folderField->setText(QString::fromStdString(pics + "/out"));
  // The batch starts once the download is checked, before the hand-off, and
  // holds its second file until the update waits for it.
  bool started = false;
  canQuitHook() = [&] {
    if (!started) {
      started = true;
      QTimer::singleShot(0, [batch] { batch->run(); });
      return true;
    }
    return Worker::idle();
  };
  BatchWindow::beforeFile = [&](int index) {
    if (index != 1) return;
    for (int i = 0; i < 6000 && pvtest::ReadText(root + "/pvpc-upd-last.txt").find("wait-idle") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  bool runningAtQuit = true;
  QString logAtQuit;
  onQuit = [&] {
    runningAtQuit = batch->running();
    logAtQuit = batch->log->toPlainText();
    for (const int fd : lockDescriptors()) close(fd);
  };
  setQuitQuestion([](const QString&) { return true; });
  const Outcome o = drive();
  BatchWindow::beforeFile = nullptr;
  onQuit = nullptr;
  EXPECT_EQ(o.events, (std::vector<std::string>{"wait-idle", "handed-off\tmac-1.5.0"}));
  EXPECT_EQ(o.quits, 1);
  EXPECT_FALSE(runningAtQuit) << "the run ended before the quit";
  for (const char* out : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_TRUE(fs::exists(pics + "/out/" + out)) << out;
  EXPECT_EQ(logAtQuit.count(QStringLiteral("  →  ")), 3) << "a line per file before the quit: " << logAtQuit.toStdString();
  for (int i = 0; i < 6000 && !folders().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  EXPECT_EQ(pvtest::ReadText(cur + "/share/fake-tag"), "new\n");
  if (batch) batch->close();
  fs::remove_all(cur);
}

// A copy the user keeps beside the installed one, "(previous)" included,
// is never swapped: it gets the archive with its own full path.
TEST_F(UpdateE2e, AUsersPreviousCopyGetsTheArchive) {
  serve(release("mac-1.5.0"));
  const std::string previous = apps + "/Pravik Image (previous).app";
  fs::remove_all(previous);
  pvtest::MakeBundle(previous, PV_FAKEAPP);
  pvtest::WriteText(previous + "/note.txt", "my old version\n");
  setBundle(previous);
  const Outcome o = drive();
  EXPECT_EQ(o.events, std::vector<std::string>{"manual-drag\t" + previous});
  ASSERT_EQ(o.alerts.size(), 1);
  EXPECT_TRUE(o.alerts[0].contains(QString::fromStdString("\n" + previous + "\n\n"))) << o.alerts[0].toStdString();
  EXPECT_EQ(o.quits, 0);
  EXPECT_EQ(pvtest::ReadText(previous + "/note.txt"), "my old version\n");
  fs::remove_all(previous);
}

// A ".pvnew" or "(previous)" of the user's beside the installed copy is
// seen before anything is asked: no question, no quit; the archive goes to
// the user at once with the reason and the name, which stays as it was.
TEST_F(UpdateE2e, ANameInTheWayIsSeenBeforeTheQuit) {
  const std::string rel = release("mac-1.5.0");
  const std::string cur = apps + "/Pravik Image.app", photos = home + "/photos";
  fs::create_directories(photos);
  pvtest::WriteText(photos + "/cat.jpg", "jpeg");
  struct Row {
    const char* name;
    std::string at;
    bool link;
  } rows[] = {
      {"a user's (previous) copy", apps + "/Pravik Image (previous).app", false},
      {"a .pvnew link to the user's photos", cur + ".pvnew", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve(rel);
    fs::remove_all(cur);
    pvtest::MakeBundle(cur, PV_FAKEAPP);
    setBundle(cur);
    if (row.link) {
      fs::create_directory_symlink(photos, row.at);
    } else {
      fs::create_directories(row.at);
      pvtest::WriteText(row.at + "/note.txt", "mine\n");
    }
    int asked = 0;
    setQuitQuestion([&](const QString&) {
      ++asked;
      return true;
    });
    const Outcome o = drive();
    EXPECT_EQ(asked, 0) << "nothing asked";
    EXPECT_EQ(o.quits, 0);
    EXPECT_EQ(o.events, std::vector<std::string>{"manual-drag\t" + cur});
    ASSERT_EQ(folders().size(), 1u);
    const std::string archive = folders()[0] + "/" + kArchive;
    const QString why = TF(QStringLiteral("업데이트가 만들지 않은 폴더가 있어 새 판으로 바꾸지 않았습니다. 그 폴더는 "
                                          "그대로 두었습니다:\n%ls"),
                           QString::fromStdString(row.at));
    ASSERT_EQ(o.alerts.size(), 1);
    EXPECT_TRUE(o.alerts[0].startsWith(why + "\n\n")) << o.alerts[0].toStdString();
    EXPECT_TRUE(o.alerts[0].contains(QString::fromStdString(archive))) << o.alerts[0].toStdString();
    EXPECT_EQ(pvtest::ReadText(openLog), folders()[0] + "\n") << "the folder holding it";
    EXPECT_EQ(fs::is_symlink(row.at), row.link);
    EXPECT_EQ(pvtest::ReadText(row.link ? photos + "/cat.jpg" : row.at + "/note.txt"), row.link ? "jpeg" : "mine\n");
    EXPECT_EQ(pvtest::ReadText(cur + "/share/doc/README"), "read me\n") << "the viewer untouched";
    EXPECT_EQ(record().tries, 1);
    if (row.link) fs::remove(row.at);
    else fs::remove_all(row.at);
    setQuitQuestion(nullptr);
    clean();
  }
  fs::remove_all(cur);
}

// Another viewer has installed the new version meanwhile: a viewer still
// on the old one elsewhere neither downloads nor hands anything over.
TEST_F(UpdateE2e, ANewVersionAlreadyInstalledIsNotFetchedAgain) {
  serve(release("mac-1.5.0"));
  const std::string installed = apps + "/Pravik Image.app";
  fs::remove_all(installed);
  pvtest::MakeBundle(installed, PV_FAKEAPP);
  ASSERT_EQ(pvtest::SignBundle(installed, pvtest::updateKeys().code, "mac-1.5.0").status, 0);
  const Outcome o = drive();
  EXPECT_EQ(o.events, std::vector<std::string>{"up-to-date\tmac-1.5.0"});
  EXPECT_TRUE(o.alerts.isEmpty());
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(record(), Attempt());
  fs::remove_all(installed);
}

// A swap that gives up (here a folder of the user's in the way, made after
// the check looked) hands the
// archive over, logs the rollback and starts the old version again with
// the pictures that were open. The next check knows: no second download or
// swap of that release, and one alert that says why and where; after that
// only the log.
TEST_F(UpdateE2e, AFailedSwapIsNotTriedAgainAndTheNextCheckSaysWhy) {
  serve(release("mac-1.5.0"));
  const std::string cur = apps + "/Pravik Image.app", fakeLog = home + "/fake.log", inTheWay = cur + ".pvnew";
  fs::remove_all(inTheWay);
  ASSERT_NO_FATAL_FAILURE(installRunningVersion(cur));
  updtest::EnvVar log("PV_FAKE_LOG", fakeLog);
  // The user's folder appears after the check looked, as the viewer quits.
  onQuit = [&] {
    fs::create_directories(inTheWay);
    pvtest::WriteText(inTheWay + "/note.txt", "mine\n");
    for (const int fd : lockDescriptors()) close(fd);
  };
  setOpenPictures([] { return QStringList{QStringLiteral("/photos/a b.png"), QStringLiteral("relative.png")}; });
  Outcome o = drive();
  onQuit = nullptr;
  setOpenPictures(nullptr);
  EXPECT_EQ(o.events, std::vector<std::string>{"handed-off\tmac-1.5.0"});
  // The script ends by opening the archive; the bound only stops a broken
  // run from hanging.
  for (int i = 0; i < 6000 && pvtest::ReadText(openLog).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(folders().size(), 1u);
  const std::string archive = folders()[0] + "/" + kArchive;
  EXPECT_EQ(pvtest::ReadText(openLog), archive + "\n");
  EXPECT_EQ(pvtest::ReadText(inTheWay + "/note.txt"), "mine\n");
  EXPECT_EQ(pvtest::ReadText(cur + "/share/fake-tag"), "old\n");
  for (int i = 0; i < 6000 && pvtest::ReadText(fakeLog + ".args").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pvtest::ReadText(fakeLog + ".args"), "old\t/photos/a b.png\n") << "the old version, with the pictures";
  const std::string logged = pvtest::ReadText(root + "/pvpc-upd-last.txt");
  EXPECT_NE(logged.find("\tzider-ure\trolled-back\tin-the-way\n"), std::string::npos) << logged;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }

  fs::remove(root + "/pvpc-upd-last.txt");
  o = drive("mac-1.4.0", 1000);
  EXPECT_EQ(o.events, std::vector<std::string>{"loop-guard\tmac-1.5.0"});
  const QString why = TF(QStringLiteral("업데이트가 만들지 않은 폴더가 있어 새 판으로 바꾸지 않았습니다. 그 폴더는 그대로 "
                                        "두었습니다:\n%ls"),
                         QString::fromStdString(inTheWay));
  const QString where =
      TF(QStringLiteral("새 판을 여기에 받아 두었습니다:\n%ls\n\n이 프로그램은 지금 있는 자리에서 스스로 바꿀 수 "
                        "없습니다. 프로그램을 끝낸 뒤 이 파일(zstd 로 묶은 tar)을 풀고, 나온 Pravik Image.app "
                        "폴더로 지금 폴더를 바꿔 주십시오:\n%ls"),
         QString::fromStdString(archive), QString::fromStdString(cur));
  EXPECT_EQ(o.alerts, QStringList{why + "\n\n" + where});
  EXPECT_TRUE(o.opened.isEmpty()) << "no home page that cannot help";
  EXPECT_EQ(folders().size(), 1u) << "nothing downloaded again";
  EXPECT_EQ(o.quits, 0);

  fs::remove(root + "/pvpc-upd-last.txt");
  o = drive();
  EXPECT_EQ(o.events, std::vector<std::string>{"loop-guard\tmac-1.5.0"});
  EXPECT_TRUE(o.alerts.isEmpty()) << "told once";
  fs::remove(root + "/" + failedSwapFile);
  fs::remove_all(inTheWay);
  fs::remove_all(cur);
}

// The viewer cannot ask its quit question yet (a question of its own is up,
// a window is in the middle of something): the update waits as it waits for
// long work, asks again, and only the answer it then gets counts.
TEST_F(UpdateE2e, AQuitQuestionThatCannotBeAskedYetIsAskedAgain) {
  serve(release("mac-1.5.0"));
  const std::string cur = apps + "/Pravik Image.app";
  fs::remove_all(cur);
  pvtest::MakeBundle(cur, PV_FAKEAPP);
  setBundle(cur);
  int asked = 0;
  setQuitQuestion([&](const QString& note) -> std::optional<bool> {
    EXPECT_EQ(note, tx(kWaiting));
    if (++asked < 3) return std::nullopt;
    return false;
  });
  const Outcome o = drive();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(o.events, (std::vector<std::string>{"wait-idle", "cancelled"}));
  EXPECT_EQ(o.quits, 0);
  EXPECT_TRUE(folders().empty());
  EXPECT_EQ(record(), Attempt()) << "the try is not counted";
  fs::remove_all(cur);
}

}  // namespace

#include "update_e2e_test.moc"
