// The view inside every image window: one picture with a fit mode, a zoom,
// panning and a rectangular selection in image pixels. It owns no document
// state; the window sets the picture and hears of every change through
// onChange, and commands that touch the picture or the file go to the owning
// window by name through perform.
//
// View space is y-up (origin at the bottom-left of the widget): offset, the
// anchors of setZoom, viewToImage and imageRectToView all use it. Image
// pixel coordinates have their origin at the top-left with y going down.
#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "PVImgBridge.h"

class QPainter;

enum class FitMode { none, window, big, small, width, height };
QString fitModeText(FitMode);                        // "none", "window", ...
std::optional<FitMode> fitModeFrom(const QString&);  // no value for any other text

class Canvas : public QWidget {
 public:
  explicit Canvas(QWidget* parent = nullptr);

  const PVImgRef& image() const { return image_; }
  // A different picture (by identity) clears the selection and refits; the
  // same one again does nothing.
  void setImage(PVImgRef img);
  // Another frame of the same picture: one of the same size keeps the fit,
  // zoom, scroll position and selection; any other is set as setImage does.
  void showFrame(PVImgRef frame);
  // Lets go of the picture but keeps the view around it (fit, zoom, scroll,
  // selection) at the picture's size, for a page out of sight that holds no
  // pixels. restoreImage gives it a picture again: one of the size let go
  // takes the kept view; any other is set as setImage does.
  void releaseImage();
  void restoreImage(PVImgRef img);
  FitMode fit() const { return fit_; }
  void setFit(FitMode mode);  // every assignment refits
  double zoom() const { return zoom_; }
  const std::optional<QRectF>& selection() const { return selection_; }
  void setSelection(std::optional<QRectF> sel);

  std::function<void()> onChange;
  std::function<void(const QList<QUrl>&)> onDropFiles;  // file URLs, in drop order
  // The owning window's operations by name ("toggleFull", "prevImage",
  // "nextImage", "flipH", "flipV", "grayscale", "showExif", "trashFile");
  // false when there is no controller or no handler for that name.
  std::function<bool(const char* action)> perform;
  QColor background = QColor::fromRgbF(0.13f, 0.13f, 0.13f, 1.0f);

  QSizeF imageSize() const;
  void refit();
  double fitZoom(FitMode mode) const;
  // z is clamped to 0.02..32; the image point under anchor (y-up view
  // points, the centre when absent) stays under it. The fit becomes none.
  void setZoom(double z, std::optional<QPointF> anchor = std::nullopt);
  QPointF viewToImage(QPointF p) const;
  QRectF imageRectToView(QRectF r) const;
  QPointF offset() const { return offset_; }

  QSize sizeHint() const override { return {960, 640}; }

  // The checkerboard behind a transparent picture at r, as far as it shows
  // in view (both in the painter's coordinates).
  static void drawChecker(QPainter& p, const QRectF& r, const QRectF& view);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void clampOffset();
  void changed();
  bool act(const char* action);
  bool fits() const;
  QPointF toView(QPointF widgetPos) const;  // the one y flip of event positions
  bool performDrop(const QList<QUrl>& urls);
  bool keyByText(const QString& text);
  bool keyByCode(int key);
  void drawPicture(QPainter& p, const QRectF& r);
  void drawSelection(QPainter& p, const QRectF& r) const;
  const QImage& rendition(double deviceZoom);

  PVImgRef image_;
  QSize released_;  // the size of the picture let go, while there is none
  FitMode fit_ = FitMode::big;
  double zoom_ = 1;
  QPointF offset_;
  std::optional<QRectF> selection_;
  std::optional<QPointF> dragStart_;
  QPointF dragOffset_;
  bool selecting_ = false;
  bool gestureStarted_ = false;  // a scroll gesture has had its first delta
  // The picture's screen image, taken once per picture, and a rendition of
  // it at the device size of the current zoom (when zoomed far out), rebuilt
  // when the picture, zoom or pixel ratio changes.
  QImage screen_;
  QImage scaled_;
  double scaledZoom_ = 0;
  double scaledRatio_ = 0;
};
