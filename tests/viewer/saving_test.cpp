// Saving off the main thread: while the engine's write is held by its test
// hook (PV_TEST_HOLD_SAVE), the window says it is saving, other tabs and
// later starts are served at once, the saving tab takes no edit, open or
// close and keeps its picture, and a close or quit asked for meanwhile waits
// for the file and then acts. The file comes out whole.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QMimeData>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QPointer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "Desktop.h"
#include "Isolate.h"
#include "Scratch.h"
#include "ServiceProvider.h"
#include "Text.h"
#include "WindowHost.h"
#include "dialog_script.h"
#include "disk_fixtures.h"
#include "reading_order.h"
#include "testutil.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The picture's samples as a file of it reads back.
std::vector<uint8_t> Samples(const PVImg& img) {
  const QImage q = img.cgImage().convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> out;
  for (int y = 0; y < q.height(); ++y) {
    const uint8_t* line = q.constScanLine(y);
    out.insert(out.end(), line, line + q.width() * 3);
  }
  return out;
}

// Answers the save panel with a file and quality 90.
Script::Step SavePanel(const QString& file) {
  return [file](QDialog& d) {
    auto* p = qobject_cast<QFileDialog*>(&d);
    if (!p) return int(QDialog::Rejected);
    p->selectFile(file);
    Find<QSlider>(d, "quality")->setValue(90);
    return int(QDialog::Accepted);
  };
}

class Saving : public DelegateTest {
 public:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate->launched = true;
    hold = dir / "hold";
  }
  std::string at(const std::string& name) const { return dir / name; }
  void picture(const std::string& name, int w, int h) {
    ASSERT_TRUE(PVImgBridge::save(*Varied(w, h), Q(at(name)), 90, nullptr, false).ok);
  }
  ImageWindowController* openIn(const std::string& name) {
    ImageWindowController* c = delegate->newWindow(Url(at(name)));
    EXPECT_TRUE(c->doc);
    return c;
  }
  // a.png, 40 × 30, open with an edit: a save of it has something to write.
  ImageWindowController* editedA() {
    picture("a.png", 40, 30);
    ImageWindowController* c = openIn("a.png");
    c->perform("flipH");
    return c;
  }
  // Every window closed, its edits dropped, and gone.
  static void closeAll() {
    for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) {
      w->undo.clear();
      w->window().performClose();
    }
    DeleteLaterNow();
  }
  // Runs whileHeld once the write is held (its temporary file written,
  // not yet in place), then lets it go; save runs meanwhile. A second
  // write of the same save goes at once.
  void holdDuring(const std::function<void()>& save, const std::function<void()>& whileHeld) {
    bool ran = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (!pvtest::Exists(hold)) return;
      if (!std::exchange(ran, true)) whileHeld();
      std::remove(hold.c_str());
    });
    check.start(10);
    setenv("PV_TEST_HOLD_SAVE", hold.c_str(), 1);
    save();
    unsetenv("PV_TEST_HOLD_SAVE");
    EXPECT_TRUE(ran) << "the write was never held";
  }

  pvtest::TempDir dir;
  std::string hold;
};

}  // namespace

