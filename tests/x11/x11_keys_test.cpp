// The image window at the keyboard on a real X server with a window
// manager: the canvas has the keys whenever its window is shown, activated
// or switches tab, and after every dialog; the prompts take typing at once;
// the curve dialog's Return is OK's, also after a click on Reset.
#include <sys/stat.h>

#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <cmath>

#include "Canvas.h"
#include "Timer.h"
#include "Tone.h"
#include "WindowHost.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

class Keyboard : public Desk {
 protected:
  pvtest::TempDir dir;
  std::string at(const std::string& name) const { return dir / name; }

  // A 400 × 300 picture of varied samples (every edit changes it), opened
  // as a user would; it fits the window at 100 %.
  ImageWindowController* open(const std::string& name) {
    const PVSaveResult r = PVImgBridge::save(*Varied(400, 300), QString::fromStdString(at(name)), 90, nullptr, false);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    return delegate->newWindow(Url(at(name)));
  }

  // The window is the active one and its canvas has the keyboard.
  static bool HasKeys(const ImageWindowController* c) {
    return c->canvas->isActiveWindow() && QApplication::focusWidget() == c->canvas;
  }
  static Step WaitForKeys(const ImageWindowController* c) {
    return {"the canvas has the keyboard", [c] { return HasKeys(c); }, {}};
  }
  static Step Press(const QStringList& keys) {
    return {"keys", {}, [keys] { EXPECT_TRUE(Keys(keys)) << keys.join(' ').toStdString(); }};
  }
  static Step Zoomed(const ImageWindowController* c, double zoom) {
    return {"zoom", [c, zoom] { return std::abs(c->canvas->zoom() - zoom) < 1e-9; }, {}};
  }
};

}  // namespace

TEST_F(Keyboard, TheCanvasTakesTheKeysAsSoonAsAPictureIsOpen) {
  ImageWindowController* c = open("a.png");
  const PVImgRef start = c->current;
  EXPECT_EQ(Play({WaitForKeys(c),
                  Press({"plus"}), Zoomed(c, 1.25),
                  Press({"equal"}), Zoomed(c, 1.5625),
                  Press({"minus"}), Zoomed(c, 1.25),
                  Press({"1"}), Zoomed(c, 1),
                  Press({"h"}), {"flipped", [c] { return c->undo.size() == 1; }, {}}}),
            "");
  EXPECT_TRUE(SamePixels(c->current, PVImgBridge::flip(*start, true).img));
}

TEST_F(Keyboard, WithTwoTabsTheCurrentTabsCanvasHasTheKeys) {
  ImageWindowController* first = open("a.png");
  ASSERT_EQ(Play({WaitForKeys(first)}), "");
  ImageWindowController* second = open("b.png");
  WindowHost* host = first->window().host();
  ASSERT_EQ(second->window().host(), host);
  ASSERT_EQ(host->pageCount(), 2);
  EXPECT_EQ(Play({WaitForKeys(second),
                  Press({"plus"}), Zoomed(second, 1.25),
                  // Ctrl+Tab reaches the tabs from the canvas and brings the other one.
                  Press({"ctrl+Tab"}), WaitForKeys(first),
                  Press({"plus"}), Zoomed(first, 1.25)}),
            "");
  EXPECT_DOUBLE_EQ(second->canvas->zoom(), 1.25);
  EXPECT_FALSE(host->findChild<QTabBar*>()->hasFocus());
}

