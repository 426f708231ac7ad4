// Long work on a real X server. The built program, as a user starts it, is
// stopped by a real Ctrl+Q in the middle of a batch run, of the rotate
// service or of a save: it finishes the file in hand, starts no other, and
// ends; a start made meanwhile opens its picture. Each file is held by the program's test
// gate (PV_TEST_FILE_GATE) until the test lets it go. In this process: the
// batch window a service opens comes to the front with the keyboard, and the
// browser and batch windows carry the application's Ctrl+Q, Ctrl+W, Ctrl+O.
#include <QDir>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QMimeData>
#include <QFileInfo>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Browser.h"
#include "BatchWindow.h"
#include "Desktop.h"
#include "ServiceProvider.h"
#include "Text.h"
#include "WindowHost.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What xdotool prints for these arguments ("" when it fails).
QString Xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  p.waitForFinished(10000);
  return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

// Whether xdotool did what these arguments ask.
bool XdotoolDid(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString ActiveTitle() { return Xdotool({"getactivewindow", "getwindowname"}); }

// Waits for cond while running this thread's events (a minute at most).
bool Until(const std::function<bool()>& cond) { return RunUntil(cond); }

// The windows of that exact name on the server, by id.
QStringList WindowsNamed(const QString& name) {
  const QString ids = Xdotool({"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(name) + "$"});
  return ids.isEmpty() ? QStringList() : ids.split(u'\n');
}

// The built program on this X server, with the test gate.
class Viewer {
 public:
  Viewer(const QStringList& args, const QString& gate = {}, const QString& heldSave = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!gate.isEmpty()) env.insert("PV_TEST_FILE_GATE", gate);
    if (!heldSave.isEmpty()) env.insert("PV_TEST_HOLD_SAVE", heldSave);
    env.insert("PV_NOUPDATE", "1");
    p_.setProcessEnvironment(env);
    p_.setStandardOutputFile(QProcess::nullDevice());
    p_.setStandardErrorFile(QProcess::nullDevice());
    p_.start(PV_VIEWER_PROGRAM, args);
    p_.waitForStarted(30000);
  }
  ~Viewer() {
    if (finished()) return;
    p_.terminate();
    if (!p_.waitForFinished(30000)) p_.kill();
    p_.waitForFinished(30000);
  }
  bool finished() const { return p_.state() == QProcess::NotRunning; }
  int exitCode() const { return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1; }

 private:
  QProcess p_;
};

class LongWork : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "gate").c_str(), 0700), 0);
    for (int i = 0; i < 4; ++i) {
      const std::string p = dir / ("in/p" + std::to_string(i) + ".png");
      ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), Q(p), 90, nullptr, false).ok);
      sources << Q(p);
      before.push_back(pvtest::ReadBytes(p));
    }
    pvtest::WriteText(dir / "gate/0", "");
  }
  QString gate() const { return Q(dir / "gate"); }
  bool held(int i) const { return pvtest::Exists(dir / ("gate/held-" + std::to_string(i))); }
  void release(int i) { pvtest::WriteText(dir / ("gate/" + std::to_string(i)), ""); }
  QStringList inFolder() const { return QDir(Q(dir / "in")).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
  // The title of p2.png's image window once its picture has changes.
  static QString changedP2() { return QStringLiteral("\u2022 p2.png"); }
  // p2.png's image window, shown by a viewer of it alone, takes a change
  // (Ctrl+Shift+R) and is seen to have it; its id in id.
  void changeP2InItsWindow(QString& id) {
    QStringList shown;
    ASSERT_TRUE(Until([&] { return !(shown = WindowsNamed("p2.png")).isEmpty(); }));
    ASSERT_TRUE(XdotoolDid({"windowactivate", "--sync", shown[0], "key", "ctrl+shift+r"}));
    ASSERT_TRUE(Until([] { return !WindowsNamed(changedP2()).isEmpty(); }));
    id = shown[0];
  }
  static QString socket() { return Desktop::Instance(Desktop::socketFolder()).socketPath(); }

  // A second start made while the first is stopping: it is not handed to the
  // viewer that is ending, but opens its picture in a viewer of its own.
  void aStartMeanwhileOpensItsPicture(const Viewer& first) {
    const std::string other = dir / "other.png";
    ASSERT_TRUE(PVImgBridge::save(*Varied(20, 20), Q(other), 90, nullptr, false).ok);
    Viewer second({Q(other)});
    EXPECT_TRUE(Until([] { return !Xdotool({"search", "--name", "other\\.png"}).isEmpty(); }));
    EXPECT_FALSE(second.finished());
    EXPECT_FALSE(first.finished());  // still in its file
  }

  // With the second file held: a real Ctrl+Q, a start meanwhile, then the
  // held file let go. The viewer ends (with 0) without taking a third file.
  void quitWhileTheSecondFileIsHeld(Viewer& first) {
    ASSERT_TRUE(Until([this] { return held(1); }));
    ASSERT_TRUE(Keys({"ctrl+q"}));
    // The quit has gone through: the viewer no longer serves.
    ASSERT_TRUE(Until([] { return !QFileInfo::exists(socket()); }));
    aStartMeanwhileOpensItsPicture(first);
    release(1);
    EXPECT_TRUE(Until([&] { return first.finished(); }));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(held(2));
  }

  pvtest::TempDir dir;
  QStringList sources;
  std::vector<std::vector<uint8_t>> before;
};

}  // namespace