// Ctrl+S of an edited tab and Save As of a clean one.
TEST_F(Saving, TheWindowsAnswerWhileAFileIsWritten) {
  struct Row {
    const char* command;
    bool edited;
    const char* written;
  };
  for (const Row& row : {Row{"saveDoc", true, "a.png"}, Row{"saveAsDoc", false, "b.png"}}) {
    SCOPED_TRACE(row.command);
    picture("a.png", 40, 30);
    picture("other.png", 20, 20);
    ImageWindowController* c = openIn("a.png");
    if (row.edited) c->perform("flipH");
    ASSERT_EQ(c->dirty(), row.edited);
    const PVImgRef written = c->current;
    Script panel({[&](QDialog& d) {
      auto* p = qobject_cast<QFileDialog*>(&d);
      if (!p) return int(QDialog::Rejected);
      p->selectFile(Q(at(row.written)));
      Find<QSlider>(d, "quality")->setValue(90);
      return int(QDialog::Accepted);
    }});
    ImageWindowController* later = nullptr;
    holdDuring([&] { c->perform(row.command); }, [&] {
      EXPECT_EQ(c->note->text(), T("저장하는 중…"));
      // Nothing reaches the picture being written.
      EXPECT_FALSE(c->validateMenuItem("rotateLeft"));
      EXPECT_TRUE(c->validateMenuItem("zoomIn"));
      c->perform("rotateLeft");
      c->canvas->onDropFiles({Url(at("other.png"))});
      EXPECT_EQ(c->current, written);
      EXPECT_EQ(c->undo.size(), row.edited ? 1 : 0);
      // A later start gets its tab at once, in front with its picture;
      // the saving tab behind keeps its own.
      delegate->serve(Desktop::kOpen, {Q(at("other.png"))});
      ASSERT_EQ(delegate->windows.size(), 2);
      later = delegate->windows.last();
      EXPECT_TRUE(later->holdsPicture());
      EXPECT_EQ(delegate->keyController(), later);
      EXPECT_EQ(c->current, written);
      later->perform("flipH");
      EXPECT_TRUE(later->dirty());
    });
    // What was written lands on the tab that saved, clean; the tab edited
    // meanwhile keeps its edit.
    EXPECT_EQ(c->note->text(), T("저장했습니다"));
    EXPECT_FALSE(c->dirty());
    EXPECT_EQ(c->path(), Q(at(row.written)));
    const PVLoadResult back = PVImgBridge::load(Q(at(row.written)), true);
    ASSERT_TRUE(back.doc);
    EXPECT_EQ(Samples(*back.doc->image()), Samples(*written));
    EXPECT_EQ(c->current, c->doc->image());
    EXPECT_FALSE(pvtest::Exists(at(row.written) + ".pvimg-part"));
    EXPECT_TRUE(later->dirty());
    later->undo.clear();
    for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) w->window().performClose();
    DeleteLaterNow();
  }
}

// A close of the saving tab and a quit asked for while the file is held:
// nothing is asked or closed until it is written; then the tab closes and
// the quit asks about the other edited tab (cancelled here, so the test's
// process goes on).
TEST_F(Saving, CloseAndQuitWaitForTheFileAndThenAct) {
  picture("a.png", 40, 30);
  picture("other.png", 20, 20);
  ImageWindowController* other = openIn("other.png");
  other->perform("flipH");
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  QPointer<ImageWindowController> saving(c);
  Script answers({Answer(Alert::kFirstButton + 2)});
  holdDuring([&] { c->perform("saveDoc"); }, [&] {
    EXPECT_FALSE(c->windowShouldClose());
    c->window().performClose();
    delegate->dispatch(QStringLiteral("terminate:"));
    // The quit path's own question waits too: it would save this tab twice.
    EXPECT_FALSE(c->confirmDiscard());
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(delegate->windows.contains(c));
  });
  EXPECT_TRUE(answers.seen().empty());
  ASSERT_TRUE(RunUntil([&] { return !saving && !answers.seen().empty(); }));
  EXPECT_FALSE(delegate->windows.contains(c));
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].informative, "other.png");
  EXPECT_TRUE(other->dirty());
  const PVLoadResult back = PVImgBridge::load(Q(at("a.png")), true);
  ASSERT_TRUE(back.doc);
  EXPECT_EQ(back.doc->image()->width(), 40);
}

// The quit's own save ("save" to its question) is the quit in hand: a second
// Ctrl+Q meanwhile asks nothing more, and the quit goes on once the file
// is written, the tab clean.
TEST_F(Saving, TheQuitsOwnSaveIsNotAskedTwice) {
  picture("a.png", 40, 30);
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  Script save({Answer(Alert::kFirstButton)});
  holdDuring([&] { delegate->dispatch(QStringLiteral("terminate:")); }, [&] {
    EXPECT_EQ(c->note->text(), T("저장하는 중…"));
    delegate->dispatch(QStringLiteral("terminate:"));
    EXPECT_EQ(save.seen().size(), 1u);
  });
  QCoreApplication::processEvents();
  EXPECT_EQ(save.seen().size(), 1u);
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->note->text(), T("저장했습니다"));
}