// Ctrl held over Tab pressed twice passes a tab by unread; the tab where
// the keys stopped is read when Ctrl goes up.
TEST_F(Keyboard, TabsPassedWithCtrlHeldAreNotRead) {
  QList<QUrl> urls;
  for (const char* n : {"p0.png", "p1.png", "p2.png", "p3.png"}) {
    ASSERT_TRUE(PVImgBridge::save(*Varied(400, 300), QString::fromStdString(at(n)), 90, nullptr, false).ok);
    urls << Url(at(n));
  }
  delegate->open(urls);
  ASSERT_EQ(delegate->windows.size(), 4);
  const QList<ImageWindowController*> tabs = delegate->windows;
  auto xdotool = [](const QStringList& args) {
    return Step{"xdotool", {}, [args] { EXPECT_EQ(QProcess::execute("xdotool", args), 0); }};
  };
  EXPECT_EQ(Play({WaitForKeys(tabs[3]),
                  xdotool({"keydown", "ctrl", "key", "Tab", "key", "Tab"}),
                  {"two tabs on", [&] { return delegate->keyController() == tabs[1]; }, {}},
                  xdotool({"keyup", "ctrl"}),
                  {"read when Ctrl is up", [&] { return tabs[1]->holdsPicture(); }, {}}}),
            "");
  EXPECT_TRUE(tabs[0]->canvas->imageSize().isEmpty());  // never read
  EXPECT_FALSE(tabs[0]->holdsPicture());
  EXPECT_TRUE(tabs[1]->canvas->image());
}

TEST_F(Keyboard, EscapeLeavesTheFullScreenThatF11Entered) {
  ImageWindowController* c = open("a.png");
  WindowHost* host = c->window().host();
  EXPECT_EQ(Play({WaitForKeys(c),
                  Press({"F11"}), {"full screen", [host] { return host->isFullScreen(); }, {}},
                  WaitForKeys(c),
                  Press({"Escape"}), {"back from full screen", [host] { return !host->isFullScreen(); }, {}},
                  WaitForKeys(c)}),
            "");
}

// The slide show's full screen: Escape leaves it and ends the show, which
// then opens nothing more; the window manager's answers in between do not
// end it.
TEST_F(Keyboard, EscapeEndsTheSlideShowWithItsFullScreen) {
  open("b.png");
  ImageWindowController* c = open("a.png");
  WindowHost* host = c->window().host();
  ASSERT_EQ(Play({WaitForKeys(c), Press({"F5"}),
                  {"the show in full screen", [host, c] { return host->isFullScreen() && c->slideTimer; }, {}},
                  WaitForKeys(c)}),
            "");
  ASSERT_TRUE(c->slideTimer);  // still running once the window manager has put it in full screen
  EXPECT_EQ(Play({Press({"Escape"}),
                  {"back from full screen", [host] { return !host->isFullScreen(); }, {}}, WaitForKeys(c)}),
            "");
  EXPECT_FALSE(c->slideTimer);
  EXPECT_EQ(QFileInfo(c->path().value_or(QString())).fileName(), "a.png");
}

TEST_F(Keyboard, AnotherWindowAndBackTheCanvasHasTheKeysAgain) {
  ImageWindowController* a = open("a.png");
  ASSERT_EQ(Play({WaitForKeys(a)}), "");
  ImageWindowController* b = delegate->newWindow();  // an empty window: a host of its own
  ASSERT_NE(b->window().host(), a->window().host());
  EXPECT_EQ(Play({WaitForKeys(b),
                  {"back to the first", {}, [a] { a->window().makeKeyAndOrderFront(); }},
                  WaitForKeys(a),
                  Press({"plus"}), Zoomed(a, 1.25)}),
            "");
}

// --- prompts --------------------------------------------------------------------

namespace {

struct Prompt {
  const char* name;
  // Opens the prompt: xdotool's keys, or the window's command when it has no key.
  QStringList keys;
  void (ImageWindowController::*command)();
  const char* field;  // the control that must have the keyboard
  const char* start;  // its text, all selected (empty: not a text field)
  QStringList typing;  // typed (text), then keys
  std::function<bool(ImageWindowController*, const PVImgRef& start)> done;
};

}  // namespace

