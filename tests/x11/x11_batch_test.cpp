// The batch window on a real X server: Return chooses in an open drop-down
// and starts the run only as the window's default button; the window stays
// alive during a run (it paints each log line as its file finishes, its
// controls disabled until the end), and run() still returns at the end.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <sys/stat.h>

#include "BatchWindow.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

class Batch : public Desk {
 protected:
  pvtest::TempDir dir;

  // A window for n pictures of in/, saving into out/ (not there yet).
  BatchWindow* window(int n, int side) {
    EXPECT_EQ(mkdir((dir / "in").c_str(), 0700), 0);
    QList<QUrl> files;
    for (int i = 0; i < n; ++i) {
      const std::string path = dir / ("in/" + std::to_string(i) + ".png");
      EXPECT_TRUE(PVImgBridge::save(*Varied(side, side), QString::fromStdString(path), 90, nullptr, false).ok);
      files << Url(path);
    }
    BatchWindow* w = BatchWindow::show(files);
    w->folderField->setText(QString::fromStdString(dir / "out"));
    return w;
  }
  int written() const { return static_cast<int>(QDir(QString::fromStdString(dir / "out")).entryList(QDir::Files).size()); }
  static int lines(const BatchWindow* w) { return static_cast<int>(w->log->toPlainText().count(u'\n')); }
  static Step Active(const BatchWindow* w) {
    return {"the batch window has the keyboard", [w] { return w->window()->isActiveWindow(); }, {}};
  }
};

// Records what the log showed each time it was painted.
class PaintLog final : public QObject {
 public:
  struct Seen {
    int lines;
    bool startEnabled;
  };
  explicit PaintLog(BatchWindow* w) : w_(w) { w->log->viewport()->installEventFilter(this); }
  std::vector<Seen> seen;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint)
      seen.push_back({static_cast<int>(w_->log->toPlainText().count(u'\n')), w_->window()->findChild<QPushButton*>("start")->isEnabled()});
    return false;
  }

 private:
  BatchWindow* w_;
};

}  // namespace

TEST_F(Batch, ReturnInAnOpenDropDownChoosesWithoutStartingTheRun) {
  BatchWindow* w = window(3, 16);
  ASSERT_EQ(w->fmt->currentIndex(), 0);  // "—": no format, so nothing to do yet
  EXPECT_EQ(Play({Active(w),
                  {"open the format drop-down", {}, [w] { EXPECT_TRUE(Click(w->fmt, w->fmt->rect().center())); }},
                  {"the drop-down is open", [w] { return w->fmt->view()->isVisible(); }, {}},
                  {"down the list", {}, [] { EXPECT_TRUE(Keys({"Down"})); }},
                  {"the next format marked in the open list",
                   [w] { return w->fmt->view()->isVisible() && w->fmt->view()->currentIndex().row() == 1; }, {}},
                  {"choose it", {}, [] { EXPECT_TRUE(Keys({"Return"})); }},
                  {"chosen and closed", [w] { return w->fmt->currentIndex() == 1 && !w->fmt->view()->isVisible(); }, {}},
                  Active(w)}),
            "");
  // Whatever is still on its way has arrived: nothing ran.
  QCoreApplication::processEvents();
  EXPECT_EQ(lines(w), 0) << w->log->toPlainText().toStdString();
  EXPECT_EQ(written(), 0);
  // With no drop-down open, Return is the start button's.
  EXPECT_EQ(Play({Active(w), {"Return", {}, [] { EXPECT_TRUE(Keys({"Return"})); }},
                  {"the run", [this] { return written() == 3; }, {}}}),
            "");
  EXPECT_EQ(Play({{"the summary", [w] { return lines(w) == 4; }, {}}}), "");
}

TEST_F(Batch, TheWindowPaintsEachLineDuringTheRunWithItsControlsDisabled) {
  constexpr int kFiles = 24;
  BatchWindow* w = window(kFiles, 600);
  w->fmt->setCurrentIndex(1);
  auto* start = w->window()->findChild<QPushButton*>("start");
  ASSERT_NE(start, nullptr);
  PaintLog painted(w);
  int writtenWhenRunReturned = -1;
  EXPECT_EQ(Play({Active(w),
                  {"run", {}, [&] { Later([&] { w->run(); writtenWhenRunReturned = written(); }); }},
                  {"run returned", [&] { return writtenWhenRunReturned >= 0; }, {}}}),
            "");
  EXPECT_EQ(writtenWhenRunReturned, kFiles);
  int during = 0;
  for (const PaintLog::Seen& s : painted.seen) {
    if (s.lines > 0 && s.lines < kFiles) {
      ++during;
      EXPECT_FALSE(s.startEnabled) << "painted with " << s.lines << " lines";
    }
  }
  EXPECT_GT(during, 0) << "the log was never painted during the run";
  EXPECT_EQ(Play({{"start enabled again", [start] { return start->isEnabled(); }, {}}}), "");
}
