// The controller of one image window: the picture shown and the document it
// came from, the folder around it, the animation and slide show, the canvas
// and the status and message lines. Menu commands reach it by name through
// its action table; the application delegate creates and tracks it.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "PVImgBridge.h"

class Canvas;
class ElidedLabel;
class PVWindow;
class QLabel;
class QWidget;
class Timer;

class ImageWindowController final : public QObject {
 public:
  // Builds the window without showing it.
  ImageWindowController();
  ~ImageWindowController() override;

  Canvas* const canvas;
  QLabel* const status;
  ElidedLabel* const note;
  std::function<void()> onClose;
  PVDocRef doc;
  PVImgRef current;
  bool pasted = false;
  QList<PVImgRef> undo;
  QList<PVImgRef> redo;
  QList<QUrl> folder;
  QPointer<Timer> slideTimer;
  PVAnimRef anim;
  QPointer<Timer> animTimer;
  qsizetype animIndex = 0;
  QStringList folderReal;

  static constexpr long long undoBudget = 805306368;  // 768 MiB for both stacks

  PVWindow& window() const { return *window_; }
  std::optional<QString> path() const;
  bool dirty() const;
  std::optional<qsizetype> folderIndex() const;

  // By value: the url may be an entry of folder, which opening replaces.
  void open(QUrl url);
  void refreshTitle();
  void refreshStatus();
  void alert(const QString& message, const QString& informative);
  void say(const QString& text);

  // Menu actions.
  void openDoc();
  void prevImage();
  void nextImage();
  void toggleSlideshow();
  void zoomIn();
  void zoomOut();
  void actualSize();
  void fitNone();
  void fitWindow();
  void fitBig();
  void fitSmall();
  void fitWidth();
  void fitHeight();
  void resetFit();
  void toggleFull();
  void showBrowser();
  void batchDialog();

  // A batch window for these files (the convert service's hand-off).
  void batch(const QList<QUrl>& files);

  bool windowShouldClose();
  void windowWillClose();
  bool validateMenuItem(const QString& action) const;

  // The action table: the member that handles a menu action's name, or
  // null for an action this window does not handle.
  using Action = void (ImageWindowController::*)();
  static Action action(const QString& name);
  // Runs the action's handler; false when there is none.
  bool perform(const QString& name);

 private:
  friend struct ImageWindowControllerTestPeer;  // starts animations of made-up delays

  QWidget* buildPage();
  QWidget* buildStatusBar();
  void wireCanvas();
  void show(const PVDocRef& opened, const QUrl& url);
  void playIfAnimated();
  void loadFolder(const QUrl& url);
  bool isPicture(const QUrl& url) const;
  void step(int delta);
  void dropped(const QList<QUrl>& urls);
  void startAnim(PVAnimRef animation);
  void animTick();
  void stopAnim();
  void slideStep(qsizetype start, qsizetype shown);
  QStringList statusPieces() const;
  // Whether the unsaved picture may be given up. Always yes until saving
  // exists; the save-or-discard question takes its place.
  bool askDiscard();

  QPointer<QWidget> page_;
  std::unique_ptr<PVWindow> window_;
};
