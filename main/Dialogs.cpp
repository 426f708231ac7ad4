/*
 * Builds every prompt on one modal form, an Alert whose accessory is a grid of labels and
 * caller-owned controls. Each ask function makes its controls under unique_ptr, lends raw pointers
 * to form, then reads them after form returns and has handed them back. In askSize, a SizeKeeper
 * on the stack keeps the two side fields in ratio for as long as the form runs. askSavePath
 * instead builds a widget-based QFileDialog with one filter per writable extension and a quality
 * row added under it. Its slider starts at lastQuality and writes its value back there only when a
 * path is chosen.
 */
#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <algorithm>
#include <climits>
#include <cmath>

#include "Alert.h"
#include "CNumber.h"
#include "Modal.h"
#include "Text.h"

namespace {

// Typing goes into the first control at once, replacing the text it starts
// with; Return is then the form's OK, its default button.
void FocusFirst(const QList<Dialogs::Row>& rows) {
  QWidget* first = rows.isEmpty() ? nullptr : rows.first().second;
  // An empty form, or a first row without a control, leaves focus wherever the alert puts it.
  if (!first) return;
  first->setFocus(Qt::OtherFocusReason);
  // Selecting the whole starting text is what lets the first keystroke replace it.
  if (auto* edit = qobject_cast<QLineEdit*>(first)) edit->selectAll();
}

}  // namespace

