#include "ServiceProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <functional>
#include <memory>

#include "Alert.h"
#include "AppDelegate.h"
#include "BatchWindow.h"
#include "CloseWatch.h"
#include "ImageWindowController.h"
#include "Isolate.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "Text.h"
#include "WindowHost.h"
#include "Worker.h"

namespace {

// What became of one file: nothing to say, a note that it was saved without
// its camera data, or a failure (the file on disk is as it was).
struct Outcome {
  enum Kind { kDone, kNote, kFailed } kind;
  QString text;
};

Outcome RotateFile(const QString& path, const std::function<void(const QString&)>& loadedHook) {
  const PVLoadResult loaded = PVImgBridge::load(path, true);
  if (!loaded.doc) return {Outcome::kFailed, loaded.error};
  const PVDoc& doc = *loaded.doc;
  const std::optional<PVWebpSource> webp = PVImgBridge::sourceWebp(doc);
  // Saving would put the first frame in place of the whole animation.
  if (webp && webp->animated) return {Outcome::kFailed, doc.note()};
  // The part that could be read stays on disk, not a picture with the fill.
  if (!doc.damage().isEmpty()) return {Outcome::kFailed, doc.damage()};
  // A quarter turn keeps depth and transparency: the loaded picture stands
  // for the one written.
  const QString lost = PVImgBridge::saveLoses(doc, *doc.image(), path);
  if (!lost.isEmpty())
    return {Outcome::kFailed, TF(QStringLiteral("저장하면 잃는 것이 있어 그대로 두었습니다: %s"), lost)};
  if (loadedHook) loadedHook(path);
  const PVOpResult turned = PVImgBridge::rotate(*doc.image(), 90);
  if (!turned.img) return {Outcome::kFailed, turned.error};
  // The engine writes quality 100 as lossless WebP: a lossless source stays so.
  const int quality = webp && webp->lossless ? 100 : 90;
  // Only over the file that was loaded: one changed meanwhile is left as it is.
  const PVSaveResult saved = PVImgBridge::save(*turned.img, path, quality, &doc, true, true);
  if (!saved.ok) return {Outcome::kFailed, saved.error};
  if (saved.metaWanted && !saved.metaKept) {
    QString text = T("촬영정보·색프로필을 옮기지 못했습니다.");
    if (!saved.why.isEmpty()) text += u' ' + saved.why;
    return {Outcome::kNote, text};
  }
  return {Outcome::kDone, {}};
}

}  // namespace

ServiceProvider::ServiceProvider(AppDelegate* app_) : app(app_) {}

QList<QUrl> ServiceProvider::urls(const QMimeData& pboard) {
  QList<QUrl> files;
  for (const QUrl& url : pboard.urls()) {
    if (url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile())) files << url;
  }
  return files;
}

// The files are turned one after another on a worker while the windows go
// on painting; the key image window's message line counts them. A quit, or
// closing that window, stops after the file in hand: the files done stay,
// the rest are not touched, and the one alert says which are which.
void ServiceProvider::rotateRight(const QMimeData& pboard, const QString&, QString*) {
  QStringList paths;
  for (const QUrl& url : urls(pboard)) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  QPointer<ImageWindowController> shown;
  if (app) shown = app->keyController() ? app->keyController() : app->windows.value(0);
  std::atomic<bool> stop{false};
  QObject watch;
  if (shown && shown->window().host()) closewatch::onClose(shown->window().host(), &watch, [&stop] { stop = true; });
  // Closing the last window stops the work but does not end the program
  // before the alert has said what was left; a quit still ends it at once.
  const QEventLoopLocker keepRunning;

  QStringList lines, turned;
  bool failed = false;
  int handled = 0;
  const int total = static_cast<int>(paths.size());
  // Every posted call is delivered before Worker::run returns here, so the
  // locals may be captured by reference.
  auto work = [this, paths, total, hook = loadedHook, shown, &stop, &lines, &turned, &failed, &handled] {
    for (int i = 0; i < total && !stop; ++i) {
      QMetaObject::invokeMethod(
          this, [shown, i, total] {
            if (shown) shown->say(TF("%d / %d 번째 파일을 돌리는 중…", i + 1, total));
          },
          Qt::QueuedConnection);
      Worker::holdForTest(i);
      const Outcome o = RotateFile(paths[i], hook);
      QMetaObject::invokeMethod(
          this, [path = paths[i], o, &lines, &turned, &failed, &handled] {
            ++handled;
            if (o.kind != Outcome::kFailed) turned << isolate::Visible(QFileInfo(path).fileName());
            if (o.kind == Outcome::kDone) return;
            failed = failed || o.kind == Outcome::kFailed;
            lines << isolate::Visible(QFileInfo(path).fileName() + QStringLiteral(" — ") + o.text);
          },
          Qt::QueuedConnection);
    }
  };
  const bool ending = Worker::run(work, stop);
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (shown) shown->say({});
  // The application is ending: there is nobody left to read an alert.
  if (ending) return;
  QString message = failed ? T("저장하지 못했습니다") : T("저장했습니다");
  if (handled < total) {
    QStringList untouched;
    for (int i = handled; i < total; ++i) untouched << isolate::Visible(QFileInfo(paths[i]).fileName());
    message = TF("멈췄습니다: %d 개 마쳤고 %d 개는 손대지 않았습니다.", static_cast<int>(turned.size()), total - handled);
    if (!turned.isEmpty()) lines << TF("돌렸습니다: %s", turned.join(QStringLiteral(", ")));
    lines << TF("손대지 않았습니다: %s", untouched.join(QStringLiteral(", ")));
  }
  if (lines.isEmpty()) return;
  Alert alert;
  alert.setMessageText(message);
  alert.setInformativeText(lines.join(u'\n'));
  alert.runModal();
}

void ServiceProvider::convert(const QMimeData& pboard, const QString&, QString*) {
  const QList<QUrl> files = urls(pboard);
  if (files.isEmpty() || !app) return;
  const bool made = app->windows.isEmpty();
  ImageWindowController* from = made ? app->newWindow() : app->windows.first();
  from->batch(files);
  QWindow* host = from->window().host() ? from->window().host()->windowHandle() : nullptr;
  if (!made || !host || BatchWindow::open.isEmpty()) return;
  // The window just made takes the keyboard once the server shows it, which
  // may come after the batch window is shown: the batch window, which the
  // user asked for, goes back in front then.
  QWidget* batch = BatchWindow::open.last()->window();
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = QObject::connect(host, &QWindow::activeChanged, batch, [host, batch, once] {
    if (!host->isActive()) return;
    QObject::disconnect(*once);
    batch->raise();
    batch->activateWindow();
  });
}
