/*
 * Builds the levels and tone-curve dialogs for an image window, each previewing its effect live on
 * a reduced copy of the picture. TonePreview shows that copy scaled to fit over a checkerboard,
 * or, with showCurve, acts as the curve editor: a histogram, the curve from PVImgBridge::curveLut,
 * and control points the mouse edits in 0..255 curve units. Slider maps real values to integer
 * positions through kScale. Each dialog wires its controls, through an Updater or onCurveChange,
 * to rerun the tone operation on the copy. On OK, if the controller still exists, it passes the
 * same operation to applyEdit.
 */
#include "Tone.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Alert.h"
#include "Canvas.h"
#include "ImageWindowController.h"
#include "Text.h"

namespace {

// A real value of 2.35 sits at slider position 235.
constexpr double kScale = 100;  // slider positions per unit
// Tested on each axis separately, so the grab area is a box 16 units wide around the point.
constexpr double kGrab = 8;     // a point is grabbed from under this distance, in curve units
constexpr double kDot = 8;      // control points' diameter
const QColor kSystemBlue(0, 122, 255);

QList<QPointF> Diagonal() { return {QPointF(0, 0), QPointF(255, 255)}; }

QColor Gray(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

}  // namespace

// --- Updater ------------------------------------------------------------------

Updater::Updater(std::function<void()> fn, QObject* parent) : QObject(parent), f(std::move(fn)) {}

// Firing with no callback does nothing.
void Updater::fire() {
  if (f) f();
}

// --- TonePreview --------------------------------------------------------------

TonePreview::TonePreview(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TonePreview::setImg(PVImgRef img) {
  img_ = std::move(img);
  update();
}

void TonePreview::setHist(QList<int> counts) {
  hist_ = std::move(counts);
  update();
}

void TonePreview::setCurve(QList<QPointF> points) {
  curve_ = std::move(points);
  update();
}

// A 300×200 widget gives a side of 200 at left 50, top 0; the margins are equal, so the square is
// the same in y-up and y-down coordinates.
QRectF TonePreview::square() const {
  const double s = std::min(width(), height());
  return {(width() - s) / 2, (height() - s) / 2, s, s};
}

QPointF TonePreview::toCurve(QPointF widgetPos) const {
  const QRectF sq = square();
  const auto unit = [&](double v, double origin) {
    // Side 200 at left 50, x = 150: (100 / 200) × 255 = 127.5, rounded to 128.
    const double u = sq.width() > 0 ? std::round((v - origin) / sq.width() * 255) : 0;
    return std::clamp(u, 0.0, 255.0);  // NaN cannot occur: the side is positive
  };
  return {unit(widgetPos.x(), sq.left()), unit(height() - widgetPos.y(), sq.top())};
}

void TonePreview::changed() {
  update();
  if (onCurveChange) onCurveChange();
}

// Grabs the first point within kGrab on both axes, or else adds a point at q. A double click
// removes only inner points, so the two end points stay.
void TonePreview::down(QPointF q, bool doubleClick) {
  const auto hit = std::find_if(curve_.begin(), curve_.end(), [&](const QPointF& p) {
    return std::abs(p.x() - q.x()) < kGrab && std::abs(p.y() - q.y()) < kGrab;
  });
  if (hit != curve_.end()) {
    const qsizetype i = hit - curve_.begin();
    if (doubleClick && i > 0 && i < curve_.size() - 1) {
      curve_.remove(i);
      dragging_.reset();
      return changed();
    }
    dragging_ = i;
    return;
  }
  // A point already at exactly this x makes the click do nothing, which keeps every x distinct.
  if (std::any_of(curve_.begin(), curve_.end(), [&](const QPointF& p) { return p.x() == q.x(); })) return;
  curve_.append(q);
  std::stable_sort(curve_.begin(), curve_.end(),
                   [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
  // Found again after sorting, since the new point's index depends on where its x falls.
  dragging_ = curve_.indexOf(q);
  changed();
}

void TonePreview::mousePressEvent(QMouseEvent* e) {
  if (showCurve && e->button() == Qt::LeftButton) down(toCurve(e->position()), false);
}

// Qt sends the second press of a double click as this event.
void TonePreview::mouseDoubleClickEvent(QMouseEvent* e) {
  if (showCurve && e->button() == Qt::LeftButton) down(toCurve(e->position()), true);
}

void TonePreview::mouseMoveEvent(QMouseEvent* e) {
  // setCurve can shrink the list under a drag, so an out-of-range index is ignored.
  if (!dragging_ || *dragging_ >= curve_.size()) return;
  const qsizetype i = *dragging_;
  const QPointF q = toCurve(e->position());
  double x = 0;
  // The last point stays at x = 255 and the first at 0. Inner points keep 1 unit from each
  // neighbour: neighbours at 50 and 60 with the mouse at 70 give max(51, min(70, 59)) = 59.
  if (i == curve_.size() - 1 && i > 0) {
    x = 255;
  } else if (i > 0) {
    // Not std::clamp: neighbours set from outside may leave no room.
    x = std::max(curve_[i - 1].x() + 1, std::min(q.x(), curve_[i + 1].x() - 1));
  }
  // y follows the mouse freely; toCurve has already clamped it to 0..255.
  curve_[i] = QPointF(x, q.y());
  changed();
}

void TonePreview::mouseReleaseEvent(QMouseEvent*) { dragging_.reset(); }

void TonePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Gray(0.12));
  if (!showCurve) {
    const QImage screen = img_ ? img_->cgImage() : QImage();
    if (screen.isNull()) return;
    // A 640×360 image in 320×240: k = min(240/360, 320/640) = 0.5, so 320×180 drawn from y = 30.
    const double k = std::min(double(height()) / screen.height(), double(width()) / screen.width());
    const QSizeF size(screen.width() * k, screen.height() * k);
    const QRectF at(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    // Transparency shows over the checkerboard, as on the canvas.
    if (img_->channels() == 2 || img_->channels() == 4) Canvas::drawChecker(p, at, rect());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(at, screen);
    return;
  }
  // Curve space is y-up.
  p.translate(0, height());
  p.scale(1, -1);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF sq = square();
  const double s = sq.width();
  // Bars are scaled to the tallest bin m, and each is widened by half a unit so neighbours
  // overlap.
  const int m = hist_.isEmpty() ? 0 : *std::max_element(hist_.begin(), hist_.end());
  if (m > 0) {
    for (qsizetype i = 0; i < hist_.size(); ++i) {
      p.fillRect(QRectF(sq.left() + s * double(i) / 256, sq.top(), s / 256 + 0.5, s * hist_[i] / m),
                 Gray(0.3));
    }
  }
  p.setPen(QPen(Gray(0.5), 1));
  p.drawRect(sq);
  // The curve is drawn only for at least two points and a 256-entry table; entry i is the output
  // height for input i.
  const std::optional<QByteArray> lut =
      curve_.size() >= 2 ? PVImgBridge::curveLut(curve_, nullptr) : std::nullopt;
  if (lut && lut->size() == 256) {
    QPainterPath path;
    for (int i = 0; i < 256; ++i) {
      // Read as uint8_t so bytes above 127 give 128..255, not negative values.
      const QPointF at(sq.left() + s * i / 255, sq.top() + s * static_cast<uint8_t>(lut->at(i)) / 255);
      if (i == 0) {
        path.moveTo(at);
      } else {
        path.lineTo(at);
      }
    }
    p.strokePath(path, QPen(Qt::white, 1.5));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(kSystemBlue);
  for (const QPointF& c : curve_) {
    p.drawEllipse(QPointF(sq.left() + s * c.x() / 255, sq.top() + s * c.y() / 255), kDot / 2, kDot / 2);
  }
}

// --- the dialogs --------------------------------------------------------------

namespace Tone {

// The levels range 0..254 becomes positions 0..25400, and gamma 0.1..10 becomes 10..1000.
Slider::Slider(double value, double min, double max) : QSlider(Qt::Horizontal) {
  setRange(int(std::lround(min * kScale)), int(std::lround(max * kScale)));
  // Whole steps for the levels, hundredths for the gamma.
  setSingleStep(max - min >= 100 ? int(kScale) : 1);
  // A tenth of the range, at least 1: 25400 positions give a page of 2540.
  setPageStep(std::max(1, (maximum() - minimum()) / 10));
  setTracking(true);
  setReal(value);
}

double Slider::real() const { return value() / kScale; }

void Slider::setReal(double v) {
  // Clamped in real units first, so an out-of-range start lands on the nearest end.
  const double clamped = std::clamp(v, minimum() / kScale, maximum() / kScale);
  setValue(int(std::lround(clamped * kScale)));
}

std::unique_ptr<Slider> slider(double value, double min, double max) {
  auto s = std::make_unique<Slider>(value, min, max);
  s->setFixedWidth(260);
  return s;
}

namespace {

// The dialog's alert: the title, OK and Cancel, the accessory; true on OK.
bool Run(Alert& alert, const QString& title, QWidget* accessory) {
  // OK is added first, so kFirstButton means OK.
  alert.setMessageText(title);
  alert.addButton(T(QStringLiteral("확인")));
  alert.addButton(T(QStringLiteral("취소")));
  alert.setAccessoryView(accessory);
  return alert.runModal() == Alert::kFirstButton;
}

struct LevelValues {
  int inBlack, inWhite;
  double gamma;
  int outBlack, outWhite;
};

// A view of the preview copy, as both dialogs show it.
TonePreview* Preview(const PVImgRef& thumb) {
  auto* preview = new TonePreview;
  preview->setObjectName(QStringLiteral("preview"));
  preview->setFixedSize(320, 240);
  preview->setImg(thumb);
  return preview;
}

// The slider's value as a whole number; in range, so the cast is safe.
int Whole(const Slider* s) { return static_cast<int>(s->real()); }

}  // namespace

void levels(ImageWindowController& controller, const PVImgRef& img) {
  // Checked after the modal run, since the controller may be gone by then.
  const QPointer<ImageWindowController> window(&controller);
  const PVImgRef thumb = PVImgBridge::toneThumb(*img);
  Alert alert;
  alert.setObjectName(QStringLiteral("levels"));
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  // Sized by its content: the longest row label of a language moves the
  // preview and sliders over, never off the dialog.
  layout->setContentsMargins(0, 0, 0, 0);
  TonePreview* preview = Preview(thumb);
  struct Row {
    const char* name;
    QString label;
    double start, min, max;
  };
  // inBlack stops at 254 and inWhite starts at 1 so a valid pair exists; the two can still cross,
  // and that case is checked.
  const Row rows[] = {{"inBlack", QStringLiteral("▼"), 0, 0, 254},
                      {"inWhite", T(QStringLiteral("입력 흰색")), 255, 1, 255},
                      {"gamma", T(QStringLiteral("감마")), 1.0, 0.1, 10},
                      {"outBlack", QStringLiteral("▽"), 0, 0, 255},
                      {"outWhite", T(QStringLiteral("출력 흰색")), 255, 0, 255}};
  Slider* sliders[5];
  layout->addWidget(new QLabel, 0, 0);
  layout->addWidget(preview, 0, 1);
  for (int i = 0; i < 5; ++i) {
    // Released from the unique_ptr; addWidget reparents each slider to grid.
    sliders[i] = slider(rows[i].start, rows[i].min, rows[i].max).release();
    sliders[i]->setObjectName(QString::fromLatin1(rows[i].name));
    layout->addWidget(new QLabel(rows[i].label), i + 1, 0);
    layout->addWidget(sliders[i], i + 1, 1);
  }
  auto* readout = new QLabel;
  readout->setObjectName(QStringLiteral("readout"));
  layout->addWidget(new QLabel, 6, 0);
  layout->addWidget(readout, 6, 1);
  const auto values = [&sliders] {
    return LevelValues{Whole(sliders[0]), Whole(sliders[1]), sliders[2]->real(), Whole(sliders[3]),
                       Whole(sliders[4])};
  };
  // On the stack for the whole modal run and capturing by reference, so the connections it serves
  // end with this function.
  Updater update([&] {
    const LevelValues v = values();
    // With an invalid range the readout says so, and the preview keeps its last image.
    if (v.inBlack >= v.inWhite)
      return readout->setText(T(QStringLiteral("입력 흰색")) + QStringLiteral(" > 0"));
    readout->setText(
        QString::asprintf("%d · %d · %.2f · %d · %d", v.inBlack, v.inWhite, v.gamma, v.outBlack, v.outWhite));
    const PVOpResult r = PVImgBridge::levels(*thumb, v.inBlack, v.inWhite, v.gamma, v.outBlack, v.outWhite);
    // Falls back to the unedited copy when the operation gives no image.
    preview->setImg(r.img ? r.img : thumb);
  });
  for (Slider* s : sliders) QObject::connect(s, &QSlider::valueChanged, &update, &Updater::fire);
  // Run once so the readout and preview match the starting values before any slider moves.
  update.fire();
  // Cancel, or a controller destroyed meanwhile, applies nothing.
  if (!Run(alert, M(QStringLiteral("레벨…\tCtrl+L")), grid) || !window) return;
  const LevelValues v = values();
  // OK can be pressed while the range is invalid.
  if (v.inBlack >= v.inWhite) return;
  // The values are copied into the edit, which no longer reads the sliders.
  window->applyEdit(M(QStringLiteral("레벨…\tCtrl+L")), [v](const PVImgRef& p) {
    return PVImgBridge::levels(*p, v.inBlack, v.inWhite, v.gamma, v.outBlack, v.outWhite);
  });
}

void curve(ImageWindowController& controller, const PVImgRef& img) {
  const QPointer<ImageWindowController> window(&controller);
  const PVImgRef thumb = PVImgBridge::toneThumb(*img);
  Alert alert;
  alert.setObjectName(QStringLiteral("curve"));
  auto* box = new QWidget;
  auto* editor = new TonePreview;
  editor->setObjectName(QStringLiteral("editor"));
  editor->setFixedSize(260, 260);
  editor->showCurve = true;
  editor->setHist(PVImgBridge::histogram(*thumb));
  editor->setCurve(Diagonal());
  TonePreview* preview = Preview(thumb);
  // Runs after each mouse change; if no table can be built, the preview stays as it was.
  editor->onCurveChange = [editor, preview, thumb] {
    const std::optional<QByteArray> lut = PVImgBridge::curveLut(editor->curve(), nullptr);
    if (!lut) return;
    const PVOpResult r = PVImgBridge::applyLut(*thumb, *lut);
    preview->setImg(r.img ? r.img : thumb);
  };
  auto* reset = new QPushButton(T(QStringLiteral("초기화")));
  reset->setObjectName(QStringLiteral("reset"));
  // Return is OK's, also after a click on Reset has focused it.
  reset->setAutoDefault(false);
  // setCurve alone does not call onCurveChange, so the preview is refreshed explicitly.
  Updater resetter([editor] {
    editor->setCurve(Diagonal());
    if (editor->onCurveChange) editor->onCurveChange();
  });
  QObject::connect(reset, &QPushButton::clicked, &resetter, &Updater::fire);
  // Sized by its content, the button below the editor, not over it.
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->addWidget(editor);
  row->addWidget(preview);
  column->addLayout(row);
  column->addWidget(reset, 0, Qt::AlignLeading);
  if (!Run(alert, M(QStringLiteral("커브…\tCtrl+M")), box) || !window) return;
  QString error;
  const std::optional<QByteArray> lut = PVImgBridge::curveLut(editor->curve(), &error);
  // With no table and no error text, the user is told nothing changed.
  if (!lut)
    return window->alert(error.isEmpty() ? T(QStringLiteral("바뀐 것이 없습니다")) : error, QString());
  // The table is copied into the edit's closure.
  const QByteArray table = *lut;
  window->applyEdit(M(QStringLiteral("커브…\tCtrl+M")),
                    [table](const PVImgRef& p) { return PVImgBridge::applyLut(*p, table); });
}

}  // namespace Tone
