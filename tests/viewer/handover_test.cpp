// A file handed over while a tab has a dialog of its own open: the tab
// keeps its picture and stays in front under its dialog, the new file opens
// in a tab behind it, whatever the dialog returns lands on the tab that
// opened it, and the new tab comes to the front once the dialog is over.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>

#include "Text.h"
#include "Timer.h"
#include "Tone.h"
#include "WindowHost.h"
#include "dialog_script.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

struct ImageWindowControllerTestPeer {
  static void slideStep(ImageWindowController& c, qsizetype start, qsizetype shown) { c.slideStep(start, shown); }
};

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The folder of the tab's file, a folder to move or copy to, and the file
// handed over from outside.
struct Where {
  std::string dir;
  std::string to;
  std::string other;
  QString at(const std::string& name) const { return Q(dir + "/" + name); }
};

// Types into the dialog's field and presses OK.
Script::Step Fill(const char* field, const QString& text) {
  return [field, text](QDialog& d) {
    if (auto* f = Find<QLineEdit>(d, field)) Type(f, text);
    return kOk;
  };
}

Script::Step ChooseFolder(const std::string& folder) {
  return [folder](QDialog& d) {
    auto* panel = qobject_cast<QFileDialog*>(&d);
    if (!panel) return int(QDialog::Rejected);
    panel->setDirectory(Q(folder));
    return int(QDialog::Accepted);
  };
}

Script::Step ChooseFile(const QString& path) {
  return [path](QDialog& d) {
    auto* panel = qobject_cast<QFileDialog*>(&d);
    if (!panel) return int(QDialog::Rejected);
    panel->selectFile(path);
    return int(QDialog::Accepted);
  };
}

// A command of the tab, its dialog's answer, and what the answer did, seen
// on the tab that asked.
struct Case {
  const char* name;
  const char* action;
  std::function<Script::Step(const Where&)> answer;
  std::function<void(const Where&, const ImageWindowController*)> landed;
};

void Edited(const Where&, const ImageWindowController* c) {
  EXPECT_EQ(c->undo.size(), 1);
  EXPECT_TRUE(c->dirty());
}

void Untouched(const Where& w, const ImageWindowController* c) {
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->path(), w.at("a.png"));
}

