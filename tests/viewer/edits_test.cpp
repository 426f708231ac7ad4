// The image window's edits: the pipeline and its notes, undo and redo, the
// budget of the two stacks, failures, crop, edits during an animation or a
// slide show, and the gamma, size and rotation prompts of the commands.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Text.h"
#include "Timer.h"
#include "dialog_script.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

struct ImageWindowControllerTestPeer {
  // Starts the given animation on the controller directly, so a test can have one running without
  // loading an animated file.
  static void startAnim(ImageWindowController& c, PVAnimRef a) { c.startAnim(std::move(a)); }
  // Overwrites the controller's undo budget in bytes, so that trimming of the stacks shows up with
  // pictures of about a megabyte.
  static void setBudget(ImageWindowController& c, long long bytes) { c.budget_ = bytes; }
};

namespace {

using Peer = ImageWindowControllerTestPeer;

class Edits : public DelegateTest {
 protected:
  // A fresh temporary folder for each test, for the pictures a test writes and then opens by path.
  pvtest::TempDir dir;
};

// --- the pipeline ---------------------------------------------------------------

struct EditCase {
  // The command name handed to perform, which is also the trace label.
  const char* action;
  // With en, the note expected after the edit, compared through K in whichever language the run
  // uses.
  const char* ko;
  const char* en;
  // Run on the starting picture, its result's pixels must equal what the window shows afterwards.
  std::function<PVOpResult(const PVImg&)> same;  // the bridge call that the edit makes
  // Optional setup before the command runs, such as a selection for crop; empty for most cases.
  std::function<void(ImageWindowController*)> prepare = {};
  // Optional answer to the command's dialog; when empty, the test expects no dialog at all.
  std::function<int(QDialog&)> answer = {};
};

TEST_F(Edits, EveryEditMakesANewPictureWithItsNoteAndOneUndoStep) {
  using B = PVImgBridge;
  // rotateLeft is checked against rotate(p, 270) and rotateRight against rotate(p, 90), so a right
  // turn is 90 in the bridge's angles.
  const EditCase cases[] = {
      {"rotateLeft", "왼쪽으로 돌렸습니다", "Rotated left",  //
       [](const PVImg& p) { return B::rotate(p, 270); }},
      {"rotateRight", "오른쪽으로 돌렸습니다", "Rotated right",  //
       [](const PVImg& p) { return B::rotate(p, 90); }},
      {"rotate180", "180° 돌렸습니다", "Rotated 180°",  //
       [](const PVImg& p) { return B::rotate(p, 180); }},
      {"flipH", "좌우로 뒤집었습니다", "Flipped horizontally",  //
       [](const PVImg& p) { return B::flip(p, true); }},
      {"flipV", "위아래로 뒤집었습니다", "Flipped vertically",  //
       [](const PVImg& p) { return B::flip(p, false); }},
      {"grayscale", "흑백으로 바꿨습니다", "Converted to grayscale",  //
       [](const PVImg& p) { return B::grayscale(p); }},
      {"autoLevel", "자동 레벨(채널마다 늘렸습니다 — 색이 바뀔 수 있습니다)",
       "Auto levels (stretched per channel — colors may change)",  //
       [](const PVImg& p) { return B::autoLevel(p); }},
      {"autoContrast", "자동 대비(색은 그대로 두고 또렷하게 했습니다)",
       "Auto contrast (sharpened without changing colors)",  //
       [](const PVImg& p) { return B::autoContrast(p); }},
      {"brighter", "밝게 했습니다", "Brightened",  //
       [](const PVImg& p) { return B::adjust(p, 8, 0); }},
      {"darker", "어둡게 했습니다", "Darkened",  //
       [](const PVImg& p) { return B::adjust(p, -8, 0); }},
      {"moreContrast", "또렷하게 했습니다", "Sharpened",  //
       [](const PVImg& p) { return B::adjust(p, 0, 8); }},
      {"lessContrast", "부드럽게 했습니다", "Softened",  //
       [](const PVImg& p) { return B::adjust(p, 0, -8); }},
      {"cropToSelection", "잘랐습니다", "Cropped",  //
       [](const PVImg& p) { return B::crop(p, 10, 20, 100, 50); },
       [](ImageWindowController* c) { c->canvas->setSelection(QRectF(10, 20, 100, 50)); }},
      {"gammaDialog", "감마를 먹였습니다", "Gamma applied",  //
       [](const PVImg& p) { return B::gamma(p, 2.2); }, {},
       [](QDialog& d) {
         Find<QLineEdit>(d, "value")->setText("2.2");
         return kOk;
       }},
      {"resizeDialog", "크기를 바꿨습니다", "Resized",  //
       [](const PVImg& p) { return B::resize(p, 60, 36); }, {},
       [](QDialog& d) {
         // The size prompt opens with its ratio lock on, so typing 60 for the width of 200×120
         // fills the height with 60×120/200 = 36, the size the expected bridge call uses.
         Type(Find<QLineEdit>(d, "width"), "60");
         return kOk;
       }},
  };
  for (const EditCase& k : cases) {
    SCOPED_TRACE(k.action);
    const PVImgRef start = Varied(200, 120);
    ImageWindowController* c = With(start);
    // Two distinct 4×4 sentinels stand on the stacks, so the checks below can tell whether the
    // edit appended to undo and emptied redo.
    const PVImgRef earlier = Varied(4, 4);
    const PVImgRef undone = Varied(4, 4);
    c->undo = {earlier};
    c->redo = {undone};
    if (k.prepare) k.prepare(c);
    // Commands without a dialog never use the default kOk answer; the check below counts the
    // dialogs seen to prove that.
    Script script({k.answer ? k.answer : Answer(kOk)});
    ASSERT_TRUE(c->perform(k.action));
    EXPECT_EQ(script.seen().size(), k.answer ? 1u : 0u);
    // A new picture object is required: if start were changed in place, the undo entry would hold
    // the edited pixels.
    ASSERT_NE(c->current, start);
    EXPECT_TRUE(SamePixels(c->current, k.same(*start).img));
    EXPECT_EQ(c->canvas->image(), c->current);
    EXPECT_EQ(c->note->text(), K(k.ko, k.en));
    // The picture before the edit goes on top of undo, after what was already there: {earlier,
    // start}.
    EXPECT_EQ(c->undo, (QList<PVImgRef>{earlier, start}));
    EXPECT_TRUE(c->redo.isEmpty());
    // The selection is cleared after every edit, not only after a crop, because its rectangle
    // refers to the old picture.
    EXPECT_FALSE(c->canvas->selection());
    // No sheet shows that the edit did not fail into an alert.
    EXPECT_FALSE(c->window().attachedSheet());
  }
}

TEST_F(Edits, UndoAndRedoGiveBackTheSamePictures) {
  WritePicture(dir / "a.png", 30, 20);
  ImageWindowController* c = delegate->newWindow(Url(dir / "a.png"));
  const PVImgRef loaded = c->current;
  EXPECT_EQ(c->window().title(), "a.png");
  c->rotateRight();
  const PVImgRef turned = c->current;
  EXPECT_EQ(turned->width(), 20);
  // An edited picture puts a bullet before the file name in the title and marks the window as
  // edited.
  EXPECT_EQ(c->window().title(), "• a.png");
  EXPECT_TRUE(c->window().isDocumentEdited());

  c->undoEdit();
  EXPECT_EQ(c->current, loaded);
  EXPECT_EQ(c->canvas->image(), loaded);
  EXPECT_EQ(c->note->text(), K("되돌렸습니다", "Undone"));
  // Undoing back to the loaded picture makes the window clean again: the bullet goes and
  // isDocumentEdited is false.
  EXPECT_EQ(c->window().title(), "a.png");
  EXPECT_FALSE(c->window().isDocumentEdited());
  EXPECT_EQ(c->redo, QList<PVImgRef>{turned});
  // The status line follows the restored picture, 30 × 20, not the turned 20 × 30.
  EXPECT_TRUE(c->status->text().contains("30 × 20")) << c->status->text().toStdString();

  c->redoEdit();
  EXPECT_EQ(c->current, turned);
  EXPECT_EQ(c->undo, QList<PVImgRef>{loaded});
  EXPECT_EQ(c->note->text(), K("다시 했습니다", "Redone"));
  EXPECT_EQ(c->window().title(), "• a.png");

  // A new edit after an undo ends the redo history.
  c->undoEdit();
  // Traced: after the undo, undo is {} and redo is {turned}; the flip pushes loaded onto undo and
  // must drop turned from redo.
  c->flipH();
  EXPECT_TRUE(c->redo.isEmpty());
  c->redoEdit();
  EXPECT_EQ(c->note->text(), K("다시 할 것이 없습니다", "Nothing to redo"));
  // The first undo returns loaded and empties undo, so the second has nothing left and says so.
  c->undoEdit();
  c->undoEdit();
  EXPECT_EQ(c->current, loaded);
  EXPECT_EQ(c->note->text(), K("되돌릴 것이 없습니다", "Nothing to undo"));
  // Through the menu and the window's table alike.
  delegate->revalidate();
  // The same commands by name through the delegate, as the menu would send them.
  delegate->dispatch("rotateRight");
  EXPECT_EQ(c->current->width(), 20);
  delegate->dispatch("undoEdit");
  EXPECT_EQ(c->current, loaded);
}

TEST_F(Edits, UndoAndRedoWithoutAPictureDiscardTheirEntry) {
  ImageWindowController* c = delegate->newWindow();
  c->undo = {Varied(4, 4)};
  // Without a picture there is nothing to swap in, so the entry is dropped and the note says there
  // is nothing to undo.
  c->undoEdit();
  EXPECT_TRUE(c->undo.isEmpty());
  EXPECT_TRUE(c->redo.isEmpty());
  EXPECT_EQ(c->note->text(), K("되돌릴 것이 없습니다", "Nothing to undo"));
  c->redo = {Varied(4, 4)};
  c->redoEdit();
  EXPECT_TRUE(c->redo.isEmpty());
  EXPECT_TRUE(c->undo.isEmpty());
  // Dropping a redo entry must not put it on screen either: current stays empty.
  EXPECT_FALSE(c->current);
  EXPECT_EQ(c->note->text(), K("다시 할 것이 없습니다", "Nothing to redo"));
}

TEST_F(Edits, WithoutAPictureEveryCommandSaysSo) {
  ImageWindowController* c = delegate->newWindow();
  // A script with no steps: the check at the end proves that even the dialog commands opened
  // nothing.
  Script script({});
  for (const char* a : {"rotateLeft", "grayscale", "brighter", "gammaDialog", "resizeDialog", "rotateDialog",
                        "levelsDialog", "curveDialog"}) {
    SCOPED_TRACE(a);
    // The note is cleared first so that each command is judged by its own message.
    c->say("");
    ASSERT_TRUE(c->perform(a));
    EXPECT_EQ(c->note->text(), K("사진이 없습니다", "No photos"));
  }
  EXPECT_TRUE(script.seen().empty());
  EXPECT_FALSE(c->window().attachedSheet());
}

TEST_F(Edits, TheCanvasKeysReachTheFlipsAndGrayscale) {
  ImageWindowController* c = With(Varied(30, 20));
  const char* const keys[][3] = {{"h", "좌우로 뒤집었습니다", "Flipped horizontally"},
                                  {"v", "위아래로 뒤집었습니다", "Flipped vertically"},
                                  {"g", "흑백으로 바꿨습니다", "Converted to grayscale"}};
  for (const auto& k : keys) {
    // The key code is Key_unknown, so the canvas has to match these keys by the event's text.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromLatin1(k[0]));
    QApplication::sendEvent(c->canvas, &press);
    EXPECT_EQ(c->note->text(), K(k[1], k[2]));
  }
  // Three key edits give three undo entries.
  EXPECT_EQ(c->undo.size(), 3);
}

// --- the budget -----------------------------------------------------------------

TEST_F(Edits, TheStacksKeepWithinTheBudget) {
  // The nine-rotations case at a hundredth: pictures of 1,000,000 bytes and
  // a budget of 8,053,063 bytes hold eight steps, not nine.
  ImageWindowController* c = With(Varied(500, 500, 4));
  // The budget is 805,306,368 / 100 = 8,053,063 bytes; 500×500×4 pictures are 1,000,000 bytes
  // each, so eight fit (8,000,000) and a ninth (9,000,000) would not.
  Peer::setBudget(*c, ImageWindowController::undoBudget / 100);
  QList<PVImgRef> shown{c->current};
  for (int i = 0; i < 9; ++i) {
    c->rotateRight();
    shown << c->current;
    EXPECT_EQ(c->undo.size(), std::min(i + 1, 8)) << i;
  }
  // After nine turns undo would hold shown[0..8]; the oldest, shown[0], is dropped, leaving
  // shown.mid(1, 8).
  EXPECT_EQ(c->undo, shown.mid(1, 8));  // the oldest went first
  EXPECT_EQ(c->current->byteSize(), 1000000);

  // A step larger than the whole budget is still kept, alone.
  ImageWindowController* big = With(Varied(500, 500, 4));
  // 500,000 bytes is half of one picture, yet the newest step stays, and each further step
  // replaces it.
  Peer::setBudget(*big, 500000);
  const PVImgRef first = big->current;
  big->rotateRight();
  EXPECT_EQ(big->undo, QList<PVImgRef>{first});
  const PVImgRef second = big->current;
  big->rotateRight();
  EXPECT_EQ(big->undo, QList<PVImgRef>{second});
  // 805,306,368 bytes is 768 × 1024 × 1024.
  EXPECT_EQ(ImageWindowController::undoBudget, 805306368);
}

// A translucent picture, whose screen image is a copy of its own (an opaque
// one is shown from its samples and has nothing to give up).
TEST_F(Edits, APictureOnAStackGivesUpItsScreenImage) {
  ImageWindowController* c = With(Varied(40, 30, 4));
  c->window().makeKeyAndOrderFront();
  const PVImgRef first = c->current;
  (void)c->canvas->grab();
  const QImage held = first->cgImage();
  // Not detached means another holder shares this screen image besides the local copy.
  EXPECT_FALSE(held.isDetached());
  c->rotateRight();
  // Detached means only the local copy is left: the picture on the undo stack gave its screen
  // image up.
  EXPECT_TRUE(held.isDetached());  // neither the picture nor the canvas keeps it
  const QImage turned = c->current->cgImage();
  c->undoEdit();
  EXPECT_TRUE(turned.isDetached());
  // Back on screen, it is drawn from a screen image built anew.
  const QImage painted = c->canvas->grab().toImage();
  EXPECT_FALSE(painted.isNull());
  EXPECT_FALSE(first->cgImage().isNull());
  // Different bits show the screen image was built anew rather than kept.
  EXPECT_NE(first->cgImage().constBits(), held.constBits());
}

// --- failures ---------------------------------------------------------------------

TEST_F(Edits, AnOperationWithoutAPictureShowsASheetAndChangesNothing) {
  struct Case {
    QString error;
    QString shown;
  };
  // A failure with a message shows that message; one with an empty message shows the generic "No
  // changes".
  const Case cases[] = {{QStringLiteral("engine says no"), QStringLiteral("engine says no")},
                        {QString(), K("바뀐 것이 없습니다", "No changes")}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shown.toStdString());
    ImageWindowController* c = With(Varied(20, 10));
    const PVImgRef start = c->current;
    const QList<PVImgRef> undo{Varied(2, 2)}, redo{Varied(2, 2)};
    c->undo = undo;
    c->redo = redo;
    c->say("before");
    // applyEdit hands the operation the current picture; a null result means failure, whatever the
    // message.
    c->applyEdit("done", [&](const PVImgRef& p) {
      EXPECT_EQ(p, start);
      return PVOpResult{nullptr, k.error};
    });
    auto* sheet = dynamic_cast<Alert*>(c->window().attachedSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->informativeText(), "");
    EXPECT_EQ(TakeSheet(c), k.shown);
    EXPECT_EQ(c->current, start);
    EXPECT_EQ(c->undo, undo);
    EXPECT_EQ(c->redo, redo);
    // The note keeps its earlier text, and neither stack changes.
    EXPECT_EQ(c->note->text(), "before");
  }
}

