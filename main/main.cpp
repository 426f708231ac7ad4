// pravik-image: the viewer's entry.
#include <QApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>

#include "AppDelegate.h"
#include "Desktop.h"
#include "update/Install.h"
#include "update/Staging.h"
#include "update/Start.h"
#include "PVImgBridge.h"
#include "selftest/SelfTestUI.h"

namespace {

// Qt's own texts (file dialog, standard buttons) in the chosen language.
void LoadQtTexts(QTranslator& tr) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QString file = Desktop::qtTranslation(PVImgBridge::lang(), folder);
  if (!file.isEmpty() && tr.load(file, folder)) QCoreApplication::installTranslator(&tr);
}

// A test's stand-in for a long request: the main thread, already serving
// later starts, is held for PV_TEST_BUSY_SECONDS (at most a minute). Unset
// outside tests.
void HoldForTest() {
  const int seconds = qEnvironmentVariableIntValue("PV_TEST_BUSY_SECONDS");
  if (seconds > 0) QThread::sleep(static_cast<unsigned long>(std::min(seconds, 60)));
}

// A quit that goes through (no window refused it) stops serving later starts
// at once: the viewer may still finish a file in hand before it ends, and a
// start meanwhile must not hand its request to a viewer that will not run
// it, but run on its own.
class Application final : public QApplication {
 public:
  Application(int& argc, char** argv, Desktop::Instance*& instance)
      : QApplication(argc, argv), instance_(instance) {}

 protected:
  bool event(QEvent* e) override {
    const bool handled = QApplication::event(e);
    if (e->type() == QEvent::Quit && e->isAccepted() && instance_) instance_->stopServing();
    return handled;
  }

 private:
  Desktop::Instance*& instance_;
};

}  // namespace

int main(int argc, char** argv) {
  // Ended by a signal (a logout, a kill) or by exit() (a lost display), no
  // half-written temporary file of a save stays behind.
  PVImgBridge::removePartFilesWhenEnding();
  // The helper that keeps what the user-interface self-test put back on
  // the clipboard.
  if (const std::optional<int> held = SelfTestUI::holdClipboardIfAsked(argc, argv)) return *held;
  Desktop::offscreenWhenHeadless(argc, argv);
  Desktop::Instance* serving = nullptr;
  Application application(argc, argv, serving);
  app = &application;
  // The desktop matches windows to the launcher by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.pravikpc.PravikImage"));
  const QStringList args = QCoreApplication::arguments();
  // Started by the install script: it waits for our first window, or for
  // the running viewer to take our request.
  const std::optional<std::string> ready = PVUpdate::takeReadyRequest("zider-ure");
  // Where our program lies now: another viewer's update may move it later.
  PVUpdate::rememberBundle();
  const std::optional<Desktop::Request> request = Desktop::parseArguments(args);
  if (!request) return 64;
  // A viewer of this user already runs: it takes the request, this start ends.
  Desktop::Instance instance(Desktop::isSelfTest(args) ? QString() : Desktop::socketFolder());
  if (instance.handOff(request->verb, request->paths)) {
    if (ready) PVUpdate::announceReady(*ready);
    return 0;
  }
  if (PVImgBridge::isRtl()) QApplication::setLayoutDirection(Qt::RightToLeft);
  QTranslator qtTexts;
  LoadQtTexts(qtTexts);
  Desktop::closeWindowsDestroyedByOthers();
  delegate = new AppDelegate;
  QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());
  delegate->applicationWillFinishLaunching();
  instance.listen([](const QString& verb, const QStringList& paths) {
    if (delegate) delegate->serve(verb, paths);
  });
  serving = &instance;
  // Clears what an interrupted update left behind. Every viewer does, as
  // other viewers of this user may answer on other runtime folders: a
  // download or an install script under way keeps its folder's lock, and
  // so its files.
  if (!std::getenv("PV_NOUPDATE")) PVUpdate::clearLeftovers("zider-ure");
  HoldForTest();
  delegate->serve(request->verb, request->paths);
  QTimer::singleShot(0, delegate, [ready] {
    delegate->applicationDidFinishLaunching();
    // The first window shows: the update that started us may finish.
    if (ready) PVUpdate::announceReady(*ready);
  });
  const int rc = QApplication::exec();
  serving = nullptr;
  // The update's worker must be gone before the objects it may call are.
  PVUpdate::finish();
  delete delegate;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return rc;
}