TEST_F(LongWork, AQuitDuringABatchRunEndsAfterTheFileInHand) {
  Viewer first(QStringList{"--service", "convert"} + sources, gate());
  // The batch window is in front with the keyboard; its first control is the
  // rotation: one down, then Return starts the run.
  ASSERT_TRUE(Until([] { return ActiveTitle() == T("일괄편집"); })) << ActiveTitle().toStdString();
  ASSERT_TRUE(Keys({"Down", "Return"}));
  quitWhileTheSecondFileIsHeld(first);
  // The two files done are there, and nothing else was written.
  EXPECT_EQ(inFolder(), (QStringList{"p0 (2).png", "p0.png", "p1 (2).png", "p1.png", "p2.png", "p3.png"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pvtest::ReadBytes(sources[i].toStdString()), before[i]) << i;
}

TEST_F(LongWork, AQuitDuringTheRotateServiceEndsAfterTheFileInHand) {
  Viewer first(QStringList{"--service", "rotateRight"} + sources, gate());
  ASSERT_TRUE(Until([this] { return held(1); }));
  EXPECT_EQ(QImageReader(sources[0]).size(), QSize(30, 40));
  // The image window has the keyboard while the service works.
  ASSERT_TRUE(Until([] { return ActiveTitle() == QStringLiteral("Pravik Image"); }))
      << ActiveTitle().toStdString();
  quitWhileTheSecondFileIsHeld(first);
  EXPECT_EQ(QImageReader(sources[1]).size(), QSize(30, 40));
  for (int i = 2; i < 4; ++i) EXPECT_EQ(pvtest::ReadBytes(sources[i].toStdString()), before[i]) << i;
  EXPECT_EQ(inFolder(), (QStringList{"p0.png", "p1.png", "p2.png", "p3.png"}));
}

// With the second file of the rotate service held, another client destroys
// the viewer's image window (a tool or a window manager gone wrong) and the
// file is let go. The ids of the window that comes up instead: the alert.
QStringList DestroyTheImageWindowWhileHeld(const std::function<void()>& release) {
  QStringList shown;
  EXPECT_TRUE(Until([&] { return !(shown = WindowsNamed("Pravik Image")).isEmpty(); }));
  if (shown.size() != 1 || !XdotoolDid({"windowclose", shown[0]})) return {};
  release();
  QStringList now;
  EXPECT_TRUE(Until([&] {
    now = WindowsNamed("Pravik Image");
    return !now.isEmpty() && !now.contains(shown[0]);
  }));
  return now;
}

// The destroyed window counts as closed: the service stops after the file in
// hand and says so in its alert, the program waiting for it; a start
// meanwhile gets a window it is seen in.
TEST_F(LongWork, AWindowDestroyedByAnotherClientCountsAsClosed) {
  Viewer first(QStringList{"--service", "rotateRight"} + sources, gate());
  ASSERT_TRUE(Until([this] { return held(1); }));
  ASSERT_FALSE(DestroyTheImageWindowWhileHeld([this] { release(1); }).isEmpty());
  EXPECT_FALSE(first.finished());
  EXPECT_FALSE(held(2));
  const std::string other = dir / "other.png";
  ASSERT_TRUE(PVImgBridge::save(*Varied(20, 20), Q(other), 90, nullptr, false).ok);
  Viewer second({Q(other)});
  EXPECT_TRUE(Until([] { return !Xdotool({"search", "--onlyvisible", "--name", "other\\.png"}).isEmpty(); }));
  EXPECT_TRUE(Until([&] { return second.finished(); }));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(first.finished());
  // Two files turned, two left as they were.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(QImageReader(sources[i]).size(), QSize(30, 40)) << i;
  for (int i = 2; i < 4; ++i) EXPECT_EQ(pvtest::ReadBytes(sources[i].toStdString()), before[i]) << i;
}

// A destroyed window whose picture has changes asks as a close does; kept
// (Cancel), it is made anew on the server, changes and all.
TEST_F(LongWork, ADestroyedWindowThatIsKeptIsShownAgain) {
  Viewer first({sources[2]});
  QString shown;
  ASSERT_NO_FATAL_FAILURE(changeP2InItsWindow(shown));
  const QString changed = changedP2();
  ASSERT_TRUE(XdotoolDid({"windowclose", shown}));
  QStringList question;
  ASSERT_TRUE(Until([&] { return !(question = WindowsNamed("Pravik Image")).isEmpty(); }));
  ASSERT_TRUE(XdotoolDid({"windowactivate", "--sync", question[0], "key", "Escape"}));
  QStringList again;
  EXPECT_TRUE(Until([&] { return !(again = WindowsNamed(changed)).isEmpty(); }));
  EXPECT_FALSE(again.contains(shown));
  EXPECT_FALSE(first.finished());
  EXPECT_EQ(pvtest::ReadBytes(sources[2].toStdString()), before[2]);
}

// A panel of the image window is up when another client destroys the
// window: the window is made anew (its close waits for the answer), and the
// panel comes back in front of it with the keyboard, so it can be answered.
TEST_F(LongWork, ADestroyedWindowsPanelKeepsTheKeyboard) {
  Viewer first({sources[2]});
  QString shown;
  ASSERT_NO_FATAL_FAILURE(changeP2InItsWindow(shown));
  const QString changed = changedP2();
  ASSERT_TRUE(XdotoolDid({"windowactivate", "--sync", shown, "key", "ctrl+shift+s"}));
  QString panel;
  ASSERT_TRUE(Until([&] {
    panel = ActiveTitle();
    return !panel.isEmpty() && panel != changed;
  }));
  ASSERT_TRUE(XdotoolDid({"windowclose", shown}));
  QStringList again;
  ASSERT_TRUE(Until([&] { return !(again = WindowsNamed(changed)).isEmpty() && !again.contains(shown); }));
  EXPECT_TRUE(Until([&] { return ActiveTitle() == panel; })) << ActiveTitle().toStdString();
  // Answered, the close it put off asks about the changes; kept, the window stays.
  ASSERT_TRUE(Keys({"Escape"}));
  ASSERT_TRUE(Until([] { return ActiveTitle() == "Pravik Image"; })) << ActiveTitle().toStdString();
  ASSERT_TRUE(Keys({"Escape"}));
  EXPECT_TRUE(Until([&] { return ActiveTitle() == changed; })) << ActiveTitle().toStdString();
  EXPECT_FALSE(first.finished());
  EXPECT_EQ(pvtest::ReadBytes(sources[2].toStdString()), before[2]);
}

// The batch window destroyed by another client during a run: the run stops
// after the file in hand, and its stop line comes up in an alert beside the
// image window.
TEST_F(LongWork, ABatchWindowDestroyedByAnotherClientSaysItsStop) {
  Viewer first(QStringList{"--service", "convert"} + sources, gate());
  ASSERT_TRUE(Until([] { return ActiveTitle() == T("일괄편집"); })) << ActiveTitle().toStdString();
  ASSERT_TRUE(Keys({"Down", "Return"}));
  ASSERT_TRUE(Until([this] { return held(1); }));
  const QStringList images = WindowsNamed("Pravik Image");
  ASSERT_EQ(images.size(), 1);
  const QStringList batch = WindowsNamed(T("일괄편집"));
  ASSERT_EQ(batch.size(), 1);
  ASSERT_TRUE(XdotoolDid({"windowclose", batch[0]}));
  release(1);
  EXPECT_TRUE(Until([] { return WindowsNamed("Pravik Image").size() == 2; }));
  EXPECT_TRUE(WindowsNamed(T("일괄편집")).isEmpty());
  EXPECT_FALSE(held(2));
  EXPECT_FALSE(first.finished());
  EXPECT_EQ(inFolder(), (QStringList{"p0 (2).png", "p0.png", "p1 (2).png", "p1.png", "p2.png", "p3.png"}));
}

// Without a start meanwhile the program ends once the alert is answered.
TEST_F(LongWork, TheLastWindowDestroyedEndsTheProgramAfterTheAlert) {
  Viewer first(QStringList{"--service", "rotateRight"} + sources, gate());
  ASSERT_TRUE(Until([this] { return held(1); }));
  const QStringList alert = DestroyTheImageWindowWhileHeld([this] { release(1); });
  ASSERT_FALSE(alert.isEmpty());
  EXPECT_FALSE(first.finished());
  ASSERT_TRUE(XdotoolDid({"windowactivate", "--sync", alert[0], "key", "Return"}));
  EXPECT_TRUE(Until([&] { return first.finished(); }));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(held(2));
}

namespace {

// An X server of the test's own, for a viewer that is to lose its display
// while this test keeps its own.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // without close-on-exec: Xvfb writes its number there
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() { kill(); }
  const std::string& name() const { return name_; }
  // Gone as at a logout: every client loses its connection at once.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Each case holds the save of the built program between writing its
// temporary file and putting it in place, then takes the display away.
class LostDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_FALSE(display.name().empty());
  }
  // The viewer on the private display, with the save hook.
  int start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PV_VIEWER_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return pvtest::Spawn(argv, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "PV_NOUPDATE=1",
                                "XDG_RUNTIME_DIR=" + runtime, "PV_TEST_HOLD_SAVE=" + hold});
  }
  // With the save held, the display goes: the viewer ends, leaving no
  // temporary file and the destination as it was.
  void loseTheDisplayDuringTheSaveOf(int pid, const std::string& dest, const std::vector<uint8_t>& before) {
    ASSERT_GT(pid, 0);
    const bool reached = pvtest::WaitForFile(hold, 60);
    EXPECT_TRUE(reached);
    if (reached) {
      EXPECT_TRUE(pvtest::Exists(dest + ".pvimg-part"));
    }
    display.kill();
    const int st = pvtest::WaitStatus(pid);
    EXPECT_TRUE(WIFEXITED(st)) << st;
    EXPECT_FALSE(pvtest::Exists(dest + ".pvimg-part"));
    EXPECT_EQ(pvtest::ReadBytes(dest), before);
  }
  // xdotool on the private display; false when it fails.
  bool onDisplay(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", Q(display.name()));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
  }
  pvtest::TempDir dir;
  const std::string runtime = dir / "run", hold = dir / "hold";
  PrivateDisplay display;
};

}  // namespace

