// The canvas: fit modes and zoom, panning without gaps, selections in whole
// image pixels, wheel, swipe, pinch and keys, drops, and what it paints.
// Event positions in these tests are in the canvas's y-up view space and
// turned into widget positions by the helpers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Canvas.h"
#include "PVImgBridge.h"
#include "Shrink.h"
#include "viewer_harness.h"

namespace {

// A w x h 8-bit picture whose pixel at (x, y) is pixelAt(x, y); the
// pixel's sample count is the channel count.
template <typename PixelAt>
PVImgRef Make(int w, int h, int ch, PixelAt pixelAt) {
  // The buffer is w * h * ch bytes of 8-bit samples, row after row with each pixel's samples side
  // by side; the size_t cast makes the multiplication wide, so 2400 x 1800 x 3 and larger pictures
  // get their full length.
  imgops::Buf b{w, h, ch, 8, imgops::Pixels(size_t(w) * h * ch)};
  uint8_t* out = b.px.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // pixelAt always hands back four bytes, but only the first ch are copied, so a 3-channel
      // picture ignores the fourth and out moves on by exactly ch per pixel.
      const std::array<uint8_t, 4> px = pixelAt(x, y);
      out = std::copy_n(px.begin(), ch, out);
    }
  }
  // The buffer becomes a const PVImg shared through PVImgRef, the type that setImage takes.
  return std::make_shared<const PVImg>(b);
}

// Every pixel the same.
PVImgRef Flat(int w, int h, const std::vector<int>& pixel = {90, 120, 150}) {
  // Bytes the vector does not fill stay zero; the channel count is the vector's length, so {90}
  // gives one channel, {0, 0} two and {90, 120, 150} three.
  std::array<uint8_t, 4> px{};
  std::copy(pixel.begin(), pixel.end(), px.begin());
  return Make(w, h, int(pixel.size()), [&](int, int) { return px; });
}

// An RGB picture whose quadrants are red, green (top), blue, yellow (bottom).
PVImgRef Quadrants(int w, int h) {
  // Image rows run downward, so y < h / 2 is the upper half; with odd sizes the middle row and
  // column fall to the lower and right quadrants, for example x = 1 of a width of 3.
  return Make(w, h, 3, [&](int x, int y) -> std::array<uint8_t, 4> {
    if (y < h / 2) return x < w / 2 ? std::array<uint8_t, 4>{255, 0, 0} : std::array<uint8_t, 4>{0, 255, 0};
    return x < w / 2 ? std::array<uint8_t, 4>{0, 0, 255} : std::array<uint8_t, 4>{255, 255, 0};
  });
}

// The drawing tests compare grabbed pixels with these exactly, so they only hold where no
// smoothing mixes neighbouring quadrants.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

// A canvas of the given size showing pic; it records the operations it asks for.
struct Fixture {
  // Owned here unless a test releases it to a Qt parent, which then deletes it.
  std::unique_ptr<Canvas> canvas;
  // Each operation name handed to perform, in the order asked.
  std::vector<std::string> calls;
  // Number of onChange calls; tests set it to 0 just before the step they check.
  int changes = 0;
  // One entry per onDropFiles call, holding the URLs of that call.
  std::vector<QList<QUrl>> drops;

  // The canvas is resized before setImage, so the fit applied with the picture already sees the
  // test's view size; offsets such as (150, 175) for 100 x 50 in 400 x 400 depend on this order.
  Fixture(QSize view, PVImgRef pic, QWidget* parent = nullptr) : canvas(new Canvas(parent)) {
    canvas->resize(view);
    canvas->setImage(std::move(pic));
    canvas->onChange = [this] { ++changes; };
    // Answering true reports the operation as done; KeyTable later swaps in nullptr and a callback
    // answering false.
    canvas->perform = [this](const char* a) {
      calls.emplace_back(a);
      return true;
    };
    canvas->onDropFiles = [this](const QList<QUrl>& urls) { drops.push_back(urls); };
  }
  // Lets a test write f->zoom() as though the fixture were the canvas.
  Canvas* operator->() { return canvas.get(); }

  // Widget position of a y-up view point.
  QPointF widgetAt(QPointF v) const { return {v.x(), canvas->height() - v.y()}; }
  // y-up view point of an image point.
  QPointF viewOf(QPointF img) const { return canvas->imageRectToView(QRectF(img, QSizeF(0, 0))).topLeft(); }

  // Takes a y-up view point and turns it into a widget position before building the event.
  void mouse(QEvent::Type type, QPointF v, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Presses and releases name the left button as the one that changed, a move names none.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The left button is held during press and move and nothing is held after the release, as
    // during a real drag.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const QPointF w = widgetAt(v);
    // sendEvent delivers at once, so the canvas's state can be checked as soon as this returns.
    QMouseEvent e(type, w, canvas->mapToGlobal(w), button, held, mods);
    QCoreApplication::sendEvent(canvas.get(), &e);
  }
  // A single move carries the whole distance, so the canvas sees the full delta in one event.
  void drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(QEvent::MouseButtonPress, from, mods);
    mouse(QEvent::MouseMove, to, mods);
    mouse(QEvent::MouseButtonRelease, to, mods);
  }
  // Image points go to y-up view points through viewOf, then to widget positions inside drag.
  void dragImage(QPointF from, QPointF to) { drag(viewOf(from), viewOf(to)); }

  // pixel is the trackpad's delta in pixels and angle the wheel's delta; at is a y-up view point.
  void wheel(Qt::ScrollPhase phase, QPoint pixel, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier,
             QPointF at = {-1, -1}) {
    // A negative x marks "no position given", and the event then lands in the middle of the
    // canvas, (200, 200) in a 400 x 400 view.
    if (at.x() < 0) at = QPointF(canvas->width() / 2.0, canvas->height() / 2.0);
    const QPointF w = widgetAt(at);
    // The last argument says the deltas are not inverted.
    QWheelEvent e(w, canvas->mapToGlobal(w), pixel, angle, Qt::NoButton, mods, phase, false);
    QCoreApplication::sendEvent(canvas.get(), &e);
  }

  // Sends a key press; answers whether the canvas kept it.
  bool key(int code, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // A key event starts out accepted; the base widget's key handler ignores it, so false here
    // means the canvas passed the key on.
    QKeyEvent e(QEvent::KeyPress, code, mods, text);
    QCoreApplication::sendEvent(canvas.get(), &e);
    return e.isAccepted();
  }

  // grab renders the widget into a pixmap; converting to RGB32 lets every test read pixels the
  // same way, whatever format the grab returned.
  QImage shot() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// --- fit modes and zoom ---------------------------------------------------

TEST(FitMode, TextsGoBothWaysAndNothingElseIsAMode) {
  // Each mode with its text, checked in both directions.
  const std::pair<FitMode, const char*> modes[] = {{FitMode::none, "none"},   {FitMode::window, "window"},
                                                   {FitMode::big, "big"},     {FitMode::small, "small"},
                                                   {FitMode::width, "width"}, {FitMode::height, "height"}};
  for (const auto& [mode, text] : modes) {
    EXPECT_EQ(fitModeText(mode), QString(text));
    EXPECT_EQ(fitModeFrom(text), mode) << text;
  }
  // Parsing is exact: an empty text, a capital, another word and a trailing space all give an
  // empty result.
  for (const char* other : {"", "Big", "fit", "window "}) EXPECT_FALSE(fitModeFrom(other)) << other;
}

