// The file-manager services: rotating files in place (against ImageMagick
// and exiftool) with the one alert that lists what went wrong, converting in
// a batch window, and the delegate serving the desktop's requests.
#include "ServiceProvider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QMimeData>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BatchWindow.h"
#include "Desktop.h"
#include "Text.h"
#include "WindowHost.h"
#include "testutil.h"
#include "viewer_fixtures.h"

using namespace viewertest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Builds a pasteboard with one URL per path, in the given order, which is how the services receive
// their files. The unique_ptr owns it, and Rotate and Convert dereference it only for the length
// of their one call.
std::unique_ptr<QMimeData> Pasteboard(const std::vector<std::string>& paths) {
  auto pb = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << Url(p);
  pb->setUrls(urls);
  return pb;
}

// Runs a shell command and fails when its status is not zero, printing the command. The fatal
// assertion returns only from this helper, so the calling test keeps going.
void Make(const std::string& cmd) { ASSERT_EQ(pvtest::Shell(cmd).status, 0) << cmd; }

// The picture as ImageMagick reads it (no auto-orientation): "WxH" and the
// 8-bit RGB samples.
struct Pixels {
  // The output of ImageMagick's "-format %wx%h info:", for example "7x5" for the default marked
  // picture.
  std::string size;
  // The raw samples from "-depth 8 rgb:-": three bytes per pixel, row by row, with no header.
  std::string rgb;
  bool operator==(const Pixels& o) const { return size == o.size && rgb == o.rgb; }
};

// The op goes between the input and the info or rgb output. Passing "-rotate 90" gives the
// expected result of a clockwise turn, computed before the service runs. The path is quoted once
// and read by two separate convert runs.
Pixels Magick(const std::string& path, const std::string& op = "") {
  const std::string q = "'" + path + "'";
  return {pvtest::Shell("convert " + q + " " + op + " -format %wx%h info:").out,
          pvtest::Shell("convert " + q + " " + op + " -depth 8 rgb:-").out};
}

// One sample's red and blue at (x, y) of a picture w wide.
std::pair<int, int> RedBlue(const Pixels& p, int w, int x, int y) {
  // Byte offset of the pixel's red sample. For w=40, x=35, y=15 it is (15·40+35)·3 = 1905, so red
  // is at 1905 and blue at 1907.
  const size_t at = (static_cast<size_t>(y) * w + x) * 3;
  // A point outside the samples gives {-1,-1}. The callers' EXPECT_GT checks then fail instead of
  // reading past the end.
  if (at + 2 >= p.rgb.size()) return {-1, -1};
  // Casting to unsigned char keeps samples above 127 from turning negative.
  return {static_cast<unsigned char>(p.rgb[at]), static_cast<unsigned char>(p.rgb[at + 2])};
}

// One recorded dialog: its main text and its informative text.
struct Said {
  QString message;
  QString informative;
};