TEST_F(LostDisplay, TheRotateServiceLeavesNoTemporaryFile) {
  const std::string pic = dir / "r.png";
  ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), Q(pic), 90, nullptr, false).ok);
  const std::vector<uint8_t> before = pvtest::ReadBytes(pic);
  loseTheDisplayDuringTheSaveOf(start({"--service", "rotateRight", pic}), pic, before);
}

TEST_F(LostDisplay, ABatchRunLeavesNoTemporaryFile) {
  const std::string pic = dir / "b.png";
  ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), Q(pic), 90, nullptr, false).ok);
  const int pid = start({"--service", "convert", pic});
  // The batch window takes the keyboard; one down to a rotation, and Return
  // starts the run, whose first result is held.
  const QStringList batchWindow = {"search", "--sync", "--name", T("일괄편집")};
  ASSERT_TRUE(Until([&] { return onDisplay(batchWindow); }));
  ASSERT_TRUE(onDisplay({"search", "--name", T("일괄편집"), "windowfocus", "--sync"}));
  ASSERT_TRUE(onDisplay({"key", "--delay", "50", "Down", "Return"}));
  loseTheDisplayDuringTheSaveOf(pid, dir / "b (2).png", {});
}

namespace {

// The middle of the key window as the X server shows it, in ImageMagick's
// words ("#00FF00" and so on; "" when it cannot be read).
QString MiddleColour() {
  const QString id = Xdotool({"getactivewindow"});
  if (id.isEmpty()) return {};
  const pvtest::RunResult r = pvtest::Shell("import -window " + id.toStdString() +
                                            " -gravity center -crop 1x1+0+0 +repage -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'");
  return QString::fromStdString(r.out).trimmed();
}

}  // namespace