// Default state before any picture or size is set.
TEST(Canvas, StartsEmptyFittingBigAtZoomOne) {
  Canvas c;
  EXPECT_FALSE(c.image());
  EXPECT_EQ(c.fit(), FitMode::big);
  EXPECT_EQ(c.zoom(), 1);
  EXPECT_FALSE(c.selection());
  EXPECT_EQ(c.imageSize(), QSizeF(0, 0));
  EXPECT_EQ(c.sizeHint(), QSize(960, 640));
  EXPECT_EQ(c.focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(c.acceptDrops());
  // 0.13 of 255 is about 33, the background gray that the drawing tests expect beside a picture.
  EXPECT_EQ(c.background, QColor::fromRgbF(0.13f, 0.13f, 0.13f));
}

// A picture of size pic in a view of size view, with the zoom that mode should give.
TEST(Canvas, FitZoomOfEachMode) {
  struct Case {
    QSize pic;  // empty: no picture
    QSize view;
    FitMode mode;
    double zoom;
  };
  // Worked values: 100 x 50 in 400 x 400 gives 4 for window (the smaller of 400 / 100 and 400 /
  // 50), 4 for width and 8 for height; big stays 1 because the picture already fits, and small
  // stays 1 for 4000 x 3000 because it is larger than the view; a view of zero width or height, or
  // no picture, gives 1.
  const Case cases[] = {
      {{100, 50}, {400, 400}, FitMode::big, 1},      {{100, 50}, {400, 400}, FitMode::window, 4},
      {{100, 50}, {400, 400}, FitMode::small, 4},    {{100, 50}, {400, 400}, FitMode::width, 4},
      {{100, 50}, {400, 400}, FitMode::height, 8},   {{4000, 3000}, {400, 300}, FitMode::big, 0.1},
      {{4000, 3000}, {400, 300}, FitMode::window, 0.1}, {{4000, 3000}, {400, 300}, FitMode::small, 1},
      {{4000, 3000}, {400, 300}, FitMode::width, 0.1},  {{100, 50}, {0, 400}, FitMode::window, 1},
      {{100, 50}, {0, 400}, FitMode::height, 1},     {{100, 50}, {400, 0}, FitMode::small, 1},
      {{}, {400, 400}, FitMode::window, 1},          {{}, {400, 400}, FitMode::height, 1},
  };
  for (const Case& c : cases) {
    // A default QSize is invalid and so counts as empty, which here means no picture.
    Fixture f(c.view, c.pic.isEmpty() ? nullptr : Flat(c.pic.width(), c.pic.height()));
    SCOPED_TRACE(testing::Message() << c.pic.width() << "x" << c.pic.height() << " in " << c.view.width()
                                    << "x" << c.view.height() << " " << fitModeText(c.mode).toStdString());
    // fitZoom only answers; setFit must then land on the same value.
    EXPECT_DOUBLE_EQ(f->fitZoom(c.mode), c.zoom);
    f->setFit(c.mode);
    EXPECT_DOUBLE_EQ(f->zoom(), c.zoom);
  }
}

TEST(Canvas, RefitCentresThePictureEvenWhenLarger) {
  Fixture small({400, 400}, Flat(100, 50));
  // Big fit leaves 100 x 50 at zoom 1, centred: ((400 - 100) / 2, (400 - 50) / 2) = (150, 175).
  EXPECT_EQ(small->offset(), QPointF(150, 175));
  Fixture large({400, 300}, Flat(4000, 3000));
  large->setFit(FitMode::small);
  // Small fit keeps 4000 x 3000 at zoom 1, and the refit centres it with negative offsets, (-1800,
  // -1350), even though panning would clamp them.
  EXPECT_EQ(large->offset(), QPointF((400 - 4000) / 2.0, (300 - 3000) / 2.0));
  Fixture none({400, 400}, Flat(100, 50));
  none->setZoom(2);
  none->setFit(FitMode::none);
  // With fit none, fitZoom answers the zoom in force, here 2, and setFit leaves it as it is.
  EXPECT_DOUBLE_EQ(none->fitZoom(FitMode::none), 2);
  EXPECT_EQ(none->zoom(), 2);
}

TEST(Canvas, SetZoomClampsAndLeavesFitting) {
  // Pairs of asked and expected zoom: the range is 0.02 to 32, with both ends reachable exactly.
  const std::pair<double, double> cases[] = {{100, 32}, {32, 32}, {0.001, 0.02}, {0.02, 0.02}, {5, 5}};
  for (const auto& [asked, got] : cases) {
    Fixture f({400, 400}, Flat(100, 50));
    f->setZoom(asked);
    EXPECT_DOUBLE_EQ(f->zoom(), got) << asked;
    // Any explicit zoom drops fitting and tells the window through onChange.
    EXPECT_EQ(f->fit(), FitMode::none) << asked;
    EXPECT_GT(f.changes, 0);
  }
}

// The anchor is a y-up view point; 800 x 600 at zoom 1 overflows a 400 x 300 view on both axes, so
// the zoom is not undone by clamping.
TEST(Canvas, ZoomKeepsTheImagePointUnderTheAnchor) {
  const struct {
    double zoom;
    QPointF anchor;
  } cases[] = {{2, {100, 80}}, {3, {0, 0}}, {1.5, {399, 299}}, {4, {250.5, 10.25}}};
  for (const auto& c : cases) {
    Fixture f({400, 300}, Flat(800, 600));
    f->setZoom(1);
    const QPointF before = f->viewToImage(c.anchor);
    f->setZoom(c.zoom, c.anchor);
    const QPointF after = f->viewToImage(c.anchor);
    // A tolerance allows for floating-point error after scaling around an arbitrary point.
    EXPECT_NEAR(after.x(), before.x(), 1e-9) << c.zoom;
    EXPECT_NEAR(after.y(), before.y(), 1e-9) << c.zoom;
  }
  // Without an anchor the centre stays.
  Fixture f({400, 300}, Flat(800, 600));
  // Zoom 1 fixes a known start; without an anchor the view centre (200, 150) keeps its image point
  // exactly.
  f->setZoom(1);
  const QPointF centre = f->viewToImage({200, 150});
  f->setZoom(2.5);
  EXPECT_EQ(f->viewToImage({200, 150}), centre);
}

TEST(Canvas, ViewAndImageSpacesMeetYUp) {
  Fixture f({400, 400}, Flat(100, 50));
  f->setFit(FitMode::window);  // zoom 4, offset (0, 100)
  // At zoom 4 the picture is 400 x 200 and sits from view y 100 to 300, and image y runs down, so
  // the view point (0, 100) is the picture's bottom-left, image (0, 50).
  EXPECT_EQ(f->viewToImage({0, 100}), QPointF(0, 50));  // bottom-left of the picture
  EXPECT_EQ(f->viewToImage({400, 300}), QPointF(100, 0));
  // x: 10 * 4 = 40, width 5 * 4 = 20; y: the rect's lower edge is image row 23, which is (50 - 23)
  // * 4 = 108 above the picture's bottom at 100, so view y 208 and height 3 * 4 = 12.
  EXPECT_EQ(f->imageRectToView(QRectF(10, 20, 5, 3)), QRectF(40, 100 + (50 - 23) * 4, 20, 12));
}

TEST(Canvas, SameImageAgainChangesNothingANewOneClearsAndRefits) {
  PVImgRef pic = Flat(100, 50);
  Fixture f({400, 400}, pic);
  f->setSelection(QRectF(1, 1, 5, 5));
  f->setZoom(3);
  f.changes = 0;
  // The same pointer again is treated as no change: no callback, and selection and zoom survive.
  f->setImage(pic);
  EXPECT_EQ(f.changes, 0);
  EXPECT_TRUE(f->selection());
  EXPECT_EQ(f->zoom(), 3);

  f->setFit(FitMode::big);
  // A different picture of the same size clears the selection and refits with big, bringing back
  // the centred offset (150, 175).
  f->setImage(Flat(100, 50));  // same size, another picture
  EXPECT_GT(f.changes, 0);
  EXPECT_FALSE(f->selection());
  EXPECT_EQ(f->offset(), QPointF(150, 175));
  f.changes = 0;
  // Clearing twice is allowed; only the total of callbacks is checked, not how many each call
  // makes.
  f->setImage(nullptr);
  f->setImage(nullptr);
  EXPECT_EQ(f->imageSize(), QSizeF(0, 0));
  EXPECT_GT(f.changes, 0);
}

TEST(Canvas, EveryFitAssignmentRefitsAndCallsBack) {
  Fixture f({400, 400}, Flat(100, 50));
  f.changes = 0;
  // Setting the fit already in force still counts as one change.
  f->setFit(FitMode::big);
  EXPECT_EQ(f.changes, 1);
  f->setFit(FitMode::height);
  // 400 / 50 = 8: height fit follows the picture's height alone.
  EXPECT_EQ(f->zoom(), 8);
}

TEST(Canvas, ResizeRefitsUnlessTheUserZoomed) {
  Fixture f({400, 400}, Flat(100, 50));
  f->setFit(FitMode::window);
  // The widget must be shown and the events processed before the resize reaches the canvas.
  f->show();
  f->resize(200, 200);
  QCoreApplication::processEvents();
  // Window fit of 100 x 50 in 200 x 200 is min(2, 4) = 2.
  EXPECT_EQ(f->zoom(), 2);
  f->setZoom(3);
  // After an explicit zoom, the resize keeps zoom 3 and fit none, and only the offset is brought
  // back into range.
  f->resize(100, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(f->zoom(), 3);
  EXPECT_EQ(f->fit(), FitMode::none);
  // 300 wide in a 100 wide view: clamped, no gap; 150 high in 400: centred.
  EXPECT_LE(f->offset().x(), 0);
  // 300 - 100 = 200 is as far left as the picture may go; 125 = (400 - 150) / 2.
  EXPECT_GE(f->offset().x(), -200);
  EXPECT_EQ(f->offset().y(), 125);
}

// --- mouse ------------------------------------------------------------------

TEST(Canvas, PanningNeverOpensAGap) {
  // delta is how far the mouse moves, offset the picture's expected position afterwards.
  struct Case {
    QSize pic;
    QPointF delta;  // y-up view points
    QPointF offset;
  };
  // 400 x 300 view at zoom 1: a picture larger on an axis may move from
  // view - extent to 0 on it; a smaller one stays centred.
  const Case cases[] = {
      {{800, 600}, {50, -30}, {-150, -180}},   {{800, 600}, {1000, 1000}, {0, 0}},
      {{800, 600}, {-1000, -1000}, {-400, -300}}, {{800, 100}, {-1000, 500}, {-400, 100}},
      {{200, 900}, {70, 1000}, {100, 0}},
  };
  for (const Case& c : cases) {
    Fixture f({400, 300}, Flat(c.pic.width(), c.pic.height()));
    // setZoom leaves fitting, so the picture is 800 x 600 and larger than the view on both axes.
    f->setZoom(1);
    const QPointF start(200, 150);
    f.changes = 0;
    f.mouse(QEvent::MouseButtonPress, start);
    f.mouse(QEvent::MouseMove, start + c.delta);
    EXPECT_EQ(f->offset(), c.offset) << c.pic.width() << "x" << c.pic.height();
    // While the button is held the cursor is a closed hand, and an arrow again after release.
    EXPECT_EQ(f->cursor().shape(), Qt::ClosedHandCursor);
    f.mouse(QEvent::MouseButtonRelease, start + c.delta);
    EXPECT_EQ(f->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(f->selection());
    EXPECT_EQ(f.changes, 0);  // panning is no change the window needs to hear of
  }
}

TEST(Canvas, SelectionDragsGiveWholePixelsInsideThePicture) {
  struct Case {
    const char* name;
    QPointF from, to;  // image points
    std::optional<QRectF> sel;
  };
  // Image points go through window fit (zoom 4); the ends are floored and ceiled to whole pixels,
  // then clipped to 100 x 50, and a rectangle of width or height 1 is dropped; 10.2..11.9 by
  // 10.7..12.1 widens to 10..12 by 10..13, which is 2 x 3.
  const Case cases[] = {
      {"rounded out", {10.2, 10.7}, {11.9, 12.1}, QRectF(10, 10, 2, 3)},
      {"backwards", {20.5, 30.5}, {10.5, 20.5}, QRectF(10, 20, 11, 11)},
      {"one pixel wide", {10.2, 10.7}, {10.9, 14}, std::nullopt},
      {"one pixel high", {3.5, 7.1}, {30, 7.9}, std::nullopt},
      {"leaves the far corner", {90.5, 40.5}, {130, 70}, QRectF(90, 40, 10, 10)},
      {"leaves the near corner", {3.5, 4.2}, {-5, -5}, QRectF(0, 0, 4, 5)},
      {"wholly outside", {-10, -10}, {-2, -3}, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f({400, 400}, Flat(100, 50));
    f->setFit(FitMode::window);
    // Starts from an old selection so the test can see the press clear it.
    f->setSelection(QRectF(50, 20, 10, 10));
    f.changes = 0;
    f.dragImage(c.from, c.to);
    EXPECT_EQ(f->selection(), c.sel) << c.name;
    // The press clears the old selection and the move sets or drops the new one, so at least two
    // callbacks.
    EXPECT_GE(f.changes, 2) << c.name;  // cleared on the press, set on the move
  }
}

TEST(Canvas, ShiftDragOnALargePictureSelectsAPlainOnePans) {
  Fixture f({400, 300}, Flat(800, 600));
  f->setZoom(1);  // offset (-200, -150)
  const QPointF from = f.viewOf({300, 200}), to = f.viewOf({340, 260});
  // Shift selects even where a plain drag would pan, and the offset stays at (-200, -150).
  f.drag(from, to, Qt::ShiftModifier);
  EXPECT_EQ(f->selection(), QRectF(300, 200, 40, 60));
  EXPECT_EQ(f->offset(), QPointF(-200, -150));

  // The same drag without Shift pans by the view delta (40, -60): (-200 + 40, -150 - 60) = (-160,
  // -210).
  f.drag(from, to);
  EXPECT_EQ(f->selection(), QRectF(300, 200, 40, 60));  // panning keeps it
  EXPECT_EQ(f->offset(), QPointF(-160, -210));
}

TEST(Canvas, ADoubleClickTogglesFullScreen) {
  // On a picture larger than the view the clicks pan: the selection stays.
  Fixture large({400, 300}, Flat(800, 600));
  large->setZoom(1);
  large->setSelection(QRectF(10, 10, 20, 20));
  const QPointF at(120, 130);
  // The order Qt delivers a double-click in: press, release, double-click, release.
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                         QEvent::MouseButtonRelease}) {
    large.mouse(t, at);
  }
  // The clicks do not move, so panning changes nothing; only the double-click asks for an
  // operation, and only once.
  EXPECT_EQ(large.calls, std::vector<std::string>{"toggleFull"});
  EXPECT_EQ(large->selection(), QRectF(10, 10, 20, 20));

  // On a fitted one the first press starts a selection and so clears the old one.
  Fixture fitted({400, 300}, Flat(100, 50));
  fitted->setSelection(QRectF(10, 10, 20, 20));
  // On a picture that fits, the first press clears the old selection, and a click that never moves
  // leaves none.
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                         QEvent::MouseButtonRelease}) {
    fitted.mouse(t, at);
  }
  EXPECT_EQ(fitted.calls, std::vector<std::string>{"toggleFull"});
  EXPECT_FALSE(fitted->selection());
}

