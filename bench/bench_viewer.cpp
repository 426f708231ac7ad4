// Opening and painting a 24-megapixel JPEG in an image window, offscreen,
// beside its parts measured in the same run: the engine's load (source kept)
// and the screen image of a picture of that size. Goal: open + fitted paint
// <= load + screen image + 50 ms; repaints and pans under 16 ms a frame.
// Then what a user waits for: launch to picture drawn (a new process that
// starts as the program does, with the photo to open, until the first paint
// of its picture ends; goal <= 0.6 s) and the next 24 MP picture of the
// folder drawn (goal <= 0.35 s). Last, 60 tabs of the photo opened at once
// as a file manager hands them over: the time to the front picture drawn,
// a click on a tab to its picture drawn (goal: within the next-picture
// time), and the peak resident size (goal < 1 GiB); twenty Ctrl+Tab presses
// with Ctrl held (no tab read on the way) and Ctrl let go to the picture
// drawn. Then the costs of many at once: 200 notes in a recent list of 2,000
// entries, 200 tabs opened beside that list, five tabs of a 40-frame GIF, and
// twelve edited 24 MP tabs under a budget of 1 GiB.
//   build/bench/pv-bench-viewer [rounds] [photo.jpg]
//   build/bench/pv-bench-viewer --many photo.jpg   (only the last rows)
// Without a photo, one is made with ImageMagick (as bench/run makes its own).
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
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
#include "Timer.h"
#include "RecentDocuments.h"
#include "Scratch.h"
#include "WindowHost.h"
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

// The program's start with many photos: the front tab's picture drawn, then
// clicks on the tabs in sight, each until its picture is drawn; reports
// "tabs <open ms> <median click ms> <clicks> <peak KiB>".
int TabsChild(int argc, char** argv, const QStringList& photos) {
  QApplication application(argc, argv);
  app = &application;
  delegate = new AppDelegate;
  delegate->applicationWillFinishLaunching();
  ImageWindowController* front = nullptr;
  const double open = Millis([&] {
    delegate->serve(Desktop::kOpen, photos);
    delegate->applicationDidFinishLaunching();
    front = delegate->keyController();
    if (front) front->canvas->repaint();
  });
  if (!front || !front->current || delegate->windows.size() != photos.size()) return 1;
  QTabBar* bar = front->window().host()->findChild<QTabBar*>();
  std::vector<double> clicks;
  for (int round = 0; round < 3; ++round) {
    for (int i = bar->count() - 1; i >= 0; --i) {
      const QRect r = bar->tabRect(i);
      if (i == bar->currentIndex() || !bar->rect().contains(r.center())) continue;
      clicks.push_back(Millis([&] {
        Drag(bar, r.center(), r.center());
        ImageWindowController* shown = delegate->keyController();
        if (shown) shown->canvas->repaint();
      }));
      if (!delegate->keyController() || !delegate->keyController()->current) return 1;
    }
  }
  // Twenty Ctrl+Tab presses with Ctrl held, as fast as they are taken, then
  // Ctrl let go until the picture where they stopped is drawn.
  QWidget* tabs = front->window().host()->findChild<QTabWidget*>();
  const double pass = Millis([&] {
    for (int i = 0; i < 20; ++i) {
      for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(t, Qt::Key_Tab, Qt::ControlModifier);
        QApplication::sendEvent(tabs, &key);
      }
      QApplication::processEvents();
    }
  });
  if (!delegate->keyController() || delegate->keyController()->current) return 1;  // read on the way
  const double settle = Millis([&] {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(tabs, &release);
    delegate->keyController()->canvas->repaint();
  });
  if (!delegate->keyController()->current) return 1;
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  std::printf("tabs %.1f %.1f %zu %ld %.1f %.1f\n", open, clicks.empty() ? 0.0 : Median(clicks), clicks.size(),
              use.ru_maxrss, pass, settle);
  std::fflush(stdout);
  std::_Exit(0);
}

// This program again as a viewer started by the user, in home, without the
// update.
void StartChild(QProcess& child, const QString& home, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PV_NOUPDATE"), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), home);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), args);
}

struct TabsRow {
  double open = 0, click = 0, peakMiB = 0, pass = 0, settle = 0;
  int clicks = 0;
};