namespace Dialogs {

bool form(const QString& title, const QList<Row>& rows, double width) {
  Alert alert;
  alert.setObjectName(QStringLiteral("form"));
  alert.setMessageText(title);
  alert.addButton(T(QStringLiteral("확인")));
  alert.addButton(T(QStringLiteral("취소")));
  // The clamp keeps the control column's minimum, w - 120, at 0 or more; the default 320 gives a
  // 200-wide column.
  const int w = static_cast<int>(std::clamp(width, 120.0, 4000.0));
  auto* grid = new QWidget;
  grid->setObjectName(QStringLiteral("grid"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setVerticalSpacing(8);
  layout->setHorizontalSpacing(10);
  layout->setColumnMinimumWidth(1, w - 120);
  for (int i = 0; i < rows.size(); ++i) {
    auto* label = new QLabel(rows[i].first, grid);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("label%1").arg(i));
    layout->addWidget(label, i, 0);
    // A row with a null control shows only its label, and an empty label leaves just the control,
    // as askSize's lock row does.
    if (rows[i].second) layout->addWidget(rows[i].second, i, 1);
  }
  grid->setFixedWidth(w);
  // Thirty per row, so askSize's three rows ask for at least 90.
  grid->setMinimumHeight(30 * static_cast<int>(rows.size()));
  alert.setAccessoryView(grid);
  FocusFirst(rows);
  const bool ok = alert.runModal() == Alert::kFirstButton;
  // The controls go back to the caller, who reads them after the form.
  for (const Row& row : rows)
    if (row.second) row.second->setParent(nullptr);
  return ok;
}

std::unique_ptr<QLineEdit> field(const QString& text) {
  auto f = std::make_unique<QLineEdit>(text);
  f->setFixedWidth(160);
  return f;
}

std::optional<double> askNumber(const QString& title, const QString& label, double value, double min,
                                double max) {
  // Two decimals, so a value of 1 starts as "1.00".
  auto f = field(QString::asprintf("%.2f", value));
  f->setObjectName(QStringLiteral("value"));
  if (!form(title, {{label, f.get()}}, 320)) return std::nullopt;
  QString text = f->text();
  // "1,5" is read as 1.5.
  text.replace(u',', u'.');
  const std::optional<double> v = CNumber::real(text);
  // Both bounds are inclusive.
  if (v && min <= *v && *v <= max) return v;
  Alert::inform(T(QStringLiteral("감마는 0.1 에서 5.0 사이여야 합니다.")), QString());
  return std::nullopt;
}

namespace {

// Blanks and tabs (not line ends), as a name typed into a field may carry.
bool IsBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString TrimBlanks(const QString& s) {
  qsizetype from = 0;
  qsizetype to = s.size();
  while (from < to && IsBlank(s[from])) ++from;
  while (to > from && IsBlank(s[to - 1])) --to;
  return s.mid(from, to - from);
}

// A picture side typed by the user: at least 1; beyond int it stays too big
// for the engine to accept rather than wrapping to something it would.
std::optional<int> ReadSide(const QString& text) {
  const std::optional<long long> v = CNumber::integer(text);
  // "0", "-3" or non-numeric text gives none; 5000000000 gives INT_MAX.
  if (!v || *v < 1) return std::nullopt;
  return static_cast<int>(std::min<long long>(*v, INT_MAX));
}

}  // namespace

std::optional<QString> askText(const QString& title, const QString& label, const QString& value) {
  auto f = field(value);
  f->setObjectName(QStringLiteral("text"));
  // Widens the 160 that field() set.
  f->setFixedWidth(260);
  if (!form(title, {{label, f.get()}}, 400)) return std::nullopt;
  return TrimBlanks(f->text());
}

SizeKeeper::SizeKeeper(QLineEdit* width, QLineEdit* height, QCheckBox* ratioLock, long long pictureW,
                       long long pictureH)
    : fw(width), fh(height), lock(ratioLock), w(pictureW), h(pictureH) {
  // The connections use this as context, so they end when the keeper is destroyed at the end of
  // askSize.
  connect(fw, &QLineEdit::textEdited, this, [this] { controlTextDidChange(fw); });
  connect(fh, &QLineEdit::textEdited, this, [this] { controlTextDidChange(fh); });
}

void SizeKeeper::controlTextDidChange(QObject* sender) {
  // With the lock off, edits pass through untouched.
  if (!lock->isChecked() || (sender != fw && sender != fh)) return;
  const bool fromWidth = sender == fw;
  const std::optional<long long> v = CNumber::integer((fromWidth ? fw : fh)->text());
  if (!v || *v < 1) return;
  // For a 400 × 300 picture, typing width 200 gives 200 × 300 / 400 = 150 for the height.
  const double n = fromWidth ? std::round(static_cast<double>(*v) * static_cast<double>(h) / static_cast<double>(w))
                             : std::round(static_cast<double>(*v) * static_cast<double>(w) / static_cast<double>(h));
  // A partner that no 64-bit integer holds (or a picture side of 0) is left alone.
  if (!std::isfinite(n) || n >= 9223372036854775808.0) return;
  // A rounded 0 becomes 1: in a 1000 × 1 picture, width 400 gives 0.4, then 0, then height 1.
  const long long side = n < 1 ? 1 : static_cast<long long>(n);
  (fromWidth ? fh : fw)->setText(QString::number(side));
}

std::optional<std::pair<int, int>> askSize(int w, int h) {
  auto fw = field(QString::number(w));
  fw->setObjectName(QStringLiteral("width"));
  auto fh = field(QString::number(h));
  fh->setObjectName(QStringLiteral("height"));
  auto lock = std::make_unique<QCheckBox>(T(QStringLiteral("너비:높이 비율고정")));
  lock->setObjectName(QStringLiteral("lock"));
  lock->setChecked(true);
  SizeKeeper keeper(fw.get(), fh.get(), lock.get(), w, h);
  const bool ok = form(T(QStringLiteral("크기 변경")),
                       {{T(QStringLiteral("너비")), fw.get()},
                        {T(QStringLiteral("높이")), fh.get()},
                        {QString(), lock.get()}},
                       320);
  if (!ok) return std::nullopt;
  // Both texts are read whatever the lock state, so a side the keeper refused to set keeps what
  // was typed.
  const std::optional<int> nw = ReadSide(fw->text());
  const std::optional<int> nh = ReadSide(fh->text());
  if (!nw || !nh) return std::nullopt;
  return std::make_pair(*nw, *nh);
}

std::optional<int> askRotate() {
  auto pop = std::make_unique<QComboBox>();
  pop->setObjectName(QStringLiteral("rotation"));
  pop->addItem(M(QStringLiteral("우로 90° 회전\tCtrl+Shift+R")), 90);
  pop->addItem(M(QStringLiteral("180° 회전")), 180);
  pop->addItem(M(QStringLiteral("좌로 90° 회전\tCtrl+Shift+L")), 270);
  pop->addItem(T(QStringLiteral("좌우 반전")), -1);
  pop->addItem(T(QStringLiteral("상하 반전")), -2);
  if (!form(T(QStringLiteral("이미지 회전")), {{T(QStringLiteral("회전 방향 선택")), pop.get()}}, 320))
    return std::nullopt;
  // The item data, not the shown text, is returned.
  return pop->currentData().toInt();
}

namespace {

// "jpg" gives "JPG (*.jpg)", the exact text that selectNameFilter and indexOf must match.
QString FilterFor(const QString& ext) { return QStringLiteral("%1 (*.%2)").arg(ext.toUpper(), ext); }

// The quality row under the panel's own controls.
QSlider* AddQualitySlider(QFileDialog& panel) {
  auto* row = new QWidget(&panel);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(6, 6, 6, 6);
  auto* label = new QLabel(T(QStringLiteral("품질(%)")), row);
  label->setObjectName(QStringLiteral("qualityLabel"));
  auto* slider = new QSlider(Qt::Horizontal, row);
  slider->setObjectName(QStringLiteral("quality"));
  slider->setRange(10, 100);
  // The slider shows the quality remembered from the last confirmed save.
  slider->setValue(lastQuality);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(10);
  slider->setFixedWidth(200);
  auto* number = new QLabel(QString::number(slider->value()), row);
  number->setObjectName(QStringLiteral("qualityValue"));
  // Room for "100" whatever the value, so the row does not shift as it moves.
  number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("100")));
  QObject::connect(slider, &QSlider::valueChanged, number, [number](int v) { number->setNum(v); });
  box->addWidget(label);
  box->addWidget(slider);
  box->addWidget(number);
  box->addStretch(1);
  // In a grid layout the row goes under all existing rows and spans every column; any other layout
  // appends it. With no layout the row stays an unplaced child of the panel.
  if (auto* grid = qobject_cast<QGridLayout*>(panel.layout()))
    grid->addWidget(row, grid->rowCount(), 0, 1, grid->columnCount());
  else if (panel.layout())
    panel.layout()->addWidget(row);
  return slider;
}

}  // namespace

