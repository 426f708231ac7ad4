#include "Canvas.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Shrink.h"

namespace {

struct FitName {
  FitMode mode;
  const char* text;
};
constexpr FitName kFitNames[] = {
    {FitMode::none, "none"},   {FitMode::window, "window"}, {FitMode::big, "big"},
    {FitMode::small, "small"}, {FitMode::width, "width"},   {FitMode::height, "height"},
};

constexpr double kMaxZoom = 32;
constexpr double kMinZoom = 0.02;
constexpr double kWheelStep = 1.15;
constexpr double kWheelStepOut = 0.8695652173913044;  // 1 / 1.15
constexpr double kKeyStep = 1.25;
constexpr double kSwipeMin = 4;   // a smaller first delta of a gesture is a touch, not a swipe
constexpr double kCheckCell = 8;  // view points, whatever the zoom
// Below this many device pixels per image pixel a filtered draw would skip
// source pixels (aliasing), so the picture is drawn from a rendition made once
// per zoom; from here up the visible source pixels are scaled on each paint,
// which keeps every zoom step cheap.
constexpr double kRenditionBelow = 0.5;

// Keys whose whole text names a window operation.
struct TextAction {
  const char* text;
  const char* action;
};
constexpr TextAction kTextActions[] = {
    {"h", "flipH"},     {"H", "flipH"},    {"v", "flipV"},     {"V", "flipV"},
    {"g", "grayscale"}, {"G", "grayscale"}, {"i", "showExif"}, {"I", "showExif"},
    {" ", "nextImage"},
};

}  // namespace

QString fitModeText(FitMode mode) {
  for (const FitName& f : kFitNames) {
    if (f.mode == mode) return QString::fromLatin1(f.text);
  }
  return {};
}

std::optional<FitMode> fitModeFrom(const QString& text) {
  for (const FitName& f : kFitNames) {
    if (text == QLatin1String(f.text)) return f.mode;
  }
  return std::nullopt;
}

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the background fills every pixel
}

void Canvas::setImage(PVImgRef img) {
  if (img == image_) return;
  image_ = std::move(img);
  released_ = QSize();
  screen_ = QImage();
  scaled_ = QImage();
  setSelection(std::nullopt);
  changed();
  refit();
}

void Canvas::showFrame(PVImgRef frame) {
  if (!frame || !image_ || frame->width() != image_->width() || frame->height() != image_->height())
    return setImage(std::move(frame));
  if (frame == image_) return;
  image_ = std::move(frame);
  screen_ = QImage();
  scaled_ = QImage();
  update();
  changed();
}

void Canvas::releaseImage() {
  if (!image_) return;
  released_ = QSize(image_->width(), image_->height());
  image_ = nullptr;
  screen_ = QImage();
  scaled_ = QImage();
  update();
}

void Canvas::restoreImage(PVImgRef img) {
  if (!img || image_ || QSize(img->width(), img->height()) != released_) return setImage(std::move(img));
  image_ = std::move(img);
  released_ = QSize();
  update();
  changed();
}

void Canvas::setFit(FitMode mode) {
  fit_ = mode;
  refit();
}

void Canvas::setSelection(std::optional<QRectF> sel) {
  selection_ = sel;
  update();
  changed();
}

QSizeF Canvas::imageSize() const {
  if (!image_) return released_.isValid() ? QSizeF(released_) : QSizeF(0, 0);  // laid out for the one let go
  return {double(image_->width()), double(image_->height())};
}

double Canvas::fitZoom(FitMode mode) const {
  const QSizeF s = imageSize();
  const double bw = width(), bh = height();
  if (s.width() <= 0 || s.height() <= 0 || bw <= 0 || bh <= 0) return 1;
  const double sx = bw / s.width(), sy = bh / s.height();
  const double fit = sy < sx ? sy : sx;
  switch (mode) {
    case FitMode::none: return zoom_;
    case FitMode::window: return fit;
    case FitMode::big: return std::min(fit, 1.0);
    case FitMode::small: return std::max(fit, 1.0);
    case FitMode::width: return sx;
    case FitMode::height: return sy;
  }
  return 1;
}

