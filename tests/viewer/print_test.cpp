// Printing a picture on one page: placement, scale and the clockwise turn,
// drawn into an image and printed to PDF (read back with poppler).
#include <gtest/gtest.h>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "Modal.h"
#include "PVImgBridge.h"
#include "Print.h"
#include "Text.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace {

// An RGB picture of w × h, its samples all 0.
imgops::Buf Rgb(int w, int h) {
  imgops::Buf b;
  b.w = w;
  b.h = h;
  b.ch = 3;
  b.px.resize(static_cast<size_t>(w) * h * 3);
  return b;
}

// A blue picture with a red block at its top-left corner (a fifth of each
// side), so that where the block lands tells the turn.
PVImgRef Marked(int w, int h) {
  imgops::Buf b = Rgb(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b.px[(static_cast<size_t>(y) * w + x) * 3];
      const bool mark = x < w / 5 && y < h / 5;
      p[0] = mark ? 255 : 0;
      p[1] = 0;
      p[2] = mark ? 0 : 255;
    }
  }
  return std::make_shared<const PVImg>(b);
}

enum class Corner { none, topLeft, topRight, bottomLeft, bottomRight };

// Where the picture landed on a white page: its bounding box and the corner
// of that box the red block is in.
struct Placement {
  QRect box;
  Corner red = Corner::none;
};

bool Red(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }
bool Painted(QRgb c) { return qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200; }

Placement Find(const QImage& page) {
  Placement p;
  QRect red;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      const QRgb c = page.pixel(x, y);
      if (Painted(c)) p.box |= QRect(x, y, 1, 1);
      if (Red(c)) red |= QRect(x, y, 1, 1);
    }
  }
  if (p.box.isEmpty() || red.isEmpty()) return p;
  const bool left = red.center().x() < p.box.center().x();
  const bool top = red.center().y() < p.box.center().y();
  p.red = top ? (left ? Corner::topLeft : Corner::topRight) : (left ? Corner::bottomLeft : Corner::bottomRight);
  return p;
}

QImage Draw(const PVImgRef& img, QSize bounds) {
  QImage out(bounds, QImage::Format_ARGB32);
  out.fill(Qt::white);
  PrintView view(img, QSizeF(bounds));
  QPainter painter(&out);
  view.draw(painter);
  painter.end();
  return out;
}

// Within a pixel or two of where the page's rounding may put an edge.
void ExpectNear(const QRect& got, const QRectF& want, double slack = 2) {
  EXPECT_NEAR(got.left(), want.left(), slack);
  EXPECT_NEAR(got.top(), want.top(), slack);
  EXPECT_NEAR(got.right() + 1, want.right(), slack);
  EXPECT_NEAR(got.bottom() + 1, want.bottom(), slack);
}

// Portrait A4 with margins of 20 points: a printable area of 555.3 × 801.9.
PrintInfo A4(const std::string& pdf, QPageLayout::Orientation o = QPageLayout::Portrait) {
  PrintInfo info;
  info.pageLayout = QPageLayout(QPageSize(QPageSize::A4), o, QMarginsF(20, 20, 20, 20), QPageLayout::Point);
  info.savingPath = QString::fromStdString(pdf);
  return info;
}

struct Pdf {
  int pages = 0;
  QSizeF pageSize;  // points
  QImage page;      // the first page at 72 dpi, one pixel a point
};

Pdf ReadPdf(const std::string& path) {
  Pdf out;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return out;
  out.pages = doc->pages();
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return out;
  const poppler::rectf r = page->page_rect();
  out.pageSize = QSizeF(r.width(), r.height());
  poppler::page_renderer renderer;
  const poppler::image im = renderer.render_page(page.get(), 72, 72);
  if (!im.is_valid()) return out;
  out.page = QImage(reinterpret_cast<const uchar*>(im.const_data()), im.width(), im.height(), im.bytes_per_row(),
                    QImage::Format_ARGB32)
                 .copy();
  return out;
}

Pdf PrintToPdf(const PVImgRef& img, const PrintInfo& info) {
  auto op = PrintSupport::operation(img, info);
  op->setShowsPrintPanel(false);
  op->setShowsProgressPanel(false);
  EXPECT_TRUE(op->runOperation());
  return ReadPdf(info.savingPath.toStdString());
}

}  // namespace

