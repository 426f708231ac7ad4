// Every dialog and question a tab puts up, on a real X server, while another
// client destroys the image window under it (xdotool windowclose, as a tool
// or a window manager gone wrong does): the window is made anew and the
// dialog keeps the keyboard, real keys answer it each way it can be
// answered, and the close the destruction asked for comes after the answer,
// on the state it then finds (a picture with edits is asked about once).
// A dialog's own question is met the same way: the print dialog destroyed
// while it asks whether to replace a file goes only once that is answered.
// Run under the sanitizers: a window or dialog freed under its answer ends
// the run at once.
#include <QDir>
#include <QDirIterator>
#include <QPrintDialog>
#include <QPointer>
#include <unistd.h>

#include "Desktop.h"
#include "Text.h"
#include "WindowHost.h"
#include "x11_session.h"

using namespace viewertest;
using namespace x11test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What identifies a dialog in the table: its object name, or Qt's class
// for Qt's own (the print dialog, its question).
QString NameOf(const QWidget* d) {
  return d->objectName().isEmpty() ? QString::fromLatin1(d->metaObject()->className()) : d->objectName();
}

// The modal dialog of that name, when it has the keyboard.
QDialog* Up(const QString& name) {
  auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return d && NameOf(d) == name && d->isActiveWindow() ? d : nullptr;
}

// Whether the window manager gives the keyboard to that window.
bool ActiveOnServer(const QWidget* w) {
  return XdoOutput({"getactivewindow"}).toULongLong() == static_cast<qulonglong>(w->internalWinId());
}

// Every dialog shown, by name, in order.
class Shown : public QObject {
 public:
  Shown() { qApp->installEventFilter(this); }
  ~Shown() override { qApp->removeEventFilter(this); }
  QStringList names;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      auto* d = qobject_cast<QDialog*>(o);
      if (d && d->isWindow()) names << NameOf(d);
    }
    return false;
  }
};

// What a file the print replaces holds before.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

// The folder's files, its subfolders' too, by relative path; one whose bytes
// are the original picture's is marked "=", one still holding kOld "~".
QStringList Files(const QString& folder, const std::vector<uint8_t>& original) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QString rel = QDir(folder).relativeFilePath(p);
    const std::vector<uint8_t> bytes = pvtest::ReadBytes(p.toStdString());
    out << (bytes == original ? rel + u'=' : bytes == kOld ? rel + u'~' : rel);
  }
  out.sort();
  return out;
}

// Keys given once a dialog of that name is up: text typed first (in place
// of what its field holds; "@" stands for the row's folder), then keys.
struct Answer {
  const char* dialog;
  QString text;
  QStringList keys;
};

enum class Destroy { window, dialog };

struct Row {
  const char* what;
  bool edited;       // the picture flipped ("h") first
  QStringList open;  // keys that put the first dialog up; none: command
  const char* command;
  std::vector<Answer> answers;
  size_t destroyAt;  // under which answer's dialog the destruction comes
  Destroy destroy;   // the image window, or the dialog under that one
  bool closed;       // the tab is gone at the end
  QStringList files;  // the row's folder at the end (see Files)
  int trashed;       // files that went to the Trash
};

// Answers to the Alert questions, by keys: the focus starts on the default
// button, Tab moves on, space presses.
const QStringList kEnter = {"Return"};
const QStringList kEscape = {"Escape"};
const QStringList kNext = {"Tab", "space"};         // the button after the default
const QStringList kFirst = {"shift+Tab", "space"};  // the one before it

