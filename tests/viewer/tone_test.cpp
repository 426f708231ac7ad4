// The levels and curve dialogs answered by a responder, and the curve editor
// driven by hand-built mouse events.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <algorithm>
#include <string>
#include <vector>

#include "Text.h"
#include "Tone.h"
#include "dialog_script.h"
#include "viewer_fixtures.h"

using namespace viewertest;
using namespace dialogtest;

namespace {

using Tone::Slider;

// Builds a curve from (x, y) pairs in the order given, without sorting, so a test can hand over
// points out of order in x, as the alert test does.
QList<QPointF> Points(std::initializer_list<std::pair<double, double>> xy) {
  QList<QPointF> out;
  for (const auto& [x, y] : xy) out << QPointF(x, y);
  return out;
}

// Each coordinate is cut toward zero by int(), so a point at (130.6, 136.2) prints as (130,136).
// Comparing these strings checks points to whole curve units only.
std::string Text(const QList<QPointF>& curve) {
  std::string s;
  for (const QPointF& p : curve)
    s += "(" + std::to_string(int(p.x())) + "," + std::to_string(int(p.y())) + ")";
  return s;
}

// The widget position of a point in curve units: the largest centred
// square, y upwards.
QPointF At(const QWidget& v, double x, double y) {
  // The square's side is the smaller dimension. For the 300 x 260 editor s = 260, ox = 20 and oy =
  // 0.
  const double s = std::min(v.width(), v.height());
  const double ox = (v.width() - s) / 2, oy = (v.height() - s) / 2;
  // x grows rightward by s/255 from the square's left edge, while y is flipped so that curve y 0
  // is the square's bottom. In a 300 x 260 view, (0,0) lands at (20, 260) and (255,255) at (280,
  // 0).
  return {ox + x / 255 * s, v.height() - (oy + y / 255 * s)};
}

void Mouse(QWidget& v, QEvent::Type type, QPointF pos) {
  // A move carries no changed button but reports the left one held, so it reads as a drag while a
  // press lasts. A release changes the left button and leaves nothing held.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  // The global position is mapped from the widget, so a handler reading either position sees the
  // same point.
  QMouseEvent e(type, pos, v.mapToGlobal(pos), button, held, Qt::NoModifier);
  QApplication::sendEvent(&v, &e);
}

// A curve editor off screen, 300 x 260: its square is 260 wide, 20 in.
struct Editor {
  // With showCurve set the view acts as an editor; with it unset it takes no clicks. Counting
  // onCurveChange calls lets a test tell a grab, which changes nothing, from an edit.
  Editor() {
    view.resize(300, 260);
    view.showCurve = true;
    view.onCurveChange = [this] { ++changes; };
  }
  void press(double x, double y) { Mouse(view, QEvent::MouseButtonPress, At(view, x, y)); }
  void twice(double x, double y) { Mouse(view, QEvent::MouseButtonDblClick, At(view, x, y)); }
  void move(double x, double y) { Mouse(view, QEvent::MouseMove, At(view, x, y)); }
  // Every release is sent at curve point (0,0) whatever the press point; the tests use it only to
  // end a drag.
  void release() { Mouse(view, QEvent::MouseButtonRelease, At(view, 0, 0)); }
  TonePreview view;
  int changes = 0;
};

// The dialog tests take DelegateTest's setup as it is and add nothing of their own.
class ToneDialogs : public DelegateTest {};

}  // namespace

// --- the curve editor ---------------------------------------------------------------