class Services : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    PV_REQUIRE_TOOLS("convert", "identify", "exiftool", "cwebp", "img2webp");
    // Every modal dialog the service opens is recorded and answered with the first button, so no
    // test blocks. A dialog that is not an Alert is recorded as "(not an alert)" with empty
    // informative text, so a message check fails visibly.
    Modal::setResponder([this](QDialog& d) {
      auto* a = dynamic_cast<Alert*>(&d);
      said.push_back({a ? a->messageText() : "(not an alert)", a ? a->informativeText() : ""});
      return Alert::kFirstButton;
    });
  }
  void TearDown() override {
    // Loops over a copy of the open list, so windows leaving it while they close cannot disturb
    // the loop.
    for (BatchWindow* w : QList<BatchWindow*>(BatchWindow::open)) w->close();
    DelegateTest::TearDown();
  }
  std::string path(const char* name) const { return dir / name; }
  // An opaque picture with a marked corner, so that a turn shows its way.
  void MakeMarked(const char* name, const char* size = "7x5") {
    // Draws a red-to-blue gradient with one lime pixel at 0,0. The marked corner makes a wrong
    // turn direction show in the pixels, and the default 7x5 becomes 5x7 after a turn.
    Make(std::string("convert -size ") + size + " gradient:red-blue -fill lime -draw 'point 0,0' '" +
         path(name) + "'");
  }
  // cam.png, 8 × 4: a JPEG with camera data under a PNG name, so that it is
  // written as PNG, which holds no camera data.
  void MakeCameraJpegNamedPng() {
    Make("convert -size 8x4 xc:teal '" + path("cam.jpg") + "'");
    Make("exiftool -q -overwrite_original -Make=PravikTest '" + path("cam.jpg") + "'");
    // The rename comes after exiftool writes the Make tag. The bytes stay JPEG with camera data,
    // but the extension asks for PNG output.
    Make("mv '" + path("cam.jpg") + "' '" + path("cam.png") + "'");
  }
  void Rotate(const std::vector<std::string>& paths) {
    // A fresh ServiceProvider is made on each call. The pasteboard temporary lives until the end
    // of this statement, which covers the whole rotateRight call.
    ServiceProvider(delegate).rotateRight(*Pasteboard(paths), {}, nullptr);
  }
  void Convert(const std::vector<std::string>& paths) {
    ServiceProvider(delegate).convert(*Pasteboard(paths), {}, nullptr);
  }

  pvtest::TempDir dir;
  std::vector<Said> said;
};

TEST_F(Services, RotatesEveryPictureAndListsTheOneThatIsNot) {
  MakeMarked("a.png");
  pvtest::WriteText(path("b.png"), "not a picture\n");
  Make("convert -size 6x4 gradient:yellow-navy -fill red -draw 'point 5,0' BMP3:'" + path("c.bmp") + "'");
  // The expected pixels are taken before the rotation, because the file is overwritten in place.
  const Pixels wantA = Magick(path("a.png"), "-rotate 90");
  const Pixels wantC = Magick(path("c.bmp"), "-rotate 90");
  // The bridge's own load error is kept so the expected alert line can be built from the same text
  // the service reports.
  const QString loadError = PVImgBridge::load(Q(path("b.png")), true).error;
  ASSERT_FALSE(loadError.isEmpty());
  const auto notPicture = pvtest::ReadBytes(path("b.png"));

  Rotate({path("a.png"), path("b.png"), path("c.bmp")});

  EXPECT_EQ(Magick(path("a.png")), wantA);
  EXPECT_EQ(wantA.size, "5x7");
  EXPECT_EQ(Magick(path("c.bmp")), wantC);
  EXPECT_EQ(pvtest::ReadBytes(path("b.png")), notPicture);
  // One alert for the whole batch. It lists only b.png, as "name — reason"; a.png and c.bmp are
  // turned silently.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].message, T("저장하지 못했습니다"));
  EXPECT_EQ(said[0].informative, QString("b.png — ") + loadError);
  EXPECT_TRUE(delegate->windows.isEmpty());
}

TEST_F(Services, ACameraTurnedJpegEndsUprightTurnedOnceMoreWithItsCameraData) {
  // Stored 40 × 20 with a red top-left corner, shown turned clockwise.
  const std::string jpg = path("o.jpg");
  Make("convert -size 40x20 xc:blue -fill red -draw 'rectangle 0,0 9,9' -quality 95 '" + jpg + "'");
  // Orientation# writes the raw number 6, which marks the picture as shown turned clockwise. Make
  // is a tag that must survive the save.
  Make("exiftool -q -overwrite_original -Orientation#=6 -Make=PravikTest '" + jpg + "'");

  Rotate({jpg});

  EXPECT_TRUE(said.empty());
  // After the save the orientation is 1 (upright) and Make is still present, so the camera data
  // was carried over.
  EXPECT_EQ(pvtest::Shell("exiftool -s3 -Orientation# -Make '" + jpg + "'").out, "1\nPravikTest\n");
  // Shown upright (20 × 40, red top right), then a quarter turn more: the
  // stored picture is the old one turned half round.
  const Pixels got = Magick(jpg);
  ASSERT_EQ(got.size, "40x20");
  // The stored 40x20 picture, turned half round, moves the 10x10 red block from the top-left to
  // columns 30–39 and rows 10–19. Point (35,15) must now be red and (4,4) blue.
  const auto [red, blueOfRed] = RedBlue(got, 40, 35, 15);
  const auto [redOfBlue, blue] = RedBlue(got, 40, 4, 4);
  EXPECT_GT(red, 200);
  EXPECT_LT(blueOfRed, 60);
  EXPECT_GT(blue, 200);
  EXPECT_LT(redOfBlue, 60);
}

