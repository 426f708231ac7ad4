// The application delegate: documents at and after launch, tabs, closing,
// quitting and the about box.
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QTest>

#include "Alert.h"
#include "Modal.h"
#include "WindowHost.h"
#include "update/Panel.h"
#include "viewer_fixtures.h"

using namespace viewertest;

namespace {

class Delegate : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    // Each test starts with three real picture files, so the open and launch cases have something
    // to show.
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WritePicture(dir / n);
  }
  // Gives the URL form that applicationOpenURLs and newWindow take, for a file in this test's
  // folder.
  QUrl url(const char* name) const { return Url(dir / name); }
  // Gives only the file name a controller shows. A controller without a path gives an empty
  // string, because value_or supplies "" and the file name of "" is empty.
  static QString Shown(const ImageWindowController* c) {
    return QFileInfo(c->path().value_or("")).fileName();
  }
  // The temporary folder lives as long as the fixture, so the written pictures stay readable for
  // the whole test.
  pvtest::TempDir dir;
};

// Documents handed over between will-finish and did-finish are only queued in pendingOpen.
// Did-finish opens them in their order as tabs of one host, with the later one's page current.
TEST_F(Delegate, TwoDocumentsAtLaunchGiveTwoWindowsTheSecondATab) {
  delegate->applicationWillFinishLaunching();
  delegate->applicationOpenURLs({url("a.jpg"), url("b.jpg")});
  EXPECT_TRUE(delegate->windows.isEmpty());
  EXPECT_EQ(delegate->pendingOpen.size(), 2);
  // The queue is emptied here, and launched is set before the windows appear.
  delegate->applicationDidFinishLaunching();
  EXPECT_TRUE(delegate->launched);
  EXPECT_TRUE(delegate->pendingOpen.isEmpty());
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(Shown(delegate->windows[0]), "a.jpg");
  EXPECT_EQ(Shown(delegate->windows[1]), "b.jpg");
  WindowHost* host = delegate->windows[0]->window().host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(delegate->windows[1]->window().host(), host);
  EXPECT_EQ(host->pageCount(), 2);
  EXPECT_EQ(host->currentPage(), delegate->windows[1]->window().page());
  // The host's title follows its current page, which is the document opened last.
  EXPECT_EQ(host->windowTitle(), "b.jpg");
}

// With nothing queued, the launch still leaves exactly one visible window, and it holds no
// document.
TEST_F(Delegate, NoDocumentAtLaunchGivesOneEmptyWindow) {
  delegate->applicationWillFinishLaunching();
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);
  EXPECT_FALSE(delegate->windows[0]->doc);
  EXPECT_TRUE(delegate->windows[0]->window().isVisible());
}

TEST_F(Delegate, AfterLaunchTheEmptyWindowTakesTheFirstFile) {
  delegate->applicationDidFinishLaunching();
  // value(0) gives null rather than failing if the launch made no window.
  ImageWindowController* first = delegate->windows.value(0);
  // After launch, opened files go straight in. The first fills the empty launch window instead of
  // getting a new one, and the second becomes a tab of the same host.
  delegate->applicationOpenURLs({url("a.jpg"), url("b.jpg")});
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(delegate->windows[0], first);
  EXPECT_EQ(Shown(first), "a.jpg");
  EXPECT_EQ(Shown(delegate->windows[1]), "b.jpg");
  EXPECT_EQ(delegate->windows[1]->window().host(), first->window().host());
  // Every window shows a document: a new tab.
  delegate->applicationOpenURLs({url("c.jpg")});
  ASSERT_EQ(delegate->windows.size(), 3);
  EXPECT_EQ(Shown(delegate->windows[2]), "c.jpg");
  EXPECT_EQ(delegate->windows[2]->window().host(), first->window().host());
}

// A pasted picture is work without a file: a file handed over opens beside
// it in a new tab, without a question, and the pasted picture stays.
TEST_F(Delegate, AFileHandedOverNeverGoesIntoAPastedPicturesWindow) {
  delegate->applicationDidFinishLaunching();
  ImageWindowController* pasted = delegate->windows.value(0);
  ASSERT_NE(pasted, nullptr);
  QImage clip(6, 4, QImage::Format_RGB32);
  clip.fill(qRgb(10, 200, 30));
  // The picture goes onto the real clipboard so pasteImage takes it as a user's paste would. Any
  // non-empty picture serves.
  QGuiApplication::clipboard()->setImage(clip);
  pasted->pasteImage();
  ASSERT_TRUE(pasted->pasted);
  // The handle is kept to show later that opening b.jpg did not replace the pasted picture.
  const PVImgRef picture = pasted->current;
  int questions = 0;
  // Every dialog during the open is counted and rejected. A question here would show that the open
  // tried to reuse or close the pasted window.
  Modal::setResponder([&questions](QDialog&) {
    ++questions;
    return int(QDialog::Rejected);
  });
  delegate->applicationOpenURLs({url("b.jpg")});
  // The responder is cleared so later tests answer their own dialogs.
  Modal::setResponder({});
  EXPECT_EQ(questions, 0);
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(delegate->windows[0], pasted);
  EXPECT_TRUE(pasted->pasted);
  EXPECT_EQ(pasted->current, picture);
  EXPECT_TRUE(pasted->dirty());
  EXPECT_EQ(Shown(delegate->windows[1]), "b.jpg");
  EXPECT_EQ(delegate->windows[1]->window().host(), pasted->window().host());
  EXPECT_EQ(pasted->window().host()->pageCount(), 2);
}