// count names of the photo (hard links: one file's bytes, many paths) opened
// at once in a new process.
bool MeasureTabs(const QString& photo, const QString& home, int count, TabsRow& row) {
  const QString folder = home + QStringLiteral("/tabs%1").arg(count);
  QDir().mkpath(folder);
  QStringList args{QStringLiteral("--tabs-child")};
  for (int i = 0; i < count; ++i) {
    const QString name = folder + QStringLiteral("/t%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    if (!QFile::exists(name) && ::link(photo.toLocal8Bit().constData(), name.toLocal8Bit().constData()) != 0 &&
        !QFile::copy(photo, name))
      return false;
    args << name;
  }
  QProcess child;
  StartChild(child, home, args);
  child.waitForFinished(600000);
  const QList<QByteArray> said = child.readAll().trimmed().split(' ');
  if (said.size() != 7 || said[0] != "tabs") return false;
  row.open = said[1].toDouble();
  row.click = said[2].toDouble();
  row.clicks = said[3].toInt();
  row.peakMiB = said[4].toDouble() / 1024;
  row.pass = said[5].toDouble();
  row.settle = said[6].toDouble();
  return true;
}

// A desktop's recent list of entries bookmarks of files elsewhere.
void FillRecentList(int entries) {
  QString xml = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
      "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
      "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
  for (int i = 0; i < entries; ++i) {
    xml += QStringLiteral(
               "<bookmark href=\"file:///home/u/Documents/file%1.txt\" added=\"2026-01-01T00:00:00Z\" "
               "modified=\"2026-01-01T00:00:00Z\" visited=\"2026-01-01T00:00:00Z\"><info><metadata "
               "owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/><bookmark:applications>"
               "<bookmark:application name=\"Editor\" exec=\"&apos;editor %u&apos;\" "
               "modified=\"2026-01-01T00:00:00Z\" count=\"1\"/></bookmark:applications></metadata></info>"
               "</bookmark>\n")
               .arg(i);
  }
  xml += QStringLiteral("</xbel>\n");
  QDir().mkpath(QFileInfo(RecentDocuments::file()).absolutePath());
  QFile f(RecentDocuments::file());
  if (!f.open(QIODevice::WriteOnly) || f.write(xml.toUtf8()) < 0) std::exit(1);
}

// Noting 200 photos in a list of 2,000 entries: one rewrite each (as every
// open did alone) against one rewrite for them all.
void RecentListRow(const QString& photo) {
  QStringList paths;
  for (int i = 0; i < 200; ++i) paths << QFileInfo(photo).absolutePath() + QStringLiteral("/n%1.jpg").arg(i);
  FillRecentList(2000);
  const int w0 = RecentDocuments::writeCount();
  const double alone = Millis([&] {
    for (const QString& p : paths) RecentDocuments::note(p);
  });
  const int w1 = RecentDocuments::writeCount();
  FillRecentList(2000);
  const double batch = Millis([&] {
    const RecentDocuments::Batch once;
    for (const QString& p : paths) RecentDocuments::note(p);
  });
  std::printf("recent list, 200 notes     %8.1f ms one by one (%d writes), %.1f ms as one open (%d write)\n", alone,
              w1 - w0, batch, RecentDocuments::writeCount() - w1);
}

// A GIF of 40 frames of 1100 x 1100 (4.6 MiB decoded each): one frame made by
// ImageMagick, its image block written 40 times behind a looping header.
bool MakeGif(const QString& path) {
  const QString one = path + ".one.gif";
  if (QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("1100x1100"),
                                                     QStringLiteral("gradient:red-blue"), one}) != 0)
    return false;
  QFile in(one);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray g = in.readAll();
  if (g.size() < 14) return false;
  qsizetype at = 13 + ((uchar(g[10]) & 0x80) ? 3 * (2 << (uchar(g[10]) & 7)) : 0);
  while (at < g.size() && g[at] == 0x21) {  // extensions before the image
    at += 2;
    while (at < g.size() && g[at] != 0) at += uchar(g[at]) + 1;
    ++at;
  }
  if (at >= g.size() || g[at] != 0x2C || g.back() != 0x3B) return false;
  const QByteArray image = g.mid(at, g.size() - 1 - at);
  QByteArray out = g.left(13 + ((uchar(g[10]) & 0x80) ? 3 * (2 << (uchar(g[10]) & 7)) : 0));
  out += QByteArray::fromHex("21FF0B4E45545343415045322E300301000000");  // loop for ever
  for (int i = 0; i < 40; ++i) out += QByteArray::fromHex("21F90404050000" "00") + image;
  out += char(0x3B);
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

long ResidentMiB() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> v = f.readAll().split(' ');
  return v.size() > 1 ? v[1].toLong() * sysconf(_SC_PAGESIZE) / 1048576 : 0;
}