TEST(Canvas, DragWithoutAPictureDoesNothing) {
  // No picture: the press neither pans nor selects.
  Fixture f({400, 300}, nullptr);
  const QPointF before = f->offset();
  f.drag({10, 10}, {200, 200});
  EXPECT_FALSE(f->selection());
  EXPECT_EQ(f->offset(), before);
}

// --- wheel and pinch ------------------------------------------------------

struct WheelStep {
  // One wheel event as the helper sends it.
  Qt::ScrollPhase phase;
  QPoint pixel;
  QPoint angle;
  // Control turns trackpad updates into zoom steps.
  Qt::KeyboardModifiers mods = Qt::NoModifier;
};

TEST(Canvas, WheelSequencesOnAFittedPicture) {
  // Begin and end carry no deltas; they only bound a gesture.
  const WheelStep kBegin{Qt::ScrollBegin, {}, {}}, kEnd{Qt::ScrollEnd, {}, {}};
  // Negative dy is a move towards the next picture in the cases below.
  const auto swipe = [](int dy) { return WheelStep{Qt::ScrollUpdate, {0, dy}, {0, dy * 8}}; };
  const auto ctrl = [](int dy) { return WheelStep{Qt::ScrollUpdate, {0, dy}, {0, dy * 8}, Qt::ControlModifier}; };
  struct Case {
    const char* name;
    std::vector<WheelStep> steps;
    std::vector<std::string> calls;
    double zoom;
  };
  // One step zooms by 1.15 and the opposite step by 1 / 1.15, so the two cancel.
  const double in = 1.15, out = 0.8695652173913044;
  // Expected behaviour: each classic wheel event is one zoom step, with zero vertical movement
  // counting as towards the user; the first nonzero delta of a trackpad gesture decides the whole
  // gesture, 3 being too short and 6 enough to change picture once; momentum after the end starts
  // nothing.
  const Case cases[] = {
      {"classic wheel away from the user", {{Qt::NoScrollPhase, {}, {0, 120}}}, {}, in},
      {"classic wheel towards the user", {{Qt::NoScrollPhase, {}, {0, -120}}, {Qt::NoScrollPhase, {}, {0, -120}}},
       {}, out * out},
      {"classic tilt has no vertical delta", {{Qt::NoScrollPhase, {}, {120, 0}}}, {}, out},
      {"ctrl on a trackpad zooms per event", {kBegin, ctrl(3), ctrl(3), ctrl(-1), kEnd}, {}, in * in * out},
      {"swipe of 3 does nothing", {kBegin, swipe(3), swipe(-6), swipe(-20), kEnd}, {}, 1},
      {"swipe of -6 shows the next picture once", {kBegin, swipe(-6), swipe(-6), swipe(-9), kEnd}, {"nextImage"}, 1},
      {"swipe of 6 shows the previous picture", {kBegin, swipe(6), swipe(12), kEnd}, {"prevImage"}, 1},
      {"begin without a delta waits for the first one", {kBegin, {Qt::ScrollUpdate, {}, {}}, swipe(-6), kEnd},
       {"nextImage"}, 1},
      {"each gesture moves one picture", {kBegin, swipe(-6), kEnd, kBegin, swipe(-6), kEnd},
       {"nextImage", "nextImage"}, 1},
      {"momentum is no new gesture", {kBegin, swipe(-6), kEnd, {Qt::ScrollMomentum, {0, -8}, {0, -64}}},
       {"nextImage"}, 1},
  };
  for (const Case& c : cases) {
    // 100 x 50 fits 400 x 400 at zoom 1, so swipes have nothing to pan and the zoom stays 1.
    Fixture f({400, 400}, Flat(100, 50));
    for (const WheelStep& s : c.steps) f.wheel(s.phase, s.pixel, s.angle, s.mods);
    EXPECT_EQ(f.calls, c.calls) << c.name;
    EXPECT_NEAR(f->zoom(), c.zoom, 1e-12) << c.name;
  }
}

