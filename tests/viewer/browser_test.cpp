// The folder browser: its listing, its thumbnails made in the background,
// a change of folder and closing while they are being made; and the
// thumbnails of JPEGs decoded at a reduced size against the full road.
#include "Browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Alert.h"
#include "ElidedLabel.h"
#include "Modal.h"
#include "PVImgBridge.h"
#include "Text.h"
#include "WindowHost.h"
#include "ops_fixtures.h"
#include "testutil.h"
#include "viewer_fixtures.h"
#include "viewer_harness.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Runs the event loop's pending work until done() holds; the cap only keeps
// a broken build from spinning for ever.
bool Until(const std::function<bool()>& done) {
  for (long i = 0; i < 5'000'000 && !done(); ++i) {
    QCoreApplication::processEvents();
    QThread::yieldCurrentThread();
  }
  return done();
}

// A w x h PNG written by the engine; with alpha, the left half is clear red.
void MakePng(const std::string& path, int w, int h, bool alpha = false) {
  imgops::Buf b = alpha ? opsfix::Flat(w, h, {255, 0, 0, 255}) : opsfix::Pattern(w, h, 3, 8);
  if (alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) b.px[(static_cast<size_t>(y) * w + x) * 4 + 3] = 0;
  PVImg img(b);
  ASSERT_TRUE(PVImgBridge::save(img, Q(path), 90, nullptr, false).ok) << path;
}

QStringList Names(const QList<QUrl>& urls) {
  QStringList names;
  for (const QUrl& u : urls) names.append(u.fileName());
  return names;
}

