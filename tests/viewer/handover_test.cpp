// A file handed over while a tab has a dialog of its own open: the tab
// keeps its picture and stays in front under its dialog, the new file opens
// in a tab behind it, whatever the dialog returns lands on the tab that
// opened it, and the new tab comes to the front once the dialog is over.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>

#include "Tone.h"
#include "WindowHost.h"
#include "dialog_script.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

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
  // The dialog is over: the file handed over comes to the front.
  EXPECT_EQ(host->currentPage(), asked->window().page());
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
