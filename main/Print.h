// Printing one picture on one page: scaled to fill the printable area with
// its proportions kept, centred, and turned a quarter turn clockwise when
// the picture is landscape on a portrait area or portrait on a landscape one.
#pragma once
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "PVImgBridge.h"

class QPainter;
class QPrinter;

// The settings a print runs with, as a value: an operation works on its own
// copy, so the settings it was given never change.
struct PrintInfo {
  QPageLayout pageLayout;     // paper, orientation and margins
  QString printerName;        // empty: the system's default printer
  QString savingPath;         // not empty: write this PDF file instead of printing
  bool fitHorizontally = false;  // pagination: the view is fitted to one page across
  bool fitVertically = false;    // and down
  bool centredHorizontally = false;
  bool centredVertically = false;

  // The printable area of the page in points (the layout's paint rectangle).
  QRectF imageablePageBounds() const;
  bool operator==(const PrintInfo& o) const;
  bool operator!=(const PrintInfo& o) const { return !(*this == o); }

  // The settings that the window's print starts from: the default printer's
  // page, for the life of the process.
  static PrintInfo& sharedPrintInfo();
};

// Draws one picture into its bounds (see the header comment); y runs down,
// so the clockwise quarter turn is rotate(90).
class PrintView final : public QWidget {
 public:
  PrintView(PVImgRef picture, QSizeF size, QWidget* parent = nullptr);
  const PVImgRef img;

  QSizeF boundsSize() const { return bounds_; }
  void setBoundsSize(QSizeF size);
  // Draws into (0, 0) – boundsSize() in the painter's units; nothing when the
  // picture has no screen image.
  void draw(QPainter& painter) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF bounds_;
};

// One print of a view with its own copy of the settings.
class PrintOperation final : public std::enable_shared_from_this<PrintOperation> {
 public:
  PrintOperation(PVImgRef img, const PrintInfo& info);
  ~PrintOperation();
  const PrintInfo& printInfo() const { return info_; }
  PrintView& view() { return view_; }

  void setShowsPrintPanel(bool on) { printPanel_ = on; }
  bool showsPrintPanel() const { return printPanel_; }
  // Kept for callers that ask for it; a one-page print shows no progress.
  void setShowsProgressPanel(bool on) { progressPanel_ = on; }
  bool showsProgressPanel() const { return progressPanel_; }

  // Called when a confirmed print fails (a cancelled one is no failure):
  // the printer refused the job, or the PDF file did not come out whole (then
  // with the file's path and the system's reason, for the alert).
  void setFailureHandler(std::function<void(const QString& why)> failed) { failed_ = std::move(failed); }

  // Prints now, after the print dialog (application-modal) when it is shown;
  // true when the page was printed, false when cancelled or failed.
  bool runOperation();
  // The print dialog as a sheet on window; prints when it is confirmed. The
  // operation keeps itself alive until the sheet has ended. Needs the
  // operation to be held by a shared_ptr.
  void runOperationModalForWindow(QWidget* window);

 private:
  QPrinter& printer();
  bool print();
  bool paint(QPrinter& p);
  bool printToFile(QPrinter& p);
  void fail(const QString& why);

  PrintInfo info_;
  PrintView view_;
  std::unique_ptr<QPrinter> printer_;
  bool printPanel_ = true;
  bool progressPanel_ = true;
  std::function<void(const QString&)> failed_;
};

namespace PrintSupport {

// A new operation on a copy of info with fit pagination and centring both
// ways, whose view is the picture at the size of the printable area.
std::shared_ptr<PrintOperation> operation(const PVImgRef& img,
                                          const PrintInfo& info = PrintInfo::sharedPrintInfo());
// Prints img with the shared settings after the print dialog: a sheet on
// window, or application-modal without one. failed runs when the confirmed
// print does not come out, with what the alert should say of it.
void run(const PVImgRef& img, QWidget* window, std::function<void(const QString& why)> failed = {});

}  // namespace PrintSupport