TEST_F(Delegate, AWindowWithoutADocumentStandsAlone) {
  // A controller without a document gets a host of its own instead of joining the key window's
  // host.
  ImageWindowController* a = delegate->newWindow(url("a.jpg"));
  ImageWindowController* empty = delegate->newWindow();
  EXPECT_NE(empty->window().host(), a->window().host());
  // The new host is the key window now: the next document is its tab.
  ImageWindowController* b = delegate->newWindow(url("b.jpg"));
  EXPECT_EQ(b->window().host(), empty->window().host());
  // The newest window is the key controller.
  EXPECT_EQ(delegate->keyController(), b);
}

TEST_F(Delegate, ClosingRemovesExactlyThatController) {
  // Two controllers on the same file are distinct, and closing removes one by identity, not by its
  // path.
  ImageWindowController* one = delegate->newWindow(url("a.jpg"));
  ImageWindowController* two = delegate->newWindow(url("a.jpg"));
  ImageWindowController* three = delegate->newWindow(url("b.jpg"));
  // The QPointer becomes null only when the controller is actually deleted, not just dropped from
  // the list.
  QPointer<ImageWindowController> gone(two);
  two->window().performClose();
  EXPECT_EQ(delegate->windows, (QList<ImageWindowController*>{one, three}));
  // Closed controllers are freed through deleteLater, and DeleteLaterNow runs those deletions so
  // the pointer can be checked.
  DeleteLaterNow();
  EXPECT_FALSE(gone);
  // One and three share a host, so two pages remain.
  EXPECT_EQ(one->window().host()->pageCount(), 2);
}

TEST_F(Delegate, ClosingAHostClosesEveryTabAndTheLastTabClosesItsHost) {
  ImageWindowController* one = delegate->newWindow(url("a.jpg"));
  delegate->newWindow(url("b.jpg"));
  QPointer<WindowHost> host(one->window().host());
  ASSERT_EQ(host->pageCount(), 2);
  // Closing the whole host removes every tab it held from windows.
  EXPECT_TRUE(host->close());
  EXPECT_TRUE(delegate->windows.isEmpty());
  DeleteLaterNow();
  EXPECT_FALSE(host);

  // A host with a single tab goes away when that tab is closed.
  ImageWindowController* lone = delegate->newWindow(url("c.jpg"));
  QPointer<WindowHost> other(lone->window().host());
  lone->window().performClose();
  DeleteLaterNow();
  EXPECT_FALSE(other);
}

// The frame of the last closed host is remembered for the next one, but its full-screen state is
// not.
TEST_F(Delegate, TheFrameIsKeptButNotAFullScreen) {
  ImageWindowController* c = delegate->newWindow();
  QPointer<WindowHost> first(c->window().host());
  // showNormal comes first so the resize sets a normal frame that can be remembered.
  first->showNormal();
  first->resize(700, 500);
  c->window().toggleFullScreen();
  ASSERT_TRUE(c->window().isFullScreen());
  c->window().performClose();
  DeleteLaterNow();
  // The first host must be gone, so the next one's 700x500 can only come from the remembered
  // frame.
  ASSERT_FALSE(first);
  ImageWindowController* next = delegate->newWindow();
  EXPECT_FALSE(next->window().isFullScreen());
  EXPECT_EQ(next->window().host()->size(), QSize(700, 500));
  // A host opened beside it keeps the usual frame.
  ImageWindowController* beside = delegate->newWindow();
  EXPECT_NE(beside->window().host()->size(), QSize(700, 500));
}

TEST_F(Delegate, WindowCommandsActOnTheKeyWindow) {
  // The menu is built first, as in the about test, so dispatch finds the commands by name.
  delegate->buildMenu();
  ImageWindowController* a = delegate->newWindow(url("a.jpg"));
  ImageWindowController* b = delegate->newWindow(url("b.jpg"));
  ASSERT_EQ(delegate->keyController(), b);
  delegate->dispatch("toggleFullScreen:");
  EXPECT_TRUE(b->window().isFullScreen());  // the host of both tabs
  delegate->dispatch("toggleFullScreen:");
  EXPECT_FALSE(b->window().isFullScreen());
  // Zoom acts only on the key controller: b's fit becomes none, while a, untouched, stays at big.
  delegate->dispatch("zoomIn");
  EXPECT_EQ(b->canvas->fit(), FitMode::none);
  EXPECT_EQ(a->canvas->fit(), FitMode::big);
  // Closing acts on b, the key controller, and a becomes key in its place.
  delegate->dispatch("performClose:");
  EXPECT_EQ(delegate->windows, QList<ImageWindowController*>{a});
  EXPECT_EQ(delegate->keyController(), a);
}