// --- crop -------------------------------------------------------------------------

TEST_F(Edits, CropNeedsASelectionAndUsesIt) {
  const QString hint = K(
      "먼저 마우스로 자를 자리를 끌어서 고르십시오(그림이 창보다 크면 Shift 를 누른 채 끄십시오 — 그냥 끌면 "
      "화면이 움직입니다)",
      "First drag with the mouse to select the area to crop (if the image is larger than the window, hold "
      "Shift while dragging — a plain drag moves the view)");
  // A window without a picture gives the same hint as one with a picture but no selection.
  ImageWindowController* empty = delegate->newWindow();
  empty->cropToSelection();
  EXPECT_EQ(empty->note->text(), hint);

  ImageWindowController* c = With(Varied(200, 120));
  const PVImgRef start = c->current;
  c->cropToSelection();
  EXPECT_EQ(c->note->text(), hint);
  EXPECT_EQ(c->current, start);
  c->canvas->setSelection(QRectF(10, 20, 100, 50));
  c->cropToSelection();
  EXPECT_EQ(c->current->width(), 100);
  EXPECT_EQ(c->current->height(), 50);
  EXPECT_FALSE(c->canvas->selection());
  // The crop's first sample is the source's at x 10, y 20 of a 200-wide RGB picture: index
  // (20×200+10)×3 = 12,030.
  EXPECT_EQ(c->current->buf()->px[0], start->buf()->px[(20 * 200 + 10) * 3]);
}