TEST(Canvas, WheelZoomKeepsThePointUnderThePointer) {
  Fixture f({400, 300}, Flat(800, 600));
  f->setZoom(1);
  const QPointF at(100, 250);
  const QPointF before = f->viewToImage(at);
  // Control on a trackpad update zooms one step around the pointer, not the centre.
  f.wheel(Qt::ScrollUpdate, {0, 2}, {0, 16}, Qt::ControlModifier, at);
  EXPECT_DOUBLE_EQ(f->zoom(), 1.15);
  EXPECT_NEAR(f->viewToImage(at).x(), before.x(), 1e-9);
  EXPECT_NEAR(f->viewToImage(at).y(), before.y(), 1e-9);
  // A classic step towards the user undoes it: 1.15 / 1.15 = 1, and the point stays.
  f.wheel(Qt::NoScrollPhase, {}, {0, -120}, Qt::NoModifier, at);
  EXPECT_NEAR(f->zoom(), 1, 1e-12);
  EXPECT_NEAR(f->viewToImage(at).x(), before.x(), 1e-9);
}

TEST(Canvas, TrackpadScrollPansALargePicture) {
  Fixture f({400, 300}, Flat(800, 600));
  f->setZoom(1);  // offset (-200, -150)
  f.changes = 0;
  f.wheel(Qt::ScrollBegin, {}, {});
  // The x delta moves the picture with it, and the y delta, in widget y-down terms, moves it down
  // in y-up view: (-200 + 10, -150 - 20) = (-190, -170).
  f.wheel(Qt::ScrollUpdate, {10, 20}, {80, 160});
  EXPECT_EQ(f->offset(), QPointF(-190, -170));
  // A delta this large clamps both axes at 0, with no gap opened.
  f.wheel(Qt::ScrollUpdate, {500, -1000}, {});
  EXPECT_EQ(f->offset(), QPointF(0, 0));
  f.wheel(Qt::ScrollEnd, {}, {});
  // Panning by trackpad asks for no operation and tells the window nothing.
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.changes, 0);
  EXPECT_EQ(f->zoom(), 1);
}