class Destroyed : public Desk {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // The print dialog proposes print.pdf in the working folder when that
    // is under home: the row's own folder.
    setenv("HOME", dir.path().c_str(), 1);
    Desktop::closeWindowsDestroyedByOthers();
    Desk::SetUp();
    delegate->launched = true;
  }

  int trashCount() const {
    return static_cast<int>(QDir(Q(home / "data/Trash/files")).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
  }

  // One row, in a folder of its own: the steps played, then what came of
  // them (the dialogs shown, the tab, the files, the Trash).
  void play(const Row& row, int n) {
    SCOPED_TRACE(row.what);
    const std::string folder = dir / ("r" + std::to_string(n));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/d").c_str(), 0700), 0);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_TRUE(PVImgBridge::save(*Varied(40, 30), Q(folder + "/a.png"), 90, nullptr, false).ok);
    ASSERT_TRUE(PVImgBridge::save(*Varied(20, 20), Q(folder + "/b.png"), 90, nullptr, false).ok);
    if (row.destroy == Destroy::dialog) pvtest::WriteText(folder + "/print.pdf", "old");
    const std::vector<uint8_t> original = pvtest::ReadBytes(folder + "/a.png");
    const int trashedBefore = trashCount();
    ImageWindowController* c = delegate->newWindow(Url(folder + "/a.png"));
    ASSERT_TRUE(c && c->doc);
    QPointer<ImageWindowController> tab(c);
    QPointer<WindowHost> host(c->window().host());
    Shown shown;
    WId old = 0;
    QPointer<QWidget> target;
    std::vector<Step> steps = {{"the image window has the keyboard", [host] { return host && host->isActiveWindow(); }, {}}};
    if (row.edited) {
      steps.push_back({"h", {}, [] { EXPECT_TRUE(Keys({"h"})); }});
      steps.push_back({"the picture edited", [tab] { return tab && tab->dirty(); }, {}});
    }
    steps.push_back({"open", {}, [&] {
      if (row.open.isEmpty()) {
        Later([this, &row] { delegate->dispatch(QString::fromLatin1(row.command)); });
      } else {
        EXPECT_TRUE(Keys(row.open));
      }
    }});
    // The dialog last answered, until it is gone: the next is another one,
    // even of the same name.
    QPointer<QDialog> answered;
    for (size_t i = 0; i < row.answers.size(); ++i) {
      const Answer& a = row.answers[i];
      const auto up = [&answered, name = QString::fromLatin1(a.dialog)]() -> QDialog* {
        QDialog* d = Up(name);
        return d != answered.data() ? d : nullptr;
      };
      if (i == row.destroyAt) {
        steps.push_back({a.dialog, up, [&, up] {
          // The image window, or the dialog this one asks for.
          target = row.destroy == Destroy::window ? static_cast<QWidget*>(host.data()) : up()->parentWidget()->window();
          old = target->internalWinId();
          EXPECT_TRUE(XdoRan({"windowclose", QString::number(old)}));
        }});
        if (row.destroy == Destroy::window)
          steps.push_back({"the window made anew", [&] { return host && host->isVisible() && host->internalWinId() != old; }, {}});
        steps.push_back({"the dialog keeps the keyboard", [up] { return up() && ActiveOnServer(up()); }, {}});
      } else {
        steps.push_back({a.dialog, up, {}});
      }
      steps.push_back({"answer", {}, [&answered, up, a, folder] {
        answered = up();
        if (!a.text.isEmpty()) {
          EXPECT_TRUE(Keys({"ctrl+a"}) && Type(QString(a.text).replace(u'@', Q(folder))));
        }
        EXPECT_TRUE(Keys(a.keys));
      }});
    }
    steps.push_back({"nothing left to answer", [&] {
      return !QApplication::activeModalWidget() && (!row.closed || !tab);
    }, {}});
    EXPECT_EQ(Play(steps), "");
    // A question that should not have come would be up by now.
    RunUntil([&] { return !QApplication::activeModalWidget() && (!row.closed || !tab); });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    DeleteLaterNow();
    QStringList expected;
    for (const Answer& a : row.answers) expected << QString::fromLatin1(a.dialog);
    EXPECT_EQ(shown.names, expected);
    EXPECT_EQ(!tab, row.closed);
    EXPECT_EQ(Files(Q(folder), original), row.files);
    EXPECT_EQ(trashCount() - trashedBefore, row.trashed);
    if (tab) {
      tab->undo.clear();
      tab->window().performClose();
    }
    while (QWidget* m = QApplication::activeModalWidget()) m->close();
    RunUntil([&] { DeleteLaterNow(); return !tab; });
    DeleteLaterNow();
  }

  pvtest::TempDir dir;
  pvtest::TempDir home;
};

}  // namespace