TEST_F(Keyboard, PromptsTakeTypingAtOnceAndReturnIsOk) {
  const Prompt prompts[] = {
      {"gamma", {}, &ImageWindowController::gammaDialog, "value", "1.00", {"1.5"},
       [](ImageWindowController* c, const PVImgRef& s) {
         return c->undo.size() == 1 && SamePixels(c->current, PVImgBridge::gamma(*s, 1.5).img);
       }},
      {"resize", {"ctrl+r"}, nullptr, "width", "400", {"200"},
       [](ImageWindowController* c, const PVImgRef&) {
         return c->current->width() == 200 && c->current->height() == 150;
       }},
      {"rotate", {"ctrl+t"}, nullptr, "rotation", "", {"", "Down", "Down"},  // the third choice: 90° left
       [](ImageWindowController* c, const PVImgRef& s) {
         return SamePixels(c->current, PVImgBridge::rotate(*s, 270).img);
       }},
      {"rename", {"F2"}, nullptr, "text", "a.png", {"c.png"},
       [this](ImageWindowController* c, const PVImgRef&) {
         return c->path() == QString::fromStdString(at("rename/c.png")) &&
                !QFileInfo::exists(QString::fromStdString(at("rename/a.png")));
       }},
  };
  for (const Prompt& p : prompts) {
    SCOPED_TRACE(p.name);
    // Each in a folder of its own, in a tab of its own.
    const std::string folder = p.name;
    ASSERT_EQ(mkdir(at(folder).c_str(), 0700), 0);
    ImageWindowController* c = open(folder + "/a.png");
    const PVImgRef start = c->current;
    auto focused = [&p] {
      QDialog* d = ActiveDialog("form");
      QWidget* f = QApplication::focusWidget();
      if (!d || !f || f->window() != d || f->objectName() != QLatin1String(p.field)) return false;
      auto* edit = qobject_cast<QLineEdit*>(f);
      return !*p.start || (edit && edit->text() == QLatin1String(p.start) && edit->selectedText() == edit->text());
    };
    std::vector<Step> steps = {WaitForKeys(c)};
    if (p.command) {
      steps.push_back({"open by command", {}, [c, &p] { Later([c, &p] { (c->*p.command)(); }); }});
    } else {
      steps.push_back(Press(p.keys));
    }
    steps.push_back({"the first field has the keyboard, its text selected", focused, {}});
    steps.push_back({"typing", {}, [&p] {
                       if (!p.typing[0].isEmpty()) {
                         EXPECT_TRUE(Type(p.typing[0]));
                       }
                       if (p.typing.size() > 1) {
                         EXPECT_TRUE(Keys(p.typing.mid(1)));
                       }
                     }});
    steps.push_back(Press({"Return"}));
    steps.push_back({"done", [&p, c, start] { return p.done(c, start); }, {}});
    // After the dialog the canvas has the keys again.
    steps.push_back(WaitForKeys(c));
    steps.push_back(Press({"plus"}));
    steps.push_back(Zoomed(c, 1.25));
    EXPECT_EQ(Play(steps), "");
  }
}

// --- the curve dialog --------------------------------------------------------------

TEST_F(Keyboard, CurveResetLiesBelowTheEditorAndReturnStaysOk) {
  ImageWindowController* c = open("a.png");
  const PVImgRef start = c->current;
  QRect editor, reset;
  EXPECT_EQ(Play({WaitForKeys(c),
                  Press({"ctrl+alt+m"}),
                  {"the curve dialog", [] { return ActiveDialog("curve") != nullptr; }, {}},
                  {"click Reset", {}, [&] {
                     QDialog* d = ActiveDialog("curve");
                     auto* e = d->findChild<TonePreview*>("editor");
                     auto* r = d->findChild<QPushButton*>("reset");
                     editor = QRect(e->mapTo(d, QPoint(0, 0)), e->size());
                     reset = QRect(r->mapTo(d, QPoint(0, 0)), r->size());
                     EXPECT_TRUE(Click(r, r->rect().center()));
                   }},
                  {"Reset has the keyboard", [] {
                     QWidget* f = QApplication::focusWidget();
                     return f && f->objectName() == QLatin1String("reset");
                   }, {}},
                  Press({"Return"}),
                  {"applied", [c] { return c->undo.size() == 1; }, {}},
                  WaitForKeys(c)}),
            "");
  EXPECT_FALSE(editor.intersects(reset)) << "editor " << editor.y() << "+" << editor.height() << ", reset at "
                                         << reset.y();
  EXPECT_EQ(editor.size(), QSize(260, 260));
  EXPECT_TRUE(SamePixels(c->current, start));  // the straight diagonal
}

// --- keys with modifiers ------------------------------------------------------------