TEST_F(Services, ALosslessWebpStaysLossless) {
  MakeMarked("src.png", "9x6");
  Make("cwebp -quiet -lossless '" + path("src.png") + "' -o '" + path("w.webp") + "'");
  const Pixels want = Magick(path("src.png"), "-rotate 90");

  Rotate({path("w.webp")});

  EXPECT_TRUE(said.empty());
  EXPECT_EQ(Magick(path("w.webp")), want);
  const auto bytes = pvtest::ReadBytes(path("w.webp"));
  ASSERT_GE(bytes.size(), 16u);
  // In the RIFF container, bytes 12–15 name the first chunk. "VP8L" is the lossless WebP
  // bitstream, so the save did not re-encode lossily.
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8L");
}

TEST_F(Services, AnAnimationIsLeftAsItIsAndCameraDataLeftBehindIsListed) {
  MakeMarked("f1.png");
  Make("convert -size 7x5 xc:navy '" + path("f2.png") + "'");
  Make("img2webp -q 80 -loop 0 '" + path("f1.png") + "' -d 100 '" + path("f2.png") + "' -o '" +
       path("anim.webp") + "' >/dev/null 2>&1");
  const auto animation = pvtest::ReadBytes(path("anim.webp"));
  const PVLoadResult first = PVImgBridge::load(Q(path("anim.webp")), true);
  ASSERT_TRUE(first.doc);
  // The loaded animation carries a non-empty note. The test expects that note to be the reason the
  // file is listed and left alone.
  ASSERT_FALSE(first.doc->note().isEmpty());
  MakeCameraJpegNamedPng();

  Rotate({path("anim.webp"), path("cam.png")});

  EXPECT_EQ(pvtest::ReadBytes(path("anim.webp")), animation);
  // cam.png is still turned from 8x4 to 4x8 even though its camera data could not be carried.
  EXPECT_EQ(Magick(path("cam.png")).size, "4x8");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].message, T("저장하지 못했습니다"));
  const QString notCarried = QString("cam.png — ") + T("촬영정보·색프로필을 옮기지 못했습니다.") + " " +
                             TF("저장하는 형식(.%s)이 촬영정보를 담지 못합니다", QString("png"));
  // The lines follow pasteboard order and are joined with a newline. cam.png's line is the fixed
  // "could not carry" text followed by the format reason.
  EXPECT_EQ(said[0].informative, QString("anim.webp — ") + first.doc->note() + "\n" + notCarried);
}

TEST_F(Services, CameraDataLeftBehindAloneIsSavedWithTheNote) {
  MakeCameraJpegNamedPng();

  Rotate({path("cam.png")});

  ASSERT_EQ(said.size(), 1u);
  // With only a note and no failure, the alert's headline is the saved message, not the failed
  // one. The note stays on a single line.
  EXPECT_EQ(said[0].message, T("저장했습니다"));
  EXPECT_TRUE(said[0].informative.startsWith(QString("cam.png — ") +
                                             T("촬영정보·색프로필을 옮기지 못했습니다.") + " "));
  EXPECT_FALSE(said[0].informative.contains('\n'));
}

TEST_F(Services, APasteboardWithoutFileUrlsDoesNothing) {
  MakeMarked("a.png");
  const auto before = pvtest::ReadBytes(path("a.png"));
  QMimeData text;
  text.setText(Q(path("a.png")));
  QMimeData web;
  web.setUrls({QUrl("https://example.com/a.png")});
  // Both plain text naming the file and a non-file https URL must be ignored by both services.
  // Nothing is turned, opened or announced.
  for (QMimeData* pb : {&text, &web}) {
    ServiceProvider provider(delegate);
    provider.rotateRight(*pb, {}, nullptr);
    provider.convert(*pb, {}, nullptr);
  }
  EXPECT_EQ(pvtest::ReadBytes(path("a.png")), before);
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(delegate->windows.isEmpty());
  EXPECT_TRUE(BatchWindow::open.isEmpty());
}

