// Pictures and documents crossing the bridge: the screen image, the pasted
// picture, and what a document keeps of the loaded file.
#include <gtest/gtest.h>

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PVImgBridge.h"
#include "ops_fixtures.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace {

// R, G, B, A of (x, y) as the screen gets them, premultiplied (no
// un-premultiplying), whatever format the screen image has.
std::vector<int> ScreenAt(const QImage& img, int x, int y) {
  const QImage words = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRgb p = reinterpret_cast<const QRgb*>(words.constScanLine(y))[x];
  return {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
}

TEST(PVImg, TakesTheSamplesWithoutCopying) {
  imgops::Buf b = opsfix::Pattern(5, 3, 3, 16);
  const uint8_t* data = b.px.data();
  const size_t bytes = b.px.size();
  PVImg img(b);
  EXPECT_EQ(img.buf()->px.data(), data);
  EXPECT_EQ(img.byteSize(), static_cast<long long>(bytes));
  EXPECT_EQ(img.width(), 5);
  EXPECT_EQ(img.height(), 3);
  EXPECT_EQ(img.channels(), 3);
  EXPECT_EQ(img.bits(), 16);
  // The caller keeps its header, without samples.
  EXPECT_EQ(b.w, 5);
  EXPECT_EQ(b.h, 3);
  EXPECT_EQ(b.ch, 3);
  EXPECT_EQ(b.depth, 16);
  EXPECT_TRUE(b.px.empty());
}

TEST(PVImg, ScreenImagePremultipliesEveryLayout) {
  constexpr QImage::Format kCopy = QImage::Format_ARGB32_Premultiplied;
  struct Case {
    const char* name;
    int ch, depth;
    std::vector<int> pixel;     // samples of the one pixel, at the depth
    std::vector<int> expected;  // R, G, B, A of the screen word
    QImage::Format format;      // opaque 8-bit samples are shown as they lie
  };
  const std::vector<Case> cases = {
      {"gray", 1, 8, {77}, {77, 77, 77, 255}, QImage::Format_Grayscale8},
      {"gray 16-bit keeps the high byte", 1, 16, {0x12ff}, {0x12, 0x12, 0x12, 255}, kCopy},
      {"gray 255 at alpha 128", 2, 8, {255, 128}, {128, 128, 128, 128}, kCopy},
      {"gray at alpha 0", 2, 8, {200, 0}, {0, 0, 0, 0}, kCopy},
      {"gray+alpha 16-bit", 2, 16, {0xff00, 0x8000}, {128, 128, 128, 128}, kCopy},
      {"rgb", 3, 8, {10, 20, 30}, {10, 20, 30, 255}, QImage::Format_RGB888},
      {"rgb 16-bit", 3, 16, {0x0aff, 0x1400, 0x1e80}, {10, 20, 30, 255}, kCopy},
      {"rgba rounds (a*c+127)/255", 4, 8, {200, 100, 1, 64}, {50, 25, 0, 64}, kCopy},
      {"rgba opaque unchanged", 4, 8, {1, 2, 3, 255}, {1, 2, 3, 255}, QImage::Format_RGBX8888},
      {"rgba 16-bit", 4, 16, {0xffff, 0x8000, 0, 0x8000}, {128, 64, 0, 128}, kCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgops::Buf b = opsfix::Flat(2, 2, c.pixel, c.depth);
    ASSERT_EQ(b.ch, c.ch);
    PVImg img(b);
    const QImage screen = img.cgImage();
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(screen.format(), c.format);
    EXPECT_EQ(screen.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(screen.size(), QSize(2, 2));
    EXPECT_EQ(ScreenAt(screen, 1, 1), c.expected);
    // Built once: a later call hands out the same pixels.
    EXPECT_EQ(img.cgImage().constBits(), screen.constBits());
  }
}

// Opaque 8-bit pictures need no second copy on screen: the screen image
// reads the samples in place, stays valid after the picture is gone, and a
// single transparent pixel brings the premultiplied copy back. Odd widths
// give rows whose length is no multiple of four bytes.
TEST(PVImg, OpaqueScreenImageSharesTheSamples) {
  struct Case {
    const char* name;
    int ch;
    bool shared;
  };
  for (const Case& c : {Case{"gray", 1, true}, Case{"rgb", 3, true}, Case{"rgba opaque", 4, true},
                        Case{"rgba, one pixel transparent", 4, false}}) {
    SCOPED_TRACE(c.name);
    imgops::Buf b = opsfix::Pattern(7, 5, c.ch, 8);
    if (c.ch == 4) {
      for (size_t i = 3; i < b.px.size(); i += 4) b.px[i] = 255;
      if (!c.shared) b.px[4 * 9 + 3] = 0;
    }
    const std::vector<uint8_t> samples(b.px.begin(), b.px.end());
    QImage screen;
    {
      auto img = std::make_shared<const PVImg>(b);
      screen = img->cgImage();
      ASSERT_FALSE(screen.isNull());
      EXPECT_EQ(screen.constBits() == img->buf()->px.data(), c.shared);
    }
    // The picture is gone; a shared screen image still holds the samples.
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const uint8_t* s = &samples[(static_cast<size_t>(y) * 7 + x) * c.ch];
        const QColor got = screen.pixelColor(x, y);
        const int a = c.ch == 4 ? s[3] : 255;
        EXPECT_EQ(got.alpha(), a) << x << "," << y;
        if (a != 255) continue;
        EXPECT_EQ(got.red() * 65536 + got.green() * 256 + got.blue(),
                  c.ch == 1 ? s[0] * 65793 : s[0] * 65536 + s[1] * 256 + s[2])
            << x << "," << y;
      }
    }
  }
}

TEST(PVImg, DroppedScreenImageIsReleasedAndBuiltAgain) {
  imgops::Buf b = opsfix::Pattern(7, 5, 4, 8);
  PVImg img(b);
  const QImage first = img.cgImage();
  ASSERT_FALSE(first.isNull());
  EXPECT_FALSE(first.isDetached());  // the cache shares it
  img.dropScreenImage();
  EXPECT_TRUE(first.isDetached());   // the cache let go; this copy still holds its pixels
  const QImage again = img.cgImage();
  ASSERT_FALSE(again.isNull());
  EXPECT_NE(again.constBits(), first.constBits());
  EXPECT_EQ(again, first);
  EXPECT_EQ(img.cgImage().constBits(), again.constBits());  // cached once more
  // Dropping twice, or with nothing cached, is harmless.
  img.dropScreenImage();
  img.dropScreenImage();
  imgops::Buf empty;
  PVImg none(empty);
  none.dropScreenImage();
  EXPECT_TRUE(none.cgImage().isNull());
}

TEST(PVImg, RowsAndColumnsKeepTheirPlaces) {
  imgops::Buf b = opsfix::Make(3, 2, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9,  //
                                            10, 11, 12, 13, 14, 15, 16, 17, 18});
  PVImg img(b);
  const QImage s = img.cgImage();
  EXPECT_EQ(ScreenAt(s, 2, 0), (std::vector<int>{7, 8, 9, 255}));
  EXPECT_EQ(ScreenAt(s, 0, 1), (std::vector<int>{10, 11, 12, 255}));
}