namespace {

// Windows on screen: a dialog or box that a key opened shows here.
int Shown() {
  int n = 0;
  for (const QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() ? 1 : 0;
  return n;
}

}  // namespace

// Alt, Ctrl, Meta and AltGr with a letter are not the canvas's (Alt with a
// menu's letter opens that menu, below): the picture, its undo stack and
// its title stay as they were and no box opens. A plain "+" after each
// shows it was taken and the canvas still has the keys. AltGr on this
// layout gives the plain letter, as on a us keyboard.
TEST_F(Keyboard, LettersWithAltCtrlMetaOrAltGrLeaveThePictureAlone) {
  ImageWindowController* c = open("a.png");
  const PVImgRef start = c->current;
  ASSERT_EQ(Play({WaitForKeys(c)}), "");
  const QString title = c->window().host()->windowTitle();
  const int windows = Shown();
  const QStringList combos = {"alt+g",        "alt+shift+g", "ISO_Level3_Shift+v", "ISO_Level3_Shift+h",
                              "ISO_Level3_Shift+g", "ISO_Level3_Shift+i", "ctrl+j", "super+h", "super+g"};
  std::vector<Step> steps;
  double zoom = 1;
  for (const QString& combo : combos) {
    zoom *= 1.25;
    steps.push_back(Press({combo}));
    steps.push_back(Press({"plus"}));
    steps.push_back({"the canvas took the plus after it", [c, zoom] { return std::abs(c->canvas->zoom() - zoom) < 1e-9; },
                     [&combo, c, start] {
                       EXPECT_TRUE(SamePixels(c->current, start)) << combo.toStdString();
                     }});
  }
  EXPECT_EQ(Play(steps), "");
  EXPECT_TRUE(SamePixels(c->current, start));
  EXPECT_TRUE(c->undo.isEmpty());
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->window().host()->windowTitle(), title);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(Shown(), windows);
  // The plain letter still flips.
  EXPECT_EQ(Play({Press({"v"}), {"flipped", [c] { return c->undo.size() == 1; }, {}}}), "");
}

// Alt with the letter a menu's title marks opens that menu, in every pack;
// Escape closes it and gives the keys back to the picture, untouched.
TEST_F(Keyboard, AltAndAMenusLetterOpensThatMenu) {
  ImageWindowController* c = open("a.png");
  const PVImgRef start = c->current;
  QMenuBar* bar = c->window().host()->menuBar();
  std::vector<Step> steps{WaitForKeys(c)};
  int marked = 0;
  for (QAction* title : bar->actions()) {
    const QKeySequence mnemonic = QKeySequence::mnemonic(title->text());
    if (mnemonic.isEmpty()) continue;
    ++marked;
    const QString letter = QKeySequence(mnemonic[0].key()).toString().toLower();
    QMenu* menu = title->menu();
    steps.push_back(Press({"alt+" + letter}));
    steps.push_back({"the menu opened", [menu] { return QApplication::activePopupWidget() == menu; }, {}});
    steps.push_back(Press({"Escape"}));
    steps.push_back({"the menu closed", [] { return !QApplication::activePopupWidget(); },
                     [bar] {
                       if (bar->hasFocus()) {
                         EXPECT_TRUE(Keys({"Escape"}));
                       }
                     }});
    steps.push_back(WaitForKeys(c));
  }
  EXPECT_EQ(marked, 7);
  EXPECT_EQ(Play(steps), "");
  EXPECT_TRUE(SamePixels(c->current, start));
  EXPECT_TRUE(c->undo.isEmpty());
}

