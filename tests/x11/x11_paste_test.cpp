// Paste on a real X server: another program (xclip) offers a file's bytes on
// the clipboard, Ctrl+V is pressed, and the pasted picture holds the samples
// that opening the file gives, whatever gamma, colour profile or camera
// orientation the file carries.
#include <signal.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>

#include "Canvas.h"
#include "dialog_script.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

class Paste : public Desk {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }
};

}  // namespace

TEST_F(Paste, CtrlVGivesTheSamplesOfTheOpenedFile) {
  if (!pvtest::HaveTool("xclip")) GTEST_SKIP() << "xclip needed";
  std::string missing;
  const std::vector<PasteFile> files = MakePasteFiles(dir.path(), missing);
  if (!missing.empty()) GTEST_SKIP() << missing << " needed";
  const PVSaveResult shown = PVImgBridge::save(*Varied(40, 30), QString::fromStdString(at("a.png")), 90, nullptr, false);
  ASSERT_TRUE(shown.ok);
  for (const PasteFile& k : files) {
    SCOPED_TRACE(k.path);
    const std::string& file = k.path;
    const PVLoadResult opened = PVImgBridge::load(QString::fromStdString(file), false);
    ASSERT_TRUE(opened.doc) << opened.error.toStdString();

    // xclip serves the bytes from its own process until the test ends it.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", k.mimeType, "-i",
                                          QString::fromStdString(file)});
    ASSERT_TRUE(xclip.waitForStarted());
    ImageWindowController* c = delegate->newWindow(Url(at("a.png")));
    EXPECT_EQ(Play({{"the canvas has the keyboard",
                     [c] { return c->canvas->isActiveWindow() && QApplication::focusWidget() == c->canvas; },
                     {}},
                    {"Ctrl+V", {}, [] { EXPECT_TRUE(Keys({"ctrl+v"})); }},
                    {"pasted", [c] { return c->pasted; }, {}}}),
              "");
    xclip.terminate();
    xclip.waitForFinished();
    ASSERT_TRUE(c->current);
    const imgops::Buf& got = *c->current->buf();
    const imgops::Buf& want = *opened.doc->image()->buf();
    EXPECT_EQ(std::vector<int>({got.w, got.h, got.ch}), std::vector<int>({want.w, want.h, want.ch}));
    EXPECT_TRUE(got.px == want.px);
  }
}

// A clipboard owner that is stopped answers nothing: Ctrl+V gives up once,
// well before Qt's time-out for each read would have passed, says so and
// keeps the picture; the owner going on, the same paste works.
TEST_F(Paste, AStoppedClipboardOwnerIsGivenUpOnceWithAWord) {
  if (!pvtest::HaveTool("xclip")) GTEST_SKIP() << "xclip needed";
  ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), QString::fromStdString(at("a.png")), 90, nullptr, false).ok);
  ASSERT_TRUE(PVImgBridge::save(*Varied(12, 10), QString::fromStdString(at("b.png")), 90, nullptr, false).ok);
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                                        QString::fromStdString(at("b.png"))});
  ASSERT_TRUE(xclip.waitForStarted());
  ImageWindowController* c = delegate->newWindow(Url(at("a.png")));
  const PVImgRef before = c->current;
  const QString gaveUp = dialogtest::K("클립보드를 가진 프로그램이 대답하지 않아 붙여넣지 않았습니다.",
                           "The program holding the clipboard did not answer; nothing was pasted.");
  QElapsedTimer pressed;
  qint64 waited = -1;
  EXPECT_EQ(Play({{"the canvas has the keyboard",
                   [c] { return c->canvas->isActiveWindow() && QApplication::focusWidget() == c->canvas; },
                   {}},
                  {"xclip holds the clipboard", [] { return !QGuiApplication::clipboard()->ownsClipboard(); }, {}},
                  {"Ctrl+V to a stopped owner", {},
                   [&] {
                     ::kill(static_cast<pid_t>(xclip.processId()), SIGSTOP);
                     pressed.start();
                     EXPECT_TRUE(Keys({"ctrl+v"}));
                   }},
                  {"the word", [&] { return c->note->text() == gaveUp; }, [&] { waited = pressed.elapsed(); }}}),
            "");
  // Qt alone waits 5 s for each of at least four reads.
  EXPECT_GE(waited, 0);
  EXPECT_LT(waited, 10000);
  EXPECT_FALSE(c->pasted);
  EXPECT_EQ(c->current, before);
  ::kill(static_cast<pid_t>(xclip.processId()), SIGCONT);
  EXPECT_EQ(Play({{"Ctrl+V to the owner going on", {}, [] { EXPECT_TRUE(Keys({"ctrl+v"})); }},
                  {"pasted", [c] { return c->pasted; }, {}}}),
            "");
  ASSERT_TRUE(c->current);
  EXPECT_EQ(c->current->width(), 12);
  xclip.terminate();
  xclip.waitForFinished();
}
