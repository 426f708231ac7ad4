#include "AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "Alert.h"
#include "Desktop.h"
#include "Lifetime.h"
#include "ImageWindowController.h"
#include "update/Panel.h"
#include "update/Run.h"
#include "update/Staging.h"
#include "update/Start.h"
#include "PVWindow.h"
#include "RecentDocuments.h"
#include "Scratch.h"
#include "ServiceProvider.h"
#include "WindowHost.h"
#include "Worker.h"
#include "selftest/SelfTest.h"
#include "selftest/SelfTestUI.h"

#ifndef PV_VERSION
#define PV_VERSION ""
#endif

QApplication* app = nullptr;
AppDelegate* delegate = nullptr;

namespace {

// Handled by the delegate itself, and by the key window.
const QSet<QString> kOwnActions = {"about", "terminate:"};
const QSet<QString> kWindowActions = {"performClose:", "toggleFullScreen:", "performMiniaturize:"};
// The update's name for this application (its state, manifest entry, folders).
constexpr char kUpdateApp[] = "zider-ure";

QList<QUrl> FileUrls(const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  return urls;
}

// A self-test or snapshot works on its own files, often on the user's own
// desktop: neither its files nor its window may end up in the user's state.
void LeaveNoTrace() {
  RecentDocuments::stopRecording();
  WindowHost::keepNoFrame();
}

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
  WindowHost::menuProvider() = nullptr;
  WindowHost::keyChanged() = nullptr;
  for (ImageWindowController* c : std::exchange(windows, {})) delete c;
  lifetime::finish();
  if (delegate == this) delegate = nullptr;
}

// --- launching ----------------------------------------------------------------

void AppDelegate::applicationWillFinishLaunching() {
  // With "--selftest" the engine self-test runs here and ends the process.
  if (SelfTest::runIfAsked()) return;
  scratch::sweep();  // pictures a crashed run left
  buildMenu();
  services = std::make_unique<ServiceProvider>(this);
}

void AppDelegate::applicationDidFinishLaunching() {
  launched = true;
  // The user-interface self-test drives the windows itself; the run loop
  // ends with its status.
  if (SelfTest::has(QStringLiteral("--selftest-ui"))) {
    LeaveNoTrace();
    QCoreApplication::exit(SelfTestUI::run(*this));
    return;
  }
  // A snapshot launch: one window, its picture, the end; documents handed
  // over meanwhile stay unopened.
  if (const std::optional<QString> shot = SelfTest::arg(QStringLiteral("--shot"))) {
    LeaveNoTrace();
    ImageWindowController* c = newWindow();
    if (const std::optional<QString> open = SelfTest::arg(QStringLiteral("--open")))
      c->open(QUrl::fromLocalFile(QFileInfo(*open).absoluteFilePath()));
    SelfTest::shot(*c, *shot);
    return;
  }
  if (pendingOpen.isEmpty()) {
    newWindow();
  } else {
    open(std::exchange(pendingOpen, {}));
  }
  // The update waits, then runs on a thread of its own; its hand-off quits
  // the way the menu does, so unsaved work is asked about first.
  PVUpdate::setQuitPath([this] { dispatch(QStringLiteral("terminate:")); });
  PVUpdate::setQuitQuestion([this](const QString& note) { return updateMayQuit(note); });
  PVUpdate::setOpenPictures([this] {
    QStringList paths;
    for (ImageWindowController* w : windows)
      if (const std::optional<QString> p = w->path()) paths << *p;
    return paths;
  });
  PVUpdate::setPanelActions(actions(QStringLiteral("terminate:")));
  PVUpdate::setRun(PVUpdate::run);
  // A running batch, service run, save or print holds the update's quit.
  PVUpdate::start(kUpdateApp, "Pravik Image", [] { return Worker::idle(); });
  // After launching is over: a service's alert must not hold it up.
  if (!pendingServices_.isEmpty()) {
    QTimer::singleShot(0, this, [this] {
      for (const auto& [verb, paths] : std::exchange(pendingServices_, {})) runService(verb, paths);
    });
  }
}