TEST_F(Services, AWindowShowingTheFileKeepsWhatItShows) {
  MakeMarked("a.png");
  ImageWindowController* c = delegate->newWindow(Url(path("a.png")));
  ASSERT_TRUE(c->doc);
  const PVDocRef doc = c->doc;
  const PVImgRef shown = c->current;

  Rotate({path("a.png")});

  EXPECT_EQ(Magick(path("a.png")).size, "5x7");
  // The rotation changes only the file. The open window keeps the same document and image objects,
  // and the shown image is still the 7-wide one from before the turn.
  EXPECT_EQ(c->doc, doc);
  EXPECT_EQ(c->current, shown);
  EXPECT_EQ(c->canvas->image(), shown);
  EXPECT_EQ(shown->width(), 7);
}

TEST_F(Services, ConvertOpensOneBatchWindowWithEveryFileInOrder) {
  for (const char* n : {"a.png", "b.png", "c.png"}) MakeMarked(n);
  ImageWindowController* older = delegate->newWindow(Url(path("a.png")));
  delegate->newWindow(Url(path("b.png")));

  Convert({path("c.png"), path("a.png"), path("b.png")});

  ASSERT_EQ(BatchWindow::open.size(), 1);
  // A single batch window receives the files in pasteboard order, not window order. No image
  // window is added or reordered.
  EXPECT_EQ(BatchWindow::open[0]->files,
            (QList<QUrl>{Url(path("c.png")), Url(path("a.png")), Url(path("b.png"))}));
  EXPECT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(delegate->windows[0], older);
}

TEST_F(Services, ConvertWithoutAWindowMakesOneEmptyWindowFirst) {
  MakeMarked("a.png");
  Convert({path("a.png")});
  ASSERT_EQ(delegate->windows.size(), 1);
  // Convert needs a window to start from, so with none open it makes one empty visible window.
  EXPECT_FALSE(delegate->windows[0]->doc);
  EXPECT_TRUE(delegate->windows[0]->window().isVisible());
  ASSERT_EQ(BatchWindow::open.size(), 1);
  EXPECT_EQ(BatchWindow::open[0]->files, QList<QUrl>{Url(path("a.png"))});
}

TEST_F(Services, ConvertWithoutTheDelegateDoesNothing) {
  MakeMarked("a.png");
  ServiceProvider provider(delegate);
  // Deleting the delegate leaves provider.app null, and convert then does nothing. A new delegate
  // is made because TearDown uses it.
  delete delegate;
  EXPECT_TRUE(provider.app.isNull());
  provider.convert(*Pasteboard({path("a.png")}), {}, nullptr);
  EXPECT_TRUE(BatchWindow::open.isEmpty());
  delegate = new AppDelegate;  // for TearDown
}

// --- the desktop's requests ---------------------------------------------------

TEST_F(Services, LaunchingInstallsTheProviderForTheDelegate) {
  EXPECT_FALSE(delegate->services);
  delegate->applicationWillFinishLaunching();
  ASSERT_TRUE(delegate->services);
  EXPECT_EQ(delegate->services->app, delegate);
}

TEST_F(Services, AServiceAskedForAtStartRunsAfterTheFirstWindow) {
  MakeMarked("a.png");
  delegate->applicationWillFinishLaunching();
  // A request served before launching finishes is held back. Even after the first window appears,
  // it waits until the event loop runs.
  delegate->serve(Desktop::kConvert, {Q(path("a.png"))});
  EXPECT_TRUE(BatchWindow::open.isEmpty());
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);
  EXPECT_TRUE(BatchWindow::open.isEmpty());
  QCoreApplication::processEvents();
  ASSERT_EQ(BatchWindow::open.size(), 1);
  EXPECT_EQ(BatchWindow::open[0]->files, QList<QUrl>{Url(path("a.png"))});
  EXPECT_EQ(delegate->windows.size(), 1);
  EXPECT_FALSE(delegate->windows[0]->doc);
}