const Case kCases[] = {
    {"rename", "renameFile", [](const Where&) { return Fill("text", "renamed.png"); },
     [](const Where& w, const ImageWindowController* c) {
       EXPECT_TRUE(QFileInfo::exists(w.at("renamed.png")));
       EXPECT_FALSE(QFileInfo::exists(w.at("a.png")));
       EXPECT_EQ(c->path(), w.at("renamed.png"));
     }},
    {"levels", "levelsDialog",
     [](const Where&) -> Script::Step {
       return [](QDialog& d) {
         if (auto* s = Find<Tone::Slider>(d, "inBlack")) s->setReal(40);
         return kOk;
       };
     },
     Edited},
    {"curves", "curveDialog",
     [](const Where&) -> Script::Step {
       return [](QDialog& d) {
         if (auto* e = Find<TonePreview>(d, "editor"))
           e->setCurve({QPointF(0, 0), QPointF(100, 180), QPointF(255, 255)});
         return kOk;
       };
     },
     Edited},
    {"gamma", "gammaDialog", [](const Where&) { return Fill("value", "2.2"); }, Edited},
    {"resize", "resizeDialog", [](const Where&) { return Fill("width", "20"); },
     [](const Where& w, const ImageWindowController* c) {
       Edited(w, c);
       EXPECT_EQ(c->current->width(), 20);
     }},
    {"save_as", "saveAsDoc", [](const Where& w) { return ChooseFile(w.at("copy.png")); },
     [](const Where& w, const ImageWindowController* c) {
       EXPECT_TRUE(QFileInfo::exists(w.at("copy.png")));
       EXPECT_EQ(c->path(), w.at("copy.png"));
     }},
    {"properties", "showProps", [](const Where&) { return Answer(kOk); }, Untouched},
    {"move", "moveToFolder", [](const Where& w) { return ChooseFolder(w.to); },
     [](const Where& w, const ImageWindowController* c) {
       EXPECT_TRUE(QFileInfo::exists(Q(w.to + "/a.png")));
       EXPECT_FALSE(QFileInfo::exists(w.at("a.png")));
       EXPECT_EQ(c->path(), Q(w.to + "/a.png"));
     }},
    {"copy", "copyToFolder", [](const Where& w) { return ChooseFolder(w.to); },
     [](const Where& w, const ImageWindowController* c) {
       EXPECT_TRUE(QFileInfo::exists(Q(w.to + "/a.png")));
       Untouched(w, c);
     }},
    {"trash", "trashFile", [](const Where&) { return Answer(kOk); },
     [](const Where& w, const ImageWindowController* c) {
       EXPECT_FALSE(QFileInfo::exists(w.at("a.png")));
       EXPECT_EQ(c->path(), w.at("b.png"));  // the next picture of its folder
     }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandOver : public DelegateTest {
 protected:
  pvtest::TempDir dir;
  pvtest::TempDir elsewhere;
  Where where;

  void SetUp() override {
    DelegateTest::SetUp();
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    where = {dir.path(), dir / "to", elsewhere / "other.png"};
    ASSERT_TRUE(QDir().mkpath(Q(where.to)));
    for (const char* name : {"a.png", "b.png"}) {
      const PVSaveResult r = PVImgBridge::save(*Varied(40, 30), where.at(name), 90, nullptr, false);
      ASSERT_TRUE(r.ok) << r.error.toStdString();
    }
    WritePicture(where.other, 24, 18);
  }

  // A second start hands a file over while the dialog is up.
  Script::Step Meanwhile(Script::Step answer) {
    return [this, answer](QDialog& d) {
      delegate->applicationOpenURLs({Url(where.other)});
      return answer(d);
    };
  }

  // The launch's empty window, showing a.png.
  ImageWindowController* Asking() {
    ImageWindowController* c = delegate->windows.value(0);
    if (c) c->open(Url(dir / "a.png"));
    return c;
  }
};

class HandOverCases : public HandOver, public ::testing::WithParamInterface<Case> {};

}  // namespace

TEST_P(HandOverCases, TheAnswerLandsOnTheTabThatAskedAndTheNewFileComesNext) {
  const Case& k = GetParam();
  ImageWindowController* asked = Asking();
  ASSERT_TRUE(asked);
  WindowHost* host = asked->window().host();
  ASSERT_TRUE(host);
  {
    Script script({Meanwhile(k.answer(where))});
    ASSERT_TRUE(asked->perform(QString::fromLatin1(k.action)));
    ASSERT_GE(script.seen().size(), 1u);
  }
  ASSERT_EQ(delegate->windows.size(), 2);
  ImageWindowController* other = delegate->windows[1];
  EXPECT_EQ(other->path(), Q(where.other));
  k.landed(where, asked);
  EXPECT_TRUE(asked->holdsPicture());
  // The dialog is over: the file handed over comes to the front (a save's
  // write lets it come meanwhile, its result still lands on its own tab).
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(host->currentPage(), other->window().page());
  EXPECT_TRUE(other->holdsPicture());
  EXPECT_EQ(TakeSheet(asked), "");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, HandOverCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The print panel is a sheet: the hand-over waits behind it as well.
TEST_F(HandOver, APrintSheetKeepsItsTabInFrontUntilItEnds) {
  ImageWindowController* asked = Asking();
  ASSERT_TRUE(asked);
  WindowHost* host = asked->window().host();
  asked->perform(QStringLiteral("printDoc"));
  QDialog* sheet = asked->window().attachedSheet();
  ASSERT_TRUE(sheet);
  delegate->applicationOpenURLs({Url(where.other)});
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(host->currentPage(), asked->window().page());
  EXPECT_TRUE(asked->holdsPicture());
  sheet->done(QDialog::Rejected);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(host->currentPage(), delegate->windows[1]->window().page());
}

// An empty window under its own open panel is not the free window a file
// handed over fills: the panel's choice opens there, the other file beside.
TEST_F(HandOver, AnEmptyWindowUnderItsOpenPanelIsNotFilledFromOutside) {
  ImageWindowController* asked = delegate->windows.value(0);
  ASSERT_TRUE(asked->isEmpty());
  {
    Script script({Meanwhile([this](QDialog& d) {
      auto* panel = qobject_cast<QFileDialog*>(&d);
      if (!panel) return int(QDialog::Rejected);
      panel->selectFile(where.at("b.png"));
      return int(QDialog::Accepted);
    })});
    asked->perform(QStringLiteral("openDoc"));
  }
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(asked->path(), where.at("b.png"));
  EXPECT_EQ(delegate->windows[1]->path(), Q(where.other));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(asked->window().host()->currentPage(), delegate->windows[1]->window().page());
}

// --- a hand-over is always seen -------------------------------------------------

namespace {

class Shown : public HandOver {
 protected:
  ImageWindowController* Tab(const QString& path) {
    delegate->open({QUrl::fromLocalFile(path)});
    return delegate->windows.last();
  }
  static bool InFront(const ImageWindowController* c) {
    const WindowHost* h = c->window().host();
    return h && h->currentPage() == c->window().page();
  }
};

}  // namespace

TEST_F(Shown, AFileHandedOverToAnEmptyTabBehindComesToTheFront) {
  // A tab behind, emptied by sending its folder's only picture to the Trash.
  pvtest::TempDir alone;
  WritePicture(alone / "only.png");
  ImageWindowController* emptied = Tab(Q(alone / "only.png"));
  ImageWindowController* shown = Tab(where.at("b.png"));
  ASSERT_TRUE(InFront(shown));
  {
    Script yes({Answer(kOk)});
    emptied->perform(QStringLiteral("trashFile"));
  }
  ASSERT_TRUE(emptied->isEmpty());
  ASSERT_TRUE(InFront(shown));
  delegate->open({Url(where.other)});
  EXPECT_EQ(emptied->path(), Q(where.other));
  EXPECT_TRUE(InFront(emptied));
  EXPECT_TRUE(emptied->holdsPicture());
}

struct GoneStep {
  const char* key;
  const char* lands;
};

class GoneFile : public Shown, public ::testing::WithParamInterface<GoneStep> {};

// A file deleted while its tab was out of sight: shown again, the tab keeps
// its name, says what happened and steps to its old neighbours.
TEST_P(GoneFile, TheTabKeepsItsNameSaysSoAndStepsFromItsPlace) {
  for (const char* name : {"c.png", "d.png"}) WritePicture(where.dir + "/" + name, 20, 10);
  ImageWindowController* gone = Tab(where.at("c.png"));
  ImageWindowController* other = Tab(Q(where.other));
  ASSERT_TRUE(InFront(other));
  ASSERT_FALSE(gone->holdsPicture());  // let go out of sight
  ASSERT_TRUE(QFile::remove(where.at("c.png")));
  gone->window().makeKeyAndOrderFront();
  EXPECT_EQ(gone->path(), where.at("c.png"));
  EXPECT_EQ(gone->window().title(), "c.png");
  EXPECT_EQ(gone->note->text(), T("파일이 옮겨졌거나 지워졌습니다"));
  EXPECT_EQ(TakeSheet(gone), T("파일이 옮겨졌거나 지워졌습니다"));
  EXPECT_FALSE(gone->isEmpty());
  // A file handed over now opens in a tab of its own, in front.
  gone->perform(QString::fromLatin1(GetParam().key));
  EXPECT_EQ(gone->path(), where.at(GetParam().lands));
  EXPECT_TRUE(gone->holdsPicture());
}

INSTANTIATE_TEST_SUITE_P(Steps, GoneFile,
                         ::testing::Values(GoneStep{"nextImage", "d.png"}, GoneStep{"prevImage", "b.png"}),
                         [](const ::testing::TestParamInfo<GoneStep>& i) { return std::string(i.param.key); });

struct Follow {
  const char* name;
  const char* action;
  bool moved;  // to the folder "to", else renamed in place
};

void PrintTo(const Follow& f, std::ostream* os) { *os << f.name; }

class Follows : public Shown, public ::testing::WithParamInterface<Follow> {};

// Every tab of the file follows a rename or move made in one of them: an
// edited tab keeps its edits, a tab out of sight its rest.
TEST_P(Follows, EveryTabOfTheFileFollowsARenameOrMove) {
  const Follow& k = GetParam();
  ImageWindowController* resting = Tab(where.at("a.png"));
  ImageWindowController* edited = Tab(where.at("a.png"));
  edited->perform(QStringLiteral("flipH"));
  ASSERT_TRUE(edited->dirty());
  ImageWindowController* mover = Tab(where.at("a.png"));
  ASSERT_EQ(delegate->windows.size(), 3);
  ASSERT_FALSE(resting->holdsPicture());
  const QString to = k.moved ? Q(where.to + "/a.png") : where.at("renamed.png");
  {
    Script answer({k.moved ? ChooseFolder(where.to) : Fill("text", "renamed.png")});
    mover->perform(QString::fromLatin1(k.action));
  }
  ASSERT_TRUE(QFileInfo::exists(to));
  for (ImageWindowController* c : {mover, edited, resting}) EXPECT_EQ(c->path(), to);
  EXPECT_TRUE(edited->dirty());
  EXPECT_EQ(edited->undo.size(), 1);
  EXPECT_EQ(edited->window().title(), QStringLiteral("• ") + QFileInfo(to).fileName());
  resting->window().makeKeyAndOrderFront();
  EXPECT_TRUE(resting->holdsPicture());
  EXPECT_EQ(TakeSheet(resting), "");
}

INSTANTIATE_TEST_SUITE_P(Commands, Follows,
                         ::testing::Values(Follow{"rename", "renameFile", false}, Follow{"move", "moveToFolder", true}),
                         [](const ::testing::TestParamInfo<Follow>& i) { return std::string(i.param.name); });

// A slide show's step that comes while a dialog of its tab is open waits:
// the dialog's answer lands on the picture it opened on.
TEST_F(HandOver, ASlideShowStepsNotUnderADialogOfItsTab) {
  ImageWindowController* c = Asking();
  ASSERT_TRUE(c);
  c->perform(QStringLiteral("toggleSlideshow"));
  ASSERT_TRUE(c->slideTimer);
  {
    Script script({[this, c](QDialog& d) {
      ImageWindowControllerTestPeer::slideStep(*c, 0, 1);
      EXPECT_EQ(c->path(), where.at("a.png"));
      return Fill("value", "2.2")(d);
    }});
    c->perform(QStringLiteral("gammaDialog"));
  }
  EXPECT_EQ(c->path(), where.at("a.png"));
  EXPECT_EQ(c->undo.size(), 1);
}