TEST(Canvas, PinchZoomsAroundThePointer) {
  Fixture f({400, 300}, Flat(800, 600));
  f->setZoom(1);
  const QPointF at(300, 60);
  const QPointF before = f->viewToImage(at);
  const QPointF w = f.widgetAt(at);
  // A zoom gesture's value is relative, so 0.5 multiplies the zoom by 1.5 around the pointer.
  QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, w, w,
                        f->mapToGlobal(w), 0.5, QPointF());
  QCoreApplication::sendEvent(f.canvas.get(), &e);
  EXPECT_DOUBLE_EQ(f->zoom(), 1.5);
  EXPECT_EQ(f->fit(), FitMode::none);
  EXPECT_NEAR(f->viewToImage(at).x(), before.x(), 1e-9);
  EXPECT_NEAR(f->viewToImage(at).y(), before.y(), 1e-9);
  // -0.99 would take 1.5 down to 0.015, below the lower limit, so the zoom stops at 0.02.
  QNativeGestureEvent shrink(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, w, w,
                             f->mapToGlobal(w), -0.99, QPointF());
  QCoreApplication::sendEvent(f.canvas.get(), &shrink);
  EXPECT_DOUBLE_EQ(f->zoom(), 0.02);
}

// --- keys -------------------------------------------------------------------