TEST_F(Services, ServedRequestsOpenTabsRotateAndRaise) {
  for (const char* n : {"a.png", "b.png", "c.png"}) MakeMarked(n);
  delegate->applicationWillFinishLaunching();
  delegate->serve(Desktop::kOpen, {Q(path("a.png"))});
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->windows.size(), 1);
  // Both files open as pages in the first window's host, which gives three pages and three
  // controllers.
  delegate->serve(Desktop::kOpen, {Q(path("b.png")), Q(path("c.png"))});
  ASSERT_EQ(delegate->windows.size(), 3);
  WindowHost* host = delegate->windows[0]->window().host();
  EXPECT_EQ(host->pageCount(), 3);
  EXPECT_EQ(delegate->windows[2]->window().host(), host);
  // Without files: the key window comes forward, nothing new opens.
  delegate->serve(Desktop::kOpen, {});
  EXPECT_EQ(delegate->windows.size(), 3);
  delegate->serve(Desktop::kRotateRight, {Q(path("c.png"))});
  EXPECT_EQ(Magick(path("c.png")).size, "5x7");
  EXPECT_TRUE(said.empty());
}

TEST_F(Services, AStartWithoutFilesMakesAWindowWhenNoneIsOpen) {
  delegate->applicationDidFinishLaunching();
  delegate->windows[0]->window().performClose();
  // The close is deferred, so deleting now empties the delegate's window list before serving.
  DeleteLaterNow();
  ASSERT_TRUE(delegate->windows.isEmpty());
  delegate->serve(Desktop::kOpen, {});
  ASSERT_EQ(delegate->windows.size(), 1);
  EXPECT_FALSE(delegate->windows[0]->doc);
}

}  // namespace