// A save goes on while the window answers: with the write held (the engine's
// test hook, between the temporary file and its rename), a start meanwhile
// shows its picture, painted, and a real Ctrl+Q waits for the file in hand.
// Let go, the viewer ends with the file whole and nothing else left in the
// folder.
TEST_F(LongWork, AQuitDuringASaveEndsOnceTheFileIsWhole) {
  PV_REQUIRE_TOOLS("convert", "import");
  const std::string hold = dir / "hold";
  Viewer first({sources[0]}, {}, Q(hold));
  ASSERT_TRUE(Until([] { return ActiveTitle() == QStringLiteral("p0.png"); })) << ActiveTitle().toStdString();
  ASSERT_TRUE(Keys({"ctrl+shift+r", "ctrl+s"}));
  ASSERT_TRUE(Until([&] { return pvtest::Exists(hold); }));
  const std::string other = dir / "other.png";
  ASSERT_EQ(pvtest::Shell("convert -size 120x120 xc:lime '" + other + "'").status, 0);
  Viewer second({Q(other)});
  EXPECT_TRUE(Until([&] { return second.finished(); }));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(Until([] { return ActiveTitle() == QStringLiteral("other.png"); })) << ActiveTitle().toStdString();
  EXPECT_TRUE(Until([] { return MiddleColour() == QStringLiteral("#00FF00"); })) << MiddleColour().toStdString();
  ASSERT_TRUE(Keys({"ctrl+q"}));
  EXPECT_FALSE(first.finished());
  EXPECT_TRUE(pvtest::Exists(sources[0].toStdString() + ".pvimg-part"));
  std::remove(hold.c_str());
  EXPECT_TRUE(Until([&] { return first.finished(); }));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(QImageReader(sources[0]).size(), QSize(30, 40));
  EXPECT_EQ(inFolder(), (QStringList{"p0.png", "p1.png", "p2.png", "p3.png"}));
}