// Counts the calls posted to the application object, i.e. thumbnails that
// workers handed back.
class PostCounter final : public QObject {
 public:
  PostCounter() { qApp->installEventFilter(this); }
  ~PostCounter() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == qApp && e->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

class BrowserTest : public ::testing::Test {
 protected:
  // Big pictures whose thumbnails take a while, made once.
  static void SetUpTestSuite() {
    slow_ = new pvtest::TempDir;
    for (int i = 0; i < 4; ++i) {
      const std::string name = *slow_ / ("big" + std::to_string(i) + ".png");
      MakePng(name, 1800, 1800);
    }
  }
  static void TearDownTestSuite() {
    delete slow_;
    slow_ = nullptr;
  }
  void TearDown() override {
    Modal::setResponder({});
    for (Browser* b : QList<Browser*>(Browser::open)) b->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A folder of the slow pictures first, then many small ones.
  std::string BusyFolder(int small = 30) {
    const std::string busy = dir_ / "busy";
    std::filesystem::create_directory(busy);
    for (int i = 0; i < 4; ++i) {
      const std::string name = "big" + std::to_string(i) + ".png";
      std::filesystem::create_hard_link(*slow_ / name, busy + "/" + name);
    }
    for (int i = 0; i < small; ++i) MakePng(busy + "/s" + std::to_string(i) + ".png", 20, 20);
    return busy;
  }
  static QUrl Url(const std::string& path) { return QUrl::fromLocalFile(Q(path)); }
  // Lists the busy folder and lets its first thumbnail arrive: the workers
  // are then making the next big ones.
  static void StartBusy(Browser& b, const std::string& busy) {
    b.load(Url(busy));
    ASSERT_TRUE(Until([&] { return !b.thumbs.isEmpty(); }));
    ASSERT_GT(b.q.activeThreadCount(), 0);
  }

  static pvtest::TempDir* slow_;
  pvtest::TempDir dir_;
};
pvtest::TempDir* BrowserTest::slow_ = nullptr;

TEST_F(BrowserTest, ListsPicturesInNameOrder) {
  for (const char* n : {"b.JPG", "a.png", "img10.png", "img2.png", ".hidden.jpg", "notes.txt", "10.jpg",
                        "9.jpg", "Ab.png", "noext"})
    pvtest::WriteText(dir_ / n, "x");
  std::filesystem::create_directory(dir_ / "album");
  std::filesystem::create_directory(dir_ / "scans.tif");
  Browser* b = Browser::show(nullptr);
  b->load(Url(dir_.path()));
  EXPECT_EQ(Names(b->files), QStringList({"9.jpg", "10.jpg", "a.png", "Ab.png", "b.JPG", "img2.png",
                                          "img10.png", "scans.tif"}));
  EXPECT_EQ(b->dir, Url(dir_.path()));
  EXPECT_EQ(b->pathLabel->text(), Q(dir_.path()));
  EXPECT_EQ(b->window()->windowTitle(), M("찾아보기(폴더 훑기)\tCtrl+B"));
  EXPECT_EQ(b->window()->size(), QSize(820, 600));
  ASSERT_EQ(b->cv->model()->rowCount(), 8);
  EXPECT_EQ(b->cv->model()->index(5, 0).data().toString(), "img2.png");
  EXPECT_FALSE(b->cv->model()->index(5, 0).data(Qt::DecorationRole).isValid());

  // A folder that cannot be read lists nothing; up goes to the parent.
  b->load(Url(dir_ / "missing"));
  EXPECT_TRUE(b->files.isEmpty());
  EXPECT_EQ(b->cv->model()->rowCount(), 0);
  b->load(Url(dir_ / "album"));
  b->goUp();
  EXPECT_EQ(b->dir, Url(dir_.path()));
  EXPECT_EQ(b->files.size(), 8);
}

// A mark that reorders letters is shown as its code in the folder's path and
// in the names, so "evil" U+202E "gnp.jpg" cannot pass for a .png.
TEST_F(BrowserTest, ReorderingMarksInNamesAreShownAsTheirCodes) {
  const std::string folder = dir_ / "in\u2067side";
  std::filesystem::create_directory(folder);
  pvtest::WriteText(folder + "/evil\u202Egnp.jpg", "x");
  Browser* b = Browser::show(nullptr);
  b->load(Url(folder));
  ASSERT_EQ(b->cv->model()->rowCount(), 1);
  EXPECT_EQ(b->cv->model()->index(0, 0).data().toString(), "evil<U+202E>gnp.jpg");
  EXPECT_EQ(b->pathLabel->text(), Q(dir_ / "in<U+2067>side"));
  EXPECT_EQ(Names(b->files), QStringList{QString::fromUtf8("evil\u202Egnp.jpg")});  // the file as it is
}

TEST_F(BrowserTest, NamesSortAsTheFileManagerDoes) {
  // "é" composed and decomposed sort together, between "e" and "f".
  const std::string composed = "\xC3\xA9.png", decomposed = "e\xCC\x81z.png";
  for (const std::string& n : {std::string("f.png"), decomposed, composed, std::string("e.png"),
                               std::string("IMG_0100.png"), std::string("img_99.png")})
    pvtest::WriteText(dir_ / n, "x");
  Browser* b = Browser::show(nullptr);
  b->load(Url(dir_.path()));
  EXPECT_EQ(Names(b->files),
            QStringList({"e.png", QString::fromStdString(composed), QString::fromStdString(decomposed),
                         "f.png", "img_99.png", "IMG_0100.png"}));
}

TEST_F(BrowserTest, StartsInThePicturesFolderWithoutAViewerPicture) {
  const std::string pictures = pvviewertest::Home() + "/Pictures";
  std::filesystem::create_directories(pictures);
  MakePng(pictures + "/p.png", 4, 4);
  Browser* b = Browser::show(nullptr);
  EXPECT_EQ(Browser::open.last(), b);
  EXPECT_TRUE(b->window()->isVisible());
  EXPECT_EQ(b->dir, Url(pictures));
  EXPECT_EQ(Names(b->files), QStringList({"p.png"}));
  ASSERT_TRUE(Until([&] { return b->thumbs.size() == 1; }));
  std::filesystem::remove_all(pictures);
}

// The desktop names its Pictures folder (in the user's language, say); the
// browser starts there.
TEST_F(BrowserTest, StartsInTheDesktopsPicturesFolder) {
  const std::string pictures = pvviewertest::Home() + "/사진";
  std::filesystem::create_directories(pictures);
  MakePng(pictures + "/p.png", 4, 4);
  const std::string dirs = std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
  pvtest::WriteText(dirs, "XDG_PICTURES_DIR=\"$HOME/사진\"\n");
  Browser* b = Browser::show(nullptr);
  std::filesystem::remove(dirs);
  EXPECT_EQ(b->dir, Url(pictures));
  EXPECT_EQ(Names(b->files), QStringList({"p.png"}));
  b->close();
  std::filesystem::remove_all(pictures);
}

TEST_F(BrowserTest, ThumbnailsFitTheSideAndSitOnWhite) {
  MakePng(dir_ / "wide.png", 300, 150, true);
  MakePng(dir_ / "tall.png", 100, 400);
  MakePng(dir_ / "small.png", 50, 40);
  pvtest::WriteText(dir_ / "broken.png", "not a picture");
  ASSERT_EQ(mkfifo((dir_ / "pipe.png").c_str(), 0644), 0);  // listed, never waited on
  Browser* b = Browser::show(nullptr);
  b->load(Url(dir_.path()));
  EXPECT_EQ(b->files.size(), 5);
  ASSERT_TRUE(Until([&] { return b->thumbs.size() == 3; }));
  b->q.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(b->thumbs.size(), 3);  // none for the broken file and the FIFO
  const QImage wide = b->thumbs.value(Url(dir_ / "wide.png"));
  EXPECT_EQ(wide.size(), QSize(112, 56));
  EXPECT_EQ(b->thumbs.value(Url(dir_ / "tall.png")).size(), QSize(28, 112));
  EXPECT_EQ(b->thumbs.value(Url(dir_ / "small.png")).size(), QSize(50, 40));
  EXPECT_EQ(wide.pixel(10, 28), qRgb(255, 255, 255));  // clear red became white
  EXPECT_EQ(wide.pixel(100, 28), qRgb(255, 0, 0));

  // Each cell shows its thumbnail in the square above its name.
  const int row = static_cast<int>(b->files.indexOf(Url(dir_ / "wide.png")));
  const QModelIndex index = b->cv->model()->index(row, 0);
  EXPECT_EQ(index.data(Qt::DecorationRole).value<QImage>(), wide);
  const QRect cell = b->cv->visualRect(index);
  EXPECT_EQ(cell.size(), QSize(132, 150));
  const QImage shot = b->cv->viewport()->grab().toImage();
  EXPECT_EQ(shot.pixel(cell.x() + 10 + 90, cell.y() + 10 + 56), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(cell.x() + 10 + 20, cell.y() + 10 + 56), qRgb(255, 255, 255));
}

// Every result of the first folder is waiting when the second is listed:
// none of them may reach the new grid.
TEST_F(BrowserTest, ASecondFolderShowsOnlyItsOwnThumbnails) {
  const std::string busy = BusyFolder();
  const std::string calm = dir_ / "calm";
  std::filesystem::create_directory(calm);
  for (const char* n : {"x.png", "y.png", "z.png"}) MakePng(calm + "/" + n, 30, 30);
  Browser* b = Browser::show(nullptr);
  PostCounter posts;
  b->load(Url(busy));
  b->q.waitForDone();  // all posted, none taken yet
  EXPECT_TRUE(b->thumbs.isEmpty());
  b->load(Url(calm));
  ASSERT_TRUE(Until([&] { return b->thumbs.size() == 3; }));
  b->q.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(posts.count, 34 + 3);
  EXPECT_EQ(b->thumbs.size(), 3);
  for (auto it = b->thumbs.cbegin(); it != b->thumbs.cend(); ++it)
    EXPECT_TRUE(it.key().toLocalFile().startsWith(Q(calm))) << it.key().toString().toStdString();
}

TEST_F(BrowserTest, ClosingDropsQueuedWorkAndLateResults) {
  const std::string busy = BusyFolder(60);
  for (bool titleBar : {false, true}) {
    SCOPED_TRACE(titleBar ? "title bar" : "close()");
    auto close = [titleBar](Browser& b) {
      if (titleBar) {
        ASSERT_TRUE(b.window()->windowHandle());
        b.window()->windowHandle()->close();
      } else {
        b.close();
      }
    };
    // Closed right away: of the queued thumbnails, at most the two being
    // made come back, and they are dropped.
    QPointer<Browser> b = Browser::show(nullptr);
    QPointer<QWidget> window = b->window();
    PostCounter posts;
    b->load(Url(busy));
    close(*b);
    EXPECT_FALSE(Browser::open.contains(b.data()));
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(b);  // released on a later turn of the loop
    b->q.waitForDone();
    QCoreApplication::processEvents();
    // A close from inside event handling lets this turn release it already.
    if (b) {
      EXPECT_TRUE(b->thumbs.isEmpty());
    }
    EXPECT_LE(posts.count, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b);
    EXPECT_FALSE(window);

    // Closed with every thumbnail made and waiting: all are dropped.
    QPointer<Browser> late = Browser::show(nullptr);
    late->load(Url(busy));
    late->q.waitForDone();
    PostCounter waiting;
    close(*late);
    QCoreApplication::processEvents();
    if (late) {
      EXPECT_TRUE(late->thumbs.isEmpty());
    }
    EXPECT_EQ(waiting.count, 64);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(late);
  }
}

// Thumbnails that arrive after the browser is gone meet no browser: made
// before it closed, or still being made while it closes.
TEST_F(BrowserTest, AResultAfterTheBrowserIsGoneIsDropped) {
  const std::string busy = BusyFolder(0);
  QPointer<Browser> b = Browser::show(nullptr);
  b->load(Url(busy));
  b->q.waitForDone();
  b->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(b);
  PostCounter posts;
  QCoreApplication::processEvents();
  EXPECT_EQ(posts.count, 4);

  b = Browser::show(nullptr);
  StartBusy(*b, busy);
  b->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // waits for the workers
  ASSERT_FALSE(b);
  // The three big ones left: the two being made, and one a worker may have
  // posted between the first's arrival and the close; none reaches a browser.
  PostCounter running;
  QCoreApplication::processEvents();
  EXPECT_LE(running.count, 3);
}

TEST_F(BrowserTest, FolderButtonLoadsTheChosenFolder) {
  MakePng(dir_ / "one.png", 8, 8);
  Browser* b = Browser::show(nullptr);
  Modal::setResponder([&](QDialog& d) {
    auto& panel = dynamic_cast<QFileDialog&>(d);
    EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
    panel.setDirectory(Q(dir_.path()));
    panel.selectFile(Q(dir_.path()));
    return int(QDialog::Accepted);
  });
  b->pickFolder();
  EXPECT_EQ(QDir(b->dir.toLocalFile()).canonicalPath(), QDir(Q(dir_.path())).canonicalPath());
  EXPECT_EQ(Names(b->files), QStringList({"one.png"}));
  // The panel opens on the folder shown.
  QString startedIn;
  Modal::setResponder([&](QDialog& d) {
    startedIn = dynamic_cast<QFileDialog&>(d).directory().absolutePath();
    return int(QDialog::Rejected);
  });
  b->goUp();
  const QUrl up = b->dir;
  b->pickFolder();
  EXPECT_EQ(b->dir, up);
  EXPECT_EQ(QDir(startedIn).canonicalPath(), QDir(up.toLocalFile()).canonicalPath());
}

// The browser beside image windows: where it starts, where a selection opens.
class BrowserViewer : public viewertest::DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    for (const char* n : {"a.png", "b.png", "c.png"}) MakePng(dir_ / n, 8, 8);
  }
  void TearDown() override {
    for (Browser* b : QList<Browser*>(Browser::open)) b->close();
    DelegateTest::TearDown();
  }
  static void Select(Browser& b, const QString& name) {
    const int row = static_cast<int>(Names(b.files).indexOf(name));
    ASSERT_GE(row, 0);
    b.cv->selectionModel()->select(b.cv->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
  }
  static QString Shown(const ImageWindowController* c) {
    return QFileInfo(c->path().value_or("")).fileName();
  }
  pvtest::TempDir dir_;
};

TEST_F(BrowserViewer, StartsInTheFolderOfTheViewersPicture) {
  ImageWindowController* c = delegate->newWindow(viewertest::Url(dir_ / "b.png"));
  ASSERT_TRUE(c->perform("showBrowser"));
  ASSERT_FALSE(Browser::open.isEmpty());
  Browser* b = Browser::open.last();
  EXPECT_EQ(b->viewer.data(), c);
  EXPECT_EQ(b->dir, viewertest::Url(dir_.path()));
  EXPECT_EQ(Names(b->files), QStringList({"a.png", "b.png", "c.png"}));

  // A pasted picture has no path: the Pictures folder.
  c->pasted = true;
  Browser* pasted = Browser::show(c);
  EXPECT_EQ(pasted->dir, QUrl::fromLocalFile(QDir::homePath() + "/Pictures"));
}

TEST_F(BrowserViewer, SelectionOpensInTheViewerWhileItIsShown) {
  ImageWindowController* c = delegate->newWindow(viewertest::Url(dir_ / "a.png"));
  Browser* b = Browser::show(c);
  Select(*b, "c.png");
  EXPECT_EQ(Shown(c), "c.png");
  EXPECT_EQ(delegate->windows.size(), 1);
  EXPECT_TRUE(c->window().isVisible());
  EXPECT_EQ(c->window().host()->currentPage(), c->window().page());

  // Once the viewer is closed, a new image window opens the file.
  c->window().performClose();
  ASSERT_TRUE(delegate->windows.isEmpty());
  Select(*b, "b.png");
  ASSERT_EQ(delegate->windows.size(), 1);
  EXPECT_EQ(Shown(delegate->windows.first()), "b.png");
  viewertest::DeleteLaterNow();
  EXPECT_FALSE(b->viewer);
  Select(*b, "a.png");
  ASSERT_EQ(delegate->windows.size(), 2);
  EXPECT_EQ(Shown(delegate->windows.last()), "a.png");
  b->cv->selectionModel()->clearSelection();  // an empty selection opens nothing
  EXPECT_EQ(delegate->windows.size(), 2);
}

// A click on the thumbnail already selected opens it again (the viewer has
// moved on meanwhile); a click on another opens that one once.
TEST_F(BrowserViewer, AClickOnTheSelectedThumbnailOpensItAgain) {
  ImageWindowController* c = delegate->newWindow(viewertest::Url(dir_ / "a.png"));
  Browser* b = Browser::show(c);
  b->window()->resize(820, 600);
  QCoreApplication::processEvents();
  auto click = [&](int row) {
    const QRect cell = b->cv->visualRect(b->cv->model()->index(row, 0));
    ASSERT_TRUE(cell.isValid());
    QTest::mouseClick(b->cv->viewport(), Qt::LeftButton, {}, cell.center());
  };
  click(1);
  EXPECT_EQ(Shown(c), "b.png");
  c->nextImage();
  ASSERT_EQ(Shown(c), "c.png");
  click(1);
  EXPECT_EQ(Shown(c), "b.png");
  // One open per click, counted by the question a dirty window asks.
  c->undo << c->current;
  int asked = 0;
  Modal::setResponder([&](QDialog&) {
    ++asked;
    return Alert::kFirstButton + 2;  // cancel: stay
  });
  click(2);  // selects it
  EXPECT_EQ(asked, 1);
  click(2);  // already selected
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Shown(c), "b.png");
}

