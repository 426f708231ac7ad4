// Catches what QDesktopServices would open for the given URL schemes, so
// that a test sees the address instead of a browser or file manager opening.
#pragma once
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <utility>

class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  explicit UrlCatcher(QStringList schemes) : schemes_(std::move(schemes)) {
    for (const QString& s : schemes_) QDesktopServices::setUrlHandler(s, this, "take");
  }
  ~UrlCatcher() override {
    for (const QString& s : schemes_) QDesktopServices::unsetUrlHandler(s);
  }
  QList<QUrl> urls;

 public slots:
  void take(const QUrl& url) { urls << url; }

 private:
  QStringList schemes_;
};