TEST(Canvas, KeyTable) {
  struct Case {
    int code;
    const char* text;
    const char* call;  // nullptr: none
    // From zoom 2: plus and equals give 2 * 1.25 = 2.5, minus 2 * 0.8 = 1.6, 0 and slash go back
    // to big fit, which is 1 for 100 x 50 in 400 x 400, and 1 sets zoom 1 with fit none.
    double zoom;       // after starting at zoom 2, fit none
    FitMode fit;
  };
  const FitMode none = FitMode::none;
  const Case cases[] = {
      {Qt::Key_Plus, "+", nullptr, 2.5, none},        {Qt::Key_Equal, "=", nullptr, 2.5, none},
      {Qt::Key_Minus, "-", nullptr, 1.6, none},       {Qt::Key_0, "0", nullptr, 1, FitMode::big},
      {Qt::Key_Slash, "/", nullptr, 1, FitMode::big}, {Qt::Key_1, "1", nullptr, 1, none},
      {Qt::Key_H, "h", "flipH", 2, none},             {Qt::Key_H, "H", "flipH", 2, none},
      {Qt::Key_V, "v", "flipV", 2, none},             {Qt::Key_V, "V", "flipV", 2, none},
      {Qt::Key_G, "g", "grayscale", 2, none},         {Qt::Key_G, "G", "grayscale", 2, none},
      {Qt::Key_I, "i", "showExif", 2, none},          {Qt::Key_I, "I", "showExif", 2, none},
      {Qt::Key_Space, " ", "nextImage", 2, none},     {Qt::Key_Backspace, "\b", "trashFile", 2, none},
      {Qt::Key_Delete, "\x7f", "trashFile", 2, none}, {Qt::Key_Left, "", "prevImage", 2, none},
      {Qt::Key_Right, "", "nextImage", 2, none},
      // The text decides before the key code: a "+" typed on any key zooms.
      {Qt::Key_F1, "+", nullptr, 2.5, none},
  };
  for (const Case& c : cases) {
    Fixture f({400, 400}, Flat(100, 50));
    // setZoom leaves fitting, so every case starts from zoom 2 and fit none.
    f->setZoom(2);
    EXPECT_TRUE(f.key(c.code, c.text)) << c.text;
    EXPECT_EQ(f.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.text;
    EXPECT_DOUBLE_EQ(f->zoom(), c.zoom) << c.text;
    EXPECT_EQ(f->fit(), c.fit) << c.text;

    // Without a controller, or one without that operation, nothing happens
    // and the key is still not passed on.
    f->perform = nullptr;
    EXPECT_TRUE(f.key(c.code, c.text)) << c.text;
    f->perform = [](const char*) { return false; };
    EXPECT_TRUE(f.key(c.code, c.text)) << c.text;
  }
}

TEST(Canvas, OtherKeysArePassedOn) {
  // Collects the keys that the canvas ignores and that Qt then passes to its parent.
  struct Parent : QWidget {
    std::vector<int> keys;
    void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
  } parent;
  Fixture f({400, 400}, Flat(100, 50), &parent);
  // The parent deletes its children, so the fixture must not delete the canvas too.
  f.canvas.release();  // the parent owns it now
  Canvas* c = parent.findChild<Canvas*>();
  for (const auto& [code, text] : std::vector<std::pair<int, QString>>{
           {Qt::Key_X, "x"}, {Qt::Key_2, "2"}, {Qt::Key_Up, ""}, {Qt::Key_F11, ""}, {Qt::Key_Return, "\r"}}) {
    QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(c, &e);
  }
  EXPECT_EQ(parent.keys, (std::vector<int>{Qt::Key_X, Qt::Key_2, Qt::Key_Up, Qt::Key_F11, Qt::Key_Return}));
  EXPECT_TRUE(f.calls.empty());
  // The keys changed neither the zoom nor the operations asked for.
  EXPECT_EQ(c->zoom(), 1);
}

// Alt, Ctrl and Meta make any key of the table a menu's command (Alt+V is
// the View menu): the canvas leaves it alone and passes it on. The letters
// come as X delivers them, with their text; Shift alone changes nothing.
TEST(Canvas, KeysWithAltCtrlOrMetaArePassedOn) {
  // Counts key presses that reach the parent.
  struct Parent : QWidget {
    int keys = 0;
    void keyPressEvent(QKeyEvent*) override { ++keys; }
  };
  // Every key of the table with its text; letters come lower case, and V also as a capital.
  const std::pair<int, const char*> table[] = {
      {Qt::Key_V, "v"},     {Qt::Key_H, "h"},         {Qt::Key_G, "g"},        {Qt::Key_I, "i"},
      {Qt::Key_V, "V"},     {Qt::Key_Plus, "+"},      {Qt::Key_Minus, "-"},    {Qt::Key_0, "0"},
      {Qt::Key_1, "1"},     {Qt::Key_Slash, "/"},     {Qt::Key_Space, " "},    {Qt::Key_Left, ""},
      {Qt::Key_Right, ""},  {Qt::Key_Delete, "\x7f"}, {Qt::Key_Backspace, "\b"},
  };
  const Qt::KeyboardModifiers held[] = {Qt::AltModifier, Qt::ControlModifier, Qt::MetaModifier,
                                        Qt::AltModifier | Qt::ShiftModifier,
                                        Qt::ControlModifier | Qt::ShiftModifier, Qt::KeypadModifier | Qt::AltModifier};
  for (const Qt::KeyboardModifiers mods : held) {
    for (const auto& [code, text] : table) {
      const std::string name = std::string(text) + " with modifiers " + std::to_string(int(mods));
      // A new parent and canvas for each combination, so a key passed on once is counted as
      // exactly one.
      Parent parent;
      Fixture f({400, 400}, Flat(100, 50), &parent);
      Canvas* c = f.canvas.release();  // the parent owns it now
      c->setZoom(2);
      f.changes = 0;
      QKeyEvent e(QEvent::KeyPress, code, mods, QString::fromLatin1(text));
      QCoreApplication::sendEvent(c, &e);
      EXPECT_TRUE(f.calls.empty()) << name;
      EXPECT_EQ(parent.keys, 1) << name;
      EXPECT_DOUBLE_EQ(c->zoom(), 2) << name;
      EXPECT_EQ(c->fit(), FitMode::none) << name;
      EXPECT_EQ(f.changes, 0) << name;
    }
  }
  // Shift alone: a capital still flips, a shifted "+" still zooms.
  Fixture f({400, 400}, Flat(100, 50));
  f->setZoom(2);
  // With Shift alone the capital V still flips and the shifted "+" still zooms to 2.5.
  EXPECT_TRUE(f.key(Qt::Key_V, "V", Qt::ShiftModifier));
  EXPECT_TRUE(f.key(Qt::Key_Plus, "+", Qt::ShiftModifier));
  EXPECT_EQ(f.calls, std::vector<std::string>{"flipV"});
  EXPECT_DOUBLE_EQ(f->zoom(), 2.5);
}

// AltGr (Qt's group switch where the platform reports one) is a modifier
// for the letters as Alt is; a sign that a layout types with AltGr still
// zooms.
TEST(Canvas, AltGrWithALetterLeavesThePictureAlone) {
  Fixture f({400, 400}, Flat(100, 50));
  f->setZoom(2);
  for (const auto& [code, text] : std::vector<std::pair<int, QString>>{
           {Qt::Key_V, "v"}, {Qt::Key_H, "H"}, {Qt::Key_G, "g"}, {Qt::Key_I, "i"}})
    EXPECT_FALSE(f.key(code, text, Qt::GroupSwitchModifier)) << text.toStdString();
  EXPECT_TRUE(f.calls.empty());
  // The sign still zooms to 2.5 with AltGr held.
  EXPECT_TRUE(f.key(Qt::Key_Plus, "+", Qt::GroupSwitchModifier));
  EXPECT_DOUBLE_EQ(f->zoom(), 2.5);
}

TEST(Canvas, EscapeClearsTheSelectionElseLeavesFullScreen) {
  struct Case {
    // Whether a selection exists, whether the window starts full screen, and whether Escape should
    // ask for toggleFull.
    bool selection;
    bool full;
    bool toggled;
  };
  // With a selection Escape only clears it, even at full screen; without one it leaves full
  // screen, and in a normal window it does nothing, yet the key is kept in every case.
  const Case cases[] = {{true, true, false}, {true, false, false}, {false, true, true}, {false, false, false}};
  for (const Case& c : cases) {
    QWidget top;
    Fixture f({400, 400}, Flat(100, 50), &top);
    Canvas* canvas = f.canvas.release();  // the window owns it now
    // This callback really switches the window, so the final screen state can be checked.
    canvas->perform = [&](const char* a) {
      f.calls.emplace_back(a);
      if (std::string(a) == "toggleFull") top.isFullScreen() ? top.showNormal() : top.showFullScreen();
      return true;
    };
    if (c.full) {
      top.showFullScreen();
    } else {
      top.show();
    }
    if (c.selection) canvas->setSelection(QRectF(1, 1, 4, 4));
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    QCoreApplication::sendEvent(canvas, &e);
    const std::string name = std::string(c.selection ? "selection" : "none") + (c.full ? " full" : " windowed");
    EXPECT_TRUE(e.isAccepted()) << name;
    EXPECT_FALSE(canvas->selection()) << name;
    EXPECT_EQ(f.calls, c.toggled ? std::vector<std::string>{"toggleFull"} : std::vector<std::string>{}) << name;
    // The canvas's window is top, full screen at the end only if it began so and was not toggled.
    EXPECT_EQ(canvas->window()->isFullScreen(), c.full && !c.toggled) << name;
  }
}

// --- drops ------------------------------------------------------------------

TEST(Canvas, DropsPassFileUrlsOnlyAllInOneCall) {
  Fixture f({400, 400}, Flat(100, 50));
  // A drag-enter then a drop at the same point; the pair is (enter accepted as a copy, drop
  // accepted).
  const auto drop = [&](QMimeData& data) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.canvas.get(), &enter);
    QDropEvent e(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.canvas.get(), &e);
    return std::make_pair(enter.isAccepted() && enter.dropAction() == Qt::CopyAction, e.isAccepted());
  };

  QMimeData text;
  text.setText("a text clipping");
  // Plain text is refused at the door.
  EXPECT_EQ(drop(text), std::make_pair(false, false));
  QMimeData web;
  web.setUrls({QUrl("https://example.org/a.jpg")});
  // Web URLs are let in but the drop is refused and no callback fires, as none of them is a local
  // file.
  EXPECT_EQ(drop(web), std::make_pair(true, false));
  EXPECT_TRUE(f.drops.empty());

  QMimeData files;
  const QList<QUrl> three = {QUrl::fromLocalFile("/tmp/c.jpg"), QUrl::fromLocalFile("/tmp/a b.png"),
                             QUrl::fromLocalFile("/tmp/b.gif")};
  // Mixed list: the web URL is dropped and the files keep their order, all in one callback.
  files.setUrls({three[0], QUrl("https://example.org/x.jpg"), three[1], three[2]});
  EXPECT_EQ(drop(files), std::make_pair(true, true));
  ASSERT_EQ(f.drops.size(), 1u);
  EXPECT_EQ(f.drops[0], three);
}

// --- drawing ----------------------------------------------------------------

