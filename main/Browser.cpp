/*
 * Shows a window with a thumbnail grid of one folder's pictures and opens the picture the user
 * picks. `show` creates a browser, adds it to `open` and loads the starting folder. `load` lists
 * the pictures, resets `BrowserModel` (which reads rows and data back through `numberOfItems` and
 * `itemData`) and queues one thumbnail task per file on a two-thread pool. Each task checks the
 * shared generation counter and posts its image to the main thread, where `thumbArrived` stores it
 * and repaints that cell. While its folder panel or an open is on the stack, `busy_` stays above
 * zero and a close waits; `close` bumps the generation, drops queued work and disposes of the
 * browser.
 */
#include "Browser.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "AppDelegate.h"
#include "CloseWatch.h"
#include "ElidedLabel.h"
#include "FolderListing.h"
#include "ImageWindowController.h"
#include "Lifetime.h"
#include "Modal.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "Isolate.h"
#include "Text.h"

// The grid's list model: rows and item data come from the browser.
class BrowserModel final : public QAbstractListModel {
 public:
  explicit BrowserModel(Browser* browser) : QAbstractListModel(browser), browser_(browser) {}
  int rowCount(const QModelIndex& parent) const override {
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : browser_->numberOfItems();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    return index.isValid() ? browser_->itemData(index.row(), role) : QVariant();
  }
  // The data lives in the browser, so an empty reset is enough to make views ask `rowCount` and
  // `data` again after `files` changes.
  void reload() {
    beginResetModel();
    endResetModel();
  }
  // Repaints the one cell whose thumbnail just arrived.
  void reloadItem(int row) { emit dataChanged(index(row), index(row)); }

 private:
  Browser* browser_;
};

namespace {

QPushButton* BarButton(QWidget* parent, const QString& title, const char* name) {
  auto* b = new QPushButton(title, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

Browser* Browser::show(ImageWindowController* from) {
  // `shown` has a value only when `from` is non-null and reports a path.
  const std::optional<QString> shown = from ? from->path() : std::nullopt;
  const QString start = shown ? QFileInfo(*shown).absolutePath()
                              : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  auto* b = new Browser;
  // `viewer` is a guarded pointer, so it turns null if that controller is destroyed.
  b->viewer = from;
  open.append(b);
  b->window_->show();
  b->load(QUrl::fromLocalFile(start));
  return b;
}

Browser::Browser() : window_(std::make_unique<QWidget>()) {
  window_->setWindowTitle(M(QStringLiteral("찾아보기(폴더 훑기)\tCtrl+B")));
  window_->resize(820, 600);
  // Thumbnails are made at most two at a time.
  q.setMaxThreadCount(2);

  model_ = new BrowserModel(this);
  cv = new QListView(window_.get());
  cv->setViewMode(QListView::IconMode);
  cv->setUniformItemSizes(true);
  cv->setMovement(QListView::Static);
  cv->setResizeMode(QListView::Adjust);
  cv->setWrapping(true);
  cv->setSpacing(6);
  cv->setSelectionMode(QAbstractItemView::SingleSelection);
  cv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* item = new ThumbItem(cv);
  item->setObjectName(QString::fromLatin1(ThumbItem::id));
  cv->setItemDelegate(item);
  cv->setModel(model_);
  connect(cv->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) { didSelectItemsAt(selected.indexes()); });
  // A click on the thumbnail already selected changes no selection, yet the
  // user asks for it again (say, after opening another picture meanwhile).
  cv->viewport()->installEventFilter(this);
  // `pressedSelected_` is set on the press, before the view changes the selection, so this
  // re-opens only a click that began on the already selected item; any other click goes through
  // `selectionChanged` and is not opened twice.
  connect(cv, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (index == pressedSelected_) didSelectItemsAt({index});
  });

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 6);
  QPushButton* up = BarButton(window_.get(), QStringLiteral("↑"), "up");
  QPushButton* find = BarButton(window_.get(), T(QStringLiteral("찾기…")), "find");
  connect(up, &QPushButton::clicked, this, [this] { goUp(); });
  connect(find, &QPushButton::clicked, this, [this] { pickFolder(); });
  pathLabel = new ElidedLabel(window_.get());
  // Eliding on the left keeps the end of the path, the folder's own name, in view.
  pathLabel->setElideMode(Qt::ElideLeft);
  pathLabel->setLeftToRightText(true);
  bar->addWidget(up);
  bar->addWidget(find);
  bar->addWidget(pathLabel, 1);
  auto* content = new QVBoxLayout(window_.get());
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  content->addLayout(bar);
  content->addWidget(cv, 1);