// A save the system refuses: the alert says why in the user's words, and
// once it ends the message line says the save failed, not that it is still
// saving. The file on disk and the edits are kept, and no temporary file is
// left.
TEST_F(Saving, AFailedSaveSaysWhyAndTheMessageLineSaysItEnded) {
  struct Row {
    const char* name;
    const char* command;      // saveDoc over a.png, or saveAsDoc to b.png
    const char* place;        // "disk": a small disk of its own; "locked": a folder nobody may write
    bool readOnly;            // the disk is made read-only before the save
    const char* failure;      // the engine's text, of the path written
    const char* why;          // the reason after it
  };
  const char* interrupted = "저장하다 끊겼습니다(원본은 그대로 있습니다): %s";
  const char* cannotWrite = "저장할 자리에 쓸 수 없습니다: %s";
  const Row rows[] = {
      {"full disk", "saveDoc", "disk", false, interrupted, "디스크에 남은 자리가 없습니다"},
      {"full disk, save as", "saveAsDoc", "disk", false, interrupted, "디스크에 남은 자리가 없습니다"},
      {"read-only disk", "saveDoc", "disk", true, "파일이 읽기 전용입니다: %s", "읽기 전용 디스크입니다"},
      {"read-only disk, save as", "saveAsDoc", "disk", true, cannotWrite, "읽기 전용 디스크입니다"},
      {"folder made unwritable", "saveDoc", "locked", false, cannotWrite, "그 폴더에 쓸 권한이 없습니다"},
      {"folder made unwritable, save as", "saveAsDoc", "locked", false, cannotWrite, "그 폴더에 쓸 권한이 없습니다"},
  };
  // Others pass through to the folders below as "nobody".
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool onDisk = std::string(row.place) == "disk";
    const std::string folder = at(std::string(row.place) + "-" + std::to_string(&row - rows));
    std::unique_ptr<SmallDisk> disk;
    if (onDisk) {
      disk = std::make_unique<SmallDisk>(folder, 64);
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk->why();
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string file = folder + "/a.png";
    ASSERT_TRUE(PVImgBridge::save(*Varied(8, 8), Q(file), 90, nullptr, false).ok);
    const std::vector<uint8_t> before = pvtest::ReadBytes(file);
    ImageWindowController* c = delegate->newWindow(Url(file));
    ASSERT_TRUE(c->doc);
    // An edit larger than the disk holds.
    c->undo << c->current;
    c->current = Noise(200, 200);
    c->canvas->setImage(c->current);
    c->refreshTitle();
    const bool saveAs = std::string(row.command) == "saveAsDoc";
    const std::string written = saveAs ? folder + "/b.png" : file;
    if (row.readOnly) {
      ASSERT_TRUE(disk->makeReadOnly()) << std::strerror(errno);
    }
    if (!onDisk) {
      // The user's own folder and file, the folder made unwritable.
      ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    {
      Script panel({SavePanel(Q(written))});
      std::unique_ptr<AsNobody> user;
      if (!onDisk) {
        user = std::make_unique<AsNobody>();
        ASSERT_TRUE(user->ok()) << std::strerror(errno);
      }
      c->perform(row.command);
    }
    const auto [message, informative] = TakeAlert(c);
    EXPECT_EQ(message, T("저장하지 못했습니다"));
    EXPECT_EQ(informative, TF(QString::fromUtf8(row.failure), Q(written)) + " · " + T(row.why));
    EXPECT_EQ(c->note->text(), T("저장하지 못했습니다"));
    EXPECT_TRUE(c->dirty());
    EXPECT_EQ(pvtest::ReadBytes(file), before);
    EXPECT_EQ(pvtest::Exists(written), !saveAs);
    EXPECT_FALSE(pvtest::Exists(written + ".pvimg-part"));
    c->undo.clear();
    c->window().performClose();
    DeleteLaterNow();
  }
}

// The file is replaced or deleted while its save is held: the question says
// which (a file that is gone is not called changed), and while it is up the
// message line no longer says the save is under way. Cancel leaves what is
// on disk and says so; Save writes the edits there.
TEST_F(Saving, AFileReplacedOrDeletedDuringTheSaveIsAskedAboutAsWhatHappened) {
  struct Row {
    const char* name;
    bool deleted;
    int answer;
  };
  const Row rows[] = {
      {"replaced, cancel", false, dialogtest::kCancel},
      {"replaced, save", false, dialogtest::kOk},
      {"deleted, cancel", true, dialogtest::kCancel},
      {"deleted, save", true, dialogtest::kOk},
  };
  picture("newer.png", 12, 12);
  const std::vector<uint8_t> newer = pvtest::ReadBytes(at("newer.png"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImageWindowController* c = editedA();
    const PVImgRef edited = c->current;
    QString noteMeanwhile = QStringLiteral("(not asked)");
    Script question({[&](QDialog&) {
      noteMeanwhile = c->note->text();
      unsetenv("PV_TEST_HOLD_SAVE");  // the save asked for here is not held
      return row.answer;
    }});
    holdDuring([&] { c->perform("saveDoc"); }, [&] {
      if (row.deleted) {
        ASSERT_EQ(std::remove(at("a.png").c_str()), 0);
      } else {
        pvtest::WriteBytes(at("a.png") + ".new", newer);
        ASSERT_EQ(rename((at("a.png") + ".new").c_str(), at("a.png").c_str()), 0);
      }
    });
    ASSERT_EQ(question.seen().size(), 1u);
    EXPECT_EQ(question.seen()[0].name, "changedQuestion");
    EXPECT_EQ(question.seen()[0].message, row.deleted ? T("이 파일이 옮겨졌거나 지워졌습니다. 그 자리에 다시 저장할까요?")
                                                      : T("다른 프로그램이 이 파일을 바꾸었습니다. 그 파일 위에 저장할까요?"));
    EXPECT_EQ(question.seen()[0].informative, Q(at("a.png")));
    EXPECT_EQ(noteMeanwhile, "");
    EXPECT_FALSE(c->window().attachedSheet());
    EXPECT_FALSE(pvtest::Exists(at("a.png.pvimg-part")));
    if (row.answer == dialogtest::kCancel) {
      EXPECT_EQ(c->note->text(),
                row.deleted ? TF(QStringLiteral("파일이 옮겨졌거나 지워졌습니다(다시 만들지 않았습니다): %s"), Q(at("a.png")))
                            : TF(QStringLiteral("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s"), Q(at("a.png"))));
      EXPECT_TRUE(c->dirty());
      EXPECT_EQ(pvtest::Exists(at("a.png")), !row.deleted);
      if (!row.deleted) {
        EXPECT_EQ(pvtest::ReadBytes(at("a.png")), newer);
      }
    } else {
      EXPECT_EQ(c->note->text(), T("저장했습니다"));
      EXPECT_FALSE(c->dirty());
      const PVLoadResult back = PVImgBridge::load(Q(at("a.png")), true);
      ASSERT_TRUE(back.doc);
      EXPECT_EQ(Samples(*back.doc->image()), Samples(*edited));
    }
    c->undo.clear();
    c->window().performClose();
    DeleteLaterNow();
  }
}

// In a right-to-left interface the path inside a save's failure, in the
// alert and on the message line, keeps its reading order: its leading slash
// stays in front of it, not after its last name.
TEST_F(Saving, APathInASavesFailureReadsInOrderRightToLeft) {
  picture("a.png", 20, 10);
  ASSERT_EQ(symlink(at("nowhere.png").c_str(), at("link.png").c_str()), 0);
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  QApplication::setLayoutDirection(Qt::RightToLeft);
  {
    // A refused Save As: the alert.
    Script panel({SavePanel(Q(at("link.png")))});
    c->perform("saveAsDoc");
  }
  const QString refused = TakeAlert(c).second;
  // A file deleted during the save, not made again: the message line.
  Script question({[](QDialog&) {
    unsetenv("PV_TEST_HOLD_SAVE");
    return int(dialogtest::kCancel);
  }});
  holdDuring([&] { c->perform("saveDoc"); }, [&] { ASSERT_EQ(std::remove(at("a.png").c_str()), 0); });
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_EQ(question.seen().size(), 1u);
  const QString said = c->note->text();
  const QString bare[] = {TF(QStringLiteral("가리키는 파일이 없는 링크에는 저장하지 않습니다: %s"), Q(at("link.png"))),
                          TF(QStringLiteral("파일이 옮겨졌거나 지워졌습니다(다시 만들지 않았습니다): %s"), Q(at("a.png")))};
  EXPECT_TRUE(ReadsLeftToRight(refused, Q(at("link.png")))) << refused.toStdString();
  EXPECT_TRUE(ReadsLeftToRight(said, Q(at("a.png")))) << said.toStdString();
  // Set apart from the words around it, as a left-to-right isolate.
  const auto isolated = [](const std::string& path) { return QChar(0x2066) + Q(path) + QChar(0x2069); };
  EXPECT_EQ(refused, QString(bare[0]).replace(Q(at("link.png")), isolated(at("link.png"))));
  EXPECT_EQ(said, QString(bare[1]).replace(Q(at("a.png")), isolated(at("a.png"))));
  // A left-to-right interface shows the engine's texts unchanged.
  EXPECT_EQ(isolate::NamingPath(bare[1], Q(at("a.png"))), bare[1]);
  // The temporary file beside it is kept whole too.
  const QString a = Q(at("a.png")), part = a + ".pvimg-part";
  QApplication::setLayoutDirection(Qt::RightToLeft);
  EXPECT_EQ(isolate::NamingPath(a + " · " + part, a), isolated(at("a.png")) + " · " + isolated(at("a.png.pvimg-part")));
  QApplication::setLayoutDirection(Qt::LeftToRight);
  c->undo.clear();
  c->window().performClose();
  DeleteLaterNow();
}

// A second tab's Save As, or the rotate service, over a file this viewer is
// saving: told that this program is still saving it (not a stranger's
// temporary file), and nothing is written; the held save then puts its own
// picture in place.
TEST_F(Saving, AnotherSaveOverAFileThisViewerIsSavingIsToldAsSuch) {
  struct Row {
    const char* name;
    std::function<QString(Saving&, ImageWindowController*)> meanwhile;  // what it said
  };
  const Row rows[] = {
      {"save as in a second tab",
       [](Saving& t, ImageWindowController*) {
         ImageWindowController* second = t.openIn("other.png");
         Script panel({SavePanel(Q(t.at("a.png")))});
         second->perform("saveAsDoc");
         EXPECT_EQ(second->note->text(), T("저장하지 못했습니다"));
         const auto [message, informative] = TakeAlert(second);
         EXPECT_EQ(message, T("저장하지 못했습니다"));
         return informative;
       }},
      {"rotate service",
       [](Saving& t, ImageWindowController*) {
         ServiceProvider provider(delegate);
         QMimeData files;
         files.setUrls({Url(t.at("a.png"))});
         Script alert({});
         provider.rotateRight(files, {}, nullptr);
         EXPECT_EQ(alert.seen().size(), 1u);
         if (alert.seen().empty()) return QString();
         EXPECT_EQ(alert.seen()[0].message, T("저장하지 못했습니다"));
         const QString line = alert.seen()[0].informative;
         const QString name = QStringLiteral("a.png — ");
         EXPECT_TRUE(line.startsWith(name)) << line.toStdString();
         return line.mid(name.size());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    picture("other.png", 20, 20);
    ImageWindowController* c = editedA();
    const PVImgRef edited = c->current;
    QString said;
    holdDuring([&] { c->perform("saveDoc"); }, [&] { said = row.meanwhile(*this, c); });
    EXPECT_EQ(said, TF(QStringLiteral("이 프로그램이 아직 이 파일을 저장하는 중입니다: %s"), Q(at("a.png"))));
    EXPECT_EQ(c->note->text(), T("저장했습니다"));
    EXPECT_FALSE(c->dirty());
    const PVLoadResult back = PVImgBridge::load(Q(at("a.png")), true);
    ASSERT_TRUE(back.doc);
    EXPECT_EQ(Samples(*back.doc->image()), Samples(*edited));
    closeAll();
  }
}

namespace {

enum class Outside { replaced, deleted, failed };

// What happens to the file while its save is held (another picture waits
// beside it, made before: a save now would be held too).
void HappenTo(const std::string& file, Outside what) {
  switch (what) {
    case Outside::replaced:
      ASSERT_EQ(std::rename((file + ".other.png").c_str(), file.c_str()), 0);
      break;
    case Outside::deleted:
      ASSERT_EQ(std::remove(file.c_str()), 0);
      break;
    case Outside::failed:
      // The written temporary file goes: putting it in place fails.
      ASSERT_EQ(std::remove((file + ".pvimg-part").c_str()), 0);
      break;
  }
}

// Runs events until the questions asked have all been answered and, when
// the tab is to close, it has gone; then checks which questions came, in
// order, and whether the tab went.
void ExpectAskedThenGone(const Script& answers, const std::vector<const char*>& asked, bool gone,
                         const QPointer<ImageWindowController>& tab) {
  RunUntil([&] { return answers.seen().size() >= asked.size() && (!gone || !delegate->windows.contains(tab.data())); });
  QCoreApplication::processEvents();
  DeleteLaterNow();
  std::vector<std::string> names;
  for (const Seen& s : answers.seen()) names.push_back(s.name.toStdString());
  EXPECT_EQ(names, std::vector<std::string>(asked.begin(), asked.end()));
  EXPECT_EQ(!tab, gone);
}

// A dialog's answer given after the events that came meanwhile have run, as
// they do in the dialog's own loop; a close or a quit asked there too.
Script::Step Meanwhile(int answer, const std::function<void()>& ask = {}) {
  return [answer, ask](QDialog&) {
    if (ask) ask();
    QCoreApplication::processEvents();
    return answer;
  };
}

}  // namespace

// Ctrl+W or Ctrl+Q while an edited tab's file is held, and then the file
// is replaced, deleted, or the write fails: the save asks its question or
// shows its alert on the tab whole, and the same request comes again
// meanwhile; only once the save has been answered does the close or quit
// act, on the state it then finds: nothing to ask after a save that went
// through, the save-or-discard question after one that did not.
TEST_F(Saving, ACloseOrQuitDuringASaveWaitsForAllTheSaveAsks) {
  const int save = Alert::kFirstButton, dontSave = Alert::kFirstButton + 1, cancel = Alert::kFirstButton + 2;
  struct Row {
    bool quit;
    Outside outside;
    std::vector<int> answers;  // to the save's question (not the alert), then to the close's or quit's
    std::vector<const char*> asked;
    bool gone;  // the tab closed (a quit closes nothing here)
    bool written;
  };
  const Row rows[] = {
      {false, Outside::replaced, {save}, {"changedQuestion"}, true, true},
      {false, Outside::replaced, {Alert::kFirstButton + 1, dontSave}, {"changedQuestion", "discardQuestion"}, true, false},
      {false, Outside::replaced, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {false, Outside::deleted, {save}, {"changedQuestion"}, true, true},
      {false, Outside::deleted, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {false, Outside::failed, {dontSave}, {"discardQuestion"}, true, false},
      {false, Outside::failed, {cancel}, {"discardQuestion"}, false, false},
      {true, Outside::replaced, {save}, {"changedQuestion"}, false, true},
      {true, Outside::replaced, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {true, Outside::deleted, {Alert::kFirstButton + 1, cancel}, {"changedQuestion", "discardQuestion"}, false, false},
      {true, Outside::failed, {cancel}, {"discardQuestion"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.quit ? "quit" : "close") << " outside " << int(row.outside)
                                    << " answers " << row.answers.size() << " first " << row.answers[0]);
    picture("a.png.other.png", 8, 8);
    ImageWindowController* c = editedA();
    const PVImgRef edited = c->current;
    QPointer<ImageWindowController> tab(c);
    const auto request = [&] {
      if (row.quit) return delegate->dispatch(QStringLiteral("terminate:"));
      c->window().performClose();
    };
    std::vector<Script::Step> steps;
    for (int a : row.answers) steps.push_back(Meanwhile(a, request));
    Script answers(std::move(steps));
    holdDuring([&] { c->perform("saveDoc"); }, [&] {
      request();
      HappenTo(at("a.png"), row.outside);
      EXPECT_TRUE(answers.seen().empty());
    });
    ASSERT_TRUE(tab) << "the tab went while its save still ran";
    if (row.outside == Outside::failed) {
      // The alert is not hidden: nothing is asked until it is answered.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(answers.seen().empty());
      ASSERT_TRUE(tab);
      request();  // asked again while the alert is up: one request all the same
      EXPECT_EQ(TakeSheet(c), T("저장하지 못했습니다"));
    }
    ExpectAskedThenGone(answers, row.asked, row.gone, tab);
    if (tab) {
      EXPECT_EQ(tab->dirty(), !row.written);
      EXPECT_EQ(delegate->windows.contains(tab.data()), true);
    }
    const PVLoadResult back = PVImgBridge::load(Q(at("a.png")), true);
    EXPECT_EQ(back.doc && SamePixels(back.doc->image(), edited), row.written);
    closeAll();
    QCoreApplication::processEvents();
  }
}

// A window closed by another program, or by the window manager, while its
// tab asks a question: the question is answered on the tab whole, and the
// close then comes as asked, on the state found: a second question is
// never put over the first.
TEST_F(Saving, AWindowClosedFromOutsideWhileItAsksClosesAfterTheAnswer) {
  const int save = Alert::kFirstButton, dontSave = Alert::kFirstButton + 1, cancel = Alert::kFirstButton + 2;
  struct Row {
    const char* command;
    std::vector<int> answers;
    std::vector<const char*> asked;
    bool gone;
  };
  const Row rows[] = {
      // Ctrl+W: its own question, and the window closed meanwhile.
      {"performClose:", {dontSave}, {"discardQuestion"}, true},
      {"performClose:", {cancel, cancel}, {"discardQuestion", "discardQuestion"}, false},
      {"performClose:", {cancel, dontSave}, {"discardQuestion", "discardQuestion"}, true},
      // Ctrl+Q's question.
      {"terminate:", {cancel, dontSave}, {"discardQuestion", "discardQuestion"}, true},
      // The Trash question, the rename prompt, the folder panel of a move.
      {"trashFile", {cancel, cancel}, {"trashQuestion", "discardQuestion"}, false},
      {"renameFile", {QDialog::Rejected, dontSave}, {"form", "discardQuestion"}, true},
      {"moveToFolder", {QDialog::Rejected, save}, {"folderPanel", "discardQuestion"}, true},
      {"openDoc", {QDialog::Rejected, cancel}, {"openPanel", "discardQuestion"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    picture("b.png", 20, 20);
    ImageWindowController* c = editedA();
    QPointer<ImageWindowController> tab(c);
    QPointer<WindowHost> host(c->window().host());
    ASSERT_TRUE(host);
    std::vector<Script::Step> steps;
    steps.push_back(Meanwhile(row.answers[0], [host] {
      if (host) host->close();
    }));
    for (size_t i = 1; i < row.answers.size(); ++i) steps.push_back(Meanwhile(row.answers[i]));
    Script answers(std::move(steps));
    delegate->dispatch(QString::fromLatin1(row.command));
    ASSERT_TRUE(tab) << "the tab went under its own question";
    ExpectAskedThenGone(answers, row.asked, row.gone, tab);
    closeAll();
    QCoreApplication::processEvents();
  }
}

// The software update's quit question goes by Ctrl+Q's rule: with a question
// of the viewer already up it is not asked (no answer: the update waits and
// asks again); asked, a Ctrl+Q meanwhile is the same quit and stacks no
// second question, and a window closed from outside meanwhile is not freed
// under it but closes afterwards, asking about its edits again.
TEST_F(Saving, TheUpdatesQuitQuestionAsksAsCtrlQDoesAndOnlyWhenItMay) {
  const int dontSave = Alert::kFirstButton + 1, cancel = Alert::kFirstButton + 2;
  const QString note = QStringLiteral("the update waits");
  picture("a.png", 40, 30);
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  QPointer<ImageWindowController> tab(c);

  // Under the Trash question: not asked now.
  std::optional<std::optional<bool>> meanwhile;
  {
    Script answers({Meanwhile(cancel, [&] { meanwhile = delegate->updateMayQuit(note); })});
    delegate->dispatch(QStringLiteral("trashFile"));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].name, "trashQuestion");
  }
  ASSERT_TRUE(meanwhile.has_value());
  EXPECT_FALSE(meanwhile->has_value()) << "asked on top of the Trash question";

  // Asked: Ctrl+Q meanwhile adds nothing; Cancel keeps the window.
  {
    Script answers({Meanwhile(cancel, [] { delegate->dispatch(QStringLiteral("terminate:")); })});
    EXPECT_EQ(delegate->updateMayQuit(note), std::optional<bool>(false));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(answers.seen().size(), 1u) << "a second quit question stacked";
    EXPECT_EQ(answers.seen()[0].name, "discardQuestion");
    EXPECT_TRUE(answers.seen()[0].informative.endsWith(note));
  }
  ASSERT_TRUE(tab);
  EXPECT_TRUE(c->dirty());

  // The window closed from outside while it is asked: whole under the
  // question, closed once it is answered, with its own question.
  {
    QPointer<WindowHost> host(c->window().host());
    bool wholeUnderIt = false;
    Script answers({Meanwhile(cancel,
                              [&] {
                                host->close();
                                QCoreApplication::processEvents();
                                DeleteLaterNow();
                                wholeUnderIt = tab && host;
                              }),
                    Meanwhile(dontSave)});
    EXPECT_EQ(delegate->updateMayQuit(note), std::optional<bool>(false));
    EXPECT_TRUE(wholeUnderIt);
    ASSERT_TRUE(tab) << "the tab went under the update's question";
    EXPECT_TRUE(RunUntil([&] { return !tab; }));
    QStringList names;
    for (const Seen& s : answers.seen()) names << s.name;
    EXPECT_EQ(names, (QStringList{"discardQuestion", "discardQuestion"}));
  }
}

// A save that ends while another tab is in front leaves its tab clean out
// of sight holding the picture it read back; when an edit needs the room,
// that picture goes like any clean tab's behind, and comes back from its file.
TEST_F(Saving, ATabSavedOutOfSightLetsItsPictureGoWhenRoomIsNeeded) {
  picture("a.png", 40, 30);
  picture("other.png", 20, 20);
  ImageWindowController* c = openIn("a.png");
  c->perform("flipH");
  const PVImgRef written = c->current;
  ImageWindowController* later = nullptr;
  holdDuring([&] { c->perform("saveDoc"); }, [&] {
    delegate->serve(Desktop::kOpen, {Q(at("other.png"))});
    later = delegate->windows.last();
  });
  ASSERT_NE(later, c);
  ASSERT_FALSE(c->dirty());
  ASSERT_TRUE(c->holdsPicture());
  scratch::setBudget(2 * later->current->byteSize());
  later->perform("flipH");
  scratch::setBudget(0);
  EXPECT_EQ(later->undo.size(), 1);
  EXPECT_FALSE(c->holdsPicture());
  EXPECT_EQ(c->heldBytes(), 0);
  c->window().host()->findChild<QTabWidget*>()->setCurrentWidget(c->window().page());
  ASSERT_TRUE(c->holdsPicture());
  EXPECT_EQ(Samples(*c->current), Samples(*written));
  later->undo.clear();
  for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) w->window().performClose();
  DeleteLaterNow();
}

// The writer needs memory beside the picture: edited tabs behind go to
// scratch files before the save, as before an edit.
TEST_F(Saving, RoomIsMadeBeforeASave) {
  picture("a.png", 40, 30);
  picture("b.png", 20, 20);
  ImageWindowController* behind = openIn("a.png");
  behind->perform("flipH");
  ImageWindowController* c = openIn("b.png");
  c->perform("flipH");
  ASSERT_FALSE(behind->spilledOut());
  scratch::setBudget(c->heldBytes() + c->current->byteSize());
  c->perform("saveDoc");
  scratch::setBudget(0);
  EXPECT_TRUE(behind->spilledOut());
  EXPECT_FALSE(c->dirty());
  EXPECT_EQ(c->note->text(), T("저장했습니다"));
  behind->undo.clear();
  for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) w->window().performClose();
  DeleteLaterNow();
  scratch::finish();
}

// A save under way still holds its encoded file: a second save made a few
// seconds later makes room for both, and what the first kept goes when it
// ends, whether it wrote or failed.
TEST_F(Saving, RoomForASaveCountsTheSavesStillUnderWay) {
  for (const bool firstFails : {false, true}) {
    SCOPED_TRACE(firstFails ? "the first save fails" : "the first save writes");
    picture("a.png", 40, 30);
    picture("b.png", 20, 20);
    picture("c.png", 20, 20);
    ImageWindowController* behind = openIn("a.png");
    behind->perform("flipH");
    ImageWindowController* first = openIn("b.png");
    first->perform("flipH");
    ImageWindowController* second = openIn("c.png");
    second->perform("flipH");
    const long long pictureBytes = first->current->byteSize();
    // The first save found its file gone: its write has ended by the question.
    long long underWayAsked = -1;
    Script question({[&](QDialog&) {
      underWayAsked = ImageWindowController::savesWorkingBytes();
      return dialogtest::kCancel;
    }});
    holdDuring([&] { first->perform("saveDoc"); }, [&] {
      unsetenv("PV_TEST_HOLD_SAVE");
      const long long underWay = ImageWindowController::savesWorkingBytes();
      EXPECT_GE(underWay, pictureBytes);
      long long held = 0;
      for (const ImageWindowController* w : delegate->windows) held += w->heldBytes();
      // Room for the tabs and the second save alone, not for the first too.
      scratch::setBudget(held + 2 * pictureBytes + underWay - 1);
      second->perform("saveDoc");
      scratch::setBudget(0);
      EXPECT_TRUE(behind->spilledOut());
      EXPECT_EQ(second->note->text(), T("저장했습니다"));
      EXPECT_EQ(ImageWindowController::savesWorkingBytes(), underWay);
      if (firstFails) {
        ASSERT_EQ(std::remove(at("b.png").c_str()), 0);
      }
    });
    EXPECT_EQ(question.seen().size(), firstFails ? 1u : 0u);
    if (firstFails) {
      EXPECT_EQ(underWayAsked, 0);
    }
    EXPECT_EQ(ImageWindowController::savesWorkingBytes(), 0);
    EXPECT_EQ(first->dirty(), firstFails);
    behind->undo.clear();
    first->undo.clear();
    for (ImageWindowController* w : QList<ImageWindowController*>(delegate->windows)) w->window().performClose();
    DeleteLaterNow();
    scratch::finish();
  }
}
