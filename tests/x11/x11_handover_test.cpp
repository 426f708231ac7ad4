// A file handed over while a dialog of the window is open, on a real X server
// with real key presses: the dialog stays over its own tab and keeps the
// keyboard, its answer lands on the tab that opened it, and the file handed
// over comes to the front when the dialog ends. The built program, as a user
// starts it twice: F2, a second start, a new name and Return.
#include <QFileInfo>
#include <QProcess>

#include "Desktop.h"
#include "Tone.h"
#include "WindowHost.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Asks xdotool for the title of the window that has the keyboard, waiting up to ten seconds; a
// failed run gives an empty string, so any comparison with a title fails instead of matching stale
// output, and the trailing newline is trimmed.
QString ActiveTitle() {
  QProcess p;
  p.start(QStringLiteral("xdotool"), {"getactivewindow", "getwindowname"});
  p.waitForFinished(10000);
  return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

// Writes a varied picture of w × h at quality 90; on failure the assertion prints the bridge's
// error text and returns from this helper only.
void Save(const std::string& path, int w, int h) {
  const PVSaveResult r = PVImgBridge::save(*Varied(w, h), Q(path), 90, nullptr, false);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
}

class DialogAndHandOver : public Desk {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }
  // Two pictures of different sizes, so the tab that asked and the handed-over tab never hold the
  // same pixels.
  void SetUp() override {
    Desk::SetUp();
    Save(at("a.png"), 40, 30);
    Save(at("other.png"), 24, 18);
  }
  // Both are needed: the canvas must be focused and its window must be the active one on the
  // server.
  static bool HasKeys(const ImageWindowController* c) {
    return c->canvas->isActiveWindow() && QApplication::focusWidget() == c->canvas;
  }
};

}  // namespace

TEST_F(DialogAndHandOver, LevelsAnsweredAfterAHandOverEditTheirOwnTab) {
  ImageWindowController* asked = delegate->newWindow(Url(at("a.png")));
  WindowHost* host = asked->window().host();
  // Kept to show, at the end, that the levels answer changed this tab's pixels.
  const PVImgRef before = asked->current;
  EXPECT_EQ(Play({{"the canvas has the keyboard", [asked] { return HasKeys(asked); }, {}},
                  {"ctrl+l", {}, [] { EXPECT_TRUE(Keys({"ctrl+l"})); }},
                  {"levels open", [] { return ActiveDialog("levels") != nullptr; }, {}},
                  {"a file handed over", {}, [this] { delegate->open({Url(at("other.png"))}); }},
                  {"the new tab waits behind, the dialog keeps the keyboard",
                   [host, asked] {
                     // Two pages with the asking tab still current: the handed-over file got a tab
                     // but was not brought forward while the dialog is up.
                     return host->pageCount() == 2 && host->currentPage() == asked->window().page() &&
                            ActiveDialog("levels") != nullptr;
                   },
                   [] {
                     // Moving the black input to 60 makes OK change the picture; without the
                     // slider, Return still answers but the pixel check below fails.
                     if (auto* s = ActiveDialog("levels")->findChild<Tone::Slider*>("inBlack")) s->setReal(60);
                     EXPECT_TRUE(Keys({"Return"}));
                   }},
                  {"the handed-over file in front with the keyboard",
                   [this, host] {
                     // value(1) gives null until the second tab exists, so this stays false
                     // instead of reading past the list.
                     ImageWindowController* other = delegate->windows.value(1);
                     return other && host->currentPage() == other->window().page() && HasKeys(other);
                   },
                   {}}}),
            "");
  // One undo step and changed pixels on the first tab, with the second still clean, show the
  // answer went to the tab that opened the dialog.
  EXPECT_EQ(asked->undo.size(), 1);
  EXPECT_TRUE(asked->dirty());
  EXPECT_FALSE(SamePixels(asked->current, before));
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_FALSE(delegate->windows[1]->dirty());
}