// Alt pressed and let go gives the keyboard to the menu bar: Left and Right
// move along it, as everywhere on Linux, instead of stepping through the
// folder; Escape gives the keys back to the picture.
TEST_F(Keyboard, AfterAltTheArrowsMoveAlongTheMenuBar) {
  open("b.png");
  ImageWindowController* c = open("a.png");
  const QString first = c->path().value_or(QString());
  QMenuBar* bar = c->window().host()->menuBar();
  const QList<QAction*> menus = bar->actions();
  ASSERT_GE(menus.size(), 3);
  auto on = [bar](QAction* a) { return [bar, a] { return bar->hasFocus() && bar->activeAction() == a; }; };
  EXPECT_EQ(Play({WaitForKeys(c),
                  Press({"alt"}), {"the bar has the keyboard", on(menus[0]), {}},
                  Press({"Right"}), {"the second menu", on(menus[1]), {}},
                  Press({"Right"}), {"the third menu", on(menus[2]), {}},
                  Press({"Left"}), {"back to the second", on(menus[1]), {}},
                  Press({"Escape"}), WaitForKeys(c)}),
            "");
  EXPECT_EQ(c->path().value_or(QString()), first);
  // With the keys back, Right steps to the next picture.
  EXPECT_EQ(Play({Press({"Right"}),
                  {"the next picture", [c, first] { return c->path().value_or(first) != first; }, {}}}),
            "");
}

// --- questions whose first answer writes over something ----------------------------

// A reflexive Return on "saving would lose..." and on "changed by another
// program" is Cancel: the file stays as it is and the picture stays edited.
TEST_F(Keyboard, ReturnOnAQuestionThatWouldWriteOverLeavesTheFile) {
  ASSERT_EQ(pvtest::Shell("cd '" + dir.path() + "' && convert -size 40x30 xc:red -type TrueColor p.tif &&"
                          " convert p.tif p.tif -type TrueColor pages.tif")
                .status,
            0);
  struct Case {
    const char* question;
    std::string file;
    std::function<void()> meanwhile;  // another program's doing, after the edit
  };
  const std::string changed = at("changed.png");
  const Case cases[] = {
      {"loseQuestion", at("pages.tif"), {}},
      {"changedQuestion", changed, [this, changed] { pvtest::WriteBytes(changed, pvtest::ReadBytes(at("p.tif"))); }},
  };
  ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), QString::fromStdString(changed), 90, nullptr, false).ok);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.question);
    ImageWindowController* c = delegate->newWindow(Url(k.file));
    ASSERT_TRUE(c->doc);
    std::vector<uint8_t> before;
    const char* question = k.question;
    EXPECT_EQ(Play({WaitForKeys(c),
                    Press({"h"}), {"edited", [c] { return c->undo.size() == 1; }, {}},
                    {"meanwhile", {}, [&] {
                       if (k.meanwhile) k.meanwhile();
                       before = pvtest::ReadBytes(k.file);
                     }},
                    Press({"ctrl+s"}),
                    {"the question has the keyboard", [question] { return ActiveDialog(question) != nullptr; }, {}},
                    Press({"Return"}),
                    {"the question is gone", [question] { return !ActiveDialog(question); }, {}},
                    WaitForKeys(c)}),
              "");
    EXPECT_EQ(pvtest::ReadBytes(k.file), before);
    EXPECT_TRUE(c->dirty());
  }
}

// --- a file handed over -------------------------------------------------------------

// Pasted with Ctrl+V, then a file handed over (a second start): it opens in
// a tab of its own, with no question, and the pasted picture stays.
TEST_F(Keyboard, AFileHandedOverOpensBesideAPastedPicture) {
  ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), QString::fromStdString(at("b.png")), 90, nullptr, false).ok);
  ImageWindowController* c = delegate->newWindow();
  QImage clip(6, 4, QImage::Format_RGB32);
  clip.fill(qRgb(10, 200, 30));
  QGuiApplication::clipboard()->setImage(clip);
  bool asked = false;
  EXPECT_EQ(Play({WaitForKeys(c),
                  Press({"ctrl+v"}), {"pasted", [c] { return c->pasted; }, {}},
                  {"hand b.png over", {}, [this] { Later([this] { delegate->open({Url(at("b.png"))}); }); }},
                  {"b.png open", [this, &asked] {
                     asked = asked || QApplication::activeModalWidget() != nullptr;
                     return delegate->windows.size() == 2 && delegate->windows[1]->doc;
                   }, {}}}),
            "");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(c->pasted);
  EXPECT_EQ(c->current->width(), 6);
  EXPECT_EQ(delegate->windows[1]->path().value_or(QString()), QString::fromStdString(at("b.png")));
  EXPECT_EQ(delegate->windows[1]->window().host(), c->window().host());
}
