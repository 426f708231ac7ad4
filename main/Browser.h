// The folder browser: a window with a thumbnail grid of one folder's
// pictures, made two at a time in the background; selecting one opens it in
// the image window that opened the browser, or in a new window.
#pragma once
#include <QHash>
#include <QImage>
#include <QList>
#include <QModelIndexList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <memory>

class BrowserModel;
class ElidedLabel;
class ImageWindowController;
class QListView;
class QWidget;

class Browser final : public QObject {
 public:
  // A browser on the folder of viewer's picture (else ~/Pictures), kept in
  // `open` and shown.
  static Browser* show(ImageWindowController* viewer);
  // Every browser shown and not yet closed.
  static inline QList<Browser*> open;
  // The thumbnails' longer side, in pixels.
  static constexpr int side = 112;

  Browser();
  ~Browser() override;

  QWidget* window() const { return window_.get(); }

  // Lists the folder and queues its thumbnails; earlier ones are dropped.
  void load(const QUrl& folder);
  void goUp();
  void pickFolder();
  // Stops the thumbnails, closes the window and releases the browser (also
  // on the title bar's close) once nothing of it is on the stack; while it
  // asks, or opens a picture that asks, once that is answered.
  void close();

  // The grid's data: one item per file, its name and its thumbnail.
  int numberOfItems() const { return static_cast<int>(files.size()); }
  QVariant itemData(int index, int role) const;
  // The selection: opens the (first) selected file.
  void didSelectItemsAt(const QModelIndexList& indexes);

  QPointer<ImageWindowController> viewer;
  QListView* cv;
  QList<QUrl> files;
  QHash<QUrl, QImage> thumbs;
  // The listing's generation; workers read it, so it outlives the browser.
  std::shared_ptr<std::atomic<qint64>> gen = std::make_shared<std::atomic<qint64>>(0);
  QThreadPool q;
  ElidedLabel* pathLabel;
  QUrl dir;

 private:
  void queueThumb(qint64 generation, int index);
  // On the main thread, for the current listing only.
  void thumbArrived(int index, const QUrl& file, const QImage& image);
  void openFile(const QUrl& file);
  void openPanel();
  bool eventFilter(QObject* watched, QEvent* e) override;

  std::unique_ptr<QWidget> window_;
  BrowserModel* model_;
  bool closing_ = false;
  int busy_ = 0;  // its own panel, or an open that may ask, on the stack
  QPersistentModelIndex pressedSelected_;  // the last press was on the selected thumbnail
};

// The grid's cell: the thumbnail centred in its square above the file name,
// the cell tinted when selected.
class ThumbItem final : public QStyledItemDelegate {
 public:
  static constexpr const char* id = "thumb";
  static constexpr int kWidth = 132;
  static constexpr int kHeight = 150;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