TEST(Canvas, CheckerboardOnlyUnderPicturesWithAlpha) {
  struct Case {
    std::vector<int> pixel;
    // Whether the picture's cells show a checkerboard, as the 2- and 4-channel pictures do.
    bool checker;
    int gray;  // the picture's colour where there is no checkerboard
  };
  // Alpha 0 in both gray-and-alpha and colour-and-alpha pictures shows only the board; one and
  // three channels have no alpha and show the gray 90 itself.
  const Case cases[] = {{{0, 0}, true, 0}, {{0, 0, 0, 0}, true, 0}, {{90}, false, 90}, {{90, 90, 90}, false, 90}};
  for (const Case& c : cases) {
    // 64 x 64 at zoom 1 in 400 x 400: the picture covers widget pixels
    // 168..231, so its bottom-left cell has widget rows 224..231.
    Fixture f({400, 400}, Flat(64, 64, c.pixel));
    const QImage shot = f.shot();
    SCOPED_TRACE(testing::Message() << c.pixel.size() << " channels");
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k < 8; ++k) {
        // Column k and row i from the bottom-left, sampled at each cell's centre: x = 168 + 8k + 4
        // and y = 232 - 8i - 4, so cell (0, 0) is read at widget (172, 228).
        const int x = 168 + 8 * k + 4, y = 232 - 8 * i - 4;
        // Cells of 8 pixels alternate 217 and 255, the bottom-left one being 217.
        const int want = !c.checker ? c.gray : (i + k) % 2 ? 255 : 217;
        EXPECT_NEAR(qRed(shot.pixel(x, y)), want, 1) << "cell " << i << "," << k;
        // Equal red and blue: the board and the picture are gray.
        EXPECT_EQ(qRed(shot.pixel(x, y)), qBlue(shot.pixel(x, y)));
        // A cell is whole: its corners match its centre.
        EXPECT_EQ(shot.pixel(x - 4, y + 3), shot.pixel(x, y));
        EXPECT_EQ(shot.pixel(x + 3, y - 4), shot.pixel(x, y));
      }
    }
    // Column 167 and row 232 lie just outside the picture and show the background, 33.
    EXPECT_NEAR(qRed(shot.pixel(167, 200)), 33, 1);  // background beside it
    EXPECT_NEAR(qRed(shot.pixel(200, 232)), 33, 1);
  }
}

TEST(Canvas, CheckerboardStartsAtThePicturesBottomLeftWhenPanned) {
  Fixture f({400, 300}, Flat(800, 600, {0, 0, 0, 0}));
  f->setZoom(1);
  // The drag clamps x at 400 - 800 = -400 and y at 0, so the view shows the picture's
  // bottom-right.
  f.drag({200, 150}, {200 - 1000, 150 + 1000});  // the picture's bottom-right corner in view
  ASSERT_EQ(f->offset(), QPointF(-400, 0));
  // Cell rows from the picture's bottom at view y 0, columns from view x -400.
  const QImage shot = f.shot();
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      const int vx = 8 * k + 4, vy = 8 * i + 4;  // y-up view points
      // View x 0 is picture column 400, which is 50 cells in, so the column parity is k + 50; rows
      // start at the picture's bottom at view y 0.
      const int want = (i + (k + 50)) % 2 ? 255 : 217;
      // 300 - 1 - vy turns a y-up view row into a widget row.
      EXPECT_NEAR(qRed(shot.pixel(vx, 300 - 1 - vy)), want, 1) << i << "," << k;
    }
  }
}

TEST(Canvas, HardPixelsFromZoomTwo) {
  for (double zoom : {2.0, 3.0, 5.5, 32.0}) {
    // A 2 x 2 picture: at zoom 2 it covers 4 x 4 widget pixels centred in the view.
    Fixture f({400, 400}, Quadrants(2, 2));
    f->setZoom(zoom);
    const QImage shot = f.shot();
    const QRectF r = f->imageRectToView(QRectF(0, 0, 2, 2));
    // Every widget pixel inside the picture is one of its colours exactly.
    const QRect inside(int(std::ceil(r.left())), int(std::ceil(400 - r.bottom())), int(std::floor(r.width())) - 1,
                       int(std::floor(r.height())) - 1);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) {
        const QColor got = shot.pixelColor(x, y);
        EXPECT_TRUE(got == kRed || got == kGreen || got == kBlue || got == kYellow)
            << zoom << " at " << x << "," << y << ": " << got.name().toStdString();
      }
    }
    // And each pixel in its place, image y down.
    const std::pair<QPointF, QColor> centres[] = {
        {{0.5, 0.5}, kRed}, {{1.5, 0.5}, kGreen}, {{0.5, 1.5}, kBlue}, {{1.5, 1.5}, kYellow}};
    for (const auto& [img, colour] : centres) {
      // Each image pixel's centre mapped to a widget pixel must show its colour; (0.5, 1.5) is the
      // lower left, blue, because image y runs down.
      const QPointF w = f.widgetAt(f.viewOf(img));
      EXPECT_EQ(shot.pixelColor(int(w.x()), int(w.y())), colour) << zoom;
    }
  }
}

TEST(Canvas, DrawsTheVisiblePartUprightWhenPannedAndZoomed) {
  struct Case {
    double zoom;
    // How far the mouse drags, in y-up view points; each drag clamps without a gap.
    QPointF drag;        // y-up view points
    QColor topLeft, bottomRight;  // widget corners' colours after the drag
  };
  // 800 x 600 quadrants in 400 x 300: dragging right and down shows the
  // top-left corner of the picture, left and up its bottom-right.
  const Case cases[] = {
      {1, {0, 0}, kRed, kYellow},        {1, {1000, -1000}, kRed, kRed},
      {1, {-1000, 1000}, kYellow, kYellow}, {1.5, {-1000, -1000}, kGreen, kGreen},
      {3, {1000, 1000}, kBlue, kBlue},       {0.75, {0, 0}, kRed, kYellow},
  };
  for (const Case& c : cases) {
    Fixture f({400, 300}, Quadrants(800, 600));
    f->setZoom(c.zoom);
    // The drag begins in the middle of the view so that the whole delta reaches the canvas.
    f.drag({200, 150}, QPointF(200, 150) + c.drag);
    const QImage shot = f.shot();
    EXPECT_EQ(shot.pixelColor(2, 2), c.topLeft) << c.zoom;
    EXPECT_EQ(shot.pixelColor(397, 297), c.bottomRight) << c.zoom;
  }
}

TEST(Canvas, FittedDrawingFollowsZoomChanges) {
  Fixture f({400, 300}, Quadrants(4000, 3000));
  // Big fit gives 4000 x 3000 zoom 0.1, which fills 400 x 300 exactly.
  QImage shot = f.shot();  // zoom 0.1 fills the view
  EXPECT_EQ(shot.pixelColor(50, 50), kRed);
  EXPECT_EQ(shot.pixelColor(350, 250), kYellow);
  // Half that zoom: 200 x 150 covering widget x 100..299 and y 75..224, so (120, 90) lies in the
  // red quadrant and (280, 210) in the yellow.
  f->setZoom(0.05);  // 200 x 150, centred at (100, 75)
  shot = f.shot();
  // (50, 50) lies outside the picture and shows the background, 33.
  EXPECT_NEAR(shot.pixelColor(50, 50).red(), 33, 1);
  EXPECT_EQ(shot.pixelColor(120, 90), kRed);
  EXPECT_EQ(shot.pixelColor(280, 210), kYellow);
  f->setImage(Quadrants(40, 30));  // a new picture at the same zoom is redrawn too
  // The new picture is refitted with big, at zoom 1; at 0.5 it is 20 x 15, centred from x 190 and
  // y 142.5, which puts (192, 144) in red and (208, 156) in yellow.
  f->setZoom(0.5);
  shot = f.shot();
  EXPECT_EQ(shot.pixelColor(192, 144), kRed);
  EXPECT_EQ(shot.pixelColor(208, 156), kYellow);
}