namespace {

class Keys5 : public Desk {
 protected:
  pvtest::TempDir dir;
  QList<QUrl> pictures(int n) {
    QList<QUrl> files;
    for (int i = 0; i < n; ++i) {
      const std::string p = dir / ("k" + std::to_string(i) + ".png");
      EXPECT_TRUE(PVImgBridge::save(*Varied(16, 12), Q(p), 90, nullptr, false).ok);
      files << Url(p);
    }
    return files;
  }
};

// The dialog in front with the keyboard, of that object name.
Step Shows(const char* name) {
  return {name, [name] { return ActiveDialog(name) != nullptr; }, {}};
}

}  // namespace

// As at a start for the convert service: the empty image window is made and
// the batch window opened in the same turn; the batch window ends in front.
TEST_F(Keys5, TheBatchWindowOfTheConvertServiceComesToTheFrontWithTheKeyboard) {
  ImageWindowController* c = delegate->newWindow();
  QMimeData pboard;
  pboard.setUrls(pictures(2));
  delegate->services->convert(pboard, {}, nullptr);
  ASSERT_EQ(BatchWindow::open.size(), 1);
  BatchWindow* w = BatchWindow::open.last();
  EXPECT_EQ(Play({{"the batch window has the keyboard", [w] { return w->window()->isActiveWindow(); }, {}}}), "");
  // And it keeps it once the image window has come up too.
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->window()->isActiveWindow());
  EXPECT_FALSE(c->window().host()->isActiveWindow());
  EXPECT_EQ(ActiveTitle(), T("일괄편집"));
  w->close();
}

