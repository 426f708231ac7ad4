// The controller of one image window: the picture shown and the document it
// came from, the folder around it, the animation and slide show, the canvas
// and the status and message lines. Menu commands reach it by name through
// its action table; the application delegate creates and tracks it.
//
// Object names of its own questions, for a test's responder: Alert
// "discardQuestion" (save, don't save, cancel), "trashQuestion",
// "overwriteQuestion" and "changedQuestion" (the file saved over was changed,
// moved or deleted since it was opened; the text says which) (for these three
// the first button goes ahead, Return cancels); QFileDialog "folderPanel" for
// copying or moving to a folder.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "PVImgBridge.h"
#include "Scratch.h"

class Canvas;
class ElidedLabel;
class PVWindow;
class QLabel;
class QWidget;
class Timer;

class ImageWindowController final : public QObject {
 public:
  // The loader's text without the open-failure form it may already carry.
  static QString openFailureReason(const QString& error);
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
  // Neither a document, a picture nor a file waiting to be shown: a window
  // that a file handed over may fill.
  bool isEmpty() const;
  // Whether the page holds its picture's pixels (a clean page out of sight
  // lets go of them; see wentBehind).
  bool holdsPicture() const { return current != nullptr; }
  std::optional<qsizetype> folderIndex() const;

  // By value: the url may be an entry of folder, which opening replaces.
  void open(QUrl url);
  // Names the file in this clean window without decoding it (what the
  // window showed goes): the title and tab show it, and its picture is read
  // when the page next comes to the front. A dirty window, one running a
  // slide show, and a file whose header does not read are opened at once
  // instead, so that the question or the failure is told as an open tells it.
  void openLater(QUrl url);
  // The page went out of sight: its animation stops and lets go of its
  // frames, and a clean page (no edits to undo or redo, not pasted) keeps its
  // file, place and view but lets go of the picture. Nothing goes while
  // mayLetGo says no.
  void wentBehind();
  // The page is shown: a picture let go is read again through the road of
  // an open and shown in the view it left (the file as it now is, or the
  // usual failure alert), and an animation plays again from its start.
  void cameToFront();
  // Whether the page's picture and frames may leave memory while it is out
  // of sight: nothing of its own (a slide show) is using them.
  bool mayLetGo() const;
  // Bytes of pictures the page holds in memory.
  long long heldBytes() const;
  // Working memory reserved by the saves now under way in every window.
  static long long savesWorkingBytes();
  // Whether the page's edited pictures wait in scratch files (it is out of
  // sight, and the pictures in memory went over the budget).
  bool spilledOut() const { return spilled_.has_value(); }
  // The viewer renamed or moved from (real: its resolved path) to to in
  // another tab: this tab, if it shows that file, follows, edits and all.
  void followMove(const QString& from, const QString& real, const QString& to);
  void refreshTitle();
  void refreshStatus();
  void alert(const QString& message, const QString& informative);
  void say(const QString& text);

  // Menu actions.
  void openDoc();
  void prevImage();
  void nextImage();
  void toggleSlideshow();
  // Ends a running slide show where it stands (Escape, the tab going
  // behind, an edit, closing).
  void stopSlideshow();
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

  // Saving and file commands.
  // Writes current to the path (the format by its extension) with the
  // document's camera data, on a worker while the windows go on answering;
  // true when written and the program goes on. No reload: see
  // reopenAfterSave.
  // overOwnFile: the path is the document's own file, which is written only
  // while it is the file that was loaded, unless the user says to replace
  // what another program made of it.
  bool save(const QString& to, int quality = 90, bool overOwnFile = false);
  // Shows the file just written, renamed or moved, as stored and clean,
  // keeping the canvas's fit and zoom; when it does not load, nothing changes.
  void reopenAfterSave(const QString& path);
  // The save-or-discard question of a dirty window: true when the picture
  // may now be replaced or closed (saved, or its edits given up). The
  // question names the file; an aside, when given, follows the name.
  // gaveUp, when given, tells whether the answer was "don't save".
  bool confirmDiscard(const QString& aside = {}, bool* gaveUp = nullptr);
  // The stored picture shown again after its edits were given up for an
  // open or a quit that did not happen.
  void showStored();
  void saveDoc();
  void saveAsDoc();
  void convertDialog();
  void copyImage();
  void pasteImage();
  void revealInFinder();
  void trashFile();
  void renameFile();
  void copyToFolder();
  void moveToFolder();
  void printDoc();
  void showExif();
  void showProps();
  void showLimits();

  bool windowShouldClose();
  void windowWillClose();
  // A close asked for now is put off until the window is free: a wait of
  // its own is on the stack (a question, a panel, its save), a sheet of its
  // window is up, or the close would ask its question over another one.
  bool mustPutOffClose() const;
  // Code of this window that may wait (a question, a panel, a save) is
  // running, or an alert that a close or quit must not hide is up: the
  // window stays whole until it has returned or been answered.
  bool inUse() const { return busy_ > 0 || awaited_ > 0; }
  bool validateMenuItem(const QString& action) const;
  // A save of this window is writing its file.
  bool saving() const { return saving_; }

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
  enum class Opened { shown, kept, failed };
  Opened openUrl(QUrl url);
  // The opened document shown with everything around it: folder, title,
  // status, recent documents, animation.
  void present(const PVDocRef& opened, const QUrl& url);
  QString shownName() const;
  void show(const PVDocRef& opened, const QUrl& url);
  void playIfAnimated();
  void loadFolder(const QUrl& url);
  // The first file here, the others in tabs beside, as one open of many:
  // only the picture that ends in front is read now.
  void openHereAndBeside(QList<QUrl> urls);
  // Nothing shown any more: no document, picture, history, folder or note.
  void forgetShown();
  bool isPicture(const QUrl& url) const;
  // Where the file of this tab, no longer in its folder, sorted among the
  // folder's pictures; none when it is there or has no folder.
  std::optional<qsizetype> placeOfGone() const;
  // Every other tab of the file just renamed or moved follows it.
  void tellMoved(const QString& from, const QString& real, const QString& to);
  void step(int delta);
  void dropped(const QList<QUrl>& urls);
  void startAnim(PVAnimRef animation);
  void animTick();
  void stopAnim();
  void slideStep(qsizetype start, qsizetype shown);
  QStringList statusPieces() const;

