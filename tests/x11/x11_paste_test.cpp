// Paste on a real X server: another program (xclip) offers a file's bytes on
// the clipboard, Ctrl+V is pressed, and the pasted picture holds the samples
// that opening the file gives, whatever gamma, colour profile or camera
// orientation the file carries.
#include <QProcess>

#include "Canvas.h"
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
