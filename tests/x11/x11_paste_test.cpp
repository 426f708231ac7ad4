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
  const char* icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  for (const char* tool : {"xclip", "convert", "exiftool"})
    if (!pvtest::HaveTool(tool)) GTEST_SKIP() << tool << " needed";
  if (!pvtest::Exists(icc)) GTEST_SKIP() << "icc-profiles-free missing";
  const std::string picture = "convert -size 6x4 gradient:'rgb(51,102,204)-rgb(200,30,90)' ";
  // Name, MIME type, and the shell line that makes it ({} is the file).
  const std::string cases[][3] = {
      {"gamma.png", "image/png", picture + "PNG24:{}"},
      {"wide.png", "image/png", picture + "-profile " + icc + " PNG24:{}"},
      {"wide.jpg", "image/jpeg",
       picture + "-quality 95 {} && exiftool -q -overwrite_original -Orientation#=6 '-ICC_Profile<=" + icc + "' {}"},
  };
  const PVSaveResult shown = PVImgBridge::save(*Varied(40, 30), QString::fromStdString(at("a.png")), 90, nullptr, false);
  ASSERT_TRUE(shown.ok);
  for (const auto& k : cases) {
    SCOPED_TRACE(k[0]);
    const std::string file = at(k[0]);
    std::string make = k[2];
    for (size_t i; (i = make.find("{}")) != std::string::npos;) make.replace(i, 2, file);
    ASSERT_EQ(pvtest::Shell(make).status, 0) << make;
    const PVLoadResult opened = PVImgBridge::load(QString::fromStdString(file), false);
    ASSERT_TRUE(opened.doc) << opened.error.toStdString();

    // xclip serves the bytes from its own process until the test ends it.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", QString::fromLatin1(k[1]), "-i",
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