// Each key in a window of each kind, freshly opened (so that it has the
// keyboard): Ctrl+O opens that window's panel, Ctrl+W closes it, Ctrl+Q asks
// about the changed picture before quitting (Cancel keeps everything).
TEST_F(Keys5, TheBrowserAndBatchWindowsCarryTheApplicationsKeys) {
  ImageWindowController* c = With(Varied(16, 12));
  c->undo << c->current;
  c->refreshTitle();
  const QList<QUrl> files = pictures(1);
  struct Row {
    bool browser;
    const char* key;
  };
  for (const Row& row : {Row{false, "ctrl+o"}, Row{false, "ctrl+w"}, Row{false, "ctrl+q"}, Row{true, "ctrl+o"},
                         Row{true, "ctrl+w"}, Row{true, "ctrl+q"}}) {
    SCOPED_TRACE(std::string(row.browser ? "browser " : "batch window ") + row.key);
    QWidget* window = row.browser ? Browser::show(c)->window() : BatchWindow::show(files)->window();
    const QString key = QString::fromLatin1(row.key);
    std::vector<Step> steps = {{"the window has the keyboard", [window] { return window->isActiveWindow(); }, {}},
                               {row.key, {}, [key] { EXPECT_TRUE(Keys({key})); }}};
    if (key == "ctrl+o") {
      steps.push_back(Shows(row.browser ? "openPanel" : "batchAdd"));
      steps.push_back({"Escape", {}, [] { EXPECT_TRUE(Keys({"Escape"})); }});
      steps.push_back({"the panel closed", [] { return !QApplication::activeModalWidget(); }, {}});
    } else if (key == "ctrl+w") {
      steps.push_back({"the window closed", [] { return Browser::open.isEmpty() && BatchWindow::open.isEmpty(); }, {}});
    } else {
      steps.push_back(Shows("discardQuestion"));
      steps.push_back({"Cancel", {}, [] { ActiveDialog("discardQuestion")->done(Alert::kFirstButton + 2); }});
    }
    EXPECT_EQ(Play(steps), "");
    for (Browser* b : QList<Browser*>(Browser::open)) b->close();
    for (BatchWindow* w : QList<BatchWindow*>(BatchWindow::open)) w->close();
    DeleteLaterNow();
    ASSERT_TRUE(delegate->windows.contains(c));
    EXPECT_TRUE(c->dirty());
  }
}

// Another client destroys the batch window or the browser while a dialog it
// waits in is up (its own panel, or the question of the picture it opens):
// the window is made anew rather than freed under the dialog, the dialog
// keeps the keyboard, and once it is answered the window closes; the image
// window keeps its edits.
TEST_F(Keys5, AWindowDestroyedByAnotherClientWhileItAsksClosesAfterTheAnswer) {
  Desktop::closeWindowsDestroyedByOthers();
  const QList<QUrl> files = pictures(2);
  ImageWindowController* c = delegate->newWindow(files[0]);
  c->perform("flipH");
  struct Row {
    const char* what;
    std::function<QWidget*()> open;
    std::function<void(QWidget*)> ask;
    const char* dialog;
  };
  const Row rows[] = {
      {"the batch window's panel", [&] { return BatchWindow::show(files)->window(); },
       [](QWidget*) { EXPECT_TRUE(Keys({"ctrl+o"})); }, "batchAdd"},
      {"the browser's panel", [c] { return Browser::show(c)->window(); },
       [](QWidget* w) {
         auto* find = w->findChild<QPushButton*>("find");
         ASSERT_TRUE(find);
         EXPECT_TRUE(Click(find, find->rect().center()));
       },
       "browserFolder"},
      {"the question of the picture the browser opens", [c] { return Browser::show(c)->window(); },
       [](QWidget*) {
         Later([] {
           Browser* b = Browser::open.last();
           b->cv->selectionModel()->select(b->cv->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
         });
       },
       "discardQuestion"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QPointer<QWidget> window(row.open());
    WId id = 0;
    const char* dialog = row.dialog;
    const std::vector<Step> steps = {
        {"the window has the keyboard", [&] { return window->isActiveWindow(); }, [&] { row.ask(window); }},
        {"the dialog is up", [dialog] { return ActiveDialog(dialog) != nullptr; },
         [&] {
           id = window->internalWinId();
           EXPECT_TRUE(XdotoolDid({"windowclose", QString::number(id)}));
         }},
        {"the window made anew, the dialog in front",
         [&] { return window && window->isVisible() && window->internalWinId() != id && ActiveDialog(dialog); },
         [] { EXPECT_TRUE(Keys({"Escape"})); }},
        {"the window closed after the answer",
         [] { return !QApplication::activeModalWidget() && Browser::open.isEmpty() && BatchWindow::open.isEmpty(); },
         {}},
    };
    EXPECT_EQ(Play(steps), "");
    for (Browser* b : QList<Browser*>(Browser::open)) b->close();
    for (BatchWindow* w : QList<BatchWindow*>(BatchWindow::open)) w->close();
    EXPECT_TRUE(RunUntil([&] { return !window; }));
    ASSERT_TRUE(delegate->windows.contains(c));
    EXPECT_TRUE(c->dirty());
    EXPECT_EQ(QFileInfo(c->path().value_or("")).fileName(), "k0.png");
  }
}