// The whole-factor mean that a fitted picture's rendition starts from, read
// from each format that a screen image shares with its samples; the last
// column and row average the pixels that are left.
TEST(Shrink, BoxMeansWithShortLastBlocks) {
  struct Case {
    const char* name;
    QImage::Format format;
    int bpp;
  };
  for (const Case& c : {Case{"gray", QImage::Format_Grayscale8, 1}, Case{"rgb", QImage::Format_RGB888, 3},
                        Case{"rgbx", QImage::Format_RGBX8888, 4}}) {
    SCOPED_TRACE(c.name);
    // A 7 x 5 source, so factors 3 and 8 leave short last blocks.
    QImage src(7, 5, c.format);
    // Deterministic samples that differ per pixel and per channel, so any mixing shows.
    auto sample = [](int x, int y, int i) { return (x * 37 + y * 11 + i * 50) % 256; };
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        // The fourth byte of RGBX is set to 255, as the format requires.
        for (int i = 0; i < c.bpp; ++i) src.scanLine(y)[x * c.bpp + i] = uchar(i == 3 ? 255 : sample(x, y, i));
      }
    }
    for (int k : {1, 3, 8}) {
      const QImage out = shrink::Box(src, k);
      // Output size rounds up: factor 3 gives 3 x 2, whose last column is source column 6 alone
      // and whose last row covers rows 3 and 4; factor 8 gives 1 x 1.
      ASSERT_EQ(out.size(), QSize((7 + k - 1) / k, (5 + k - 1) / k)) << "k " << k;
      for (int oy = 0; oy < out.height(); ++oy) {
        for (int ox = 0; ox < out.width(); ++ox) {
          int sum[3] = {0, 0, 0}, n = 0;
          for (int y = oy * k; y < std::min(5, oy * k + k); ++y) {
            for (int x = ox * k; x < std::min(7, ox * k + k); ++x, ++n) {
              // A gray source has one sample, so all three expected channels sum channel 0.
              for (int i = 0; i < 3; ++i) sum[i] += sample(x, y, c.bpp == 1 ? 0 : i);
            }
          }
          const QRgb got = out.pixel(ox, oy);
          // The mean is rounded to the nearest with halves up: adding n / 2 before the integer
          // division.
          EXPECT_EQ(qRed(got), (sum[0] + n / 2) / n) << k << ": " << ox << "," << oy;
          EXPECT_EQ(qGreen(got), (sum[1] + n / 2) / n) << k << ": " << ox << "," << oy;
          EXPECT_EQ(qBlue(got), (sum[2] + n / 2) / n) << k << ": " << ox << "," << oy;
          EXPECT_EQ(qAlpha(got), 255);
        }
      }
    }
  }
  // A null result for a premultiplied ARGB format, a factor of 0 and an empty source.
  EXPECT_TRUE(shrink::Box(QImage(4, 4, QImage::Format_ARGB32_Premultiplied), 2).isNull());
  EXPECT_TRUE(shrink::Box(QImage(4, 4, QImage::Format_RGB888), 0).isNull());
  EXPECT_TRUE(shrink::Box(QImage(), 2).isNull());
}

// A large fitted picture is drawn from its samples as Qt's smooth scaling of
// a full copy would draw it, to within rounding: a gradient checks every
// band of rows that the mean is split into.
TEST(Canvas, FittedOpaquePictureMatchesASmoothScaleOfACopy) {
  // Red follows x, green follows y, and blue varies along the diagonals, so each band of rows gets
  // distinct values.
  const PVImgRef pic = Make(2400, 1800, 3, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(x * 255 / 2399), uint8_t(y * 255 / 1799), uint8_t((x + y) % 256 / 2 + 60)};
  });
  // Big fit of 2400 x 1800 into 300 x 225 is min(300 / 2400, 225 / 1800) = 0.125.
  Fixture f({300, 225}, pic);  // zoom 0.125: means of 4 x 4, then scaled by a half
  // The comparison rests on the picture's image being RGB888, one of the formats the Box test
  // covers.
  ASSERT_EQ(pic->cgImage().format(), QImage::Format_RGB888);
  const QImage shot = f.shot();
  const QImage want = pic->cgImage()
                          .convertToFormat(QImage::Format_RGB32)
                          .scaled(300, 225, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  int worst = 0;
  for (int y = 0; y < 225; ++y) {
    for (int x = 0; x < 300; ++x) {
      const QRgb a = shot.pixel(x, y), b = want.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  }
  // A difference of at most 3 levels in any channel allows for the rounding of the two-stage
  // scale.
  EXPECT_LE(worst, 3);
}

TEST(Canvas, SelectionDarkensAroundItAndIsOutlined) {
  Fixture f({400, 400}, Flat(100, 100, {200, 200, 200}));
  // 100 x 100 at zoom 4 is 400 x 400, so every widget pixel shows the picture.
  f->setFit(FitMode::window);  // zoom 4, the picture fills the view
  // Image 25..75 at zoom 4 is widget 100..300, the bottom edge landing at 299.
  f->setSelection(QRectF(25, 25, 50, 50));  // widget 100..299
  const QImage shot = f.shot();
  // Outside the selection the picture is darkened to 200 * 0.65 = 130; inside it keeps 200.
  EXPECT_NEAR(qRed(shot.pixel(50, 50)), 130, 1);  // 200 * 0.65
  EXPECT_EQ(qRed(shot.pixel(200, 200)), 200);
  // The outline runs along the selection's top edge, dashed white: 5 of every 8.
  int best = 0;
  // The edge is searched in rows 98..102 because the line may straddle row 100; the best row
  // counts the white pixels.
  for (int y = 98; y <= 102; ++y) {
    int white = 0;
    for (int x = 100; x < 300; ++x) white += shot.pixel(x, y) == qRgb(255, 255, 255);
    best = std::max(best, white);
  }
  // Dashes of 5 in 8 over 200 pixels give about 125 white; the bounds leave room for where the
  // dash pattern starts.
  EXPECT_GT(best, 110);
  EXPECT_LT(best, 140);
  EXPECT_EQ(qRed(shot.pixel(150, 95)), qRed(shot.pixel(50, 50)));  // outside it is shaded
}

TEST(Canvas, BackgroundOnlyWithoutAPicture) {
  Fixture f({50, 40}, nullptr);
  // background can be changed at any time, and the next grab shows it.
  f->background = QColor(10, 20, 30);
  const QImage shot = f.shot();
  // Corners and middle all show only the background colour.
  for (QPoint p : {QPoint(0, 0), QPoint(49, 39), QPoint(25, 20)}) EXPECT_EQ(shot.pixelColor(p), QColor(10, 20, 30));
}

}  // namespace
