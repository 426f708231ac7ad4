// The batch window: one plan (auto-rotation, a turn, a flip, a resize, new
// names, a format) applied to a list of files, every result saved into one
// folder, with a log line per file. Runs on the main thread, file by file.
#pragma once
#include <QList>
#include <QObject>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "PVImgBridge.h"

class ImageWindowController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

class BatchWindow final : public QObject {
 public:
  // A new window for files, kept in `open` and shown; from is not used.
  static BatchWindow* show(const QList<QUrl>& files, ImageWindowController* from = nullptr);
  // Every window shown and not yet closed; the newest is last.
  static inline QList<BatchWindow*> open;

  BatchWindow();
  ~BatchWindow() override;

  QWidget* window() const { return window_.get(); }

  // The number of files; an empty folder field gets the first file's folder.
  void refreshCount();
  // Open and browse buttons: files to add, the folder to save to.
  void add();
  void pickFolder();
  // The plan the controls describe, read afresh.
  PVBatchPlan plan() const;
  // Start button (Return, Enter): checks, asks, runs every file, sums up.
  // The files are worked on off the main thread while the window goes on
  // painting, each log line appearing as its file is done and the controls
  // disabled; returns when the run has ended. Does nothing while a run goes.
  // Closing the window or quitting stops the run after the file in hand:
  // files done stay, the rest are not touched, and the log says so. Closed
  // while its questions are up, the window closes once they are answered
  // and no run starts.
  void run();
  bool running() const { return running_; }
  // Test hook, called on the worker before each file (index from 0).
  static inline std::function<void(int)> beforeFile;
  // Appends text and a line feed to the log and shows the end.
  void line(const QString& text);
  // Closes the window and releases the controller (also on the title bar's
  // close) once nothing of it is on the stack; while a question or panel of
  // it is up, once that is answered.
  void close();

  QList<QUrl> files;
  QComboBox* rot;
  QComboBox* flip;
  QCheckBox* exif;
  QCheckBox* sizeOn;
  QComboBox* sizeMode;
  QLineEdit* sizeVal;
  QComboBox* fmt;
  QLineEdit* quality;
  QCheckBox* renameOn;
  QLineEdit* pattern;
  QComboBox* where_;
  QLineEdit* folderField;
  QComboBox* clash;
  QCheckBox* delSrc;
  QPlainTextEdit* log;
  QLabel* count;

 private:
  void buildControls();
  void buildLayout();
  QString panelFolder() const;
  void message(const QString& text) { line(QStringLiteral("— ") + text); }
  bool confirm(const PVBatchPlan& plan);
  struct Tally {
    int done = 0, skipped = 0, failed = 0;
    int handled() const { return done + skipped + failed; }
    QString firstError;
  };
  // True when a quitting application ended the wait (the program is ending).
  bool runFiles(const PVBatchPlan& plan, Tally& tally);
  void tallyItem(const QUrl& file, const PVBatchItem& item, Tally& tally);
  void logItem(const QUrl& file, const PVBatchItem& item);
  void setRunning(bool on);

  std::unique_ptr<QWidget> window_;
  QList<QWidget*> controls_;  // everything the user could change or start
  int asking_ = 0;  // questions and panels of the window on the stack
  std::shared_ptr<const bool> closeWaits_;  // a close waits for their answers
  bool closing_ = false;
  bool running_ = false;
  bool closeAfterRun_ = false;
  std::atomic<bool> stop_{false};  // read by the run's worker before each file
};