TEST_F(Destroyed, EveryDialogAnsweredEveryWayAfterItsWindowIsDestroyed) {
  const Destroy W = Destroy::window;
  const auto asked = [](const QStringList& keys) { return Answer{"discardQuestion", {}, keys}; };
  const Row rows[] = {
      // The rename prompt: a new name, or Cancel.
      {"rename", false, {"F2"}, "", {{"form", "r.png", kEnter}}, 0, W, true, {"b.png", "r.png="}, 0},
      {"rename cancelled", false, {"F2"}, "", {{"form", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      // The Save As panel.
      {"save as", false, {"ctrl+shift+s"}, "", {{"savePanel", "s.png", kEnter}}, 0, W, true,
       {"a.png=", "b.png", "s.png="}, 0},
      {"save as cancelled", false, {"ctrl+shift+s"}, "", {{"savePanel", {}, kEscape}}, 0, W, true,
       {"a.png=", "b.png"}, 0},
      // The Trash question: its default is Cancel.
      {"trash", false, {"Delete"}, "", {{"trashQuestion", {}, kFirst}}, 0, W, true, {"b.png"}, 1},
      {"trash cancelled", false, {"Delete"}, "", {{"trashQuestion", {}, kEnter}}, 0, W, true,
       {"a.png=", "b.png"}, 0},
      // The open panel.
      {"open", false, {"ctrl+o"}, "", {{"openPanel", "b.png", kEnter}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"open cancelled", false, {"ctrl+o"}, "", {{"openPanel", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      // The folder panels of a move and a copy.
      {"move", false, {}, "moveToFolder", {{"folderPanel", "@/d", kEnter}}, 0, W, true, {"b.png", "d/a.png="}, 0},
      {"move cancelled", false, {}, "moveToFolder", {{"folderPanel", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"copy", false, {}, "copyToFolder", {{"folderPanel", "@/d", kEnter}}, 0, W, true,
       {"a.png=", "b.png", "d/a.png="}, 0},
      {"copy cancelled", false, {}, "copyToFolder", {{"folderPanel", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      // The print dialog, a sheet on the window: printed to a PDF file, or not.
      {"print", false, {"ctrl+p"}, "", {{"QPrintDialog", {}, kEnter}}, 0, W, true,
       {"a.png=", "b.png", "print.pdf"}, 0},
      {"print cancelled", false, {"ctrl+p"}, "", {{"QPrintDialog", {}, kEscape}}, 0, W, true,
       {"a.png=", "b.png"}, 0},
      // The edit dialogs: an edit made asks about it before the close.
      {"levels, not saved", false, {"ctrl+l"}, "", {{"levels", {}, kEnter}, asked(kNext)}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"levels cancelled", false, {"ctrl+l"}, "", {{"levels", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"curve, kept", false, {"ctrl+alt+m"}, "", {{"curve", {}, kEnter}, asked(kEscape)}, 0, W, false, {"a.png=", "b.png"}, 0},
      {"curve cancelled", false, {"ctrl+alt+m"}, "", {{"curve", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"resize, saved", false, {"ctrl+r"}, "", {{"form", "20", kEnter}, asked(kEnter)}, 0, W, true,
       {"a.png", "b.png"}, 0},
      {"resize cancelled", false, {"ctrl+r"}, "", {{"form", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"rotate, not saved", false, {"ctrl+t"}, "", {{"form", {}, kEnter}, asked(kNext)}, 0, W, true,
       {"a.png=", "b.png"}, 0},
      {"rotate cancelled", false, {"ctrl+t"}, "", {{"form", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"gamma, kept", false, {}, "gammaDialog", {{"form", "2", kEnter}, asked(kEscape)}, 0, W, false,
       {"a.png=", "b.png"}, 0},
      {"gamma cancelled", false, {}, "gammaDialog", {{"form", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      // What only informs.
      {"properties", false, {"ctrl+i"}, "", {{"props", {}, kEnter}}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"limits", false, {}, "showLimits", {{"limits", {}, kEscape}}, 0, W, true, {"a.png=", "b.png"}, 0},
      // A tab with edits: its close and quit questions, asked once more by
      // the destruction only when the first was cancelled.
      {"close, saved", true, {"ctrl+w"}, "", {asked(kEnter)}, 0, W, true, {"a.png", "b.png"}, 0},
      {"close, not saved", true, {"ctrl+w"}, "", {asked(kNext)}, 0, W, true, {"a.png=", "b.png"}, 0},
      {"close cancelled, then not saved", true, {"ctrl+w"}, "", {asked(kEscape), asked(kNext)}, 0, W, true,
       {"a.png=", "b.png"}, 0},
      {"quit cancelled twice", true, {"ctrl+q"}, "", {asked(kEscape), asked(kEscape)}, 0, W, false,
       {"a.png=", "b.png"}, 0},
      // Other dialogs of a tab with edits: the close asks once they end.
      // A rename shows the file as stored under its new name: the edits go
      // unasked, and the close has nothing to ask.
      {"rename with edits", true, {"F2"}, "", {{"form", "r.png", kEnter}}, 0, W, true, {"b.png", "r.png="}, 0},
      {"save as with edits", true, {"ctrl+shift+s"}, "", {{"savePanel", "s.png", kEnter}}, 0, W, true,
       {"a.png=", "b.png", "s.png"}, 0},
      {"trash with edits", true, {"Delete"}, "", {{"trashQuestion", {}, kFirst}}, 0, W, true, {"b.png"}, 1},
      {"move with edits cancelled, saved", true, {}, "moveToFolder", {{"folderPanel", {}, kEscape}, asked(kEnter)}, 0, W,
       true, {"a.png", "b.png"}, 0},
      {"print with edits, kept", true, {"ctrl+p"}, "", {{"QPrintDialog", {}, kEnter}, asked(kEscape)}, 0, W, false,
       {"a.png=", "b.png", "print.pdf"}, 0},
      // The print dialog itself destroyed while it asks whether to replace
      // the PDF there: answered, it goes; the image window stays.
      {"print over a file, replaced", false, {"ctrl+p"}, "",
       {{"QPrintDialog", {}, kEnter}, {"QMessageBox", {}, {"y"}}}, 1, Destroy::dialog, false,
       {"a.png=", "b.png", "print.pdf"}, 0},
      {"print over a file, kept", false, {"ctrl+p"}, "",
       {{"QPrintDialog", {}, kEnter}, {"QMessageBox", {}, {"n"}}}, 1, Destroy::dialog, false,
       {"a.png=", "b.png", "print.pdf~"}, 0},
  };
  int n = 0;
  for (const Row& row : rows) play(row, n++);
}