void Canvas::refit() {
  if (fit_ != FitMode::none) zoom_ = fitZoom(fit_);
  const QSizeF s = imageSize();
  offset_ = {(width() - s.width() * zoom_) / 2, (height() - s.height() * zoom_) / 2};
  update();
  changed();
}

void Canvas::setZoom(double z, std::optional<QPointF> anchor) {
  z = std::max(std::min(z, kMaxZoom), kMinZoom);
  const QPointF a = anchor ? *anchor : QPointF(width() / 2.0, height() / 2.0);
  const QPointF o = offset_;
  const double f = zoom_;
  zoom_ = z;
  setFit(FitMode::none);
  offset_ = {a.x() - (a.x() - o.x()) / f * z, a.y() - (a.y() - o.y()) / f * z};
  clampOffset();
  update();
  changed();
}

void Canvas::clampOffset() {
  const QSizeF s = imageSize();
  const auto axis = [](double o, double e, double v) {
    if (e <= v) return (v - e) / 2;
    return std::min(std::max(o, v - e), 0.0);
  };
  offset_ = {axis(offset_.x(), s.width() * zoom_, width()),
             axis(offset_.y(), s.height() * zoom_, height())};
}

QPointF Canvas::viewToImage(QPointF p) const {
  return {(p.x() - offset_.x()) / zoom_, imageSize().height() - (p.y() - offset_.y()) / zoom_};
}

QRectF Canvas::imageRectToView(QRectF r) const {
  return {offset_.x() + r.left() * zoom_, offset_.y() + (imageSize().height() - r.bottom()) * zoom_,
          r.width() * zoom_, r.height() * zoom_};
}

void Canvas::changed() {
  if (onChange) onChange();
}

bool Canvas::act(const char* action) { return perform && perform(action); }

bool Canvas::fits() const {
  const QSizeF s = imageSize();
  return s.width() * zoom_ <= width() && s.height() * zoom_ <= height();
}

QPointF Canvas::toView(QPointF widgetPos) const { return {widgetPos.x(), height() - widgetPos.y()}; }

void Canvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (fit_ != FitMode::none) {
    refit();
  } else {
    clampOffset();
  }
}

// --- mouse, wheel, pinch --------------------------------------------------

void Canvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  setFocus(Qt::MouseFocusReason);
  selecting_ = fits() || e->modifiers().testFlag(Qt::ShiftModifier);
  dragStart_ = toView(e->position());
  dragOffset_ = offset_;
  if (selecting_) setSelection(std::nullopt);
}

// Qt reports the second press of a double click here instead of as a press.
void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
  setFocus(Qt::MouseFocusReason);
  act("toggleFull");
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
  if (!dragStart_ || !image_) return;
  const QPointF p = toView(e->position());
  if (!selecting_) {
    offset_ = dragOffset_ + (p - *dragStart_);
    clampOffset();
    update();
    setCursor(Qt::ClosedHandCursor);
    return;
  }
  const QPointF a = viewToImage(*dragStart_), b = viewToImage(p);
  const QSizeF s = imageSize();
  // Whole pixels that cover the drag, then only those inside the picture.
  const double x0 = std::max(std::floor(std::min(a.x(), b.x())), 0.0);
  const double y0 = std::max(std::floor(std::min(a.y(), b.y())), 0.0);
  const double x1 = std::min(std::ceil(std::max(a.x(), b.x())), s.width());
  const double y1 = std::min(std::ceil(std::max(a.y(), b.y())), s.height());
  if (x1 - x0 >= 2 && y1 - y0 >= 2) {
    setSelection(QRectF(x0, y0, x1 - x0, y1 - y0));
  } else {
    setSelection(std::nullopt);
  }
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  dragStart_.reset();
  setCursor(Qt::ArrowCursor);
}