// Nothing is written over a file whose save would drop part of it, that is
// damaged, read-only, or changed or removed by another program after it was
// loaded: each is listed in the one alert with its reason, and stays byte
// for byte; the file among them that is whole is turned.
TEST_F(Services, FilesASaveWouldHarmAreLeftAsTheyAreAndListed) {
  PV_REQUIRE_TOOLS("avifenc");
  MakeMarked("ok.png");
  // One shell line makes every test file from ok.png: a three-page TIFF, a GIF animation, a 12-bit
  // AVIF, an 8-bit AVIF animation, a JPEG and BMP to cut short, a read-only copy, and two copies
  // for the hook to change and remove.
  Make("cd '" + dir.path() + "' && convert ok.png -type TrueColor -depth 8 p1.tif && cp p1.tif p2.tif &&"
       " convert p1.tif p2.tif p1.tif pages.tif && convert -delay 10 ok.png p1.tif anim.gif &&"
       " avifenc -s 10 -d 12 ok.png deep.avif >/dev/null && convert ok.png -negate f2.png && avifenc -s 10 -d 8 ok.png f2.png anim.avif >/dev/null &&"
       " convert -size 64x48 gradient:red-blue -quality 90 whole.jpg && cp ok.png ro.png && chmod 0444 ro.png &&"
       " cp ok.png changed.png && cp ok.png gone.png && convert ok.png BMP3:whole.bmp");
  const std::vector<uint8_t> cut = pvtest::CutIntoScan(pvtest::ReadBytes(path("whole.jpg")), 60);
  ASSERT_FALSE(cut.empty());
  pvtest::WriteBytes(path("cut.jpg"), cut);
  // A BMP cut short: stb fills its missing rows in without a word.
  const std::vector<uint8_t> bmp = pvtest::ReadBytes(path("whole.bmp"));
  // Keeps the first 60% of the BMP's bytes. For a 1000-byte file that is 600 bytes.
  pvtest::WriteBytes(path("cut.bmp"), std::vector<uint8_t>(bmp.begin(), bmp.begin() + ptrdiff_t(bmp.size() * 6 / 10)));
  const std::vector<std::string> names = {"pages.tif", "anim.gif", "deep.avif",   "anim.avif", "cut.jpg",
                                          "cut.bmp",   "ro.png",   "changed.png", "gone.png",  "ok.png"};
  std::map<std::string, std::vector<uint8_t>> before;
  for (const std::string& n : names) before[n] = pvtest::ReadBytes(path(n.c_str()));
  const Pixels wantOk = Magick(path("ok.png"), "-rotate 90");
  // The bytes of p1.tif, which differ from changed.png's bytes, are used to overwrite it.
  const std::vector<uint8_t> newer = pvtest::ReadBytes(path("p1.tif"));

  ServiceProvider provider(delegate);
  // The hook is called with a path. It changes changed.png and deletes gone.png, as another
  // program acting after the load would.
  provider.loadedHook = [&](const QString& p) {
    if (p.endsWith("changed.png")) pvtest::WriteBytes(path("changed.png"), newer);
    if (p.endsWith("gone.png")) std::remove(path("gone.png").c_str());
  };
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(path(n.c_str()));
  provider.rotateRight(*Pasteboard(paths), {}, nullptr);

  EXPECT_EQ(Magick(path("ok.png")), wantOk);
  for (const char* n : {"pages.tif", "anim.gif", "deep.avif", "anim.avif", "cut.jpg", "cut.bmp", "ro.png"})
    EXPECT_EQ(pvtest::ReadBytes(path(n)), before[n]) << n;
  EXPECT_EQ(pvtest::ReadBytes(path("changed.png")), newer);
  EXPECT_FALSE(pvtest::Exists(path("gone.png")));
  // The refused save of changed.png must not leave its .pvimg-part temporary file behind.
  EXPECT_FALSE(pvtest::Exists(path("changed.png.pvimg-part")));

  const auto left = [](const QString& why) {
    return TF(QStringLiteral("저장하면 잃는 것이 있어 그대로 두었습니다: %s"), why);
  };
  const auto changed = [&](const char* n) {
    return TF(QStringLiteral("다른 프로그램이 파일을 바꾸었습니다(그대로 두었습니다): %s"), Q(path(n)));
  };
  const QString anim = T("움직임(첫 장면만 저장됩니다)");
  const QStringList want = {
      "pages.tif — " + left(T("뒤쪽 쪽들(첫 쪽만 저장됩니다)")),
      // No writer for GIF: the save itself refuses.
      "anim.gif — " + TF(QStringLiteral("저장할 수 없는 형식입니다: .%s (png·jpg·bmp·tga·webp·avif·tif)"), QString("gif")),
      "deep.avif — " + left(TF(QStringLiteral("색 깊이(%d비트가 %d비트로 줄어듭니다)"), 12, 8)),
      "anim.avif — " + left(anim),
      "cut.jpg — " + T("파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다"),
      "cut.bmp — " + T("파일이 손상되었습니다: 그림의 일부를 읽지 못했습니다"),
      "ro.png — " + TF(QStringLiteral("파일이 읽기 전용입니다: %s"), Q(path("ro.png"))),
      "changed.png — " + changed("changed.png"),
      // Deleted is told as such, not as a change.
      "gone.png — " + TF(QStringLiteral("파일이 옮겨졌거나 지워졌습니다(다시 만들지 않았습니다): %s"), Q(path("gone.png"))),
  };
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].message, T("저장하지 못했습니다"));
  // The lines come in pasteboard order. ok.png is absent because it was turned.
  EXPECT_EQ(said[0].informative.split('\n'), want);
}