TEST_F(Delegate, QuitIsAllowedWhenNothingIsDirty) {
  // Quit is allowed with no windows and with a clean window, and closing the last window also ends
  // the run.
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  delegate->newWindow(url("a.jpg"));
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
}

// The update's hand-off asks through here: each dirty window's tab comes
// to the front before its question, which carries the update's note.
TEST_F(Delegate, TheUpdatesQuitQuestionShowsEachDirtyTabWithTheNote) {
  delegate->applicationWillFinishLaunching();
  delegate->applicationOpenURLs({url("a.jpg"), url("b.jpg")});
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 2);
  ImageWindowController* a = delegate->windows[0];
  WindowHost* host = a->window().host();
  ASSERT_EQ(host->currentPage(), delegate->windows[1]->window().page());
  // Work in the tab behind, as a user leaves it: made there, then the other
  // tab brought to the front.
  a->window().makeKeyAndOrderFront();
  // Setting pasted marks a as unsaved work without going through a clipboard.
  a->pasted = true;
  delegate->windows[1]->window().makeKeyAndOrderFront();
  struct Asked {
    QString note;
    QWidget* front;
  };
  QList<Asked> asked;
  // Each question records its informative text and which page was in front when it was asked. The
  // third button cancels, so the quit is refused at that question.
  Modal::setResponder([&](QDialog& d) {
    auto* q = dynamic_cast<Alert*>(&d);
    EXPECT_EQ(d.objectName(), QStringLiteral("discardQuestion"));
    asked.append({q ? q->informativeText() : QString(), host->currentPage()});
    return Alert::kFirstButton + 2;  // Cancel
  });
  // The note passed here must reach the question, and false is the cancelled quit.
  EXPECT_FALSE(delegate->applicationShouldTerminate(QStringLiteral("the update waits")));
  // Only a is dirty, so exactly one question comes.
  ASSERT_EQ(asked.size(), 1);
  // The question names the file, then gives the update's note.
  const QString named = asked[0].note.section(QStringLiteral("\n\n"), 0, 0);
  EXPECT_FALSE(named.isEmpty());
  EXPECT_NE(named, QStringLiteral("the update waits"));
  EXPECT_TRUE(asked[0].note.endsWith(QStringLiteral("\n\nthe update waits"))) << qPrintable(asked[0].note);
  // The dirty tab was brought to the front for its question, although b was current.
  EXPECT_EQ(asked[0].front, a->window().page());
  // The menu's quit asks the same question without a note.
  asked.clear();
  EXPECT_FALSE(delegate->applicationShouldTerminate());
  ASSERT_EQ(asked.size(), 1);
  EXPECT_FALSE(asked[0].note.contains(QStringLiteral("the update waits")));
  // Making a clean again lets the run end without a question.
  a->pasted = false;
}

// The update's panel is a window of its own: the quit shortcut of the menu
// must reach the application while the panel has the focus.
TEST_F(Delegate, TheQuitShortcutWorksWhileTheUpdatePanelHasTheFocus) {
  delegate->applicationWillFinishLaunching();
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);
  ImageWindowController* c = delegate->windows[0];
  // Setting pasted makes a quit ask before ending.
  c->pasted = true;  // the quit then asks first, which shows that it came
  int asked = 0;
  Modal::setResponder([&](QDialog&) {
    ++asked;
    return Alert::kFirstButton + 2;  // Cancel: the run goes on
  });
  {
    // The panel exists only in this block, and the count is checked after it is gone.
    PVUpdate::Panel panel(QStringLiteral("Pravik Image"));
    panel.win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.win));
    // Ctrl+Q goes to the panel's own window, not a viewer window. One question shows it reached
    // the application's quit.
    QTest::keyClick(panel.win, Qt::Key_Q, Qt::ControlModifier);
  }
  // The quit was reached once and then cancelled by the answer.
  EXPECT_EQ(asked, 1);
  c->pasted = false;
}

// About, sent through the menu, shows an Alert. Its message is the product name, a space and more
// text (the version), and its informative text is not empty.
TEST_F(Delegate, AboutNamesTheProductAndItsVersion) {
  QString message, informative;
  Modal::setResponder([&](QDialog& d) {
    auto* a = dynamic_cast<Alert*>(&d);
    EXPECT_NE(a, nullptr);
    if (a) {
      message = a->messageText();
      informative = a->informativeText();
    }
    // The first button dismisses the about box.
    return Alert::kFirstButton;
  });
  delegate->buildMenu();
  delegate->dispatch("about");
  EXPECT_TRUE(message.startsWith("Pravik Image ")) << message.toStdString();
  EXPECT_GT(message.size(), QString("Pravik Image ").size());
  EXPECT_FALSE(informative.isEmpty());
}

}  // namespace
