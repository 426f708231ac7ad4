// The folder browser on a folder of 10,000 photos of 4000 x 3000 (hard links
// to twenty distinct JPEGs made with ImageMagick), offscreen: the time from
// Browser::show until every cell of the first screen has its thumbnail
// (goal: under 1 s), the listing and sorting alone, and the peak resident
// size. With --all it also waits for every thumbnail; with --keep the
// folder stays in DIR and a later run with the same DIR reuses it.
//   build/bench/pv-bench-browser [files] [--all] [--keep DIR]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Browser.h"
#include "FolderListing.h"
#include "PVImgBridge.h"
#include "bench_offscreen.h"

namespace {

// How many distinct photos there are; LinkFolder cycles through them with i % kDistinct, so
// IMG_00025.jpg links to photo5.jpg.
constexpr int kDistinct = 20;

// Twenty photos that differ in noise and colour, four made at a time.
bool MakePhotos(const QString& dir) {
  const QString sample = QStringLiteral(PV_SOURCE_DIR "/samples/sample.jpg");
  std::vector<QProcess*> running;
  bool ok = true;
  for (int i = 0; i < kDistinct; ++i) {
    auto* p = new QProcess;
    p->start(
        QStringLiteral("convert"),
        {QStringLiteral("-seed"), QString::number(i + 1), sample, QStringLiteral("-resize"),
         QStringLiteral("4000x3000!"), QStringLiteral("-modulate"),
         QStringLiteral("100,100,%1").arg(60 + i * 4), QStringLiteral("-attenuate"), QStringLiteral("0.4"),
         QStringLiteral("+noise"), QStringLiteral("Gaussian"), QStringLiteral("-quality"),
         QStringLiteral("90"), QStringLiteral("%1/photo%2.jpg").arg(dir).arg(i)});
    running.push_back(p);
    // The batch is waited on once four processes run or the last one has started, so at most four
    // convert processes run together.
    if (running.size() == 4 || i == kDistinct - 1) {
      for (QProcess* r : running) {
        // ok comes last in the && chain, so every process in the batch is still waited for and
        // deleted after an earlier failure.
        ok = r->waitForFinished(-1) && r->exitCode() == 0 && ok;
        delete r;
      }
      running.clear();
    }
  }
  return ok;
}

// Hard links share one file's bytes, so 10,000 names need only twenty photos on disk; the first
// link that fails, for example because the name already exists, stops the whole fill.
bool LinkFolder(const QString& photos, const QString& folder, int files) {
  if (!QDir().mkpath(folder)) return false;
  for (int i = 0; i < files; ++i) {
    const QByteArray from = QStringLiteral("%1/photo%2.jpg").arg(photos).arg(i % kDistinct).toLocal8Bit();
    // Five zero-padded digits keep name order and number order the same up to 99,999 files.
    const QByteArray to = QString::asprintf("%s/IMG_%05d.jpg", qPrintable(folder), i).toLocal8Bit();
    if (::link(from.constData(), to.constData()) != 0) return false;
  }
  return true;
}

// Lists the folder five times and returns the median (times[2] after sorting); count is left with
// the last run's size.
double ListingMillis(const QString& folder, qsizetype& count) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    count = folderlisting::pictures(folder).size();
    times.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The rows whose cells show in the grid's viewport; 0 until laid out.
int FirstScreen(const Browser& b) {
  const QRect view = b.cv->viewport()->rect();
  int rows = 0;
  while (rows < b.files.size()) {
    const QRect cell = b.cv->visualRect(b.cv->model()->index(rows, 0));
    // An empty rect means the grid is not laid out yet, and the first cell outside the viewport
    // ends the count, which relies on cells being placed in row order.
    if (cell.isEmpty() || !cell.intersects(view)) break;
    ++rows;
  }
  return rows;
}

bool AllMade(const Browser& b, int rows) {
  for (int i = 0; i < rows; ++i)
    if (!b.thumbs.contains(b.files[i])) return false;
  // Returns false while rows is 0, so main keeps waiting until the first screen is known and then
  // until each of its files has a thumbnail.
  return rows > 0;
}

double ThreadCpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One thumbnail on this thread alone: median wall and CPU time of 5.
void ThumbMillis(const QString& photo, double& wall, double& cpu) {
  std::vector<double> w, c;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    const double c0 = ThreadCpuMillis();
    // Uses Browser::side so this is the same size the grid asks for; a failed thumbnail ends the
    // run.
    if (!PVImgBridge::thumbnail(photo, Browser::side, nullptr, nullptr)) std::exit(1);
    c.push_back(ThreadCpuMillis() - c0);
    w.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(w.begin(), w.end());
  std::sort(c.begin(), c.end());
  // Index 2 of five sorted values is the median.
  wall = w[2];
  cpu = c[2];
}

// On Linux, ru_maxrss is the peak resident size in KiB, so it never falls between calls.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  bool all = false;
  QString keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = QString::fromLocal8Bit(argv[++i]);
    } else {
      files = std::max(1, std::atoi(argv[i]));
    }
  }
  QTemporaryDir temporary;
  const QString home = keep.isEmpty() ? temporary.path() : keep;
  // HOME and the offscreen settings are set before QApplication exists, so the run's files stay
  // under home; the folder below is home/Pictures.
  qputenv("HOME", home.toUtf8());
  Offscreen(home);
  QApplication application(argc, argv);
  const QString folder = home + "/Pictures";
  // A folder kept from an earlier --keep run is reused as is, together with the photos MakePhotos
  // left in home.
  if (!QDir(folder).exists()) {
    std::printf("making %d photos of 4000 x 3000 and %d links...\n", kDistinct, files);
    std::fflush(stdout);
    if (!QDir().mkpath(home) || !MakePhotos(home) || !LinkFolder(home, folder, files)) {
      std::fprintf(stderr, "pv-bench-browser: could not make the folder (ImageMagick's convert is needed)\n");
      return 1;
    }
  }
  double thumbWall = 0, thumbCpu = 0;
  // Timed before the browser exists, so this thumbnail runs with no other work in the process.
  ThumbMillis(home + "/photo0.jpg", thumbWall, thumbCpu);
  qsizetype listed = 0;
  const double listing = ListingMillis(folder, listed);
  const long before = PeakKiB();

  QElapsedTimer t;
  t.start();
  Browser* b = Browser::show(nullptr);
  int rows = 0;
  double laidOut = 0;
  while (!AllMade(*b, rows)) {
    QCoreApplication::processEvents();
    // The first screen is measured only once; after that the loop just waits for its thumbnails.
    // The 200 µs sleep keeps the loop from spinning between events.
    if (rows == 0 && (rows = FirstScreen(*b)) > 0) laidOut = t.nsecsElapsed() / 1e6;
    QThread::usleep(200);
  }
  const double first = t.nsecsElapsed() / 1e6;
  const long atFirst = PeakKiB();

  std::printf("files listed               %8lld\n", static_cast<long long>(listed));
  std::printf("listing and sorting        %8.1f ms (median of 5)\n", listing);
  std::printf("one thumbnail              %8.1f ms (%.1f ms CPU)\n", thumbWall, thumbCpu);
  std::printf("grid shown and laid out     %8.1f ms\n", laidOut);
  std::printf("first screen (%2d cells)    %8.1f ms  %s (< 1000)\n", rows, first, first < 1000 ? "ok" : "no");
  std::printf("peak resident size         %8.1f MiB (%.1f MiB before the browser)\n", atFirst / 1024.0,
              before / 1024.0);
  if (all) {
    // Waits until the number of thumbnails reaches the number of files.
    while (b->thumbs.size() < b->files.size()) {
      QCoreApplication::processEvents();
      QThread::usleep(1000);
    }
    std::printf("every thumbnail            %8.1f s, peak %.1f MiB\n", t.nsecsElapsed() / 1e9,
                PeakKiB() / 1024.0);
  }
  b->close();
  // Runs deferred deletions posted by the close while the QApplication still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