void Canvas::wheelEvent(QWheelEvent* e) {
  e->accept();
  const bool precise = !e->pixelDelta().isNull();
  const QPointF d = precise ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 8.0;
  // A gesture's first event that carries a delta is its beginning; the
  // momentum after the fingers leave never is.
  bool began = false;
  if (e->phase() == Qt::ScrollBegin || e->phase() == Qt::ScrollEnd) gestureStarted_ = false;
  if ((e->phase() == Qt::ScrollBegin || e->phase() == Qt::ScrollUpdate) && !d.isNull() &&
      !gestureStarted_) {
    began = gestureStarted_ = true;
  }
  const bool classic = e->phase() == Qt::NoScrollPhase && !precise;
  if (e->modifiers().testFlag(Qt::ControlModifier) || classic) {
    setZoom(zoom_ * (d.y() > 0 ? kWheelStep : kWheelStepOut), toView(e->position()));
  } else if (fits()) {
    if (began && std::abs(d.y()) > kSwipeMin) act(d.y() > 0 ? "prevImage" : "nextImage");
  } else {
    offset_ += QPointF(d.x(), -d.y());
    clampOffset();
    update();
  }
}

bool Canvas::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      setZoom(zoom_ * (1 + g->value()), toView(g->position()));
      e->accept();
      return true;
    }
  }
  if (e->type() == QEvent::ScreenChangeInternal) update();
  return QWidget::event(e);
}

// --- keys -------------------------------------------------------------------

bool Canvas::keyByText(const QString& text) {
  const QPointF centre(width() / 2.0, height() / 2.0);
  if (text == "+" || text == "=") {
    setZoom(zoom_ * kKeyStep, centre);
  } else if (text == "-") {
    setZoom(zoom_ / kKeyStep, centre);
  } else if (text == "0" || text == "/") {
    setFit(FitMode::big);
  } else if (text == "1") {
    setZoom(1, centre);
  } else {
    const auto* hit = std::find_if(std::begin(kTextActions), std::end(kTextActions),
                                   [&](const TextAction& t) { return text == QLatin1String(t.text); });
    if (hit == std::end(kTextActions)) return false;
    act(hit->action);
  }
  return true;
}

bool Canvas::keyByCode(int key) {
  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: act("trashFile"); return true;
    case Qt::Key_Escape:
      if (selection_) {
        setSelection(std::nullopt);
      } else if (window()->isFullScreen()) {
        act("toggleFull");
      }
      return true;
    case Qt::Key_Left: act("prevImage"); return true;
    case Qt::Key_Right: act("nextImage"); return true;
    default: return false;
  }
}

namespace {

// AltGr held. X reports it as no Qt modifier, only in the key's state (the
// third level is Mod5 there), and a layout without a third-level letter on
// a key gives the plain letter with it.
bool ThirdLevel(const QKeyEvent& e) {
  constexpr quint32 kMod5 = 0x80;
  return e.modifiers().testFlag(Qt::GroupSwitchModifier) ||
         (QGuiApplication::platformName() == QLatin1String("xcb") && (e.nativeModifiers() & kMod5));
}

}  // namespace

void Canvas::keyPressEvent(QKeyEvent* e) {
  // Alt, Ctrl and Meta make a key a command for the menus (Alt+V opens the
  // View menu): only plain and shifted keys are the canvas's own. AltGr is
  // a modifier for the letters too; a sign a layout types with it still counts.
  const bool letter = e->text().size() == 1 && e->text()[0].isLetter();
  const bool own = !(e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) &&
                   !(letter && ThirdLevel(*e));
  if (own && (keyByText(e->text()) || keyByCode(e->key()))) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

// --- drops ------------------------------------------------------------------

void Canvas::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

// Any drag with URLs is offered a copy; the drop sorts out the files.
void Canvas::dragMoveEvent(QDragMoveEvent* e) {
  if (!e->mimeData()->hasUrls()) return e->ignore();
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

bool Canvas::performDrop(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const QUrl& u : urls) {
    if (u.isLocalFile()) files.append(u);
  }
  if (files.isEmpty()) return false;
  if (onDropFiles) onDropFiles(files);
  return true;
}

void Canvas::dropEvent(QDropEvent* e) {
  if (!performDrop(e->mimeData()->urls())) return e->ignore();
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

// --- drawing ----------------------------------------------------------------

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background);
  if (!image_) return;
  if (screen_.isNull()) screen_ = image_->cgImage();
  if (screen_.isNull()) return;
  p.translate(0, height());
  p.scale(1, -1);
  const QSizeF s = imageSize();
  const QRectF r(offset_, s * zoom_);
  if (image_->channels() == 2 || image_->channels() == 4) drawChecker(p, r, rect());
  drawPicture(p, r);
  if (selection_) drawSelection(p, r);
}