TEST_F(DialogAndHandOver, SaveAsAnsweredAfterAHandOverWritesTheTabThatAsked) {
  ImageWindowController* asked = delegate->newWindow(Url(at("a.png")));
  WindowHost* host = asked->window().host();
  const std::string to = at("saved.png");
  EXPECT_EQ(Play({{"the canvas has the keyboard", [asked] { return HasKeys(asked); }, {}},
                  {"ctrl+shift+s", {}, [] { EXPECT_TRUE(Keys({"ctrl+shift+s"})); }},
                  {"the save panel open", [] { return ActiveDialog("savePanel") != nullptr; }, {}},
                  {"a file handed over", {}, [this] { delegate->open({Url(at("other.png"))}); }},
                  {"the panel still has the keyboard",
                   [host] { return host->pageCount() == 2 && ActiveDialog("savePanel") != nullptr; },
                   [to] {
                     // Selecting all first makes the typed full path replace the name the panel
                     // proposes.
                     EXPECT_TRUE(Keys({"ctrl+a"}));
                     EXPECT_TRUE(Type(Q(to)));
                     EXPECT_TRUE(Keys({"Return"}));
                   }},
                  {"saved, then the handed-over file in front",
                   [this, host, to] {
                     ImageWindowController* other = delegate->windows.value(1);
                     return pvtest::Exists(to) && other && host->currentPage() == other->window().page();
                   },
                   {}}}),
            "");
  // The save moved the asking tab onto the new file, not the handed-over one.
  EXPECT_EQ(asked->path(), Q(to));
}

// The viewer's own program: a second start while the rename prompt is open.
TEST(BuiltViewer, RenamePromptThenASecondStartThenReturn) {
  pvtest::TempDir dir;
  Save(dir / "a.png", 40, 30);
  Save(dir / "other.png", 24, 18);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PV_NOUPDATE", "1");
  QProcess first;
  first.setProcessEnvironment(env);
  // Only the first viewer's output is discarded; the second start keeps its own.
  first.setStandardOutputFile(QProcess::nullDevice());
  first.start(PV_VIEWER_PROGRAM, {Q(dir / "a.png")});
  ASSERT_TRUE(first.waitForStarted(30000));
  const auto running = [&first] { return first.state() == QProcess::Running; };
  // The image window's title is the file name, so this waits until the picture is shown and
  // active.
  EXPECT_TRUE(RunUntil([] { return ActiveTitle() == "a.png"; }));
  ASSERT_TRUE(Keys({"F2"}));
  // The prompt has the keyboard (its title is the program's name).
  EXPECT_TRUE(RunUntil([] { return ActiveTitle() == "Pravik Image"; }));
  QProcess second;
  second.setProcessEnvironment(env);
  second.start(PV_VIEWER_PROGRAM, {Q(dir / "other.png")});
  // The second start must end by itself within 30 seconds; its file is checked later by the title.
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 0);  // handed over
  EXPECT_EQ(ActiveTitle(), "Pravik Image");
  ASSERT_TRUE(Keys({"ctrl+a"}));
  ASSERT_TRUE(Type(QStringLiteral("renamed.png")));
  ASSERT_TRUE(Keys({"Return"}));
  // Also stops if the viewer exits, so a crash is reported below with its exit status rather than
  // waiting out the loop.
  EXPECT_TRUE(RunUntil([&] { return pvtest::Exists(dir / "renamed.png") || !running(); }));
  EXPECT_TRUE(running()) << "the viewer ended: " << first.exitStatus() << " " << first.exitCode();
  // Renamed, not copied: the old name is gone.
  EXPECT_FALSE(pvtest::Exists(dir / "a.png"));
  EXPECT_TRUE(RunUntil([&] { return ActiveTitle() == "other.png" || !running(); }));
  EXPECT_EQ(ActiveTitle(), "other.png");
  // Ends the viewer, killing it if it does not stop within 30 seconds, so no window is left on the
  // X server for the next test.
  first.terminate();
  if (!first.waitForFinished(30000)) first.kill();
}