// --- animation and slide show -------------------------------------------------------

TEST_F(Edits, AnEditStopsTheAnimationAndChangesTheLoadedPicture) {
  ImageWindowController* c = With(Varied(30, 20));
  const PVImgRef still = c->current;
  auto anim = std::make_shared<PVAnim>();
  anim->frames = {Varied(30, 20), Varied(30, 20)};
  anim->delayMs = {100, 100};
  Peer::startAnim(*c, anim);
  QPointer<Timer> tick = c->animTimer;
  ASSERT_TRUE(tick);
  // One tick advances the canvas to the second frame.
  tick->fire();
  EXPECT_EQ(c->canvas->image(), anim->frames[1]);
  c->rotateRight();
  EXPECT_FALSE(c->anim);
  EXPECT_FALSE(c->animTimer && c->animTimer->isValid());
  // The edit applies to the loaded still picture, not to the animation frame that was on screen.
  EXPECT_TRUE(SamePixels(c->current, PVImgBridge::rotate(*still, 90).img));
  EXPECT_EQ(c->canvas->image(), c->current);
  EXPECT_EQ(c->note->text(), K("오른쪽으로 돌렸습니다", "Rotated right"));
  // Undo does not bring it back; a tick while there is history shows nothing.
  c->undoEdit();
  EXPECT_FALSE(c->anim);
  c->rotateRight();
  Peer::startAnim(*c, anim);
  // With edit history present, a tick stops the timer and leaves the edited picture on screen.
  c->animTimer->fire();
  EXPECT_FALSE(c->animTimer && c->animTimer->isValid());
  EXPECT_EQ(c->canvas->image(), c->current);

  // A failing edit still stops it, and its note stays.
  ImageWindowController* d = With(Varied(30, 20));
  Peer::startAnim(*d, anim);
  // An empty PVOpResult fails, yet the animation still stops, and the note about stopping stays
  // alongside the failure sheet.
  d->applyEdit("x", [](const PVImgRef&) { return PVOpResult{}; });
  EXPECT_FALSE(d->anim);
  EXPECT_EQ(d->canvas->image(), d->current);
  EXPECT_EQ(d->note->text(), K("손대셨으므로 움직임을 멈췄습니다", "Animation stopped because you edited the image"));
  EXPECT_FALSE(TakeSheet(d).isEmpty());
}