void AppDelegate::applicationOpenURLs(const QList<QUrl>& urls) {
  if (!launched) {
    pendingOpen += urls;
    return;
  }
  open(urls);
}

void AppDelegate::serve(const QString& verb, const QStringList& paths) {
  if (verb == Desktop::kOpen && !paths.isEmpty()) {
    applicationOpenURLs(FileUrls(paths));
  } else if (!launched) {
    // Launching makes the first window anyway.
    if (verb != Desktop::kOpen) pendingServices_.append({verb, paths});
  } else if (verb == Desktop::kOpen) {
    ImageWindowController* key = keyController();
    if (key) key->window().makeKeyAndOrderFront();
    else newWindow();
  } else {
    runService(verb, paths);
  }
}

void AppDelegate::runService(const QString& verb, const QStringList& paths) {
  if (!services) return;
  QMimeData pboard;
  pboard.setUrls(FileUrls(paths));
  if (verb == Desktop::kRotateRight) services->rotateRight(pboard, {}, nullptr);
  else if (verb == Desktop::kConvert) services->convert(pboard, {}, nullptr);
}

// A dirty window that will not be given up cancels the quit; later windows
// are not asked, and those whose edits were given up show their stored
// picture again, since the quit that their answer was for does not happen.
// A note (the update's) goes with each question.
bool AppDelegate::applicationShouldTerminate(const QString& note) {
  QList<QPointer<ImageWindowController>> givenUp;
  for (ImageWindowController* c : QList<ImageWindowController*>(windows)) {
    // One closed while an earlier one was asked stays until the questions end.
    if (!windows.contains(c) || !c->dirty()) continue;
    bool gaveUp = false;
    if (!c->confirmDiscard(note, &gaveUp)) {
      for (const QPointer<ImageWindowController>& g : givenUp)
        if (g) g->showStored();
      return false;
    }
    if (gaveUp) givenUp << c;
  }
  return true;
}

// What a window is in the middle of (a file being written, a question, an
// alert about a failed save) is finished and answered before anything is
// asked or ended; the quit then goes on as things stand.
void AppDelegate::terminate() {
  if (quitting_ || quitWhenFree_) return;  // the quit in hand, being asked or put off
  ImageWindowController* busy = firstBusy();
  // Its questions would stack on one already up.
  if (busy || lifetime::asking()) {
    if (busy && !lifetime::asking()) busy->window().makeKeyAndOrderFront();  // what the quit waits for
    quitWhenFree_ = true;
    lifetime::whenFree(this, [this] {
      quitWhenFree_ = false;
      terminate();
    });
    return;
  }
  if (askToQuit()) QCoreApplication::quit();
}

// The update asks from its own flow, at whatever moment its wait ends: by
// the same rule as Ctrl+Q's quit, or not yet.
std::optional<bool> AppDelegate::updateMayQuit(const QString& note) {
  if (quitting_ || quitWhenFree_ || firstBusy() || lifetime::asking()) return std::nullopt;
  return askToQuit(note);
}

bool AppDelegate::askToQuit(const QString& note) {
  quitting_ = true;
  const bool go = applicationShouldTerminate(note);
  quitting_ = false;
  return go;
}

ImageWindowController* AppDelegate::firstBusy() const {
  const auto it = std::find_if(windows.begin(), windows.end(), [](const ImageWindowController* c) {
    return c->inUse() || c->window().attachedSheet();
  });
  return it == windows.end() ? nullptr : *it;
}

bool AppDelegate::validateMenuItem(const QString& action) const { return kOwnActions.contains(action); }

void AppDelegate::about() {
  const QString version = QStringLiteral(PV_VERSION);
  Alert box;
  box.setMessageText(QStringLiteral("Pravik Image ") + (version.isEmpty() ? QStringLiteral("?") : version));
  box.setInformativeText(QStringLiteral("© Pravik PC"));
  box.runModal();
}

// --- windows ------------------------------------------------------------------

