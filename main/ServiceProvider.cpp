#include "ServiceProvider.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QStringList>
#include <functional>

#include "Alert.h"
#include "AppDelegate.h"
#include "ImageWindowController.h"
#include "Isolate.h"
#include "PVImgBridge.h"
#include "Text.h"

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
  const QString lost = PVImgBridge::saveLoses(doc, path);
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

void ServiceProvider::rotateRight(const QMimeData& pboard, const QString&, QString*) {
  QStringList lines;
  bool failed = false;
  for (const QUrl& url : urls(pboard)) {
    const QString path = url.toLocalFile();
    const Outcome o = RotateFile(path, loadedHook);
    if (o.kind == Outcome::kDone) continue;
    failed = failed || o.kind == Outcome::kFailed;
    lines << isolate::Visible(QFileInfo(path).fileName() + QStringLiteral(" — ") + o.text);
  }
  if (lines.isEmpty()) return;
  Alert alert;
  alert.setMessageText(failed ? T("저장하지 못했습니다") : T("저장했습니다"));
  alert.setInformativeText(lines.join(u'\n'));
  alert.runModal();
}

void ServiceProvider::convert(const QMimeData& pboard, const QString&, QString*) {
  const QList<QUrl> files = urls(pboard);
  if (files.isEmpty() || !app) return;
  ImageWindowController* from = app->windows.isEmpty() ? app->newWindow() : app->windows.first();
  from->batch(files);
}