// Five tabs of the 40-frame GIF opened one after another: the frames held
// and the resident size with four of them out of sight.
void GifTabsRow(const QString& home) {
  const QString gif = home + "/anim40.gif";
  if (!MakeGif(gif)) {
    std::fprintf(stderr, "pv-bench-viewer: could not make the GIF\n");
    return;
  }
  delegate = new AppDelegate;
  const long before = ResidentMiB();
  for (int i = 0; i < 5; ++i) delegate->newWindow(QUrl::fromLocalFile(gif));
  qsizetype frames = 0;
  int playing = 0;
  for (ImageWindowController* c : delegate->windows) {
    frames += c->anim ? c->anim->frames.size() : 0;
    playing += c->animTimer != nullptr;
  }
  std::printf("5 tabs of a 40-frame GIF   %8ld MiB resident over the empty viewer, %lld frames held, %d playing\n",
              ResidentMiB() - before, static_cast<long long>(frames), playing);
  delete delegate;
  delegate = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Wall time from starting the child to its report, and the child's peak
// resident size then in MiB.
double LaunchMillis(const QString& photo, const QString& home, double& peakMiB) {
  QProcess child;
  const auto t0 = std::chrono::steady_clock::now();
  StartChild(child, home, {QStringLiteral("--launch-child"), photo});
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

// Twelve 24 MP tabs each edited once, one after another, under a budget of
// 1 GiB of pictures: the resident size at the end, the tabs whose edits wait
// in scratch files, and a click on the first tab until its edited picture
// is back and drawn.
void EditedTabsRow(const QString& photo) {
  scratch::setBudget(1LL << 30);
  delegate = new AppDelegate;
  const long before = ResidentMiB();
  for (int i = 0; i < 12; ++i) delegate->newWindow(QUrl::fromLocalFile(photo))->flipH();
  int spilled = 0;
  for (const ImageWindowController* c : delegate->windows) spilled += c->spilledOut();
  const long resident = ResidentMiB() - before;
  ImageWindowController* first = delegate->windows.first();
  const double back = Millis([&] {
    first->window().host()->showPage(first->window().page());
    first->canvas->repaint();
  });
  std::printf("12 edited 24 MP tabs, 1 GiB %8ld MiB resident over the empty viewer, %d in scratch files, "
              "back when shown %.1f ms (%s)\n",
              resident, spilled, back, first->current && !first->spilledOut() ? "whole" : "NOT BACK");
  for (ImageWindowController* c : delegate->windows) c->undo.clear();  // no question on the way out
  delete delegate;
  delegate = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  scratch::setBudget(0);
}

// The costs of many pictures at once: the recent list, 200 tabs opened
// beside a long list, animations out of sight.
int Many(const QString& photo, const QString& home) {
  RecentListRow(photo);
  FillRecentList(2000);
  TabsRow many;
  if (!MeasureTabs(photo, home, 200, many)) {
    std::fprintf(stderr, "pv-bench-viewer: the 200 tabs did not open\n");
    return 1;
  }
  std::printf("200 tabs at once, 2,000-entry recent list  %.1f ms to the front picture drawn\n", many.open);
  GifTabsRow(home);
  EditedTabsRow(photo);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  Offscreen(home.path());
  if (argc == 3 && std::strcmp(argv[1], "--launch-child") == 0)
    return LaunchChild(argc, argv, QString::fromLocal8Bit(argv[2]));
  if (argc > 2 && std::strcmp(argv[1], "--tabs-child") == 0) {
    QStringList photos;
    for (int i = 2; i < argc; ++i) photos << QString::fromLocal8Bit(argv[i]);
    int one = 1;
    return TabsChild(one, argv, photos);
  }
  QApplication application(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--many") == 0) return Many(QString::fromLocal8Bit(argv[2]), home.path());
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
  TabsRow tabs;
  if (!MeasureTabs(first, home.path(), 60, tabs)) {
    std::fprintf(stderr, "pv-bench-viewer: the 60 tabs did not open\n");
    return 1;
  }
  const double next = med(&Round::next);
  std::printf("60 tabs of 24 MP at once   %8.1f ms to the front picture drawn, peak resident %.0f MiB  %s (< 1024)\n",
              tabs.open, tabs.peakMiB, tabs.peakMiB < 1024 ? "ok" : "no");
  std::printf("tab click to picture drawn %8.1f ms  %s (<= next picture, %d clicks)\n", tabs.click,
              tabs.click <= next ? "ok" : "no", tabs.clicks);
  std::printf("20 Ctrl+Tab held, 60 tabs  %8.1f ms, Ctrl let go to picture drawn %.1f ms\n", tabs.pass, tabs.settle);
  return Many(first, home.path());
}