  // A close that comes while the browser asks, or opens a picture that may
  // ask, waits for the answer.
  closewatch::onCloseWhenFree(window_.get(), this, [this] { close(); }, [this] { return busy_ > 0; });
  AppDelegate::carryKeys(window_.get(), [this] { window_->close(); }, [this] { openPanel(); });
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window_->move(screen->availableGeometry().center() - window_->rect().center());
}

Browser::~Browser() {
  open.removeAll(this);
  // Bumping the generation makes results still in flight be dropped; `waitForDone` keeps running
  // tasks from outliving the pool.
  gen->fetch_add(1);
  q.clear();
  q.waitForDone();
}

void Browser::load(const QUrl& folder) {
  dir = folder;
  // `fetch_add` returns the old value, so adding one gives the new one: with gen at 3 this listing
  // is 4, and tasks queued for 3 then see 4 and stop.
  const qint64 generation = gen->fetch_add(1) + 1;
  // Only tasks not yet started are removed; running ones finish and are discarded by the
  // generation check.
  q.clear();
  thumbs.clear();
  const QString path = folder.toLocalFile();
  pathLabel->setText(isolate::Visible(path));
  // `files` is replaced before the reset so the model reads the new count.
  files = folderlisting::pictures(path);
  model_->reload();
  for (int i = 0; i < files.size(); ++i) queueThumb(generation, i);
}

// Workers touch no QObject: the task carries a guarded pointer made here and
// the shared generation, and hands its picture to the main thread.
void Browser::queueThumb(qint64 generation, int index) {
  // The guarded pointer turns null if the browser is destroyed before the posted call runs.
  const QPointer<Browser> self(this);
  const std::shared_ptr<std::atomic<qint64>> current = gen;
  const QUrl file = files[index];
  const QString path = file.toLocalFile();
  q.start([self, current, generation, index, file, path] {
    if (current->load() != generation) return;  // saves the work only
    const PVImgRef thumb = PVImgBridge::thumbnail(path, side, nullptr, nullptr);
    // A failed thumbnail leaves its cell with the name only.
    const QImage image = thumb ? thumb->cgImage() : QImage();
    if (image.isNull()) return;
    // The call is posted to the application object, so it runs on the main thread.
    QMetaObject::invokeMethod(
        qApp,
        [self, current, generation, index, file, image] {
          // The generation is checked again here because it may have changed after the worker's
          // check; `index` is only valid for the listing it was made for.
          if (self && current->load() == generation) self->thumbArrived(index, file, image);
        },
        Qt::QueuedConnection);
  });
}

void Browser::thumbArrived(int index, const QUrl& file, const QImage& image) {
  // Keyed by URL, the same key `itemData` looks up through `files[index]`.
  thumbs.insert(file, image);
  model_->reloadItem(index);
}

QVariant Browser::itemData(int index, int role) const {
  // Out-of-range rows, and any role other than display or decoration, give an empty variant.
  if (index < 0 || index >= files.size()) return {};
  if (role == Qt::DisplayRole) return isolate::Visible(files[index].fileName());
  if (role == Qt::DecorationRole) {
    const auto it = thumbs.constFind(files[index]);
    if (it != thumbs.constEnd()) return *it;
  }
  return {};
}

void Browser::goUp() {
  if (dir.isEmpty()) return;
  // `cleanPath` drops a trailing slash so `path()` yields the parent: "/a/b/" becomes "/a/b", then
  // "/a". At "/" the parent is "/" again, so the same folder reloads.
  load(QUrl::fromLocalFile(QFileInfo(QDir::cleanPath(dir.toLocalFile())).path()));
}

// Notes whether a press lands on the selected thumbnail before the view
// handles it (and selects whatever is pressed).
bool Browser::eventFilter(QObject* watched, QEvent* e) {
  // The type first: while the grid is taken down, cv is no longer whole.
  if (e->type() == QEvent::MouseButtonPress && watched == cv->viewport()) {
    // The filter is on the viewport, so the position is already in viewport coordinates.
    const QModelIndex at = cv->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
    // A model reset makes this persistent index invalid, so a press from an earlier listing
    // matches nothing.
    pressedSelected_ = at.isValid() && cv->selectionModel()->isSelected(at) ? QPersistentModelIndex(at)
                                                                           : QPersistentModelIndex();
  }
  // The press is never consumed; the view still handles it.
  return QObject::eventFilter(watched, e);
}

