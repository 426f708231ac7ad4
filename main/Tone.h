// The levels and tone-curve dialogs of the image window with their live
// previews, and the view that draws a preview or the editable curve. The
// previews work on a reduced copy made once per dialog; the confirmed edit
// runs on the whole picture through the window's edit pipeline.
//
// Object names, for a test's responder (Modal::setResponder):
//   levels: Alert "levels" with the TonePreview "preview", the Tone::Slider
//     "inBlack", "inWhite", "gamma", "outBlack", "outWhite" and the QLabel
//     "readout".
//   curve: Alert "curve" with the TonePreviews "editor" and "preview" and the
//     QPushButton "reset".
#pragma once
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "PVImgBridge.h"

class ImageWindowController;

// Holds one callback for a control's signal; the dialog keeps it alive
// while its controls can fire.
class Updater final : public QObject {
 public:
  explicit Updater(std::function<void()> fn, QObject* parent = nullptr);
  void fire();
  std::function<void()> f;
};

// A preview of img (scaled to fit, centred), or, with showCurve, the curve
// editor: the histogram behind the curve through the control points, which
// the mouse adds, drags and removes. Curve units are 0..255 for both axes,
// with y upwards in the largest centred square.
class TonePreview final : public QWidget {
 public:
  explicit TonePreview(QWidget* parent = nullptr);

  // Each setter asks for a redraw.
  const PVImgRef& img() const { return img_; }
  void setImg(PVImgRef img);
  const QList<int>& hist() const { return hist_; }
  void setHist(QList<int> counts);
  // Control points (x input, y output), sorted by x.
  const QList<QPointF>& curve() const { return curve_; }
  void setCurve(QList<QPointF> points);

  bool showCurve = false;
  // After every change of the curve made by the mouse.
  std::function<void()> onCurveChange;
  // The index of the point being dragged.
  std::optional<qsizetype> dragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QRectF square() const;                     // y-up widget units
  QPointF toCurve(QPointF widgetPos) const;  // an event position in curve units
  void down(QPointF q, bool doubleClick);
  void changed();

  PVImgRef img_;
  QList<int> hist_;
  QList<QPointF> curve_;
  std::optional<qsizetype> dragging_;
};

namespace Tone {

// A slider over real values (kept in hundredths): the levels' gamma moves
// in steps of 0.01, the levels themselves as NSSlider-like real values that
// are read as whole numbers.
class Slider final : public QSlider {
 public:
  Slider(double value, double min, double max);
  double real() const;
  void setReal(double v);
};

// A continuous slider with that value and range, 260 wide.
std::unique_ptr<Slider> slider(double value, double min, double max);

// The levels dialog on img; OK applies it to the window's current picture.
void levels(ImageWindowController& controller, const PVImgRef& img);
// The tone-curve dialog on img; OK applies the curve to the current picture.
void curve(ImageWindowController& controller, const PVImgRef& img);

}  // namespace Tone
