// The two file-manager services: turn the chosen files a quarter turn
// clockwise in place, and convert them in a batch window. The file manager's
// selection comes as a pasteboard of file URLs ("text/uri-list").
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class AppDelegate;
class QMimeData;

class ServiceProvider final : public QObject {
 public:
  explicit ServiceProvider(AppDelegate* app);

  // The delegate whose windows the convert service uses.
  QPointer<AppDelegate> app;
  // Test hook: runs for each file of the rotate service once it is loaded
  // and checked, before it is turned and saved (another program's change
  // in between).
  std::function<void(const QString& path)> loadedHook;

  // Both ignore userData and error: nothing is reported to the caller.
  // Every file is tried, off the main thread (loadedHook runs there too),
  // the key image window's message line counting them; what went wrong, or
  // camera data left behind, is listed in one alert afterwards. A quit, or
  // closing that window, stops after the file in hand; the alert then also
  // names the files turned and those not touched (none when quitting).
  void rotateRight(const QMimeData& pboard, const QString& userData, QString* error);
  // A batch window with the files, from the oldest image window (an empty
  // one is made when there is none).
  void convert(const QMimeData& pboard, const QString& userData, QString* error);

 private:
  // The pasteboard's local file URLs, in its order.
  static QList<QUrl> urls(const QMimeData& pboard);
};