// The service works off the main thread: while the second of three files is
// held, the window's message line counts it and the main thread runs its
// events; closing the window then stops the run after the file in hand. The
// first two are turned, the third is untouched, and the one alert says
// which is which.
TEST_F(Services, TheRotateServiceCountsOnTheWindowAndStopsWhenItCloses) {
  for (const char* n : {"a.png", "b.png", "c.png"}) MakeMarked(n);
  const Pixels wantA = Magick(path("a.png"), "-rotate 90");
  const Pixels wantB = Magick(path("b.png"), "-rotate 90");
  const auto untouched = pvtest::ReadBytes(path("c.png"));
  ImageWindowController* c = delegate->newWindow();
  pvtest::TempDir gate;
  // Gate file "0" exists before the run starts.
  pvtest::WriteText(gate / "0", "");
  qputenv("PV_TEST_FILE_GATE", QByteArray::fromStdString(gate.path()));
  QString counted;
  bool closed = false;
  QTimer check;
  // Polls every 10 ms until "held-1" appears. It then delivers posted events so the message line
  // is current, records that line, closes the window's host, and writes gate file "1". The closed
  // flag makes this happen only once.
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (closed || !pvtest::Exists(gate / "held-1")) return;
    QCoreApplication::sendPostedEvents();
    counted = c->note->text();
    closed = true;
    c->window().host()->close();
    pvtest::WriteText(gate / "1", "");
  });
  check.start(10);
  Rotate({path("a.png"), path("b.png"), path("c.png")});
  // Clears the gate so later tests run without it.
  qunsetenv("PV_TEST_FILE_GATE");

  EXPECT_TRUE(closed);
  EXPECT_EQ(counted, TF("%d / %d 번째 파일을 돌리는 중…", 2, 3));
  EXPECT_EQ(Magick(path("a.png")), wantA);
  EXPECT_EQ(Magick(path("b.png")), wantB);
  EXPECT_EQ(pvtest::ReadBytes(path("c.png")), untouched);
  // "held-2" never appears, so the third file was never reached after the close.
  EXPECT_FALSE(pvtest::Exists(gate / "held-2"));
  ASSERT_EQ(said.size(), 1u);
  // The headline counts two files finished and one untouched. The informative lists each group by
  // name, finished first.
  EXPECT_EQ(said[0].message, TF("멈췄습니다: %d 개 마쳤고 %d 개는 손대지 않았습니다.", 2, 1));
  EXPECT_EQ(said[0].informative,
            TF("돌렸습니다: %s", QString("a.png, b.png")) + "\n" + TF("손대지 않았습니다: %s", QString("c.png")));
}

// A temporary file that a killed save left beside a picture is removed and
// the picture turned; one that a live writer holds leaves the picture as it
// is, listed with the writer's message. A FIFO under a picture's name is
// refused at once, never waited on.
TEST_F(Services, LeftoverTemporaryFilesAndFilesThatAreNoFiles) {
  MakeMarked("stale.png");
  MakeMarked("held.png");
  pvtest::WriteText(path("stale.png.pvimg-part"), "a cut picture");
  // Keeps the temporary beside held.png open, as a live writer would. The stale one beside
  // stale.png is an ordinary file nobody holds.
  pvtest::HeldFile writer(path("held.png.pvimg-part"));
  ASSERT_TRUE(writer.held());
  // A FIFO under a picture name, mode 0644. Opening it for reading would wait for a writer, so the
  // service must refuse it without opening.
  ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0644), 0);
  const Pixels wantStale = Magick(path("stale.png"), "-rotate 90");
  const std::vector<uint8_t> heldBefore = pvtest::ReadBytes(path("held.png"));
  Rotate({path("stale.png"), path("held.png"), path("pipe.png")});
  EXPECT_EQ(Magick(path("stale.png")), wantStale);
  EXPECT_FALSE(pvtest::Exists(path("stale.png.pvimg-part")));
  EXPECT_EQ(pvtest::ReadBytes(path("held.png")), heldBefore);
  EXPECT_TRUE(pvtest::Exists(path("held.png.pvimg-part")));
  const QStringList want = {
      "held.png — " + TF(QStringLiteral("임시 파일이 이미 있습니다(다른 프로그램이 쓰는 중일 수 있습니다): %s"),
                         Q(path("held.png.pvimg-part"))),
      "pipe.png — " + TF(QStringLiteral("일반 파일이 아닙니다(폴더·장치·파이프·소켓입니다): %s"), Q(path("pipe.png"))),
  };
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].message, T("저장하지 못했습니다"));
  // stale.png is absent from the list because its leftover was removed and the picture turned.
  EXPECT_EQ(said[0].informative.split('\n'), want);
}
