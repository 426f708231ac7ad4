// The bridge's picture operations: the operation wrapper, files and formats,
// camera data, animation, curves, previews, thumbnails and the undo budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPointF>
#include <string>
#include <vector>

#include "PVImgBridge.h"
#include "ops/geometry.h"
#include "ops/tone.h"
#include "ops_fixtures.h"
#include "pvi18n.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace {

// Short converters between the std::string paths and texts used by the tests and the QString the
// bridge takes and returns.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Builds a pattern buffer and hands its samples to a shared, const PVImg. As the model tests show,
// the local buffer keeps only its header.
PVImgRef Picture(int w, int h, int ch, int depth = 8) {
  imgops::Buf b = opsfix::Pattern(w, h, ch, depth);
  return std::make_shared<const PVImg>(b);
}

// Every operation succeeds on a 6x4 RGBA 16-bit picture. Rotating by 90 swaps the size to 4x6, and
// crop(1, 1, 3, 2) gives 3x2, so its last two arguments are the width and height.
TEST(OpWrapper, SuccessGivesAPictureAndAnEmptyText) {
  const PVImgRef img = Picture(6, 4, 4, 16);
  // A 256-entry table mapping i to 255 - i, so entry 0 is 255 and entry 255 is 0.
  const QByteArray invert = [] {
    QByteArray t(256, 0);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(255 - i);
    return t;
  }();
  struct Case {
    const char* name;
    PVOpResult r;
    int w, h;
  };
  const std::vector<Case> cases = {
      {"rotate", PVImgBridge::rotate(*img, 90), 4, 6},
      {"flip h", PVImgBridge::flip(*img, true), 6, 4},
      {"flip v", PVImgBridge::flip(*img, false), 6, 4},
      {"crop", PVImgBridge::crop(*img, 1, 1, 3, 2), 3, 2},
      {"resize", PVImgBridge::resize(*img, 3, 2), 3, 2},
      {"adjust", PVImgBridge::adjust(*img, 10, -10), 6, 4},
      {"grayscale", PVImgBridge::grayscale(*img), 6, 4},
      {"autoLevel", PVImgBridge::autoLevel(*img), 6, 4},
      {"autoContrast", PVImgBridge::autoContrast(*img), 6, 4},
      {"gamma", PVImgBridge::gamma(*img, 1.5), 6, 4},
      {"levels", PVImgBridge::levels(*img, 10, 240, 1.2, 0, 255), 6, 4},
      {"applyLut", PVImgBridge::applyLut(*img, invert), 6, 4},
      {"flattenOnWhite", PVImgBridge::flattenOnWhite(*img), 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.r.img) << S(c.r.error);
    EXPECT_EQ(c.r.img->width(), c.w);
    EXPECT_EQ(c.r.img->height(), c.h);
    // On success the error is an empty QString, never a null one, so callers can test isEmpty
    // alone.
    EXPECT_TRUE(c.r.error.isEmpty());
    EXPECT_FALSE(c.r.error.isNull());
  }
  // The engine's own results, pixel for pixel.
  imgops::Buf want;
  std::string err;
  // Runs the engine's FlipH directly on the same samples; the bridge's flip must match it byte for
  // byte and keep the 16-bit depth.
  ASSERT_TRUE(imgops::FlipH(*img->buf(), want, err));
  EXPECT_EQ(cases[1].r.img->buf()->px, want.px);
  EXPECT_EQ(cases[1].r.img->bits(), 16);
}