void Browser::pickFolder() {
  // While `busy` lives, `busy_` is above zero, so a close is put off until the panel is answered.
  const lifetime::Busy busy(busy_);
  QFileDialog panel(window_.get());
  if (!dir.isEmpty()) panel.setDirectory(dir.toLocalFile());
  panel.setObjectName(QStringLiteral("browserFolder"));
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly);
  // Cancelling, or accepting with nothing selected, keeps the current folder.
  if (Modal::run(panel) != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
  load(QUrl::fromLocalFile(panel.selectedFiles().first()));
}

void Browser::didSelectItemsAt(const QModelIndexList& indexes) {
  if (indexes.isEmpty()) return;
  // Selection is single, so the first index is the only one.
  const int row = indexes.first().row();
  // Out-of-range rows are ignored.
  if (row >= 0 && row < files.size()) openFile(files[row]);
}

// In the window that opened the browser while it is shown, else a new one.
void Browser::openFile(const QUrl& file) {
  const lifetime::Busy busy(busy_);
  if (viewer && viewer->window().isVisible()) {
    viewer->open(file);
    // Checked again because the guarded pointer turns null if the controller is destroyed during
    // `open`.
    if (viewer) viewer->window().makeKeyAndOrderFront();
  } else if (delegate) {
    delegate->newWindow(file);
  }
}

// The application's Open, into the image window the browser serves (or a
// new one), as its own selection would open.
void Browser::openPanel() {
  const lifetime::Busy busy(busy_);
  // The same choice as `openFile`: the browser's viewer while it is visible, else a new window.
  ImageWindowController* target = viewer && viewer->window().isVisible() ? viewer.data() : nullptr;
  if (!target && delegate) target = delegate->newWindow();
  // With no viewer and no delegate, nothing opens.
  if (!target) return;
  target->window().makeKeyAndOrderFront();
  target->openDoc();
}

void Browser::close() {
  if (closing_) return;
  // `closing_` stays false here, so this method can run in full once the window lets the close
  // through.
  if (busy_ > 0) return (void)window_->close();  // put off by the window until the answer
  // Set first because closing the window can lead back here; the flag stops a second pass.
  closing_ = true;
  gen->fetch_add(1);
  q.clear();
  window_->close();
  open.removeAll(this);
  // Code of the browser may still be on the stack under another's wait.
  lifetime::dispose(this);
}

QSize ThumbItem::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(kWidth, kHeight);
}

void ThumbItem::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cell is the fixed 132×150 from its top-left corner, whatever size the view gives.
  const QRect cell(option.rect.topLeft(), QSize(kWidth, kHeight));
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (option.state & QStyle::State_Selected) {
    QColor tint = option.palette.color(QPalette::Active, QPalette::Highlight);
    tint.setAlphaF(0.35f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(cell), 6, 6);
    p->fillPath(shape, tint);
  }
  const QImage image = index.data(Qt::DecorationRole).value<QImage>();
  if (!image.isNull()) {
    // Scaled down only, centred in its square.
    const QRect square(cell.x() + 10, cell.y() + 10, Browser::side, Browser::side);
    // A picture that already fits is drawn at its own size: 80×60 stays 80×60, while 224×112 is
    // scaled to 112×56.
    const QSize size = image.size().boundedTo(square.size()) == image.size()
                           ? image.size()
                           : image.size().scaled(square.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(square.center());
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawImage(target, image);
  }
  QFont font = option.font;
  font.setPixelSize(11);
  p->setFont(font);
  // The label begins at y 128, below the square's bottom at 122, and ends at 146, inside the
  // 150-pixel cell; x 2 to 130 stays inside the width.
  const QRect label(cell.x() + 2, cell.y() + 128, 128, 18);
  const QString name =
      QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, label.width());
  p->setPen(option.palette.color(QPalette::Text));
  p->drawText(label, Qt::AlignCenter | Qt::TextForceLeftToRight, name);  // a file name reads left to right
  p->restore();
}
