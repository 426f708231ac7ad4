// pravik-image: the viewer's entry.
#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include "AppDelegate.h"
#include "PVImgBridge.h"

namespace {

// The documents named on the command line: what Qt left of the arguments,
// less the language switch (read by the language choice itself).
QList<QUrl> StartupDocuments(const QStringList& args) {
  QList<QUrl> urls;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--lang")) {
      ++i;
    } else if (!a.startsWith(QLatin1String("--lang="))) {
      urls << (a.startsWith(QLatin1String("file://")) ? QUrl(a)
                                                      : QUrl::fromLocalFile(QFileInfo(a).absoluteFilePath()));
    }
  }
  return urls;
}

// Qt's own texts (file dialog, standard buttons) in the chosen language.
void LoadQtTexts(QTranslator& tr) {
  if (tr.load(QStringLiteral("qtbase_") + PVImgBridge::lang(),
              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&tr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  app = &application;
  if (PVImgBridge::isRtl()) QApplication::setLayoutDirection(Qt::RightToLeft);
  QTranslator qtTexts;
  LoadQtTexts(qtTexts);
  delegate = new AppDelegate;
  QApplication::setQuitOnLastWindowClosed(delegate->applicationShouldTerminateAfterLastWindowClosed());
  delegate->applicationWillFinishLaunching();
  delegate->applicationOpenURLs(StartupDocuments(QCoreApplication::arguments()));
  QTimer::singleShot(0, delegate, [] { delegate->applicationDidFinishLaunching(); });
  const int rc = QApplication::exec();
  delete delegate;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return rc;
}