TEST_F(Edits, AnEditStopsTheSlideShowForGood) {
  WritePicture(dir / "a.png");
  WritePicture(dir / "b.png");
  ImageWindowController* c = delegate->newWindow(Url(dir / "a.png"));
  c->toggleSlideshow();
  ASSERT_TRUE(c->slideTimer);
  // A failing edit stops the slide show too.
  c->applyEdit("x", [](const PVImgRef&) { return PVOpResult{}; });
  EXPECT_FALSE(c->slideTimer);
  EXPECT_EQ(c->note->text(),
            K("손대신 것이 있어 슬라이드쇼를 멈췄습니다", "Slideshow stopped because you edited the image"));
  TakeSheet(c);

  c->toggleSlideshow();
  ASSERT_TRUE(c->slideTimer);
  c->flipV();
  EXPECT_FALSE(c->slideTimer);
  // A successful edit stops the show, but its own note replaces the slide-show note.
  EXPECT_EQ(c->note->text(), K("위아래로 뒤집었습니다", "Flipped vertically"));
  c->undoEdit();
  EXPECT_FALSE(c->slideTimer);
  // The show stopped before advancing, and undo restarts nothing, so the window is still on a.png.
  EXPECT_EQ(QFileInfo(c->path().value_or("")).fileName(), "a.png");
}