TEST(PrintView, FillsCentresAndTurnsClockwise) {
  struct Case {
    const char* name;
    QSize picture;
    QSize bounds;
    QRectF box;
    Corner red;
  };
  const Case cases[] = {
      {"landscape on portrait turns", {300, 200}, {200, 300}, {0, 0, 200, 300}, Corner::topRight},
      {"portrait on landscape turns", {200, 300}, {300, 200}, {0, 0, 300, 200}, Corner::topRight},
      {"portrait on portrait stays", {200, 300}, {100, 300}, {0, 75, 100, 150}, Corner::topLeft},
      {"landscape on landscape stays", {100, 50}, {400, 300}, {0, 50, 400, 200}, Corner::topLeft},
      {"square on portrait stays", {100, 100}, {200, 300}, {0, 50, 200, 200}, Corner::topLeft},
      {"square on landscape stays", {100, 100}, {300, 200}, {50, 0, 200, 200}, Corner::topLeft},
      {"small is enlarged", {20, 10}, {200, 300}, {25, 0, 150, 300}, Corner::topRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement p = Find(Draw(Marked(c.picture.width(), c.picture.height()), c.bounds));
    ExpectNear(p.box, c.box, 1);
    EXPECT_EQ(p.red, c.red);
  }
}

TEST(PrintView, APictureWithoutAScreenImageDrawsNothing) {
  imgops::Buf broken;
  broken.w = 10;
  broken.h = 10;
  broken.ch = 3;  // and no samples
  const QImage out = Draw(std::make_shared<const PVImg>(broken), {100, 100});
  EXPECT_TRUE(Find(out).box.isEmpty());
}

TEST(PrintSupport, OnePdfPagePlacedAsTheViewDrawsIt) {
  pvtest::TempDir dir;
  const QRectF area(20, 20, 595.276 - 40, 841.89 - 40);
  struct Case {
    const char* name;
    QSize picture;
    QPageLayout::Orientation orientation;
    QRectF box;  // on the page, in points
    Corner red;
  };
  const double tallW = area.height() * 2 / 3;
  const Case cases[] = {
      // Turned clockwise and filling the printable height.
      {"3000x2000 on portrait A4", {3000, 2000}, QPageLayout::Portrait,
       {area.center().x() - tallW / 2, area.top(), tallW, area.height()}, Corner::topRight},
      {"2000x3000 on portrait A4", {2000, 3000}, QPageLayout::Portrait,
       {area.center().x() - tallW / 2, area.top(), tallW, area.height()}, Corner::topLeft},
      {"square on portrait A4", {500, 500}, QPageLayout::Portrait,
       {area.left(), area.center().y() - area.width() / 2, area.width(), area.width()}, Corner::topLeft},
      {"100x50 enlarged to the printable height", {100, 50}, QPageLayout::Portrait,
       {area.left() + (area.width() - area.height() / 2) / 2, area.top(), area.height() / 2, area.height()},
       Corner::topRight},
      {"100x50 enlarged to the printable width", {100, 50}, QPageLayout::Landscape,
       {20, 20 + (555.276 - 801.89 / 2) / 2, 801.89, 801.89 / 2}, Corner::topLeft},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dir / ("p" + std::to_string(n++) + ".pdf");
    const Pdf out = PrintToPdf(Marked(c.picture.width(), c.picture.height()), A4(pdf, c.orientation));
    EXPECT_EQ(out.pages, 1);
    const bool landscape = c.orientation == QPageLayout::Landscape;
    EXPECT_NEAR(out.pageSize.width(), landscape ? 841.89 : 595.276, 1);
    EXPECT_NEAR(out.pageSize.height(), landscape ? 595.276 : 841.89, 1);
    const Placement p = Find(out.page);
    ExpectNear(p.box, c.box);
    EXPECT_EQ(p.red, c.red);
  }
}

TEST(PrintSupport, TheGivenSettingsAreCopiedNeverChanged) {
  pvtest::TempDir dir;
  const PrintInfo sharedBefore = PrintInfo::sharedPrintInfo();
  EXPECT_FALSE(sharedBefore.fitHorizontally || sharedBefore.centredVertically);

  auto op = PrintSupport::operation(Marked(30, 20));
  EXPECT_TRUE(op->printInfo().fitHorizontally && op->printInfo().fitVertically);
  EXPECT_TRUE(op->printInfo().centredHorizontally && op->printInfo().centredVertically);
  EXPECT_EQ(op->view().boundsSize(), sharedBefore.imageablePageBounds().size());
  EXPECT_TRUE(op->showsPrintPanel());

  // The shared settings with a PDF file as where the job goes.
  PrintInfo toFile = PrintInfo::sharedPrintInfo();
  toFile.savingPath = QString::fromStdString(dir / "shared.pdf");
  const PrintInfo given = toFile;
  EXPECT_EQ(PrintToPdf(Marked(30, 20), toFile).pages, 1);
  EXPECT_EQ(toFile, given);
  EXPECT_EQ(PrintInfo::sharedPrintInfo(), sharedBefore);
}

TEST(PrintSupport, ThePrintDialogCanCancel) {
  pvtest::TempDir dir;
  const std::string pdf = dir / "cancelled.pdf";
  int asked = 0;
  Modal::setResponder([&](QDialog& d) {
    ++asked;
    EXPECT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
    return int(QDialog::Rejected);
  });
  auto op = PrintSupport::operation(Marked(30, 20), A4(pdf));
  EXPECT_FALSE(op->runOperation());
  Modal::setResponder({});
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(pvtest::Exists(pdf));
}

TEST(PrintSupport, APrintThatDoesNotComeOutIsAFailure) {
  pvtest::TempDir dir;
  struct Case {
    const char* what;
    std::string pdf;
    bool confirmed;
    bool printed;
    int failures;
  };
  const Case cases[] = {
      {"a whole PDF", dir / "whole.pdf", true, true, 0},
      {"a full disk", "/dev/full", true, false, 1},
      {"no folder to write in", dir / "none/x.pdf", true, false, 1},
      {"cancelled", dir / "cancelled.pdf", false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Modal::setResponder([&k](QDialog&) { return int(k.confirmed ? QDialog::Accepted : QDialog::Rejected); });
    auto op = PrintSupport::operation(Marked(30, 20), A4(k.pdf));
    int failures = 0;
    op->setFailureHandler([&failures](const QString&) { ++failures; });
    EXPECT_EQ(op->runOperation(), k.printed);
    Modal::setResponder({});
    EXPECT_EQ(failures, k.failures);
    if (k.printed) {
      EXPECT_EQ(ReadPdf(k.pdf).pages, 1);
    }
  }
}

TEST(PrintSupport, ThePageChosenInTheDialogIsTheOneFilled) {
  pvtest::TempDir dir;
  const std::string pdf = dir / "turned.pdf";
  Modal::setResponder([](QDialog& d) {
    auto* dialog = qobject_cast<QPrintDialog*>(&d);
    if (!dialog) return int(QDialog::Rejected);
    dialog->printer()->setPageOrientation(QPageLayout::Landscape);
    return int(QDialog::Accepted);
  });
  auto op = PrintSupport::operation(Marked(3000, 2000), A4(pdf));
  EXPECT_TRUE(op->runOperation());
  Modal::setResponder({});
  const Pdf out = ReadPdf(pdf);
  EXPECT_EQ(out.pages, 1);
  EXPECT_NEAR(out.pageSize.width(), 841.89, 1);
  // The landscape picture on the landscape page: not turned, full width.
  const double h = 801.89 * 2 / 3;
  const Placement p = Find(out.page);
  ExpectNear(p.box, QRectF(20, 20 + (555.276 - h) / 2, 801.89, h));
  EXPECT_EQ(p.red, Corner::topLeft);
}

TEST(PrintSupport, TheSheetKeepsTheOperationUntilItEnds) {
  pvtest::TempDir dir;
  const std::string pdf = dir / "sheet.pdf";
  QMainWindow window;
  window.show();
  std::weak_ptr<PrintOperation> alive;
  {
    auto op = PrintSupport::operation(Marked(30, 20), A4(pdf));
    alive = op;
    op->runOperationModalForWindow(&window);
  }
  QPointer<QDialog> sheet = Modal::attachedSheet(&window);
  ASSERT_TRUE(sheet);
  EXPECT_NE(qobject_cast<QPrintDialog*>(sheet.data()), nullptr);
  EXPECT_FALSE(alive.expired());
  sheet->done(QDialog::Accepted);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(sheet);
  EXPECT_TRUE(alive.expired());
  EXPECT_EQ(ReadPdf(pdf).pages, 1);

  // Cancelled: nothing printed, nothing kept.
  const std::string none = dir / "none.pdf";
  {
    auto op = PrintSupport::operation(Marked(30, 20), A4(none));
    alive = op;
    op->runOperationModalForWindow(&window);
  }
  Modal::attachedSheet(&window)->done(QDialog::Rejected);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(pvtest::Exists(none));
}

namespace {

// The names in a folder, sorted.
QStringList Names(const pvtest::TempDir& dir) {
  return QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A picture whose PDF is well over 64 KiB: noise does not compress.
PVImgRef Noise(int w, int h) {
  imgops::Buf b = Rgb(w, h);
  uint32_t x = 12345;
  for (uint8_t& v : b.px) {
    x = x * 1103515245u + 12345u;
    v = uint8_t(x >> 24);
  }
  return std::make_shared<const PVImg>(b);
}

// The file size limit of this process for a while, with the signal that
// would end it ignored: a write past the limit fails with EFBIG, as one on a
// full disk fails with ENOSPC, and the PDF writer goes on regardless.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

struct Outcome {
  bool printed = false;
  QStringList failures;
};

Outcome Print(const PVImgRef& img, const std::string& pdf) {
  Outcome out;
  auto op = PrintSupport::operation(img, A4(pdf));
  op->setShowsPrintPanel(false);
  op->setFailureHandler([&out](const QString& why) { out.failures << why; });
  out.printed = op->runOperation();
  return out;
}

}  // namespace

// Over an existing PDF the new one takes the old one's place only when whole:
// a write that fails midway (the file size limit here, a full disk alike)
// leaves the old file byte for byte, no other file, and an alert text that
// names the path and the system's reason.
// A pipe would be written in place and one with no reader never returns; a
// device in place of the PDF is refused the same way, before anything opens it.
TEST(PrintSupport, APipeOrADeviceAsThePdfIsRefusedAtOnce) {
  pvtest::TempDir dir;
  const std::string pipe = dir / "print.pdf";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& to : {pipe, std::string("/dev/null")}) {
    SCOPED_TRACE(to);
    const QString path = QString::fromStdString(to);
    const Outcome out = Print(Marked(30, 20), to);
    EXPECT_FALSE(out.printed);
    ASSERT_EQ(out.failures.size(), 1);
    EXPECT_EQ(out.failures[0], TF(QStringLiteral("저장할 자리에 쓸 수 없습니다: %s"), path) + u'\n' +
                                   PVImgBridge::notRegularFile(path));
  }
  struct stat st {};
  EXPECT_TRUE(stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

TEST(PrintSupport, AFailedPrintLeavesTheOldFileAndNothingElse) {
  pvtest::TempDir dir;
  const std::string pdf = dir / "print.pdf";
  ASSERT_TRUE(Print(Marked(30, 20), pdf).printed);
  const std::vector<uint8_t> old = pvtest::ReadBytes(pdf);
  ASSERT_EQ(ReadPdf(pdf).pages, 1);
  ASSERT_LT(old.size(), 65536u);

  Outcome cut;
  {
    SizeLimit limit(65536);
    cut = Print(Noise(400, 300), pdf);
  }
  EXPECT_FALSE(cut.printed);
  ASSERT_EQ(cut.failures.size(), 1);
  EXPECT_TRUE(cut.failures[0].contains(QString::fromStdString(pdf))) << cut.failures[0].toStdString();
  EXPECT_TRUE(cut.failures[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << cut.failures[0].toStdString();
  EXPECT_EQ(pvtest::ReadBytes(pdf), old);
  EXPECT_EQ(Names(dir), QStringList{"print.pdf"});

  // A new file that fails leaves no file at all.
  {
    SizeLimit limit(65536);
    EXPECT_FALSE(Print(Noise(400, 300), dir / "new.pdf").printed);
  }
  EXPECT_EQ(Names(dir), QStringList{"print.pdf"});

  // No folder to write in: the path and the reason, nothing made.
  const std::string nowhere = dir / "none/x.pdf";
  const Outcome none = Print(Marked(30, 20), nowhere);
  ASSERT_EQ(none.failures.size(), 1);
  EXPECT_EQ(none.failures[0], TF(QStringLiteral("저장할 자리에 쓸 수 없습니다: %s"), QString::fromStdString(nowhere)) +
                                  u'\n' + QString::fromLocal8Bit(std::strerror(ENOENT)));
  EXPECT_EQ(Names(dir), QStringList{"print.pdf"});
}

// A whole PDF replaces the old file as a save does: its permission bits stay,
// it reads as one page, and nothing is left beside it. A file that may not
// be written is left as it is.
TEST(PrintSupport, AWholePrintReplacesTheOldFileKeepingItsAttributes) {
  pvtest::TempDir dir;
  const std::string pdf = dir / "print.pdf";
  pvtest::WriteBytes(pdf, {'o', 'l', 'd'});
  ASSERT_EQ(chmod(pdf.c_str(), 0640), 0);
  ASSERT_TRUE(Print(Marked(30, 20), pdf).printed);
  EXPECT_EQ(ReadPdf(pdf).pages, 1);
  struct stat st {};
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(dir), QStringList{"print.pdf"});

  // A link stays a link; the file it names gets the PDF.
  const std::string link = dir / "link.pdf";
  ASSERT_EQ(symlink("print.pdf", link.c_str()), 0);
  ASSERT_TRUE(Print(Marked(20, 30), link).printed);
  struct stat lst {};
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(ReadPdf(pdf).pages, 1);
  EXPECT_EQ(Names(dir), (QStringList{"link.pdf", "print.pdf"}));

  ASSERT_EQ(chmod(pdf.c_str(), 0440), 0);
  const std::vector<uint8_t> before = pvtest::ReadBytes(pdf);
  const Outcome ro = Print(Marked(30, 20), pdf);
  EXPECT_FALSE(ro.printed);
  ASSERT_EQ(ro.failures.size(), 1);
  EXPECT_TRUE(ro.failures[0].endsWith(QString::fromLocal8Bit(std::strerror(EACCES))));
  EXPECT_EQ(pvtest::ReadBytes(pdf), before);
}
