// The read-only boxes of the image window: camera data, picture properties
// and the supported formats.
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QUrl>
#include <climits>
#include <cmath>

#include "Alert.h"
#include "Dialogs.h"
#include "Isolate.h"
#include "Text.h"

// The public web map that shows a position given as "?ll=lat,lon".
#ifndef PV_MAP_URL
#define PV_MAP_URL "https://maps.google.com/"
#endif

namespace {

QString Exposure(double seconds) {
  if (seconds >= 1) return QString::asprintf("%.1f s", seconds);
  // A reciprocal beyond int (an absurdly short time) shows as the largest.
  const double r = std::round(1.0 / seconds);
  return TF(QStringLiteral("1/%d 초"), r >= INT_MAX ? INT_MAX : static_cast<int>(r));
}

QStringList ExifLines(const PVExif& x) {
  QStringList lines;
  QStringList camera;
  for (const QString& part : {x.make, x.model})
    if (!part.isEmpty()) camera << part;
  if (!camera.isEmpty()) lines << isolate::OwnDirection(camera.join(u' '));
  // Each value keeps its own order beside its label (a date's two halves, a
  // number and its unit) in a right-to-left box too.
  const auto line = [&lines](const char* label, const QString& value) {
    lines << T(QString::fromUtf8(label)) + QStringLiteral(": ") + isolate::OwnDirection(value);
  };
  if (!x.lens.isEmpty()) line("렌즈", x.lens);
  if (!x.dateTaken.isEmpty()) line("찍은 때", x.dateTaken);
  if (x.exposure > 0) line("노출", Exposure(x.exposure));
  if (x.fnumber > 0) line("조리개", QString::asprintf("f/%.1f", x.fnumber));
  if (x.iso > 0) lines << isolate::LeftToRight(QStringLiteral("ISO ") + QString::number(x.iso));
  if (x.focal > 0) line("초점거리", QString::asprintf("%.0f mm", x.focal));
  if (x.hasGps) line("찍은 자리", QString::asprintf("%.5f, %.5f", x.lat, x.lon));
  return lines;
}

void OpenMap(double lat, double lon) {
  const QUrl url(QStringLiteral(PV_MAP_URL "?ll=") + QString::asprintf("%.6f,%.6f", lat, lon),
                 QUrl::StrictMode);
  if (url.isValid()) QDesktopServices::openUrl(url);
}

QString PrintSize(const PVImg& img, const QString& path) {
  const PVExif x = PVImgBridge::exif(path);
  if (!(x.dpiX > 0)) return T(QStringLiteral("안 적혀 있음(DPI 가 없습니다)"));
  // A file that states only one resolution has it for both sides.
  const double dpiY = x.dpiY > 0 ? x.dpiY : x.dpiX;
  return QString::asprintf("%.1f × %.1f cm (%.0f DPI)", img.width() / x.dpiX * 2.54,
                           img.height() / dpiY * 2.54, x.dpiX);
}

}  // namespace

namespace Dialogs {

void showExif(const QString& path) {
  const PVExif x = PVImgBridge::exif(path);
  Alert alert;
  alert.setObjectName(QStringLiteral("exif"));
  alert.setMessageText(T(QStringLiteral("촬영정보(EXIF)")));
  if (!x.has) {
    alert.setInformativeText(T(QStringLiteral("토막은 있는데 읽을 만한 항목이 없습니다")));
    alert.runModal();
    return;
  }
  alert.setInformativeText(ExifLines(x).join(u'\n'));
  if (x.hasGps) {
    alert.addButton(T(QStringLiteral("확인")));
    alert.addButton(T(QStringLiteral("찍은 자리")));
  }
  if (alert.runModal() == Alert::kFirstButton + 1) OpenMap(x.lat, x.lon);
}

void showProps(const PVImg& img, const QString& path) {
  Alert alert;
  alert.setObjectName(QStringLiteral("props"));
  // Names, figures and the path keep their own order inside a right-to-left box.
  alert.setMessageText(path.isEmpty() ? M(QStringLiteral("붙여넣기\tCtrl+V"))
                                      : isolate::LeftToRight(QFileInfo(path).fileName()));
  QString info = isolate::LeftToRight(QString::asprintf("%d × %d · %dch · %dbit", img.width(), img.height(),
                                                        img.channels(), img.bits()));
  if (!path.isEmpty()) {
    const QFileInfo fi(path);
    if (fi.exists())
      info += u'\n' + T(QStringLiteral("파일 크기")) + QStringLiteral(": ") +
              isolate::OwnDirection(QLocale().formattedDataSize(fi.size(), 1, QLocale::DataSizeSIFormat));
    info += u'\n' + T(QStringLiteral("인쇄 크기")) + QStringLiteral(": ") +
            isolate::OwnDirection(PrintSize(img, path));
    info += u'\n' + isolate::LeftToRight(path);
  }
  alert.setInformativeText(info);
  alert.runModal();
}

void showLimits() {
  Alert alert;
  alert.setObjectName(QStringLiteral("limits"));
  alert.setMessageText(T(QStringLiteral("Pravik Image — 지원 형식과 안내")));
  const QString sep = QStringLiteral(" · ");
  alert.setInformativeText(QStringLiteral("▸ ") + PVImgBridge::readExtensions().join(sep).toUpper() +
                           QStringLiteral("\n\n✎ ") + PVImgBridge::writeExtensions().join(sep).toUpper());
  alert.runModal();
}

}  // namespace Dialogs
