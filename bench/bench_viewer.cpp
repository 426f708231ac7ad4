// Opening and painting a 24-megapixel JPEG in an image window, offscreen,
// beside its parts measured in the same run: the engine's load (source kept)
// and the screen image of a picture of that size. Goal: open + fitted paint
// <= load + screen image + 50 ms; repaints and pans under 16 ms a frame.
// Then what a user waits for: launch to picture drawn (a new process that
// starts as the program does, with the photo to open, until the first paint
// of its picture ends; goal <= 0.6 s) and the next 24 MP picture of the
// folder drawn (goal <= 0.35 s).
//   build/bench/pv-bench-viewer [rounds] [photo.jpg]
// Without a photo, one is made with ImageMagick (as bench/run makes its own).
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "AppDelegate.h"
#include "Canvas.h"
#include "Desktop.h"
#include "ImageWindowController.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "bench_offscreen.h"
#include "io/imgio.h"

namespace {

double Millis(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool MakePhoto(const QString& path) {
  const QString sample = QStringLiteral(PV_SOURCE_DIR "/samples/sample.jpg");
  const int rc =
      QProcess::execute(QStringLiteral("convert"),
                        {QStringLiteral("-seed"), QStringLiteral("1"), sample, QStringLiteral("-resize"),
                         QStringLiteral("6000x4000!"), QStringLiteral("-attenuate"), QStringLiteral("0.5"),
                         QStringLiteral("+noise"), QStringLiteral("Gaussian"), QStringLiteral("-quality"),
                         QStringLiteral("95"), path});
  return rc == 0;
}

double LoadMillis(const QString& path) {
  imgio::Loaded loaded;
  std::string err;
  bool ok = false;
  const double ms = Millis([&] { ok = imgio::Load(path.toStdString(), loaded, err, true); });
  if (!ok) {
    std::fprintf(stderr, "load failed: %s\n", err.c_str());
    std::exit(1);
  }
  return ms;
}

double ScreenImageMillis(const QString& path) {
  imgio::Loaded loaded;
  std::string err;
  if (!imgio::Load(path.toStdString(), loaded, err, false)) std::exit(1);
  const PVImg img(loaded.buf);
  return Millis([&] { (void)img.cgImage(); });
}

void Drag(QWidget* w, QPointF from, QPointF to) {
  QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &move);
  QApplication::sendEvent(w, &release);
}

// Mean time of a frame: each step changes the view, then paints it.
double FrameMillis(Canvas* canvas, int frames, const std::function<void(int)>& step) {
  return Millis([&] {
           for (int i = 0; i < frames; ++i) {
             step(i);
             canvas->repaint();
           }
         }) /
         frames;
}

struct Round {
  double load, screen, open, repaint, pan, next, launch, launchMiB;
};

// A canvas's paint with a picture ends the launch: the report is queued, so
// it runs once that paint has finished.
class PaintWatch final : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* canvas = dynamic_cast<Canvas*>(o);
    if (e->type() == QEvent::Paint && canvas && canvas->image()) {
      QTimer::singleShot(0, [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        std::printf("drawn %ld\n", use.ru_maxrss);
        std::fflush(stdout);
        std::_Exit(0);
      });
    }
    return false;
  }
};

// The program's start as main.cpp makes it (no single-instance socket, no
// update), with one photo to open.
int LaunchChild(int argc, char** argv, const QString& photo) {
  QApplication application(argc, argv);
  app = &application;
  delegate = new AppDelegate;
  PaintWatch watch;
  QApplication::instance()->installEventFilter(&watch);
  delegate->applicationWillFinishLaunching();
  delegate->serve(Desktop::kOpen, {photo});
  QTimer::singleShot(0, delegate, [] { delegate->applicationDidFinishLaunching(); });
  return QApplication::exec();
}

// Wall time from starting the child to its report, and the child's peak
// resident size then in MiB.
double LaunchMillis(const QString& photo, const QString& home, double& peakMiB) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PV_NOUPDATE"), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), home);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const auto t0 = std::chrono::steady_clock::now();
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--launch-child"), photo});
  QByteArray said;
  while (!said.contains('\n') && child.waitForReadyRead(60000)) said += child.readAll();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const bool drawn = said.startsWith("drawn ");
  if (drawn) peakMiB = said.mid(6).trimmed().toDouble() / 1024;
  child.waitForFinished(60000);
  if (!drawn) {
    std::fprintf(stderr, "pv-bench-viewer: the launched viewer drew no picture\n");
    std::exit(1);
  }
  return ms;
}

