// The user-interface self-test's own pieces: the summary and status, the
// report of an unexpected sheet, the snapshot without a window, and the
// clipboard put back as it was. The whole run is a CTest entry of the
// program (Program.selftestUi).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Alert.h"
#include "ImageWindowController.h"
#include "Modal.h"
#include "PVWindow.h"
#include "selftest/SelfTestUI.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace {

class SelfTestUITest : public ::testing::Test {
 protected:
  void SetUp() override { SelfTestUI::pass = SelfTestUI::fail = 0; }
};

// What f writes on standard output.
template <typename F>
std::string printed(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// A shown image window, so that a sheet has a window to attach to.
struct ShownWindow {
  ShownWindow() { wc.window().makeKeyAndOrderFront(); }
  ImageWindowController wc;
};

}  // namespace

TEST_F(SelfTestUITest, FinishPrintsTheSummaryAndGivesTheStatus) {
  struct Row {
    int pass, fail, expect;
    const char* line;
    int status;
  } rows[] = {
      {50, 0, 50, "결과: 맥 Image 창 흐름 통과 50 · 실패 0 (정본 50)", 0},
      {49, 1, 50, "결과: 맥 Image 창 흐름 통과 49 · 실패 1 (정본 50)", 1},
      {49, 0, 50, "결과: 맥 Image 창 흐름 통과 49 · 실패 0 (정본 50)", 1},  // a check that never ran
      {51, 0, 50, "결과: 맥 Image 창 흐름 통과 51 · 실패 0 (정본 50)", 1},
      {0, 0, 1, "결과: 맥 Image 창 흐름 통과 0 · 실패 0 (정본 1)", 1},
      {29, 1, 0, "결과: 맥 Image 창 흐름 통과 29 · 실패 1", 1},  // ended early
      {29, 0, 0, "결과: 맥 Image 창 흐름 통과 29 · 실패 0", 0},
  };
  for (const Row& row : rows) {
    pvtest::TempDir d;
    std::filesystem::create_directory(d / "한글 폴더 (시험)");
    pvtest::WriteText(d / "한글 폴더 (시험)/사진.jpg", "x");
    SelfTestUI::pass = row.pass;
    SelfTestUI::fail = row.fail;
    int status = -1;
    const std::string out =
        printed([&] { status = SelfTestUI::finish(QString::fromStdString(d.path()), row.expect); });
    EXPECT_EQ(out, std::string(row.line) + "\n");
    EXPECT_EQ(status, row.status) << row.line;
    EXPECT_FALSE(pvtest::Exists(d.path())) << "the working folder stays";
  }
}

// Only the sheet's own labels count, in order; labels inside its other
// widgets do not. One failure, and the sheet is gone.
TEST_F(SelfTestUITest, NoSheetReportsTheDirectLabelsAndEndsTheSheet) {
  ShownWindow w;
  auto* sheet = new QDialog;
  auto* column = new QVBoxLayout(sheet);
  column->addWidget(new QLabel(QStringLiteral("저장하지 못했습니다"), sheet));
  auto* box = new QWidget(sheet);
  new QLabel(QStringLiteral("안쪽"), box);
  column->addWidget(box);
  column->addWidget(new QLabel(QStringLiteral("권한이 없습니다"), sheet));
  int ended = -1;
  Modal::beginSheet(w.wc.window().page(), sheet, [&ended](int r) { ended = r; });
  ASSERT_EQ(w.wc.window().attachedSheet(), sheet);

  const std::string p = printed([&] { SelfTestUI::noSheet(w.wc, QStringLiteral("저장")); });
  EXPECT_EQ(p, "  FAIL 저장: 오류 알림 없음 저장하지 못했습니다 | 권한이 없습니다\n");
  EXPECT_EQ(SelfTestUI::fail, 1);
  EXPECT_EQ(SelfTestUI::pass, 0);
  EXPECT_EQ(ended, QDialog::Rejected);
  EXPECT_EQ(w.wc.window().attachedSheet(), nullptr);

  // No sheet: nothing printed, nothing counted.
  const std::string none = printed([&] { SelfTestUI::noSheet(w.wc, QStringLiteral("열기")); });
  EXPECT_EQ(none, "");
  EXPECT_EQ(SelfTestUI::fail, 1);
}

// The window's own alert: its informative line, when empty, is not shown
// and not read.
TEST_F(SelfTestUITest, NoSheetReadsAnAlertAsShown) {
  ShownWindow w;
  w.wc.alert(QStringLiteral("바뀐 것이 없습니다"), QString());
  const std::string p = printed([&] { SelfTestUI::noSheet(w.wc, QStringLiteral("흑백")); });
  EXPECT_EQ(p, "  FAIL 흑백: 오류 알림 없음 바뀐 것이 없습니다\n");
  EXPECT_EQ(w.wc.window().attachedSheet(), nullptr);
}

TEST_F(SelfTestUITest, ShotWithoutAWindowFailsByTheFullPath) {
  pvtest::TempDir d;
  const std::string path = d / "ui-main.png";
  const std::string p = printed([&] { SelfTestUI::shotWindow(nullptr, QString::fromStdString(path)); });
  EXPECT_EQ(p, "  FAIL 창 그림 " + path + " \n");
  EXPECT_EQ(SelfTestUI::fail, 1);
  EXPECT_FALSE(pvtest::Exists(path));
}

// A snapshot that cannot be written says why, beside its byte count; a
// sheet's label of several lines still makes one report line.
TEST_F(SelfTestUITest, FailuresSayWhyOnOneLine) {
  ShownWindow w;
  pvtest::TempDir d;
  pvtest::WriteText(d / "plain", "x");
  const std::string path = d / "plain/ui-main.png";
  const std::string p = printed([&] { SelfTestUI::shotWindow(w.wc.window().page(), QString::fromStdString(path)); });
  EXPECT_EQ(p.rfind("  FAIL 창 그림 ui-main.png ", 0), 0u) << p;
  EXPECT_NE(p.find("B Not a directory\n"), std::string::npos) << p;
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 1) << p;
  EXPECT_EQ(SelfTestUI::fail, 1);

  w.wc.alert(QStringLiteral("저장하지 못했습니다\n두 번째 줄"), QStringLiteral("까닭\n"));
  const std::string sheet = printed([&] { SelfTestUI::noSheet(w.wc, QStringLiteral("저장")); });
  EXPECT_EQ(sheet, "  FAIL 저장: 오류 알림 없음 저장하지 못했습니다 두 번째 줄 | 까닭\n");
}

// What another program left on the clipboard is there again, format by
// format, after the test's own copy; an empty clipboard stays empty.
TEST_F(SelfTestUITest, ClipboardIsPutBackAsItWas) {
  using Formats = std::vector<std::pair<QString, QByteArray>>;
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
  const Formats rows[] = {
      {},
      {{"text/plain", "사진 설명"}, {"application/x-pv-mark", QByteArray("\x00\x01\x02", 3)}},
      {{"image/png", png}, {"text/uri-list", "file:///tmp/a.png\r\n"}},
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (const Formats& before : rows) {
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : before) data->setData(format, bytes);
    clipboard->setMimeData(data);
    const SelfTestUI::ClipboardCopy saved = SelfTestUI::saveClipboard();

    clipboard->setImage(QImage(5, 5, QImage::Format_RGB32));  // the test's own copy
    SelfTestUI::restoreClipboard(saved);

    const QMimeData* now = clipboard->mimeData();  // none at all once cleared
    Formats after;
    if (now)
      for (const QString& format : now->formats()) after.emplace_back(format, now->data(format));
    EXPECT_EQ(after, before);
  }
}