// Thumbnails of JPEGs decoded at a reduced scale against the whole picture
// loaded and shrunk to the same size.
class ThumbnailRoad : public ::testing::Test {
 protected:
  void SetUp() override { PV_REQUIRE_TOOLS("convert", "exiftool"); }
  // Smooth waves, a colour ramp and hard-edged tiles, in the format of the
  // path's extension.
  static void MakeBase(const std::string& path) {
    const int w = 1600, h = 1200;
    imgops::Buf b = opsfix::Flat(w, h, {0, 0, 0});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &b.px[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 53.0));
        p[1] = static_cast<uint8_t>(x * 255 / w);
        p[2] = ((x / 97 + y / 61) % 2) ? 220 : 30;
      }
    PVImg img(b);
    ASSERT_TRUE(PVImgBridge::save(img, Q(path), 90, nullptr, false).ok);
  }
  static void Orient6(const std::string& path) {
    ASSERT_EQ(pvtest::Run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", path}).status, 0);
  }
  void Make(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"convert", dir_ / "base.png"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir_ / name);
    ASSERT_EQ(pvtest::Run(argv).status, 0) << name;
  }
  pvtest::TempDir dir_;
};

// Mean and largest difference of two pictures of the same layout.
void Compare(const PVImg& a, const PVImg& b, double& mean, int& most) {
  const imgops::Buf& x = *a.buf();
  const imgops::Buf& y = *b.buf();
  ASSERT_EQ(x.w, y.w);
  ASSERT_EQ(x.h, y.h);
  ASSERT_EQ(x.ch, y.ch);
  ASSERT_EQ(x.px.size(), y.px.size());
  long long sum = 0;
  most = 0;
  for (size_t i = 0; i < x.px.size(); ++i) {
    const int d = std::abs(int(x.px[i]) - int(y.px[i]));
    sum += d;
    most = std::max(most, d);
  }
  mean = double(sum) / double(x.px.size());
}