TEST(PVImg, UnusableBufferGivesNoScreenImageOnEveryCall) {
  std::vector<opsfix::Broken> broken = opsfix::BrokenBuffers();
  broken.push_back({"empty", imgops::Buf{}});
  for (opsfix::Broken& c : broken) {
    SCOPED_TRACE(c.name);
    PVImg img(c.buf);
    EXPECT_TRUE(img.cgImage().isNull());
    EXPECT_TRUE(img.cgImage().isNull());
  }
  imgops::Buf empty;
  PVImg img(empty);
  EXPECT_EQ(img.width(), 0);
  EXPECT_EQ(img.byteSize(), 0);
}

QImage Premultiplied(const std::vector<std::vector<int>>& pixels) {
  QImage img(static_cast<int>(pixels.size()), 1, QImage::Format_RGBA8888_Premultiplied);
  for (size_t x = 0; x < pixels.size(); ++x) {
    uchar* p = img.scanLine(0) + x * 4;
    for (int c = 0; c < 4; ++c) p[c] = static_cast<uchar>(pixels[x][c]);
  }
  return img;
}

TEST(FromCGImage, ChannelsAndUnpremultiplying) {
  struct Case {
    const char* name;
    QImage in;
    int ch;
    std::vector<int> samples;
  };
  QImage rgb32(2, 1, QImage::Format_RGB32);
  rgb32.setPixel(0, 0, qRgb(1, 2, 3));
  rgb32.setPixel(1, 0, qRgb(250, 128, 0));
  const std::vector<Case> cases = {
      {"opaque", rgb32, 3, {1, 2, 3, 250, 128, 0}},
      {"one transparent pixel", Premultiplied({{9, 9, 9, 255}, {0, 0, 0, 0}}), 4, {9, 9, 9, 255, 0, 0, 0, 0}},
      {"alpha 128 over premultiplied 64", Premultiplied({{64, 64, 0, 128}}), 4, {128, 128, 0, 128}},
      {"alpha 1 saturates", Premultiplied({{1, 0, 1, 1}}), 4, {255, 0, 255, 1}},
      {"gray source", QImage(1, 1, QImage::Format_Grayscale8), 3, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage in = c.in;
    if (in.format() == QImage::Format_Grayscale8) in.fill(0);
    PVImgRef img = PVImgBridge::fromCGImage(in);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->channels(), c.ch);
    EXPECT_EQ(img->bits(), 8);
    EXPECT_EQ(opsfix::Samples(*img->buf()), c.samples);
  }
  EXPECT_FALSE(PVImgBridge::fromCGImage(QImage()));
  EXPECT_FALSE(PVImgBridge::fromCGImage(QImage(0, 5, QImage::Format_ARGB32)));
}