  // Saving and file commands.
  bool showFirstReadable(qsizetype from);
  bool askTrash(const QString& file, bool changed);
  bool mayWriteOver(const QString& at);
  void placeRenamed(const QString& from, const QString& to);
  void transfer(bool move);
  // The engine's save of current, run off the main thread; ending tells
  // that the program ended meanwhile.
  PVSaveResult write(const QString& to, int quality, bool overOwnFile, bool* ending);
  // While a save writes, this window's picture is the save's: commands that
  // would change or replace it are refused with the saving note.
  bool refusedWhileSaving();
  bool saving_ = false;

  // Held by every entry that may wait (a menu command, the save-or-discard
  // question, an open, a save): closes meanwhile are put off, and the
  // controller is not destroyed, until the last one is let go.
  class Busy {
   public:
    explicit Busy(ImageWindowController& c);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    ImageWindowController& c_;
  };
  int busy_ = 0;
  // The alert of a failed save: a close or quit asked meanwhile would put
  // its question over it.
  void alertBeforeClosing(const QString& message, const QString& informative);
  int awaited_ = 0;

  // A file shown without its picture in memory: the page is out of sight,
  // or was listed and has not been shown yet (seen false). size and bits are
  // the picture's as last shown, or the header's (bits 0: not known).
  struct Resting {
    QUrl url;
    QSize size;
    int bits = 0;
    bool seen = false;
  };
  std::optional<Resting> resting_;
  QString restingPath() const { return resting_ ? resting_->url.toLocalFile() : QString(); }
  // The picture shown is its file's, as stored: it can be read again.
  bool readableAgain() const;
  // Lets go of the picture of a clean page, keeping its file and view to
  // read it again when shown; false when it may not.
  bool rest();

  // The edited pictures of a page out of sight and the document's own: each
  // picture in one scratch file, and for current, each undo and redo entry
  // in order and last the document's picture, the index of its file (-1 for
  // none). Meanwhile undo and redo keep their length with null entries and
  // the document lets go of its picture.
  struct Spilled {
    QList<scratch::Waiting> files;
    QList<qsizetype> fileOf;
  };
  std::optional<Spilled> spilled_;
  bool inFront() const;
  // Moves this page's edited pictures to scratch files; false when it may
  // not or they could not be written (then all stays in memory, and error
  // says why a file could not be).
  bool spill(QString* error);
  // Brings them back, room made for them first; false when they are not
  // back, which an alert says: for want of memory they still wait (the page
  // stays spilled out), or they could not be read and are lost (the page
  // shows its file as stored).
  bool recall();
  // The pictures in scratch could not be read (why): the edits go, and the
  // page says so; original is the document's picture when it came back.
  void loseSpilled(const QString& why, const PVImgRef& original);
  void dropSpilled();
  // Spills pages out of sight, but keep, and lets clean ones rest, until the
  // pictures in memory and extra more bytes fit the budget; false when they
  // still do not, with why a scratch file could not be written when that
  // kept them in memory.
  static bool fitBudget(long long extra, const ImageWindowController* keep = nullptr, QString* why = nullptr);
  // The refusal of what would not fit: a scratch file that could not be
  // written (why) names the folder; else noMemory is said.
  void noRoom(const QString& why, const QString& noMemory);

  QPointer<QWidget> page_;
  std::unique_ptr<PVWindow> window_;
  // The folder entry that the last step could not open.
  std::optional<QUrl> failedStep_;

  // Edits and undo
 public:
  // An edit: takes the current picture, gives the new one or an error.
  using EditOp = std::function<PVOpResult(const PVImgRef&)>;
  // Runs op on the current picture as one undoable edit; done (translated)
  // goes to the message line on success, a failure shows as a sheet.
  // resultBytes: the new picture's size when known beforehand; else it is
  // taken to be no larger than the current one.
  void applyEdit(const QString& done, const EditOp& op, long long resultBytes = -1);
  void rotateLeft();
  void rotateRight();
  void rotate180();
  void flipH();
  void flipV();
  void grayscale();
  void autoLevel();
  void autoContrast();
  void brighter();
  void darker();
  void moreContrast();
  void lessContrast();
  void cropToSelection();
  void gammaDialog();
  void resizeDialog();
  void rotateDialog();
  void levelsDialog();
  void curveDialog();
  void undoEdit();
  void redoEdit();

 private:
  // The pipeline of a menu edit, its note given as a translation key.
  void edit(const QString& doneKey, const EditOp& op);
  // Drops the oldest history until both stacks fit budget_.
  void trim();
  // Moves one picture between the stacks through the screen.
  void stepHistory(QList<PVImgRef>& from, QList<PVImgRef>& to, const char* none, const char* done);
  // next becomes the picture shown; the one it replaces gives up its screen image.
  void replaceCurrent(PVImgRef next, const QString& done);
  // The canvas's selection as a crop of a picture, in whole pixels; none
  // without a selection.
  std::optional<EditOp> selectionCrop() const;
  // What trim holds the stacks to: undoBudget, lowered only by tests.
  long long budget_ = undoBudget;
};