TEST_F(ThumbnailRoad, ReducedDecodingMatchesTheFullRoad) {
  MakeBase(dir_ / "base.png");
  MakeBase(dir_ / "plain.jpg");
  std::filesystem::copy_file(dir_ / "plain.jpg", dir_ / "oriented.jpg");
  Orient6(dir_ / "oriented.jpg");
  const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  if (!pvtest::Exists(icc)) GTEST_SKIP() << "no colour profile at " << icc;
  Make("profile.jpg", {"-profile", icc, "-quality", "92"});
  Make("progressive.jpg", {"-interlace", "JPEG", "-quality", "92"});
  Make("gray.jpg", {"-colorspace", "Gray", "-quality", "92"});
  struct Case {
    const char* name;
    int w, h, ch;
  };
  for (const Case& c :
       {Case{"plain.jpg", 112, 84, 3}, Case{"oriented.jpg", 84, 112, 3}, Case{"profile.jpg", 112, 84, 3},
        Case{"progressive.jpg", 112, 84, 3}, Case{"gray.jpg", 112, 84, 1}}) {
    SCOPED_TRACE(c.name);
    int srcW = 0, srcH = 0;
    const PVImgRef thumb = PVImgBridge::thumbnail(Q(dir_ / c.name), Browser::side, &srcW, &srcH);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), c.w);
    EXPECT_EQ(thumb->height(), c.h);
    EXPECT_EQ(thumb->channels(), c.ch);
    EXPECT_EQ(srcW, c.w > c.h ? 1600 : 1200);
    EXPECT_EQ(srcH, c.w > c.h ? 1200 : 1600);
    const PVLoadResult full = PVImgBridge::load(Q(dir_ / c.name), false);
    ASSERT_TRUE(full.doc) << full.error.toStdString();
    const PVOpResult shrunk = PVImgBridge::resize(*full.doc->image(), c.w, c.h);
    ASSERT_TRUE(shrunk.img);
    double mean = 0;
    int most = 0;
    Compare(*thumb, *shrunk.img, mean, most);
    EXPECT_LT(mean, 1.0);
    EXPECT_LE(most, 12);
  }
}

