// What the window, delegate and menu suites share: pictures written by the
// bridge, a fresh delegate per test, and the texts of sheets.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Alert.h"
#include "AppDelegate.h"
#include "Canvas.h"
#include "ElidedLabel.h"
#include "ImageWindowController.h"
#include "Modal.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "testutil.h"
#include "viewer_harness.h"

namespace viewertest {

inline PVImgRef Picture(int w, int h, int ch = 3, int depth = 8) {
  imgops::Buf b;
  std::string err;
  EXPECT_TRUE(imgops::Alloc(b, w, h, ch, depth, err)) << err;
  return std::make_shared<const PVImg>(b);
}

// A picture whose every operation changes it: mid-range values that vary
// by pixel and channel.
inline PVImgRef Varied(int w, int h, int ch = 3) {
  imgops::Buf b;
  std::string err;
  EXPECT_TRUE(imgops::Alloc(b, w, h, ch, 8, err)) << err;
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = static_cast<uint8_t>(60 + (i * 37 + i / 7) % 120);
  return std::make_shared<const PVImg>(b);
}

inline bool SamePixels(const PVImgRef& a, const PVImgRef& b) {
  return a && b && a->width() == b->width() && a->height() == b->height() && a->channels() == b->channels() &&
         a->buf()->px == b->buf()->px;
}

// A small picture file of the format its extension names.
inline void WritePicture(const std::string& path, int w = 16, int h = 12, int ch = 3, int depth = 8) {
  const PVSaveResult r =
      PVImgBridge::save(*Picture(w, h, ch, depth), QString::fromStdString(path), 90, nullptr, false);
  ASSERT_TRUE(r.ok) << path << ": " << r.error.toStdString();
}

inline QUrl Url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

// Files for pasting: one picture as ImageMagick and exiftool write it, plain,
// with the gAMA and cHRM that ImageMagick writes by default, with an Adobe
// RGB-compatible profile (PNG and JPEG, the JPEG also turned by its camera
// orientation) and as a lossless WebP.
struct PasteFile {
  std::string path;
  QString mimeType;
};
// Made in the folder; empty, with why, when a tool or the profile is missing.
inline std::vector<PasteFile> MakePasteFiles(const std::string& folder, std::string& why) {
  const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  why = pvtest::MissingTools({"convert", "exiftool"});
  if (why.empty() && !pvtest::Exists(icc)) why = "icc-profiles-free";
  if (!why.empty()) return {};
  const std::string picture = "convert -size 6x4 gradient:'rgb(51,102,204)-rgb(200,30,90)' ";
  // Name, MIME type, and the shell line that makes it ({} is the file).
  const std::string made[][3] = {
      {"plain.png", "image/png", picture + "-define png:exclude-chunks=gAMA,cHRM,bKGD,tIME,tEXt,zTXt PNG24:{}"},
      {"gamma.png", "image/png", picture + "PNG24:{}"},
      {"wide.png", "image/png", picture + "-profile " + icc + " PNG24:{}"},
      {"wide.jpg", "image/jpeg",
       picture + "-quality 95 {} && exiftool -q -overwrite_original -Orientation#=6 '-ICC_Profile<=" + icc + "' {}"},
      {"lossless.webp", "image/webp", picture + "-define webp:lossless=true {}"},
  };
  std::vector<PasteFile> files;
  for (const auto& m : made) {
    const std::string path = folder + "/" + m[0];
    std::string line = m[2];
    for (size_t i; (i = line.find("{}")) != std::string::npos;) line.replace(i, 2, path);
    EXPECT_EQ(pvtest::Shell(line).status, 0) << line;
    files.push_back({path, QString::fromStdString(m[1])});
  }
  return files;
}

inline QString Name(const QUrl& url) { return url.fileName(); }

// The message of the sheet on the window (ended), or "" without one.
inline QString TakeSheet(ImageWindowController* c) {
  QDialog* d = c->window().attachedSheet();
  if (!d) return {};
  auto* a = dynamic_cast<Alert*>(d);
  const QString text = a ? a->messageText() : QStringLiteral("(not an alert)");
  d->done(Alert::kFirstButton);
  return text;
}

// The message and informative texts of the alert on the window (ended), or
// two empty texts without one.
inline std::pair<QString, QString> TakeAlert(ImageWindowController* c) {
  auto* a = dynamic_cast<Alert*>(c->window().attachedSheet());
  if (!a) return {};
  const std::pair<QString, QString> texts{a->messageText(), a->informativeText()};
  a->done(Alert::kFirstButton);
  return texts;
}

// An empty window given a picture, as a paste would, but clean.
inline ImageWindowController* With(PVImgRef img) {
  ImageWindowController* c = delegate->newWindow();
  c->current = img;
  c->canvas->setImage(img);
  return c;
}

inline void DeleteLaterNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Runs the main thread's events until done() holds (a minute at most, for
// what another process or thread does); a timer wakes the loop now and then
// so that the check runs while nothing else happens. The last done().
inline bool RunUntil(const std::function<bool()>& done) {
  QTimer wake;
  wake.start(50);
  const QDeadlineTimer limit(60000);
  while (!done() && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

// Every test gets its own delegate; windows left open go with it.
class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { delegate = new AppDelegate; }
  void TearDown() override {
    delete delegate;
    Modal::setResponder({});
    DeleteLaterNow();
  }
};

}  // namespace viewertest
