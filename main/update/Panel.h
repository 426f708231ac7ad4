// The small floating panel the update shows while it works: a status line,
// a progress bar and a Cancel button.
#pragma once
#include <QList>
#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace PVUpdate {

class Panel {
 public:
  // Builds the panel, centred, in front and active. Main thread only.
  explicit Panel(const QString& product);
  // From any thread: the window goes on the main thread.
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  QDialog* win;
  QLabel* label;
  QProgressBar* bar;  // 0 to 1000
  QPushButton* cancel;
  // Runs on the main thread when the user cancels; set it there (onMain).
  std::function<void()> onCancel;

  // The Cancel button's action: disabled for good, the stopping text, then
  // onCancel.
  void tapCancel();
  // From any thread, queued to the main thread; they never wait.
  void set(const QString& text);
  void close();  // hidden; show() brings it back
  void show();
  // Download progress from any thread. At most one update waits on the main
  // thread; it shows the latest values when it runs. Once Cancel was
  // pressed the stopping text stays.
  void progress(int64_t got, int64_t size, double elapsed);
  // A mandatory update: no Cancel button (through onMain).
  void hideCancel();

 private:
  struct Latest;
  std::shared_ptr<Latest> latest_;
  QMetaObject::Connection tap_;
};

// The application's commands that must reach it while a panel has the
// focus (its quit): every panel made afterwards takes them. Main thread.
void setPanelActions(const QList<QAction*>& actions);

// The status text for got of size bytes after elapsed seconds: the rate
// only after half a second; without one, or when the seconds left do not
// fit an int, the short form.
QString progressText(int64_t got, int64_t size, double elapsed);
// The bar's value, 0 to 1000.
int progressValue(int64_t got, int64_t size);

}  // namespace PVUpdate