// Cells start at the picture's first corner; only those in the view are
// filled, so a huge zoom costs no more than a fitted picture.
void Canvas::drawChecker(QPainter& p, const QRectF& r, const QRectF& view) {
  const QRectF vis = r & view;
  if (vis.isEmpty()) return;
  p.save();
  p.setClipRect(r);
  p.fillRect(vis, QColor::fromRgbF(0.85f, 0.85f, 0.85f, 1.0f));
  const long long i0 = std::max(0LL, (long long)std::floor((vis.top() - r.top()) / kCheckCell));
  const long long k0 = std::max(0LL, (long long)std::floor((vis.left() - r.left()) / kCheckCell));
  for (long long i = i0; r.top() + kCheckCell * i < vis.bottom(); ++i) {
    for (long long k = k0 + ((i + k0) % 2 == 0 ? 1 : 0); r.left() + kCheckCell * k < vis.right(); k += 2) {
      p.fillRect(QRectF(r.left() + kCheckCell * k, r.top() + kCheckCell * i, kCheckCell, kCheckCell),
                 Qt::white);
    }
  }
  p.restore();
}

// The picture in the y-down widget space, so it stands upright: from the
// cached rendition drawn 1:1 when zoomed far out, otherwise only the visible
// source pixels, scaled.
void Canvas::drawPicture(QPainter& p, const QRectF& r) {
  p.save();
  p.resetTransform();
  const QRectF rd(r.left(), height() - r.bottom(), r.width(), r.height());
  const double ratio = devicePixelRatioF();
  if (zoom_ * ratio < kRenditionBelow) {
    const QImage& img = rendition(zoom_ * ratio);
    p.drawImage(QPointF(std::round(rd.left() * ratio) / ratio, std::round(rd.top() * ratio) / ratio), img);
    p.restore();
    return;
  }
  scaled_ = QImage();
  const QRectF vis = rd & QRectF(rect());
  if (!vis.isEmpty()) {
    // One spare pixel each side gives the smooth filter its neighbours.
    const int x0 = std::max(0, int(std::floor((vis.left() - rd.left()) / zoom_)) - 1);
    const int y0 = std::max(0, int(std::floor((vis.top() - rd.top()) / zoom_)) - 1);
    const int x1 = std::min(screen_.width(), int(std::ceil((vis.right() - rd.left()) / zoom_)) + 1);
    const int y1 = std::min(screen_.height(), int(std::ceil((vis.bottom() - rd.top()) / zoom_)) + 1);
    const QRectF target(rd.left() + x0 * zoom_, rd.top() + y0 * zoom_, (x1 - x0) * zoom_, (y1 - y0) * zoom_);
    p.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 2);
    p.drawImage(target, screen_, QRect(x0, y0, x1 - x0, y1 - y0));
  }
  p.restore();
}

const QImage& Canvas::rendition(double deviceZoom) {
  if (scaled_.isNull() || scaledZoom_ != zoom_ || scaledRatio_ != devicePixelRatioF()) {
    const int w = std::max(1, int(std::lround(screen_.width() * deviceZoom)));
    const int h = std::max(1, int(std::lround(screen_.height() * deviceZoom)));
    // A screen image that shares the picture's samples is first averaged
    // down by a whole factor (to no less than twice the rendition): Qt's
    // smooth scaling would copy and convert all of it first.
    const int k = std::max(1, int(std::floor(1 / (2 * deviceZoom))));
    const QImage base = shrink::Reads(screen_.format()) ? shrink::Box(screen_, k) : screen_;
    scaled_ = base.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.setDevicePixelRatio(devicePixelRatioF());
    scaledZoom_ = zoom_;
    scaledRatio_ = devicePixelRatioF();
  }
  return scaled_;
}

void Canvas::drawSelection(QPainter& p, const QRectF& r) const {
  const QRectF v = imageRectToView(*selection_);
  QPainterPath shade;  // odd-even: the picture less the selection
  shade.addRect(r);
  shade.addRect(v);
  p.fillPath(shade, QColor::fromRgbF(0, 0, 0, 0.35f));
  QPen pen(Qt::white, 1);
  pen.setDashPattern({5, 3});
  pen.setDashOffset(0);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(v.adjusted(0.5, 0.5, -0.5, -0.5));
}