// --- the prompts of the commands ----------------------------------------------------

TEST_F(Edits, GammaPromptAppliesOnlyANumberInRange) {
  struct Case {
    const char* typed;
    std::optional<double> applied;
  };
  // A comma is read as a decimal point and 5.0 is in range; a leading space, letters, 0.05 and
  // anything above 5.0 are refused.
  const Case cases[] = {{"1,5", 1.5}, {"5", 5.0}, {"2.2", 2.2}, {" 2", {}}, {"abc", {}},
                        {"0.05", {}}, {"6", {}},  {"7", {}}};
  const QString gammaMessage = K("감마는 0.1 에서 5.0 사이여야 합니다.", "Gamma must be between 0.1 and 5.0.");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    ImageWindowController* c = With(Varied(20, 10));
    const PVImgRef start = c->current;
    QString shown;
    QString label;
    Script script({[&](QDialog& d) {
      auto* f = Find<QLineEdit>(d, "value");
      shown = f->text();
      label = Find<QLabel>(d, "label0")->text();
      f->setText(QString::fromUtf8(k.typed));
      return kOk;
    }});
    c->say("");
    c->gammaDialog();
    // The field opens at 1.00.
    EXPECT_EQ(shown, "1.00");
    EXPECT_EQ(label, K("감마", "Gamma"));
    EXPECT_EQ(script.seen()[0].message, M(QStringLiteral("감마…")));
    if (k.applied) {
      ASSERT_EQ(script.seen().size(), 1u);
      EXPECT_TRUE(SamePixels(c->current, PVImgBridge::gamma(*start, *k.applied).img));
      EXPECT_EQ(c->note->text(), K("감마를 먹였습니다", "Gamma applied"));
    } else {
      // A refusal is a second dialog, the range message, after the prompt, and it leaves picture,
      // undo and note unchanged.
      ASSERT_EQ(script.seen().size(), 2u);
      EXPECT_EQ(script.seen()[1].message, gammaMessage);
      EXPECT_EQ(c->current, start);
      EXPECT_TRUE(c->undo.isEmpty());
      EXPECT_EQ(c->note->text(), "");
    }
  }
}