TEST_F(ThumbnailRoad, SourceSizeIsTheFullUprightOne) {
  imgops::Buf flat = opsfix::Flat(4000, 3000, {40, 90, 200});
  ASSERT_TRUE(PVImgBridge::save(PVImg(flat), Q(dir_ / "big.jpg"), 90, nullptr, false).ok);
  Orient6(dir_ / "big.jpg");
  int srcW = 0, srcH = 0;
  const PVImgRef thumb = PVImgBridge::thumbnail(Q(dir_ / "big.jpg"), Browser::side, &srcW, &srcH);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(srcW, 3000);
  EXPECT_EQ(srcH, 4000);
  EXPECT_EQ(thumb->width(), 84);
  EXPECT_EQ(thumb->height(), 112);
}

// Too small to reduce, or inks instead of colours: the whole picture is
// decoded, and the thumbnail is still made.
TEST_F(ThumbnailRoad, JpegsOutsideTheFastPathStillGetThumbnails) {
  MakeBase(dir_ / "base.png");
  Make("cmyk.jpg", {"-colorspace", "CMYK"});
  ASSERT_EQ(pvtest::Run({"convert", "-size", "150x100", "gradient:red-blue", dir_ / "small.jpg"}).status, 0);
  for (const char* name : {"cmyk.jpg", "small.jpg"}) {
    SCOPED_TRACE(name);
    int srcW = 0, srcH = 0;
    const PVImgRef thumb = PVImgBridge::thumbnail(Q(dir_ / name), Browser::side, &srcW, &srcH);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(std::max(thumb->width(), thumb->height()), 112);
    const PVLoadResult full = PVImgBridge::load(Q(dir_ / name), false);
    ASSERT_TRUE(full.doc);
    EXPECT_EQ(srcW, full.doc->image()->width());
    EXPECT_EQ(srcH, full.doc->image()->height());
  }
}

}  // namespace