// A JPEG tagged with an Adobe RGB-compatible profile (its samples stay as
// ImageMagick wrote them); picture is ImageMagick's description of it, tags
// any further exiftool assignments. The exit status of the two tools.
constexpr const char* kWideIcc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char* WideJpegMissing() {
  if (!pvtest::HaveTool("convert") || !pvtest::HaveTool("exiftool")) return "convert and exiftool are needed";
  if (!pvtest::Exists(kWideIcc)) return "icc-profiles-free missing";
  return nullptr;
}
int MakeWideJpeg(const std::string& path, const std::string& picture, const std::string& tags) {
  return pvtest::Shell("convert " + picture + " -type TrueColor -strip " + path +
                       " && exiftool -q -overwrite_original " + tags + " '-ICC_Profile<=" + kWideIcc + "' " + path)
      .status;
}

// A picture meant for a denser screen is taken pixel for pixel, whole.
TEST(FromCGImage, DevicePixelRatioDoesNotCutThePicture) {
  for (qreal ratio : {2.0, 1.5, 0.5}) {
    SCOPED_TRACE(ratio);
    QImage in(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) in.setPixel(x, y, qRgb(x * 50, y * 100, 7));
    in.setDevicePixelRatio(ratio);
    PVImgRef img = PVImgBridge::fromCGImage(in);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width(), 5);
    ASSERT_EQ(img->height(), 3);
    EXPECT_EQ(img->channels(), 3);
    std::vector<int> want;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) want.insert(want.end(), {x * 50, y * 100, 7});
    EXPECT_EQ(opsfix::Samples(*img->buf()), want);
  }
}

// A pasted picture that carries a colour space is turned into sRGB as the
// same picture opened from a file is. The clipboard's picture is a JPEG with
// an Adobe RGB-compatible profile as Qt reads it (samples as stored, the
// profile as its colour space); the oracle is the loader's own conversion of
// that file. A translucent copy is converted the same way, alpha kept.
TEST(FromCGImage, ColourSpaceIsConvertedAsAnOpenedFileIs) {
  if (const char* missing = WideJpegMissing()) GTEST_SKIP() << missing;
  pvtest::TempDir dir;
  const std::string src = dir / "wide.jpg";
  ASSERT_EQ(MakeWideJpeg(src, "-size 6x4 'xc:rgb(201,60,40)' -quality 100", ""), 0);
  const PVLoadResult opened = PVImgBridge::load(QString::fromStdString(src), false);
  ASSERT_TRUE(opened.doc) << opened.error.toStdString();
  ASSERT_TRUE(opened.doc->loaded()->iccConverted);
  const std::vector<int> want = opsfix::Samples(*opened.doc->image()->buf());
  const QImage clip(QString::fromStdString(src));
  ASSERT_TRUE(clip.colorSpace().isValid());
  // Taken as stored, the red would be far from the opened file's.
  ASSERT_GT(std::abs(qRed(clip.pixel(0, 0)) - want[0]), 10);

  const PVImgRef pasted = PVImgBridge::fromCGImage(clip);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->channels(), 3);
  const std::vector<int> got = opsfix::Samples(*pasted->buf());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << "sample " << i;

  QImage translucent = clip.convertToFormat(QImage::Format_ARGB32);
  translucent.setPixel(1, 0, qRgba(0, 0, 0, 0));
  ASSERT_EQ(translucent.colorSpace(), clip.colorSpace());
  const PVImgRef withAlpha = PVImgBridge::fromCGImage(translucent);
  ASSERT_TRUE(withAlpha);
  ASSERT_EQ(withAlpha->channels(), 4);
  const std::vector<int> four = opsfix::Samples(*withAlpha->buf());
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(four[c], want[c], 1) << "channel " << c;
  EXPECT_EQ(four[3], 255);
  EXPECT_EQ(four[7], 0);
}

