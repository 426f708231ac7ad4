#include "update/Run.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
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

std::function<void()> g_quit;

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

// What one check holds once the manifest has named a newer version.
struct Check {
  std::string app, product, cur, state, tool;
  Entry entry;
  Attempt rec;
  bool mandatory = false;
  Fetch fetch;  // before the panel: the panel's Cancel reaches into it
  std::unique_ptr<Panel> panel;
  Download dl;
  std::string mnt, newApp;
};

// Steps up to the write-back check: true when the check goes on.
bool prepare(Check& c) {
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
  if (compare(c.cur, entry.latest) != -1) {
    log(c.app, Ev::upToDate, entry.latest);
    return false;
  }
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

// The panel and the download with its checks: true when the archive is
// whole and ours to unpack.
bool fetchArchive(Check& c) {
  c.panel.reset(onMain([product = c.product]() -> Panel* { return new Panel(qs(product)); }));
  if (!c.panel) return false;  // quitting
  c.mandatory = compare(c.cur, c.entry.minSupported) == -1;
  if (c.mandatory) c.panel->hideCancel();
  c.dl = download(c.fetch, c.app, c.entry, c.panel.get());
  if (!c.dl.failure.isEmpty()) {
    tellFailure(c.product, c.dl.failure, c.panel.get());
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

// The archive goes to the user, who replaces the program by hand.
void handOverManually(Check& c, const std::string& cur) {
  log(c.app, Ev::manualDrag, cur);
  detach(c.tool, c.mnt);
  c.panel->close();
  later([product = qs(c.product), dmg = QUrl::fromLocalFile(QString::fromLocal8Bit(c.dl.path))] {
    QDesktopServices::openUrl(dmg);
    Alert::inform(product, T(QStringLiteral("새 판의 디스크 이미지를 열었습니다. 열린 창에서 앱을 «응용 프로그램» 폴더로 "
                                            "끌어다 놓아 바꿔 주십시오.")));
  });
}

// Writes and starts the swap script, then lets the application quit.
void handOff(Check& c, const std::string& cur) {
  const Config& cfg = config();
  const std::optional<std::string> tool = copyTool(c.tool, c.dl.folder);
  const int lock = tool ? holdLock(c.dl.folder) : -1;
  const SwapPlan plan{cur, c.newApp, c.mnt, c.dl.folder, c.dl.path, tool.value_or(""), cfg.codePubB64,
                      cfg.opener, cfg.lockWait, cfg.readyLooks, cfg.readyStep};
  const std::optional<std::string> script = lock >= 0 ? writeSwapScript(c.dl.folder, swapScript(plan)) : std::nullopt;
  if (!script) {
    if (lock >= 0) close(lock);
    c.panel->close();
    return;
  }
  if (startScript(*script) < 0) {
    close(lock);
    log(c.app, Ev::runFailed);
    tellFailure(c.product, T(QStringLiteral("설치 프로그램을 실행하지 못했습니다.")), c.panel.get());
    return;
  }
  // The lock stays held until this process ends: the script waits for that.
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
      if (g_quit) g_quit();
      else QCoreApplication::quit();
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
  const bool swap = cur && canSwap(*cur);
  if (!writeAttempt(c.state, next(c.rec, c.entry, nowSeconds()))) {
    detach(c.tool, c.mnt);
    log(c.app, Ev::noPersist);
    c.panel->close();
    return;
  }
  if (swap) handOff(c, *cur);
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
  if (const std::optional<std::string> root = privateRoot(app)) cleanOld(*root, c.tool, nowSeconds());
  if (!prepare(c) || !fetchArchive(c) || !awaitQuitPermission(c) || !verifyStaging(c)) return;
  install(c);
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

}  // namespace PVUpdate