// The browser closed from outside while it asks (its folder panel), or while
// a picture it opens asks (the viewer's question about its edits): it is not taken away under the dialog, even when the
// dialog's own loop runs the deletions posted meanwhile, and it closes once
// the dialog is answered.
TEST_F(BrowserViewer, ABrowserClosedWhileItAsksClosesAfterTheAnswer) {
  struct Row {
    const char* dialog;
    std::function<void(Browser&)> ask;
    int answer;
  };
  const int cancel = Alert::kFirstButton + 2;
  const std::vector<Row> rows = {
      {"browserFolder", [](Browser& b) { b.pickFolder(); }, QDialog::Accepted},
      {"discardQuestion", [](Browser& b) { Select(b, "c.png"); }, cancel},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dialog);
    ImageWindowController* c = delegate->newWindow(viewertest::Url(dir_ / "a.png"));
    c->perform("flipH");
    QPointer<Browser> b(Browser::show(c));
    QStringList asked;
    bool wholeUnderIt = false;
    Modal::setResponder([&](QDialog& d) {
      asked << d.objectName();
      b->window()->close();
      b->window()->close();  // asked again meanwhile: the same close
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      wholeUnderIt = b && b->window()->isVisible();
      return row.answer;
    });
    row.ask(*b);
    EXPECT_EQ(asked, QStringList{row.dialog});
    EXPECT_TRUE(wholeUnderIt) << "the browser went under the dialog";
    ASSERT_TRUE(b) << "freed before the dialog's caller returned";
    EXPECT_TRUE(viewertest::RunUntil([&] { return !b; }));
    EXPECT_TRUE(Browser::open.isEmpty());
    EXPECT_EQ(Shown(c), "a.png");
    EXPECT_TRUE(c->dirty());
    Modal::setResponder({});
    c->undo.clear();
    c->window().performClose();
    viewertest::DeleteLaterNow();
  }
}