TEST(CurveEditor, ClicksGrabAddOrRemovePoints) {
  // dragging is the index of the grabbed point, or nullopt when none is held; changes counts
  // onCurveChange calls after the one click.
  struct Case {
    const char* what;
    bool doubleClick;
    double x, y;
    const char* curve;  // afterwards
    std::optional<qsizetype> dragging;
    int changes;
  };
  // Against the middle point (128,128): (135,121) is 7 off on both axes and grabs index 1 with no
  // change. At 8 off on either axis a new point is added and grabbed at index 2, one change.
  // Clicking at a point's own x adds nothing, however far off in y.
  const Case cases[] = {
      {"7 units off grabs", false, 135, 121, "(0,0)(128,128)(255,255)", 1, 0},
      {"8 units off in x adds", false, 136, 128, "(0,0)(128,128)(136,128)(255,255)", 2, 1},
      {"8 units off in y adds", false, 130, 136, "(0,0)(128,128)(130,136)(255,255)", 2, 1},
      {"the x of a point adds nothing", false, 128, 200, "(0,0)(128,128)(255,255)", std::nullopt, 0},
      {"a double click removes a middle point", true, 130, 126, "(0,0)(255,255)", std::nullopt, 1},
      {"a double click drags the first point", true, 0, 0, "(0,0)(128,128)(255,255)", 0, 0},
      {"a double click drags the last point", true, 250, 250, "(0,0)(128,128)(255,255)", 2, 0},
      {"a double click beside the points adds", true, 60, 8, "(0,0)(60,8)(128,128)(255,255)", 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Editor e;
    // Each case gets a fresh editor and the same three-point diagonal, so no case sees another's
    // edits.
    e.view.setCurve(Points({{0, 0}, {128, 128}, {255, 255}}));
    if (k.doubleClick) {
      e.twice(k.x, k.y);
    } else {
      e.press(k.x, k.y);
    }
    EXPECT_EQ(Text(e.view.curve()), k.curve);
    EXPECT_EQ(e.view.dragging(), k.dragging);
    EXPECT_EQ(e.changes, k.changes);
  }
}

TEST(CurveEditor, DraggingKeepsTheEndsAndTheOrder) {
  Editor e;
  e.view.setCurve(Points({{0, 0}, {100, 50}, {200, 150}, {255, 255}}));
  // The last point is dragged to (10,10) yet keeps x 255, and the first point later keeps x 0.
  // Only the ends' y values follow the mouse.
  e.press(255, 255);
  e.move(10, 10);
  EXPECT_EQ(Text(e.view.curve()), "(0,0)(100,50)(200,150)(255,10)");
  e.release();
  e.press(0, 0);
  e.move(50, 60);
  EXPECT_EQ(Text(e.view.curve()), "(0,60)(100,50)(200,150)(255,10)");
  e.release();
  // Dragged left past its neighbour at x 100, the middle point stops at 101. Beyond the square it
  // clamps to 255, then to 254, one short of the last point, and its y clamps to 255.
  e.press(200, 150);
  e.move(20, 30);
  EXPECT_EQ(Text(e.view.curve()), "(0,60)(100,50)(101,30)(255,10)");
  e.move(400, 300);  // outside the square: clamped to 255, then below the neighbour
  EXPECT_EQ(Text(e.view.curve()), "(0,60)(100,50)(254,255)(255,10)");
  // Four moves during drags give four changes. The move after the release makes none, since
  // nothing is dragged.
  EXPECT_EQ(e.changes, 4);
  e.release();
  EXPECT_FALSE(e.view.dragging());
  e.move(150, 150);
  EXPECT_EQ(e.changes, 4);
}

TEST(CurveEditor, APreviewTakesNoClicks) {
  Editor e;
  e.view.showCurve = false;
  e.view.setCurve(Points({{0, 0}, {255, 255}}));
  e.press(60, 60);
  e.move(70, 70);
  EXPECT_EQ(Text(e.view.curve()), "(0,0)(255,255)");
  EXPECT_EQ(e.changes, 0);
}

// In a 300 x 260 view the centred square runs from x 20 to 280. Bins 0 to 63 hold the histogram's
// only, and so largest, count and are drawn full height.
TEST(CurveEditor, DrawsYUpInTheCentredSquare) {
  TonePreview v;
  v.resize(300, 260);
  v.showCurve = true;
  QList<int> hist(256, 0);
  for (int i = 0; i < 64; ++i) hist[i] = 10;  // full-height bars over the left quarter
  v.setHist(hist);
  v.setCurve(Points({{0, 0}, {255, 255}}));
  const QImage shot = v.grab().toImage();
  // The brightest gray around a point (a thin line may fall between pixels).
  const auto around = [&](QPointF at) {
    int most = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        most = std::max(most, qGray(shot.pixel(at.toPoint() + QPoint(dx, dy))));
    return most;
  };
  // The same x with a mirrored y must be dark. This shows that curve y grows upwards on screen.
  EXPECT_GT(around(At(v, 200, 200)), 200);                          // the white diagonal runs up to the right
  EXPECT_LT(around(At(v, 200, 55)), 60);                            // not down
  // x 5 lies left of the square's edge at 20.
  EXPECT_LT(around(QPointF(5, 130)), 40);                           // outside the square: the background
  EXPECT_NEAR(qGray(shot.pixel(At(v, 30, 128).toPoint())), 77, 3);  // a bar, gray 0.3
  // Two pixels left of and below the top-right end of the curve, the point's marker is expected to
  // be blue.
  const QRgb dot = shot.pixel(At(v, 255, 255).toPoint() + QPoint(-2, 2));
  EXPECT_GT(qBlue(dot), 200);
  EXPECT_LT(qRed(dot), 60);

  TonePreview preview;
  preview.resize(320, 240);
  imgops::Buf red;
  std::string err;
  ASSERT_TRUE(imgops::Alloc(red, 4, 2, 3, 8, err));
  // Three 8-bit samples per pixel, so setting every third byte from 0 gives a red sample of 255 in
  // each pixel.
  for (size_t i = 0; i < red.px.size(); i += 3) red.px[i] = 255;
  preview.setImg(std::make_shared<const PVImg>(red));
  const QImage drawn = preview.grab().toImage();
  // The 4 x 2 picture is scaled by 80 to 320 x 160 and centred vertically from y 40 to 200, so y
  // 20 is background.
  EXPECT_EQ(drawn.pixel(160, 120), qRgb(255, 0, 0));  // enlarged to 320 x 160, centred
  EXPECT_EQ(qGray(drawn.pixel(160, 20)), 31);         // gray 0.12 above it
}

// Values are kept in hundredths and clamped to the slider's bounds. 2.347 becomes 2.35, 50 becomes
// 10 with a maximum of 10, and 0 becomes 1 with a minimum of 1.
TEST(ToneSlider, RealValuesInHundredths) {
  auto gamma = Tone::slider(1.0, 0.1, 10);
  EXPECT_EQ(gamma->width(), 260);
  EXPECT_DOUBLE_EQ(gamma->real(), 1.0);
  gamma->setReal(2.347);
  EXPECT_DOUBLE_EQ(gamma->real(), 2.35);
  gamma->setReal(50);
  EXPECT_DOUBLE_EQ(gamma->real(), 10);
  auto level = Tone::slider(255, 1, 255);
  EXPECT_DOUBLE_EQ(level->real(), 255);
  level->setReal(0);
  EXPECT_DOUBLE_EQ(level->real(), 1);
}

// --- the levels dialog ----------------------------------------------------------------

TEST_F(ToneDialogs, LevelsUntouchedAppliesTheIdentityAsAnEdit) {
  // An 800 x 600 picture has the same 4:3 shape as the 320 x 240 preview copy checked below.
  ImageWindowController* c = With(Varied(800, 600));
  const PVImgRef start = c->current;
  QString readout;
  PVImgRef previewed;
  // The single callback reads the dialog as it is shown, then answers OK.
  Script script({[&](QDialog& d) {
    readout = Find<QLabel>(d, "readout")->text();
    previewed = Find<TonePreview>(d, "preview")->img();
    return kOk;
  }});
  c->levelsDialog();
  ASSERT_EQ(script.seen().size(), 1u);
  EXPECT_EQ(script.seen()[0].name, "levels");
  EXPECT_EQ(script.seen()[0].message, M(QStringLiteral("레벨…\tCtrl+L")));
  EXPECT_EQ(script.seen()[0].buttons, (QStringList{K("확인", "OK"), K("취소", "Cancel")}));
  EXPECT_EQ(readout, "0 · 255 · 1.00 · 0 · 255");
  // The preview works on the small copy.
  ASSERT_TRUE(previewed);
  EXPECT_EQ(previewed->width(), 320);
  EXPECT_EQ(previewed->height(), 240);
  // OK on untouched sliders still makes a new picture with the same pixels and puts the old one on
  // the undo list, so the identity counts as an edit.
  ASSERT_NE(c->current, start);
  EXPECT_TRUE(SamePixels(c->current, start));
  EXPECT_EQ(c->undo, QList<PVImgRef>{start});
  EXPECT_EQ(c->note->text(), M(QStringLiteral("레벨…\tCtrl+L")));
  // The menu title's tab and shortcut part are dropped from the note.
  EXPECT_FALSE(c->note->text().contains(u'\t'));
}

TEST_F(ToneDialogs, LevelsPreviewFollowsTheSlidersAndOkAppliesThem) {
  ImageWindowController* c = With(Varied(200, 100));
  const PVImgRef start = c->current;
  // The expected preview is computed from the same small copy that the dialog makes, with the same
  // levels.
  const PVImgRef thumb = PVImgBridge::toneThumb(*start);
  QString readout;
  bool previewMatches = false;
  Script script({[&](QDialog& d) {
    Find<Slider>(d, "inBlack")->setReal(20.6);  // read as 20
    Find<Slider>(d, "gamma")->setReal(1.5);
    Find<Slider>(d, "outWhite")->setReal(200);
    readout = Find<QLabel>(d, "readout")->text();
    previewMatches = SamePixels(Find<TonePreview>(d, "preview")->img(),
                                PVImgBridge::levels(*thumb, 20, 255, 1.5, 0, 200).img);
    return kOk;
  }});
  c->levelsDialog();
  EXPECT_EQ(readout, "20 · 255 · 1.50 · 0 · 200");
  EXPECT_TRUE(previewMatches);
  EXPECT_TRUE(SamePixels(c->current, PVImgBridge::levels(*start, 20, 255, 1.5, 0, 200).img));

  // Cancelling after a slider change leaves the picture and the single undo step from the first
  // run.
  Script cancel({[](QDialog& d) {
    Find<Slider>(d, "gamma")->setReal(3);
    return kCancel;
  }});
  const PVImgRef before = c->current;
  c->levelsDialog();
  EXPECT_EQ(c->current, before);
  EXPECT_EQ(c->undo.size(), 1);
}

TEST_F(ToneDialogs, LevelsWithBlackNotBelowWhiteFreezeAndDoNothing) {
  ImageWindowController* c = With(Varied(200, 100));
  const PVImgRef start = c->current;
  QStringList readouts;
  std::vector<PVImgRef> previews;
  Script script({[&](QDialog& d) {
    auto* preview = Find<TonePreview>(d, "preview");
    auto* readout = Find<QLabel>(d, "readout");
    // Black at 200 is still below white at 255 and is accepted. White at 150 then falls below
    // black: the readout turns into a warning and the preview stops following.
    Find<Slider>(d, "inBlack")->setReal(200);
    readouts << readout->text();
    previews.push_back(preview->img());
    Find<Slider>(d, "inWhite")->setReal(150);
    readouts << readout->text();
    previews.push_back(preview->img());
    Find<Slider>(d, "gamma")->setReal(2);
    previews.push_back(preview->img());
    return kOk;
  }});
  // A note set beforehand shows that the frozen OK leaves the note, the picture and the undo list
  // alone, and attaches no sheet.
  c->say("before");
  c->levelsDialog();
  EXPECT_EQ(readouts, (QStringList{"200 · 255 · 1.00 · 0 · 255", K("입력 흰색", "Input white") + " > 0"}));
  // The preview is the very same object, not recomputed, while black is not below white.
  EXPECT_EQ(previews[1], previews[0]);
  EXPECT_EQ(previews[2], previews[0]);
  EXPECT_EQ(c->current, start);
  EXPECT_TRUE(c->undo.isEmpty());
  EXPECT_EQ(c->note->text(), "before");
  EXPECT_FALSE(c->window().attachedSheet());
}

// --- the curve dialog -------------------------------------------------------------------

TEST_F(ToneDialogs, CurveDialogPreviewsResetsAndApplies) {
  ImageWindowController* c = With(Varied(200, 100));
  const PVImgRef start = c->current;
  const PVImgRef thumb = PVImgBridge::toneThumb(*start);
  const QList<QPointF> bent = Points({{0, 0}, {64, 128}, {255, 255}});
  // The bent curve's table is built once and used to predict both the preview and the applied
  // result.
  const QByteArray lut = *PVImgBridge::curveLut(bent, nullptr);
  Script cancel({[&](QDialog& d) {
    auto* editor = Find<TonePreview>(d, "editor");
    auto* preview = Find<TonePreview>(d, "preview");
    EXPECT_TRUE(editor->showCurve);
    EXPECT_EQ(editor->hist(), PVImgBridge::histogram(*thumb));
    EXPECT_EQ(Text(editor->curve()), "(0,0)(255,255)");
    EXPECT_TRUE(SamePixels(preview->img(), thumb));  // its own copy, made the same way
    // A press at (64,128) is far from both ends of the default diagonal, so it adds exactly that
    // point and the curve equals bent.
    Mouse(*editor, QEvent::MouseButtonPress, At(*editor, 64, 128));
    Mouse(*editor, QEvent::MouseButtonRelease, At(*editor, 64, 128));
    EXPECT_EQ(editor->curve(), bent);
    EXPECT_TRUE(SamePixels(preview->img(), PVImgBridge::applyLut(*thumb, lut).img));
    const PVImgRef bentPreview = preview->img();
    // Reset restores the diagonal and recomputes the preview as a new object with the small copy's
    // pixels.
    Find<QPushButton>(d, "reset")->click();
    EXPECT_EQ(Text(editor->curve()), "(0,0)(255,255)");
    EXPECT_NE(preview->img(), bentPreview);
    EXPECT_TRUE(SamePixels(preview->img(), thumb));
    return kCancel;
  }});
  c->curveDialog();
  EXPECT_EQ(cancel.seen()[0].name, "curve");
  EXPECT_EQ(cancel.seen()[0].message, M(QStringLiteral("커브…\tCtrl+M")));
  EXPECT_EQ(c->current, start);

  Script ok({[&](QDialog& d) {
    auto* editor = Find<TonePreview>(d, "editor");
    // A press alone, with no release, is enough for OK to apply the added point.
    Mouse(*editor, QEvent::MouseButtonPress, At(*editor, 64, 128));
    return kOk;
  }});
  c->curveDialog();
  EXPECT_TRUE(SamePixels(c->current, PVImgBridge::applyLut(*start, lut).img));
  EXPECT_EQ(c->undo, QList<PVImgRef>{start});
  EXPECT_EQ(c->note->text(), M(QStringLiteral("커브…\tCtrl+M")));
}

TEST_F(ToneDialogs, ACurveWithoutATableRaisesTheWindowsAlert) {
  ImageWindowController* c = With(Varied(200, 100));
  const PVImgRef start = c->current;
  Script script({[](QDialog& d) {
    // The points run 200 then 100 in x, so no table can be built.
    Find<TonePreview>(d, "editor")->setCurve(Points({{0, 0}, {200, 10}, {100, 20}, {255, 255}}));
    return kOk;
  }});
  c->curveDialog();
  // The refusal comes as a sheet on the window, with the picture and undo list unchanged.
  EXPECT_EQ(TakeSheet(c), T(QStringLiteral("커브의 점은 왼쪽에서 오른쪽으로, 겹치지 않게 놓여야 합니다.")));
  EXPECT_EQ(c->current, start);
  EXPECT_TRUE(c->undo.isEmpty());
}

// --- layout -----------------------------------------------------------------------------

namespace {

// Where a control lies in its dialog, laid out as it is shown.
QRect In(QDialog& d, const char* name) {
  auto* w = d.findChild<QWidget*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  // The rectangle is in the dialog's own coordinates. A missing name fails the test and yields an
  // empty rectangle.
  return w ? QRect(w->mapTo(&d, QPoint(0, 0)), w->size()) : QRect();
}

// The control lies inside its dialog, nothing of it cut off or covered.
bool Whole(QDialog& d, const char* name) {
  auto* w = d.findChild<QWidget*>(QString::fromUtf8(name));
  // Lying inside the dialog is not enough: the widget's visible region must be all of it, so
  // nothing clips or covers any part.
  return w && d.rect().contains(In(d, name)) && w->visibleRegion() == QRegion(w->rect());
}

// Shown (off screen) as a modal run shows it: laid out at its size hint.
void LayOut(QDialog& d) {
  d.show();
  // Processing events lets the show and layout run before anything is measured.
  QCoreApplication::processEvents();
}

}  // namespace

// Sized by their content in every language: the previews and controls lie
// whole inside the dialog, every label has its full width, Reset sits
// below the curve editor, and OK is the default button, never Reset.
TEST_F(ToneDialogs, BothDialogsLieWholeWithOkTheDefault) {
  ImageWindowController* c = With(Varied(800, 600));
  // The two callbacks answer the two dialogs in turn, first levels, then curve.
  Script script({[&](QDialog& d) {
                   LayOut(d);
                   EXPECT_EQ(In(d, "preview").size(), QSize(320, 240));
                   for (const char* name : {"preview", "inBlack", "inWhite", "gamma", "outBlack", "outWhite", "readout"})
                     EXPECT_TRUE(Whole(d, name)) << name;
                   // Each label is at least as wide as its minimum size hint, so no label text is
                   // cut.
                   for (QLabel* label : d.findChildren<QLabel*>())
                     EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
                   EXPECT_TRUE(Find<QPushButton>(d, "button0")->isDefault());
                   d.hide();
                   return kCancel;
                 },
                 [&](QDialog& d) {
                   LayOut(d);
                   const QRect editor = In(d, "editor"), reset = In(d, "reset");
                   EXPECT_EQ(editor.size(), QSize(260, 260));
                   EXPECT_EQ(In(d, "preview").size(), QSize(320, 240));
                   EXPECT_GE(reset.top(), editor.bottom());
                   for (const char* name : {"editor", "preview", "reset"})
                     EXPECT_TRUE(Whole(d, name)) << name;
                   auto* button = Find<QPushButton>(d, "reset");
                   EXPECT_GE(button->width(), button->sizeHint().width());
                   // Reset is not auto-default, so focus on it does not make Enter press it.
                   EXPECT_FALSE(button->autoDefault());
                   EXPECT_TRUE(Find<QPushButton>(d, "button0")->isDefault());
                   d.hide();
                   return kCancel;
                 }});
  c->levelsDialog();
  c->curveDialog();
  EXPECT_EQ(script.seen().size(), 2u);
}

// A transparent picture shows over the checkerboard, as on the canvas: a
// fully transparent preview is the board's white and light grey.
TEST(TonePreviewDrawing, TransparencyOverTheCheckerboard) {
  imgops::Buf b;
  std::string err;
  // Four channels with every sample 0 make each pixel's alpha 0.
  ASSERT_TRUE(imgops::Alloc(b, 32, 24, 4, 8, err)) << err;  // every sample 0: transparent
  TonePreview view;
  view.resize(320, 240);
  view.setImg(std::make_shared<const PVImg>(b));
  const QImage shot = view.grab().toImage();
  QSet<QRgb> colours;
  // Sampling every third pixel in both directions and finding exactly two colours shows that only
  // the board is drawn.
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  EXPECT_TRUE(colours.contains(qRgb(255, 255, 255)));
  EXPECT_TRUE(colours.contains(QColor::fromRgbF(0.85f, 0.85f, 0.85f).rgb()));
  EXPECT_EQ(colours.size(), 2);
}