// Each case pairs a bridge call with the same call made directly on the engine. The bridge must
// give no picture and pass on the engine's text, or the nothing-changed text when the engine gives
// none.
TEST(OpWrapper, RefusalGivesNoPictureAndTheEngineText) {
  const PVImgRef img = Picture(6, 4, 3);
  imgops::Buf empty;
  // A PVImg built from an empty buffer, used to feed a refusal from the engine's Grayscale.
  const PVImg broken(empty);
  struct Case {
    const char* name;
    PVOpResult r;
    std::function<bool(imgops::Buf&, std::string&)> engine;  // the same call made directly
  };
  const std::vector<Case> cases = {
      {"rotate 45", PVImgBridge::rotate(*img, 45),
       [&](imgops::Buf& o, std::string& e) { return imgops::Rotate(*img->buf(), 45, o, e); }},
      {"crop outside", PVImgBridge::crop(*img, 50, 50, 3, 3),
       [&](imgops::Buf& o, std::string& e) { return imgops::Crop(*img->buf(), 50, 50, 3, 3, o, e); }},
      {"resize to nothing", PVImgBridge::resize(*img, 0, 4),
       [&](imgops::Buf& o, std::string& e) { return imgops::Resize(*img->buf(), 0, 4, o, e); }},
      {"short table", PVImgBridge::applyLut(*img, QByteArray(10, 'x')),
       [&](imgops::Buf& o, std::string& e) {
         // The same ten 'x' bytes as the bridge case, which is fewer than the 256 entries of a
         // full table.
         return imgops::ApplyLut(*img->buf(), std::vector<uint8_t>(10, 'x'), o, e);
       }},
      {"empty picture", PVImgBridge::grayscale(broken),
       [&](imgops::Buf& o, std::string& e) { return imgops::Grayscale(empty, o, e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgops::Buf out;
    std::string err;
    // The engine itself must refuse; otherwise the case would not be testing a refusal.
    ASSERT_FALSE(c.engine(out, err));
    EXPECT_FALSE(c.r.img);
    EXPECT_EQ(S(c.r.error), err.empty() ? TRA("바뀐 것이 없습니다") : err);
    EXPECT_FALSE(c.r.error.isEmpty());
  }
}

TEST(OpWrapper, NothingChangedWhenTheEngineSaysNothing) {
  const PVImgRef img = Picture(2, 2, 3);
  const std::string nothing = TRA("바뀐 것이 없습니다");
  struct Case {
    const char* name;
    pvbridge::EngineOp op;
    bool picture;
    std::string error;
  };
  // RunOp is driven by hand-written engine operations, to cover every mix of the returned flag,
  // the output buffer and the text.
  const std::vector<Case> cases = {
      {"false without a text", [](const imgops::Buf&, imgops::Buf&, std::string&) { return false; }, false, nothing},
      {"true with an unusable result",
       [](const imgops::Buf&, imgops::Buf& o, std::string&) {
         // A 2x2 RGB buffer has 12 samples. Popping one leaves 11 against a header that needs 12,
         // so RunOp gives no picture even though the operation returned true.
         o = opsfix::Flat(2, 2, {1, 2, 3});
         o.px.pop_back();
         return true;
       },
       false, nothing},
      {"false with a text", [](const imgops::Buf&, imgops::Buf&, std::string& e) { e = "엔진"; return false; },
       false, "엔진"},
      {"true with a text",
       [](const imgops::Buf& in, imgops::Buf& o, std::string& e) {
         // A true result with a text gives both the picture and that text, so the text can carry a
         // note on success.
         o = in;
         e = "참고";
         return true;
       },
       true, "참고"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PVOpResult r = pvbridge::RunOp(*img, c.op);
    EXPECT_EQ(static_cast<bool>(r.img), c.picture);
    EXPECT_EQ(S(r.error), c.error);
  }
  // The nothing-changed text must be non-empty, or the cases above could not tell it apart from an
  // empty error.
  EXPECT_NE(nothing, "");
}

TEST(Formats, ListsAndWritableExtensions) {
  EXPECT_EQ(PVImgBridge::readExtensions(),
            QStringList({"jpg", "jpeg", "jfif", "jpe", "png", "bmp", "tga", "gif", "webp", "tif", "tiff", "avif",
                         "psd", "hdr", "pic", "pnm", "ppm", "pgm", "heic", "heif"}));
  EXPECT_EQ(PVImgBridge::writeExtensions(),
            QStringList({"jpg", "jpeg", "png", "bmp", "tga", "webp", "tif", "tiff", "avif"}));
  // As the cases show, "JPG" passes, so case does not matter. "x.png" passes while "png." does
  // not. jfif is readable but not writable.
  const std::vector<std::pair<QString, bool>> cases = {
      {"JPG", true},  {"jpeg", true}, {"tif", true},     {"avif", true},     {"gif", false},
      {"heic", false}, {"psd", false}, {"", false},      {QString(), false}, {"jfif", false},
      {"x.png", true}, {"png.", false}};
  for (const auto& [ext, yes] : cases) {
    EXPECT_EQ(PVImgBridge::canWriteExtension(ext), yes) << S(ext);
  }
}

TEST(Files, LoadInfoAndSave) {
  pvtest::TempDir dir;
  imgops::Buf b = opsfix::Pattern(5, 3, 4, 8);
  const PVImg img(b);
  // Quality 0 and no document are passed. Without a document there is no metadata to carry, so
  // metaWanted is false.
  const PVSaveResult s = PVImgBridge::save(img, Q(dir / "a.png"), 0, nullptr, false);
  ASSERT_TRUE(s.ok) << S(s.error);
  EXPECT_FALSE(s.error.isNull());
  EXPECT_TRUE(s.error.isEmpty());
  EXPECT_FALSE(s.metaWanted);

  const PVLoadResult l = PVImgBridge::load(Q(dir / "a.png"), false);
  ASSERT_TRUE(l.doc);
  EXPECT_TRUE(l.error.isEmpty());
  EXPECT_FALSE(l.error.isNull());
  // PNG keeps the samples exactly, so the reloaded pixels equal the saved ones.
  EXPECT_EQ(l.doc->image()->buf()->px, img.buf()->px);
  EXPECT_EQ(l.doc->path(), Q(dir / "a.png"));
  // With keepSource false the document keeps no source bytes.
  EXPECT_TRUE(l.doc->loaded()->src.empty());

  const auto info = PVImgBridge::info(Q(dir / "a.png"));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (QVariantMap{{"w", 5}, {"h", 3}, {"ch", 4}, {"orientation", 0}}));
  EXPECT_FALSE(PVImgBridge::info(Q(dir / "missing.png")));

  // Failures carry the engine's texts unchanged.
  imgio::Loaded dummy;
  std::string loadErr;
  ASSERT_FALSE(imgio::Load(dir / "missing.png", dummy, loadErr, false));
  const PVLoadResult miss = PVImgBridge::load(Q(dir / "missing.png"), false);
  EXPECT_FALSE(miss.doc);
  EXPECT_EQ(S(miss.error), loadErr);
  std::string saveErr;
  // GIF is not a write format, so the engine's Save refuses, and the bridge's why text is set
  // rather than null.
  ASSERT_FALSE(imgio::Save(dir / "a.gif", *img.buf(), {}, saveErr, nullptr));
  const PVSaveResult bad = PVImgBridge::save(img, Q(dir / "a.gif"), 90, nullptr, false);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(S(bad.error), saveErr);
  EXPECT_FALSE(bad.why.isNull());
}

// The window's save refuses a looping link, left as it is, and says when a
// name is too long, as every other writer does.
TEST(Files, SavingThroughALoopingLinkOrUnderTooLongANameSaysWhy) {
  pvtest::TempDir dir;
  imgops::Buf b = opsfix::Pattern(5, 3, 4, 8);
  const PVImg img(b);
  // l1.png and l2.png point at each other through relative links. The long name is 252 'n' plus
  // ".png", 256 bytes in all, one more than the usual 255-byte limit for a name.
  const std::string loop = dir / "l1.png", tooLong = dir / (std::string(252, 'n') + ".png");
  ASSERT_EQ(symlink("l2.png", loop.c_str()), 0);
  ASSERT_EQ(symlink("l1.png", (dir / "l2.png").c_str()), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {loop, TRAF("끝없이 서로를 가리키는 링크에는 저장하지 않습니다: %s", loop.c_str())},
      {tooLong, TRAF("이름이 너무 깁니다: %s", tooLong.c_str())},
  };
  for (const auto& c : cases) {
    const PVSaveResult r = PVImgBridge::save(img, Q(c.path), 0, nullptr, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(S(r.error), c.error);
  }
  // The link is left pointing where it did, and no other file was created in the folder.
  EXPECT_EQ(pvtest::Run({"readlink", loop}).out, "l2.png\n");
  EXPECT_EQ(pvtest::Run({"ls", "-A", dir.path()}).out, "l1.png\nl2.png\n");
}

// -n asks for numbers rather than printed forms, and -s3 for the bare value; only the first line
// of output is kept.
std::string ExifToolValue(const std::string& path, const std::string& tag) {
  const pvtest::RunResult r = pvtest::Run({"exiftool", "-n", "-s3", "-" + tag, path});
  return r.out.substr(0, r.out.find('\n'));
}

// A missing file gives null texts and zero numbers. A readable file without camera data instead
// gives empty, non-null texts.
TEST(Exif, NullEmptyAndFilledTexts) {
  pvtest::TempDir dir;
  const PVExif missing = PVImgBridge::exif(Q(dir / "missing.jpg"));
  EXPECT_FALSE(missing.has);
  for (const QString* t : {&missing.make, &missing.model, &missing.lens, &missing.software, &missing.dateTaken})
    EXPECT_TRUE(t->isNull());
  EXPECT_EQ(missing.iso, 0);
  EXPECT_EQ(missing.exposure, 0);

  imgops::Buf b = opsfix::Pattern(4, 4, 3, 8);
  ASSERT_TRUE(PVImgBridge::save(PVImg(b), Q(dir / "plain.png"), 0, nullptr, false).ok);
  const PVExif plain = PVImgBridge::exif(Q(dir / "plain.png"));
  EXPECT_FALSE(plain.has);
  for (const QString* t : {&plain.make, &plain.model, &plain.lens, &plain.software, &plain.dateTaken}) {
    EXPECT_FALSE(t->isNull());
    EXPECT_TRUE(t->isEmpty());
  }
}

TEST(Exif, JpegFieldsAsExiftoolReadsThem) {
  if (!pvtest::HaveTool("convert") || !pvtest::HaveTool("exiftool")) GTEST_SKIP() << "convert and exiftool are needed";
  pvtest::TempDir dir;
  const std::string path = dir / "cam.jpg";
  ASSERT_EQ(pvtest::Run({"convert", "-size", "20x10", "gradient:", path}).status, 0);
  // The southern latitude reference makes the composite latitude negative, so comparing lat with
  // it also checks the sign. Orientation#=6 writes the raw number 6.
  ASSERT_EQ(pvtest::Run({"exiftool", "-q", "-overwrite_original", "-Make=Pravik Optics", "-Model=PV-1",
                         "-LensModel=PV 35mm", "-Software=Firmware 1.02", "-DateTimeOriginal=2023:05:06 07:08:09",
                         "-ExposureTime=1/250", "-FNumber=2.8", "-ISO=400", "-FocalLength=35",
                         "-GPSLatitude=33.8568", "-GPSLatitudeRef=S", "-GPSLongitude=151.2153",
                         "-GPSLongitudeRef=E", "-XResolution=300", "-YResolution=240", "-ResolutionUnit=inches",
                         "-Orientation#=6", path})
                .status,
            0);
  const PVExif x = PVImgBridge::exif(Q(path));
  EXPECT_TRUE(x.has);
  EXPECT_TRUE(x.hasGps);
  const std::vector<std::pair<const QString*, const char*>> texts = {
      {&x.make, "Make"}, {&x.model, "Model"}, {&x.lens, "LensModel"}, {&x.software, "Software"},
      {&x.dateTaken, "DateTimeOriginal"}};
  for (const auto& [field, tag] : texts) EXPECT_EQ(S(*field), ExifToolValue(path, tag)) << tag;
  const std::vector<std::pair<double, const char*>> numbers = {
      {x.exposure, "ExposureTime"}, {x.fnumber, "FNumber"},           {x.focal, "FocalLength"},
      {x.lat, "Composite:GPSLatitude"}, {x.lon, "Composite:GPSLongitude"}, {x.dpiX, "XResolution"},
      {x.dpiY, "YResolution"},      {double(x.iso), "ISO"},           {double(x.orientation), "Orientation"}};
  // Each number must match exiftool's reading to within 1e-6.
  for (const auto& [value, tag] : numbers) EXPECT_NEAR(value, std::stod(ExifToolValue(path, tag)), 1e-6) << tag;
}

TEST(Anim, OnlyGifsOfSeveralFrames) {
  if (!pvtest::HaveTool("convert")) GTEST_SKIP() << "convert is needed";
  pvtest::TempDir dir;
  // Frame delays are in hundredths of a second, 20, 50 and 0. They are expected as 200, 500 and
  // 100 ms, so a zero delay is shown for 100 ms.
  ASSERT_EQ(pvtest::Shell("cd " + dir.path() +
                          " && convert -size 8x6 -delay 20 xc:red -delay 50 xc:lime -delay 0 xc:blue anim.gif"
                          " && convert -size 8x6 xc:red one.gif && convert -size 8x6 xc:red still.png")
                .status,
            0);
  // A budget of 1 << 30 bytes, 1 GiB, is far more than three 8x6 frames need.
  const PVAnimRef a = PVImgBridge::loadAnim(Q(dir / "anim.gif"), 1LL << 30);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->frames.size(), 3);
  EXPECT_EQ(a->delayMs, (QList<int>{200, 500, 100}));
  EXPECT_EQ(a->frames[1]->width(), 8);
  EXPECT_EQ(a->frames[1]->bits(), 8);
  EXPECT_FALSE(a->truncated);
  EXPECT_FALSE(a->note.isNull());
  // A one-frame GIF, a PNG and a missing file all give no animation.
  for (const char* name : {"one.gif", "still.png", "missing.gif"}) {
    EXPECT_FALSE(PVImgBridge::loadAnim(Q(dir / name), 1LL << 30)) << name;
  }
  // A budget below two frames: the engine keeps the first only, so no animation.
  EXPECT_FALSE(PVImgBridge::loadAnim(Q(dir / "anim.gif"), 1));
}

TEST(CurveLut, PointsRoundHalvesAwayFromZero) {
  auto table = [](const QList<QPointF>& pts) {
    QString err;
    auto t = PVImgBridge::curveLut(pts, &err);
    EXPECT_TRUE(t) << S(err);
    return t.value_or(QByteArray());
  };
  // Half points round away from zero: 64.5 to 65, 32.5 to 33, 127.5 to 128 and 63.5 to 64.
  // Rounding 64.5 to the even 64 would give the different table in the next check.
  const QByteArray halves = table({{0, 0}, {64.5, 32.5}, {127.5, 63.5}, {255, 255}});
  EXPECT_EQ(halves.size(), 256);
  EXPECT_EQ(halves, table({{0, 0}, {65, 33}, {128, 64}, {255, 255}}));
  EXPECT_NE(halves, table({{0, 0}, {64, 32}, {128, 64}, {255, 255}}));
  // With no points the table is the identity, so entry 200 holds 200.
  EXPECT_EQ(table({}).at(200), char(200));

  // -0.5 becomes -1, outside the range.
  QString err = "unchanged";
  EXPECT_FALSE(PVImgBridge::curveLut({{-0.5, 10}, {255, 255}}, &err));
  EXPECT_EQ(S(err), TRA("커브의 점은 0~255 안에 있어야 합니다."));
  // Points whose x goes down are refused, and so is an x of 1e300. A null error pointer is
  // accepted.
  EXPECT_FALSE(PVImgBridge::curveLut({{10, 10}, {5, 5}}, nullptr));
  EXPECT_FALSE(PVImgBridge::curveLut({{1e300, 0}}, nullptr));
}

TEST(Previews, ToneThumbAndHistogram) {
  const PVImgRef big = Picture(640, 100, 3);
  // A 640x100 picture gives a 320x50 tone thumbnail. An empty picture gives an empty picture, not
  // a null one.
  const PVImgRef small = PVImgBridge::toneThumb(*big);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 320);
  EXPECT_EQ(small->height(), 50);
  imgops::Buf empty;
  const PVImgRef none = PVImgBridge::toneThumb(PVImg(empty));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->width(), 0);

  imgops::Buf b = opsfix::Make(3, 1, 3, 8, {10, 20, 30, 0, 0, 0, 255, 255, 255});
  // The histogram has 256 bins. The pixel (10, 20, 30) counts once in bin 20, black in bin 0 and
  // white in bin 255.
  const QList<int> h = PVImgBridge::histogram(PVImg(b));
  ASSERT_EQ(h.size(), 256);
  EXPECT_EQ(h[20], 1);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[255], 1);
}

