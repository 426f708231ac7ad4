// Full screen and the slide show at the keyboard on a real X server: keys
// that no common Linux desktop takes for itself (F5 for the slide show,
// Pause kept; F11 for full screen, Meta+Ctrl+F kept), the menu bar hidden
// in full screen and its keys still working, Escape or F11 bringing it back.
#include <QMenuBar>
#include <sys/stat.h>

#include "Timer.h"
#include "WindowHost.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

class Screen : public Desk {
 protected:
  pvtest::TempDir dir;

  // a.png and b.png in one folder, a.png open and the canvas with the keys.
  ImageWindowController* open() {
    for (const char* name : {"a.png", "b.png"}) {
      const PVSaveResult r =
          PVImgBridge::save(*Varied(400, 300), QString::fromStdString(dir / name), 90, nullptr, false);
      EXPECT_TRUE(r.ok) << r.error.toStdString();
    }
    ImageWindowController* c = delegate->newWindow(Url(dir / "a.png"));
    EXPECT_EQ(Play({Keys(c)}), "");
    return c;
  }
  static Step Keys(const ImageWindowController* c) {
    return {"the canvas has the keyboard",
            [c] { return c->canvas->isActiveWindow() && QApplication::focusWidget() == c->canvas; }, {}};
  }
  static Step Press(const QStringList& keys) {
    return {"keys", {}, [keys] { EXPECT_TRUE(x11test::Keys(keys)) << keys.join(' ').toStdString(); }};
  }
  // Full screen with the menu bar hidden, or a window with it shown.
  static Step Full(const ImageWindowController* c, bool full) {
    return {full ? "full screen, no menu bar" : "a window with its menu bar", [c, full] {
              WindowHost* h = c->window().host();
              return h && h->isFullScreen() == full && h->menuBar()->isVisible() == !full;
            }, {}};
  }
};

}  // namespace

TEST_F(Screen, F11EntersFullScreenWithoutTheMenuBarWhoseKeysStillWork) {
  ImageWindowController* c = open();
  const PVImgRef start = c->current;
  EXPECT_EQ(Play({Press({"F11"}), Full(c, true), Keys(c),
                  // A menu command by its key while the menu bar is hidden.
                  Press({"ctrl+shift+r"}), {"turned right", [c] { return c->undo.size() == 1; }, {}},
                  Press({"Escape"}), Full(c, false), Keys(c),
                  Press({"F11"}), Full(c, true),
                  Press({"F11"}), Full(c, false),
                  Press({"ctrl+super+f"}), Full(c, true),
                  Press({"ctrl+super+f"}), Full(c, false)}),
            "");
  EXPECT_TRUE(SamePixels(c->current, PVImgBridge::rotate(*start, 90).img));
}

TEST_F(Screen, F5AndPauseStartTheSlideShowInFullScreen) {
  for (const char* key : {"F5", "Pause"}) {
    SCOPED_TRACE(key);
    ImageWindowController* c = open();
    EXPECT_EQ(Play({Press({key}), {"a slide show", [c] { return c->slideTimer != nullptr; }, {}}, Full(c, true),
                    Keys(c),
                    // The next picture comes at once, not after its pause.
                    {"next slide", {}, [c] { c->slideTimer->fire(); }},
                    {"b.png", [c] { return c->path().value_or("").endsWith("/b.png"); }, {}},
                    Press({"Escape"}), Full(c, false)}),
              "");
    c->window().performClose();
    DeleteLaterNow();
  }
}