std::optional<QString> askSavePath(const QString& suggest) {
  QFileDialog panel;
  panel.setObjectName(QStringLiteral("savePanel"));
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setFileMode(QFileDialog::AnyFile);
  const QStringList exts = PVImgBridge::writeExtensions();
  QStringList filters;
  for (const QString& e : exts) filters << FilterFor(e);
  panel.setNameFilters(filters);
  // A name typed without an extension takes the chosen filter's.
  panel.setDefaultSuffix(exts.value(0));
  QObject::connect(&panel, &QFileDialog::filterSelected, &panel, [&panel, exts, filters](const QString& f) {
    // The filter text maps back to its extension by position; an unknown filter gives index -1,
    // and value() then returns an empty suffix.
    panel.setDefaultSuffix(exts.value(filters.indexOf(f)));
  });
  if (!suggest.isEmpty()) {
    const QFileInfo fi(suggest);
    panel.setDirectory(fi.absolutePath());
    const QString ext = fi.suffix().toLower();
    // The suggestion's suffix is lowercased before it is compared with the list.
    if (exts.contains(ext)) {
      panel.selectNameFilter(FilterFor(ext));
      panel.setDefaultSuffix(ext);
      panel.selectFile(fi.fileName());
    } else {
      // A name this cannot write (anim.gif) is proposed with the selected
      // type's extension, so that accepting it writes that file.
      panel.selectFile(fi.completeBaseName() + u'.' + exts.value(0));
    }
  }
  QSlider* quality = AddQualitySlider(panel);
  if (Modal::run(panel) != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  // An accepted panel with no file, or an empty name, counts as Cancel.
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  // The quality is kept even when the extension check below then refuses the path.
  lastQuality = quality->value();
  const QString path = chosen.first();
  // Lowercasing lets "photo.JPG" pass as "jpg".
  if (PVImgBridge::canWriteExtension(QFileInfo(path).suffix().toLower())) return path;
  Alert::inform(T(QStringLiteral("바꿀 형식을 골라 주십시오.")), QString());
  return std::nullopt;
}

}  // namespace Dialogs