TEST(Thumbnail, SizesThroughPointersThatAreGiven) {
  pvtest::TempDir dir;
  imgops::Buf b = opsfix::Pattern(40, 20, 3, 8);
  ASSERT_TRUE(PVImgBridge::save(PVImg(b), Q(dir / "t.png"), 0, nullptr, false).ok);
  int w = -1;
  int h = -1;
  // 40x20 fitted into 10 gives 10x5, while w and h receive the full 40x20 size. Either pointer may
  // be null.
  PVImgRef t = PVImgBridge::thumbnail(Q(dir / "t.png"), 10, &w, &h);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 10);
  EXPECT_EQ(t->height(), 5);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
  EXPECT_TRUE(PVImgBridge::thumbnail(Q(dir / "t.png"), 10, nullptr, nullptr));
  EXPECT_TRUE(PVImgBridge::thumbnail(Q(dir / "t.png"), 10, &w, nullptr));
  w = h = -1;
  EXPECT_FALSE(PVImgBridge::thumbnail(Q(dir / "missing.png"), 10, &w, &h));
  // A missing file or a size of 0 gives no thumbnail and leaves w and h at -1.
  EXPECT_FALSE(PVImgBridge::thumbnail(Q(dir / "t.png"), 0, &w, &h));
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

TEST(TrimUndo, Budgets) {
  const long long mib768 = 768LL << 20;
  struct Case {
    const char* name;
    QList<long long> undo, redo;
    long long budget;
    std::pair<size_t, size_t> drop;
  };
  // The result is (undo dropped, redo dropped). 768 MiB is 805,306,368 bytes: nine 100 MB entries
  // (900,000,000) need one undo dropped to reach 800,000,000, which fits. In the redo case, 350
  // exceeds 200, so the redo entry goes first and then one undo, leaving exactly 200. A single
  // undo is kept even over the budget.
  const std::vector<Case> cases = {
      {"nine rotations of 100 MB", QList<long long>(9, 100000000), {}, mib768, {1, 0}},
      {"eight fit", QList<long long>(8, 100000000), {}, mib768, {0, 0}},
      {"redo goes first", {100, 100, 100}, {50}, 200, {1, 1}},
      {"the newest undo stays", {900}, {}, 100, {0, 0}},
      {"within the budget", {10, 20}, {30}, 60, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVImgBridge::trimUndo(c.undo, c.redo, c.budget), c.drop) << c.name;
  }
}

}  // namespace