// A loaded file whose every field is set, as the loader would fill it.
imgio::Loaded FullLoaded(const std::string& path) {
  imgio::Loaded l;
  l.buf = opsfix::Pattern(4, 3, 3, 8);
  l.orientation = 6;
  l.uprighted = true;
  l.src = {0xff, 0xd8, 0xff};
  l.srcIsJpeg = true;
  l.path = path;
  l.note = "메모";
  l.iccConverted = true;
  return l;
}

TEST(PVDoc, KeepsEveryFieldButTheSamples) {
  imgio::Loaded l = FullLoaded("/tmp/사진.jpg");
  const uint8_t* data = l.buf.px.data();
  PVDoc doc(l);
  ASSERT_TRUE(doc.image());
  EXPECT_EQ(doc.image()->buf()->px.data(), data);
  EXPECT_EQ(doc.path(), QStringLiteral("/tmp/사진.jpg"));
  EXPECT_EQ(doc.note(), QStringLiteral("메모"));
  EXPECT_EQ(doc.orientation(), 6);
  EXPECT_TRUE(doc.uprighted());
  EXPECT_TRUE(doc.srcIsJpeg());
  const imgio::Loaded* kept = doc.loaded();
  EXPECT_TRUE(kept->iccConverted);
  EXPECT_EQ(kept->src.size(), 3u);
  EXPECT_TRUE(kept->buf.px.empty());
  EXPECT_EQ(kept->buf.w, 4);
  EXPECT_EQ(kept->buf.h, 3);
  EXPECT_EQ(kept->buf.ch, 3);
  // The caller is left with its header only.
  EXPECT_EQ(l.buf.w, 4);
  EXPECT_TRUE(l.buf.px.empty());
  EXPECT_TRUE(l.src.empty());
  EXPECT_TRUE(l.path.empty());
  EXPECT_TRUE(l.note.empty());
}

TEST(PVDoc, TextsThatAreNotUtf8AreEmptyNotNull) {
  // A file whose name is not UTF-8, loaded by the engine.
  pvtest::TempDir dir;
  imgops::Buf b = opsfix::Pattern(3, 2, 3, 8);
  const std::string latin = dir / "caf\xe9.png";
  std::string err;
  ASSERT_TRUE(imgio::Save(latin, b, {}, err, nullptr)) << err;
  imgio::Loaded l;
  ASSERT_TRUE(imgio::Load(latin, l, err, false)) << err;
  l.note = "\xff";
  PVDoc doc(l);
  EXPECT_EQ(doc.image()->width(), 3);
  EXPECT_TRUE(doc.path().isEmpty());
  EXPECT_FALSE(doc.path().isNull());
  EXPECT_TRUE(doc.note().isEmpty());
  EXPECT_FALSE(doc.note().isNull());
  EXPECT_EQ(doc.loaded()->path, latin);
  imgio::Loaded none;
  EXPECT_FALSE(PVDoc(none).note().isNull());
}

// A JPEG in a wide-gamut profile is converted to sRGB while loading; saving
// from its document must not tag the converted pixels with that profile.
TEST(PVDoc, SaveAfterProfileConversionDropsTheProfile) {
  if (const char* missing = WideJpegMissing()) GTEST_SKIP() << missing;
  pvtest::TempDir dir;
  const std::string src = dir / "wide.jpg";
  ASSERT_EQ(MakeWideJpeg(src, "-size 16x12 gradient:red-blue", "-Make=Pravik"), 0);
  PVLoadResult r = PVImgBridge::load(QString::fromStdString(src), true);
  ASSERT_TRUE(r.doc) << r.error.toStdString();
  ASSERT_TRUE(r.doc->loaded()->iccConverted);
  const std::string out = dir / "out.jpg";
  PVSaveResult s = PVImgBridge::save(*r.doc->image(), QString::fromStdString(out), 90, r.doc.get(), false);
  ASSERT_TRUE(s.ok) << s.error.toStdString();
  EXPECT_TRUE(s.metaKept);
  EXPECT_EQ(pvtest::Run({"exiftool", "-s3", "-Make", out}).out, "Pravik\n");
  EXPECT_EQ(pvtest::Run({"exiftool", "-s3", "-ProfileDescription", out}).out, "");
}

}  // namespace
