#include "Print.h"

#include <QFile>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "Isolate.h"
#include "Modal.h"
#include "Text.h"
#include "Worker.h"

namespace {

// The PDF writer does not report a failed write (a full disk leaves a cut
// file and a painter that ended well): the file must end with the trailer
// that the writer puts last.
bool PdfWhole(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const qint64 size = f.size();
  if (size <= 0 || !f.seek(std::max<qint64>(0, size - 64))) return false;
  return f.readAll().trimmed().endsWith("%%EOF");
}

// What the alert says of a PDF file that did not come out: where, and the
// system's reason when it gave one.
QString PdfFailure(const char* form, const QString& path, const QString& why) {
  const QString where = TF(QString::fromUtf8(form), isolate::LeftToRight(path));
  return why.isEmpty() ? where : where + u'\n' + why;
}

}  // namespace

QRectF PrintInfo::imageablePageBounds() const { return pageLayout.paintRect(QPageLayout::Point); }

bool PrintInfo::operator==(const PrintInfo& o) const {
  return pageLayout.isEquivalentTo(o.pageLayout) && pageLayout.mode() == o.pageLayout.mode() &&
         printerName == o.printerName && savingPath == o.savingPath &&
         fitHorizontally == o.fitHorizontally && fitVertically == o.fitVertically &&
         centredHorizontally == o.centredHorizontally && centredVertically == o.centredVertically;
}

PrintInfo& PrintInfo::sharedPrintInfo() {
  static PrintInfo shared = [] {
    PrintInfo info;
    const QPrinter printer;
    info.pageLayout = printer.pageLayout();
    return info;
  }();
  return shared;
}

PrintView::PrintView(PVImgRef picture, QSizeF size, QWidget* parent)
    : QWidget(parent), img(std::move(picture)) {
  setBoundsSize(size);
}

void PrintView::setBoundsSize(QSizeF size) {
  bounds_ = size;
  resize(size.toSize());
}

void PrintView::draw(QPainter& painter) const {
  const QImage screen = img ? img->cgImage() : QImage();
  const double bw = bounds_.width();
  const double bh = bounds_.height();
  if (screen.isNull() || !(bw > 0) || !(bh > 0)) return;
  const double pw = img->width();
  const double ph = img->height();
  const bool turn = ((ph < pw) != (bh < bw)) && pw != ph;
  const double w0 = turn ? ph : pw;
  const double h0 = turn ? pw : ph;
  const double s = std::min(bh / h0, bw / w0);
  const double W = w0 * s;
  const double H = h0 * s;
  const QRectF target((bw - W) / 2, (bh - H) / 2, W, H);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!turn) {
    painter.drawImage(target, screen);
  } else {
    painter.translate(target.center());
    painter.rotate(90);
    painter.drawImage(QRectF(-H / 2, -W / 2, H, W), screen);
  }
  painter.restore();
}

void PrintView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter);
}

PrintOperation::PrintOperation(PVImgRef img, const PrintInfo& info)
    : info_(info), view_(std::move(img), info.imageablePageBounds().size()) {}

PrintOperation::~PrintOperation() = default;

QPrinter& PrintOperation::printer() {
  if (printer_) return *printer_;
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!info_.savingPath.isEmpty()) {
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(info_.savingPath);
  } else if (!info_.printerName.isEmpty()) {
    printer_->setPrinterName(info_.printerName);
  }
  printer_->setPageLayout(info_.pageLayout);
  return *printer_;
}

bool PrintOperation::paint(QPrinter& p) {
  QPainter painter;
  if (!painter.begin(&p)) return false;
  // The print dialog may have changed the paper or its orientation: the view
  // takes the printable area the page has now, so it still fills one page.
  view_.setBoundsSize(p.pageLayout().paintRect(QPageLayout::Point).size());
  const double dotsPerPoint = p.resolution() / 72.0;
  painter.scale(dotsPerPoint, dotsPerPoint);
  view_.draw(painter);
  return painter.end();
}

bool PrintOperation::print() {
  QPrinter& p = printer();
  if (p.outputFormat() == QPrinter::PdfFormat) return printToFile(p);
  const bool ok = paint(p) && p.printerState() != QPrinter::Error && p.printerState() != QPrinter::Aborted;
  if (!ok) fail(QString());
  return ok;
}

// The PDF is written as a new file beside the chosen one and replaces it
// only when whole, as a save does: a failure or a kill leaves the old file
// as it was and nothing else.
bool PrintOperation::printToFile(QPrinter& p) {
  const QString dest = p.outputFileName();
  // A pipe or a device would be written in place, and a pipe with no
  // reader holds the viewer for ever.
  if (const QString refused = PVImgBridge::notRegularFile(dest); !refused.isEmpty()) {
    fail(PdfFailure("저장할 자리에 쓸 수 없습니다: %s", dest, refused));
    return false;
  }
  PVReplacement file(dest);
  QString why;
  if (!file.begin(&why)) {
    fail(PdfFailure("저장할 자리에 쓸 수 없습니다: %s", dest, why));
    return false;
  }
  p.setOutputFileName(file.writePath());
  bool ok = paint(p) && PdfWhole(file.writePath());
  // The writer dropped its error; the file system still has the reason.
  if (!ok) why = file.writeError();
  p.setOutputFileName(dest);
  ok = ok && file.commit(&why);
  if (!ok) fail(PdfFailure("저장하다 끊겼습니다(원본은 그대로 있습니다): %s", dest, why));
  return ok;
}

void PrintOperation::fail(const QString& why) {
  if (failed_) failed_(why);
}

bool PrintOperation::runOperation() {
  const Worker::Hold printing;
  if (printPanel_) {
    QPrintDialog dialog(&printer());
    if (Modal::run(dialog) != QDialog::Accepted) return false;
  }
  return print();
}

void PrintOperation::runOperationModalForWindow(QWidget* window) {
  if (!printPanel_) {
    print();
    return;
  }
  auto* dialog = new QPrintDialog(&printer());
  // The dialog points at our printer: we live until the dialog is gone,
  // and count as long work until then.
  QObject::connect(dialog, &QObject::destroyed,
                   [self = shared_from_this(), printing = std::make_shared<Worker::Hold>()] {});
  Modal::beginSheet(window, dialog, [self = shared_from_this()](int result) {
    if (result == QDialog::Accepted) self->print();
  });
}

namespace PrintSupport {

std::shared_ptr<PrintOperation> operation(const PVImgRef& img, const PrintInfo& info) {
  PrintInfo copy = info;
  copy.fitHorizontally = copy.fitVertically = true;
  copy.centredHorizontally = copy.centredVertically = true;
  return std::make_shared<PrintOperation>(img, copy);
}

void run(const PVImgRef& img, QWidget* window, std::function<void(const QString&)> failed) {
  const std::shared_ptr<PrintOperation> op = operation(img);
  op->setFailureHandler(std::move(failed));
  op->setShowsPrintPanel(true);
  op->setShowsProgressPanel(true);
  if (window)
    op->runOperationModalForWindow(window);
  else
    op->runOperation();
}

}  // namespace PrintSupport