TEST_F(Edits, SizePromptKeepsTheRatioAndRefusesBadSizes) {
  struct Case {
    const char* what;
    int w, h;
    bool lock;
    const char* field;  // the field typed into
    const char* typed;
    const char* partner;  // the other field afterwards
    std::optional<QSize> result;
    bool refused;  // by the engine, past int
  };
  // 4000×3000 at width 1000 gives 750; a 3000×1 picture at width 1 still gives a height of 1, and
  // height 2 gives width 6000; zero, negative and non-numbers leave the other field as it was.
  const Case cases[] = {
      {"4000 x 3000, width", 4000, 3000, true, "width", "1000", "750", QSize(1000, 750), false},
      {"3000 x 1, width", 3000, 1, true, "width", "1", "1", QSize(1, 1), false},
      {"3000 x 1, height", 3000, 1, true, "height", "2", "6000", QSize(6000, 2), false},
      {"the lock off", 4000, 3000, false, "width", "1000", "3000", QSize(1000, 3000), false},
      {"zero", 400, 300, true, "width", "0", "300", {}, false},
      {"negative", 400, 300, true, "height", "-5", "400", {}, false},
      {"not a number", 400, 300, true, "width", "12a", "300", {}, false},
      {"past int", 40, 30, false, "width", "99999999999", "30", {}, true},
      {"a partner past 64 bits", 1, 3000, true, "width", "9223372036854775807", "3000", {}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One channel keeps the 4000×3000 picture at twelve million bytes.
    ImageWindowController* c = With(Varied(k.w, k.h, 1));
    const PVImgRef start = c->current;
    QString partner;
    Script script({[&](QDialog& d) {
      Find<QCheckBox>(d, "lock")->setChecked(k.lock);
      Type(Find<QLineEdit>(d, k.field), QString::fromUtf8(k.typed));
      partner = Find<QLineEdit>(d, std::strcmp(k.field, "width") == 0 ? "height" : "width")->text();
      return kOk;
    }});
    c->say("");
    c->resizeDialog();
    EXPECT_EQ(partner, k.partner);
    EXPECT_EQ(script.seen().size(), 1u);
    // Only the sizes past int bring a sheet; the other refusals stop quietly.
    EXPECT_EQ(TakeSheet(c), k.refused ? K("바꿀 크기가 너무 큽니다", "The new size is too large") : "");
    if (k.result) {
      EXPECT_EQ(QSize(c->current->width(), c->current->height()), *k.result);
      EXPECT_EQ(c->note->text(), K("크기를 바꿨습니다", "Resized"));
      continue;
    }
    EXPECT_EQ(c->current, start);
    EXPECT_TRUE(c->undo.isEmpty());
    EXPECT_EQ(c->note->text(), "");
    // The window runs on.
    c->rotateRight();
    EXPECT_EQ(c->current->width(), k.h);
  }
}

TEST_F(Edits, RotationPromptRunsTheChosenCommand) {
  struct Case {
    int index;  // -1: left as it opened
    int answer;
    const char* ko;
    const char* en;
    QSize size;
  };
  const Case cases[] = {
      {-1, kOk, "오른쪽으로 돌렸습니다", "Rotated right", QSize(20, 30)},
      {1, kOk, "180° 돌렸습니다", "Rotated 180°", QSize(30, 20)},
      {2, kOk, "왼쪽으로 돌렸습니다", "Rotated left", QSize(20, 30)},
      {3, kOk, "좌우로 뒤집었습니다", "Flipped horizontally", QSize(30, 20)},
      {4, kOk, "위아래로 뒤집었습니다", "Flipped vertically", QSize(30, 20)},
      {4, kCancel, "", "", QSize(30, 20)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    ImageWindowController* c = With(Varied(30, 20));
    Script script({[&](QDialog& d) {
      // Index -1 leaves the list as it opened, which runs rotate right, the same as choosing index
      // 0.
      if (k.index >= 0) Find<QComboBox>(d, "rotation")->setCurrentIndex(k.index);
      return k.answer;
    }});
    c->say("");
    c->rotateDialog();
    EXPECT_EQ(c->note->text(), K(k.ko, k.en));
    EXPECT_EQ(QSize(c->current->width(), c->current->height()), k.size);
    // Cancel runs nothing: no undo entry and an empty note.
    EXPECT_EQ(c->undo.size(), k.answer == kOk ? 1 : 0);
  }
}

}  // namespace
