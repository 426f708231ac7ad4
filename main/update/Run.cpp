#include "update/Run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Alert.h"
#include "Modal.h"
#include "Text.h"
#include "Timer.h"
#include "update/Download.h"
#include "update/Fetch.h"
#include "update/FsWalk.h"
#include "update/Install.h"
#include "update/Manifest.h"
#include "update/OnMain.h"
#include "update/Panel.h"
#include "update/Shell.h"
#include "update/Staging.h"
#include "update/Start.h"
#include "update/State.h"
#include "update/Swap.h"

namespace PVUpdate {
namespace {

constexpr double kAttachLimit = 180;
constexpr double kToolLimit = 120;
// The tool's attach could not write for want of room.
constexpr int kAttachNoRoom = 5;
// How long the opener may take to say that it failed.
constexpr double kOpenWait = 10;

std::function<void()> g_quit;
std::function<std::optional<bool>(const QString&)> g_mayQuit;
std::function<QStringList()> g_openPictures;

QString qs(const std::string& s) { return QString::fromStdString(s); }

int64_t nowSeconds() { return static_cast<int64_t>(time(nullptr)); }

// Queued to the main thread; the worker never waits for it.
void later(std::function<void()> fn) {
  if (QCoreApplication* a = QCoreApplication::instance())
    QMetaObject::invokeMethod(a, std::move(fn), Qt::QueuedConnection);
}

// Removes a download folder of the private root with everything in it,
// never following a link; a failure is ignored.
void removeFolder(const std::string& folder) {
  if (folder.empty()) return;
  const int parent = open(folderOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return;
  removeTree(parent, baseName(folder));
  close(parent);
}

void detach(const std::string& tool, const std::string& mnt) { sh(tool, {"detach", mnt}, std::nullopt, kToolLimit); }

// Sleeps seconds in short steps; false when the application began to quit.
bool pause(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (quitting()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !quitting();
}

// The first of CUR's ".pvnew" and "(previous)" names that something
// (a folder, a file, a link) already takes, or empty.
std::string takenName(const std::string& cur) {
  for (const std::string& name : {cur + ".pvnew", cur.substr(0, cur.size() - 4) + " (previous).app"}) {
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) return name;
  }
  return {};
}

// What one check holds once the manifest has named a newer version.
struct Check {
  std::string app, product, cur, state, tool, root;
  Entry entry;
  Attempt rec;
  bool mandatory = false;
  Fetch fetch;  // before the panel: the panel's Cancel reaches into it
  std::unique_ptr<Panel> panel;
  Download dl;
  std::string mnt, newApp;
};

// A program that another viewer's swap has moved or removed is no longer
// the installed one: it neither swaps nor hands over. Tests name the bundle.
bool runningCopyMoved() { return config().bundle.empty() && bundleMoved(); }

// The reason of a failed swap and the path it names, for the user.
QString failedSwapText(const FailedSwap& f) {
  const QString where = QString::fromLocal8Bit(f.where);
  if (f.reason == SwapFailed::inTheWay)
    return TF(QStringLiteral("업데이트가 만들지 않은 폴더가 있어 새 판으로 바꾸지 않았습니다. 그 폴더는 그대로 "
                             "두었습니다:\n%ls"),
              where);
  if (f.reason == SwapFailed::noQuit)
    return TF(QStringLiteral("프로그램이 끝나지 않아 새 판으로 바꾸지 못했습니다:\n%ls"), where);
  if (f.reason == SwapFailed::notReady)
    return TF(QStringLiteral("새 판이 시작되지 않아 이전 판으로 되돌렸습니다:\n%ls"), where);
  return TF(QStringLiteral("이 폴더에 새 판을 넣지 못했습니다(쓰기가 막혔거나 자리가 모자랍니다):\n%ls"), where);
}

// A swap of this release failed before: no second try. The user hears
// once why, where, and where the archive is.
bool swapFailedBefore(Check& c) {
  std::optional<FailedSwap> f = c.root.empty() ? std::nullopt : readFailedSwap(c.root);
  if (!f || f->latest != c.entry.latest) return false;
  log(c.app, Ev::loopGuard, c.entry.latest);
  if (f->told) return true;
  f->told = true;
  if (!writeFailedSwap(c.root, *f)) return true;  // better silent than told at every start
  QString text = failedSwapText(*f);
  struct stat st;
  if (lstat(f->archive.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    text += QStringLiteral("\n\n") +
            TF(QStringLiteral("새 판을 여기에 받아 두었습니다:\n%ls\n\n이 프로그램은 지금 있는 자리에서 스스로 "
                              "바꿀 수 없습니다. 프로그램을 끝낸 뒤 이 파일(zstd 로 묶은 tar)을 풀고, 나온 Pravik "
                              "Image.app 폴더로 지금 폴더를 바꿔 주십시오:\n%ls"),
               QString::fromLocal8Bit(f->archive), QString::fromLocal8Bit(f->cur));
  later([product = qs(c.product), text] { Alert::inform(product, text); });
  return true;
}

// Steps up to the write-back check: true when the check goes on.
bool prepare(Check& c) {
  if (runningCopyMoved()) return false;
  const ManifestFetch m = fetchManifest();
  if (quitting()) return false;
  if (!m.ok()) {
    log(c.app, Ev::noManifest, m.word);
    return false;
  }
  const auto [result, entry] = parse(m.bytes, c.app);
  if (result != ParseResult::ok) {
    log(c.app, rawValue(result));
    return false;
  }
  c.entry = entry;
  // Another viewer may have installed it already.
  if (compare(c.cur, entry.latest) != -1 || compare(installedVersion(c.tool), entry.latest) >= 0) {
    log(c.app, Ev::upToDate, entry.latest);
    return false;
  }
  if (swapFailedBefore(c)) return false;
  c.rec = readAttempt(c.state);
  if (guardBlocks(c.rec, entry, c.cur, nowSeconds())) {
    log(c.app, Ev::loopGuard, entry.latest);
    if (c.rec.tries == maxTries) {
      Attempt stopped = c.rec;
      stopped.tries = 3;
      writeAttempt(c.state, stopped);
      tellFailure(c.product, T(QStringLiteral("자동 업데이트를 끝내지 못했습니다.")), nullptr);
    }
    return false;
  }
  if (!writeBack(c.state, c.rec)) {
    log(c.app, Ev::noPersist);
    return false;
  }
  return true;
}

// Storing or unpacking the new version failed for want of room: a local
// disk problem, never a security alert. The try counts beyond the guard's
// limit, so the user, told once, is neither asked nor downloaded for again
// until the guard's window has passed (the state folder is elsewhere).
void tellNoRoom(Check& c) {
  log(c.app, Ev::writeFailed, c.root);
  if (!c.mnt.empty()) detach(c.tool, c.mnt);
  removeFolder(c.dl.folder);
  Attempt told = next(c.rec, c.entry, nowSeconds());
  told.tries = std::max<int64_t>(told.tries, maxTries + 1);
  writeAttempt(c.state, told);
  c.panel->close();
  const QString text = TF(QStringLiteral("이 폴더에 새 판을 받아 둘 자리가 모자라거나 이 폴더에 쓸 수 없어 업데이트하지 "
                                         "못했습니다. 자리가 생기면 나중에 다시 해 봅니다:\n%ls"),
                          QString::fromLocal8Bit(c.root));
  later([product = qs(c.product), text] { Alert::inform(product, text); });
}

// The panel and the download with its checks: true when the archive is
// whole and ours to unpack.
bool fetchArchive(Check& c) {
  c.panel.reset(onMain([product = c.product]() -> Panel* { return new Panel(qs(product)); }));
  if (!c.panel) return false;  // quitting
  c.mandatory = compare(c.cur, c.entry.minSupported) == -1;
  if (c.mandatory) c.panel->hideCancel();
  c.dl = download(c.fetch, c.app, c.entry, c.panel.get());
  if (!c.dl.failure.isEmpty()) {
    // Nowhere to keep the download: the log says so as well as the alert.
    log(c.app, Ev::noPersist);
    tellFailure(c.product, c.dl.failure, c.panel.get());
    return false;
  }
  if (c.dl.err == Ev::writeFailed && !quitting()) {
    tellNoRoom(c);
    return false;
  }
  if (c.dl.err == Ev::cancelled) {
    // Quitting ends the transfer the same way; that is no event.
    if (!quitting()) log(c.app, Ev::cancelled);
    c.panel->close();
    removeFolder(c.dl.folder);
    return false;
  }
  const std::string word = !c.dl.err.empty()                 ? c.dl.err
                           : c.dl.got != c.dl.expect           ? std::string(Ev::dlShort)
                           : c.dl.digest != c.entry.sha256     ? std::string(Ev::dlSha)
                                                               : std::string();
  if (word.empty()) return true;
  removeFolder(c.dl.folder);
  if (quitting()) return false;
  log(c.app, word);
  tellFailure(c.product,
              T(QStringLiteral("새 판을 받지 못했습니다(인터넷 연결이 끊겼거나 파일이 온전하지 않습니다).")),
              c.panel.get());
  return false;
}

// Asks the quit-permission callback, when there is one, until it agrees.
bool awaitQuitPermission(Check& c) {
  const CanQuit canQuit = canQuitCallback();
  if (!canQuit || onMain(canQuit)) return !quitting();
  if (quitting()) return false;
  log(c.app, Ev::waitIdle);
  c.panel->close();
  while (!onMain(canQuit))
    if (!pause(config().idlePause)) return false;
  c.panel->show();
  return true;
}

// Unpacks the archive into the read-only staging and checks the one bundle
// in it; on failure everything is undone and the user told.
bool verifyStaging(Check& c) {
  c.panel->set(T(QStringLiteral("새 판의 서명을 확인하는 중입니다…")));
  c.mnt = c.dl.folder + "/mnt";
  const ShResult attached = sh(c.tool, {"attach", "--sha256", c.entry.sha256, c.mnt, c.dl.path}, std::nullopt,
                               kAttachLimit);
  const std::vector<std::string> apps = appsIn(c.mnt);
  if (attached.status == 0 && apps.size() == 1 && verifyApp(c.tool, apps[0], c.entry.latest)) {
    c.newApp = apps[0];
    return true;
  }
  const bool quit = quitting();  // the tools were stopped: no verdict
  if (!quit && attached.status == kAttachNoRoom) {
    tellNoRoom(c);
    return false;
  }
  if (!quit)
    log(c.app, Ev::badSignature,
        "attach=" + std::to_string(attached.status) + " apps=" + std::to_string(apps.size()));
  detach(c.tool, c.mnt);
  removeFolder(c.dl.folder);
  if (!quit)
    tellFailure(c.product, T(QStringLiteral("받은 파일의 서명이 Pravik 의 것이 아니어서 설치하지 않았습니다.")),
                c.panel.get());
  return false;
}

// The archive goes to the user, who replaces the program by hand: the
// alert gives its path and the steps, and the folder holding it is opened.
void handOverManually(Check& c, const std::string& cur, const QString& why = {}) {
  log(c.app, Ev::manualDrag, cur);
  detach(c.tool, c.mnt);
  // The user was told where the archive is: start-up leaves it alone.
  writeAtomic(c.dl.folder + "/" + handedOverMark, "");
  const bool opened = openWith(config().opener, c.dl.folder, kOpenWait);
  c.panel->close();
  const QString text =
      (why.isEmpty() ? QString() : why + QStringLiteral("\n\n")) +
      TF(QStringLiteral("새 판을 여기에 받아 두었습니다:\n%ls\n\n이 프로그램은 지금 있는 자리에서 스스로 바꿀 수 "
                        "없습니다. 프로그램을 끝낸 뒤 이 파일(zstd 로 묶은 tar)을 풀고, 나온 Pravik Image.app 폴더로 "
                        "지금 폴더를 바꿔 주십시오:\n%ls"),
         QString::fromLocal8Bit(c.dl.path), QString::fromLocal8Bit(cur)) +
      QStringLiteral("\n\n") +
      (opened ? T(QStringLiteral("파일이 든 폴더를 파일 관리자에서 열었습니다."))
              : T(QStringLiteral("파일이 든 폴더를 열지 못했습니다. 위의 경로를 파일 관리자에서 직접 찾아 주십시오.")));
  later([product = qs(c.product), text] { Alert::inform(product, text); });
}

enum class Leave { busy, kept, go };

// On the main thread: long work under way (a batch, a service run, a save,
// a print: the quit-permission callback says no) is waited for; unsaved
// work is asked about with the note that the update waits, once it can be.
Leave mayLeave() {
  const CanQuit idle = canQuitCallback();
  if (idle && !idle()) return Leave::busy;
  if (g_mayQuit) {
    const std::optional<bool> agreed = g_mayQuit(T(QStringLiteral(
        "업데이트가 새 판을 설치하려고 기다리고 있습니다. 설치하려면 프로그램을 끝내야 합니다. 취소하면 업데이트를 "
        "멈추고 지금 판을 그대로 씁니다.")));
    if (!agreed) return Leave::busy;
    if (!*agreed) return Leave::kept;
  }
  // An answer (a save) may have started work of its own.
  return idle && !idle() ? Leave::busy : Leave::go;
}

// Just before the script starts: true once the application may quit. The
// panel steps aside for the questions and while work runs ("wait-idle",
// logged once); Cancel at a question keeps the running version.
bool mayQuit(Check& c, bool& kept) {
  bool waited = false;
  for (;;) {
    c.panel->close();
    const Leave leave = onMain(mayLeave);
    if (quitting()) return false;
    if (leave == Leave::go) {
      c.panel->show();
      return true;
    }
    if (leave == Leave::kept) {
      kept = true;
      return false;
    }
    if (!waited) log(c.app, Ev::waitIdle);
    waited = true;
    if (!pause(config().idlePause)) return false;
  }
}

// On the main thread: quits once no long work runs, which one started in
// the moment since the question would otherwise be cut off.
void quitWhenIdle() {
  const CanQuit idle = canQuitCallback();
  if (idle && !idle()) {
    Timer::singleShot(qApp, 0.2, [] { quitWhenIdle(); });
    return;
  }
  if (g_quit) g_quit();
  else QCoreApplication::quit();
}

// The user kept the running version: nothing of this try stays, and the
// try is not counted against the new version.
void keepRunningVersion(Check& c) {
  writeAttempt(c.state, c.rec);
  detach(c.tool, c.mnt);
  removeFolder(c.dl.folder);
  c.panel->close();
  if (!quitting()) log(c.app, Ev::cancelled);
}

// Writes and starts the swap script, then lets the application quit.
void handOff(Check& c, const std::string& cur) {
  const Config& cfg = config();
  const std::optional<std::string> tool = copyTool(c.tool, c.dl.folder);
  if (!tool) {
    c.panel->close();
    return;
  }
  bool kept = false;
  if (!mayQuit(c, kept)) {
    if (kept) keepRunningVersion(c);
    return;
  }
  SwapPlan plan{cur, c.newApp, c.mnt, c.dl.folder, c.dl.path, *tool, cfg.codePubB64, cfg.opener,
                c.app, c.entry.latest, fileId(cur), {}, cfg.lockWait, cfg.readyLooks, cfg.readyStep};
  // The version that comes up, or the old one after a failure, opens them again.
  if (g_openPictures)
    for (const QString& path : onMain([] { return g_openPictures(); }))
      if (path.startsWith(QLatin1Char('/'))) plan.reopen.push_back(path.toLocal8Bit().toStdString());
  const std::optional<std::string> script = writeSwapScript(c.dl.folder, swapScript(plan));
  if (!script) {
    c.panel->close();
    return;
  }
  if (startScript(*script) < 0) {
    log(c.app, Ev::runFailed);
    tellFailure(c.product, T(QStringLiteral("설치 프로그램을 실행하지 못했습니다.")), c.panel.get());
    return;
  }
  // The lock stays held until this process ends: the script waits for that
  // and takes it over.
  c.dl.lock = -1;
  log(c.app, Ev::handedOff, c.entry.latest);
  c.panel->set(T(QStringLiteral("설치하는 중입니다… 끝나면 프로그램이 다시 열립니다.")));
  // Nothing is left to cancel; the panel shows until the application quits.
  onMain([p = c.panel.get()] {
    p->onCancel = nullptr;
    p->cancel->hide();
  });
  Panel* panel = c.panel.release();
  later([panel, delay = cfg.handOffDelay] {
    Timer::singleShot(qApp, delay, [panel] {
      // The panel ignores close requests, so the quit, which closes every
      // window first, would stop at it: it goes before.
      delete panel;
      quitWhenIdle();
    });
  });
}

// From the late cancel to the install.
void install(Check& c) {
  if (quitting() || (!c.mandatory && c.fetch.cancelled)) {
    detach(c.tool, c.mnt);
    c.panel->close();
    return;
  }
  const std::optional<std::string> cur = config().bundle.empty() ? currentBundle() : config().bundle;
  // Moved, or installed meanwhile by another viewer: nothing to do.
  if (runningCopyMoved() || compare(installedVersion(c.tool), c.entry.latest) >= 0) {
    detach(c.tool, c.mnt);
    removeFolder(c.dl.folder);
    c.panel->close();
    return;
  }
  const bool swap = cur && canSwap(*cur);
  // A name the swap needs that is taken (the user's own) is seen now,
  // before anything is asked or the program quits: the archive goes to the
  // user at once.
  const std::string taken = swap ? takenName(*cur) : std::string();
  if (!writeAttempt(c.state, next(c.rec, c.entry, nowSeconds()))) {
    detach(c.tool, c.mnt);
    log(c.app, Ev::noPersist);
    c.panel->close();
    return;
  }
  if (swap && taken.empty()) handOff(c, *cur);
  else if (swap) handOverManually(c, *cur, failedSwapText({c.entry.latest, SwapFailed::inTheWay, false, taken, {}, {}}));
  else handOverManually(c, cur.value_or(""));
}

}  // namespace

void run(const std::string& app, const std::string& product, const std::string& cur) {
  const std::optional<std::string> state = stateDir(app);
  if (!state) return;
  Check c;
  c.app = app;
  c.product = product;
  c.cur = cur;
  c.state = *state;
  c.tool = toolPath();
  std::string why;
  const std::optional<std::string> root = privateRoot(app, &why);
  if (!root) {
    // Another user could reach the update's files there: nothing is tried.
    if (!why.empty()) log(app, Ev::noPrivateRoot, why);
    return;
  }
  c.root = *root;
  cleanOld(*root, c.tool, nowSeconds());
  if (prepare(c) && fetchArchive(c) && awaitQuitPermission(c) && verifyStaging(c)) install(c);
  // Done with the download folder (what is left of it stays for the user
  // or for a later clean-up); a hand-off has kept the lock for the script.
  if (c.dl.lock >= 0) close(c.dl.lock);
}

void tellFailure(const std::string& product, const QString& message, Panel* panel) {
  if (panel) panel->close();
  later([product = qs(product), message] {
    Alert box;
    box.setMessageText(product);
    box.setInformativeText(
        TF(QStringLiteral("%ls\n\n홈페이지에서 새 판을 받아 설치해 주십시오. 지금 홈페이지를 열까요?"), message));
    box.addButton(T(QStringLiteral("확인")));
    box.addButton(T(QStringLiteral("취소")));
    if (box.runModal() == Alert::kFirstButton) QDesktopServices::openUrl(QUrl(qs(config().homePage)));
  });
}

void setQuitPath(std::function<void()> quit) { g_quit = std::move(quit); }
void setQuitQuestion(std::function<std::optional<bool>(const QString&)> ask) { g_mayQuit = std::move(ask); }
void setOpenPictures(std::function<QStringList()> list) { g_openPictures = std::move(list); }

}  // namespace PVUpdate