ImageWindowController* AppDelegate::newWindow(const std::optional<QUrl>& url, bool later) {
  auto* c = new ImageWindowController;
  windows.append(c);
  QPointer<AppDelegate> self(this);
  QPointer<ImageWindowController> closing(c);
  c->onClose = [self, closing] {
    if (self && closing) self->windows.removeAll(closing.data());
  };
  if (WindowHost* key = url ? WindowHost::keyHost() : nullptr) key->addPage(c->window().page());
  c->window().makeKeyAndOrderFront();
  if (url && later) {
    c->openLater(*url);
  } else if (url) {
    c->open(*url);
  }
  return c;
}

void AppDelegate::open(QList<QUrl> urls) {
  if (urls.isEmpty()) return;
  const RecentDocuments::Batch oneWrite;
  // Many files at once take the memory of one picture: each is listed in
  // its tab, and only the last one, which ends in front, is read now.
  QList<QPointer<ImageWindowController>> listed;
  // Only a window with neither a file nor a picture is free: a pasted picture
  // is work that a file handed over must never replace or ask about, and an
  // empty window under its own open panel fills with what the panel gives.
  const auto empty = std::find_if(windows.begin(), windows.end(), [](ImageWindowController* c) {
    return c->isEmpty() && !WindowHost::holdsFront(c->window().page());
  });
  // The empty window may be a tab out of sight: what it is given is seen.
  if (empty != windows.end()) (*empty)->window().makeKeyAndOrderFront();
  if (empty != windows.end() && urls.size() == 1) {
    (*empty)->open(urls.takeFirst());
  } else if (empty != windows.end()) {
    (*empty)->openLater(urls.takeFirst());
    listed << *empty;
  }
  for (qsizetype i = 0; i < urls.size(); ++i) {
    const bool later = i + 1 < urls.size();
    ImageWindowController* c = newWindow(urls[i], later);
    if (later) listed << c;
    // A tab whose file did not open goes again; its alert stays on the
    // window that holds the other tabs.
    WindowHost* host = c->window().host();
    if (c->isEmpty() && host && host->pageCount() > 1) host->closePage(c->window().page());
  }
  // A listed tab still in front (its window is not the one the others went
  // to) is shown now.
  for (const QPointer<ImageWindowController>& c : listed) {
    const WindowHost* host = c ? c->window().host() : nullptr;
    if (host && host->currentPage() == c->window().page()) c->cameToFront();
  }
}

PVWindow* AppDelegate::keyWindow() const {
  const WindowHost* host = WindowHost::keyHost();
  return host ? PVWindow::of(host->currentPage()) : nullptr;
}

ImageWindowController* AppDelegate::keyController() const {
  const PVWindow* key = keyWindow();
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [key](ImageWindowController* c) { return &c->window() == key; });
  return it == windows.end() ? nullptr : *it;
}

// --- menu commands ------------------------------------------------------------

bool AppDelegate::enabled(const QString& action, const PVWindow* key,
                          const ImageWindowController* controller) const {
  if (controller && ImageWindowController::action(action)) return controller->validateMenuItem(action);
  if (kWindowActions.contains(action)) return key != nullptr;
  return validateMenuItem(action);
}

void AppDelegate::revalidate() {
  const PVWindow* key = keyWindow();
  const ImageWindowController* controller = keyController();
  for (const auto& [name, a] : actions_) a->setEnabled(enabled(name, key, controller));
}

void AppDelegate::dispatch(const QString& action) {
  PVWindow* key = keyWindow();
  ImageWindowController* controller = keyController();
  if (!enabled(action, key, controller)) return;
  if (controller && controller->perform(action)) return;
  if (action == QLatin1String("performClose:")) {
    key->performClose();
  } else if (action == QLatin1String("toggleFullScreen:")) {
    key->toggleFullScreen();
  } else if (action == QLatin1String("performMiniaturize:")) {
    key->performMiniaturize();
  } else if (action == QLatin1String("about")) {
    about();
  } else if (action == QLatin1String("terminate:")) {
    terminate();
  }
}