Round Measure(const QString& path) {
  Round r{};
  r.load = LoadMillis(path);
  r.screen = ScreenImageMillis(path);
  auto* c = new ImageWindowController;
  c->window().makeKeyAndOrderFront();
  QApplication::processEvents();
  r.open = Millis([&] {
    c->open(QUrl::fromLocalFile(path));
    c->canvas->repaint();
  });
  r.repaint = FrameMillis(c->canvas, 30, [](int) {});
  c->actualSize();
  const QPointF mid(c->canvas->width() / 2.0, c->canvas->height() / 2.0);
  r.pan = FrameMillis(c->canvas, 30, [&](int i) { Drag(c->canvas, mid, mid + QPointF(i % 2 ? 7 : -7, 5)); });
  c->canvas->setFit(FitMode::big);
  c->canvas->repaint();
  r.next = Millis([&] {
    c->nextImage();
    c->canvas->repaint();
  });
  if (c->current == nullptr || c->folderIndex() != 1) {
    std::fprintf(stderr, "pv-bench-viewer: the next picture did not open\n");
    std::exit(1);
  }
  c->window().performClose();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  Offscreen(home.path());
  if (argc == 3 && std::strcmp(argv[1], "--launch-child") == 0)
    return LaunchChild(argc, argv, QString::fromLocal8Bit(argv[2]));
  QApplication application(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QString photo = argc > 2 ? QString::fromLocal8Bit(argv[2]) : home.path() + "/photo24.jpg";
  if (argc <= 2 && !MakePhoto(photo)) {
    std::fprintf(stderr, "pv-bench-viewer: ImageMagick's convert is needed to make the photo\n");
    return 1;
  }
  // The folder that the next picture comes from: two copies of the photo.
  const QString folder = home.path() + "/folder";
  QDir().mkpath(folder);
  const QString first = folder + "/p1.jpg", second = folder + "/p2.jpg";
  if (!QFile::copy(photo, first) || !QFile::copy(photo, second)) {
    std::fprintf(stderr, "pv-bench-viewer: cannot fill %s\n", qPrintable(folder));
    return 1;
  }
  std::vector<Round> all;
  for (int i = 0; i < rounds; ++i) {
    all.push_back(Measure(first));
    all.back().launch = LaunchMillis(first, home.path(), all.back().launchMiB);
  }
  auto med = [&](double Round::*f) {
    std::vector<double> v;
    for (const Round& r : all) v.push_back(r.*f);
    return Median(v);
  };
  const double load = med(&Round::load), screen = med(&Round::screen), open = med(&Round::open);
  // The goal is judged round by round, each against its own parts: the
  // machine's load drifts less within a round than across rounds.
  int met = 0;
  for (const Round& r : all) met += r.open <= r.load + r.screen + 50;
  std::printf("medians of %d rounds, wall time\n", rounds);
  std::printf("imgio::Load, source kept   %8.1f ms\n", load);
  std::printf("cgImage 6000x4000          %8.1f ms\n", screen);
  std::printf("open + fitted paint        %8.1f ms  within load + cgImage + 50 ms in %d of %d rounds\n", open,
              met, rounds);
  std::printf("repaint fitted             %8.2f ms  %s (< 16)\n", med(&Round::repaint),
              med(&Round::repaint) < 16 ? "ok" : "no");
  std::printf("pan at 100%%                %8.2f ms  %s (< 16)\n", med(&Round::pan),
              med(&Round::pan) < 16 ? "ok" : "no");
  std::printf("next 24 MP picture drawn   %8.1f ms  %s (<= 350)\n", med(&Round::next),
              med(&Round::next) <= 350 ? "ok" : "no");
  std::printf("launch to picture drawn    %8.1f ms  %s (<= 600), peak resident %.0f MiB\n",
              med(&Round::launch), med(&Round::launch) <= 600 ? "ok" : "no", med(&Round::launchMiB));
  return 0;
}
