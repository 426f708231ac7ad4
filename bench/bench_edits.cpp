// The undo budget in real memory, offscreen: twenty right turns of a
// 24-megapixel RGB picture (72,000,000 bytes each) in an image window, each
// painted, then a few undos and redos; after each step the bytes on the two
// stacks and the peak resident size above the size just before the first
// edit. Goals: the stacks hold at most undoBudget bytes (unless the newest
// entry alone is larger), and the peak stays within undoBudget + two
// pictures (the current one and the new result) + one screen image.
// Then the nine-turns case at full size: 100,000,000-byte pictures keep
// eight undo steps.
//   build/bench/pv-bench-edits
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "Canvas.h"
#include "ImageWindowController.h"
#include "PVImgBridge.h"
#include "PVWindow.h"
#include "bench_offscreen.h"

namespace {

using C = ImageWindowController;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
long long Status(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size())) * 1024;
  }
  return -1;
}

// Starts the peak anew from the present resident size.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

PVImgRef Picture(int w, int h, int ch) {
  imgops::Buf b;
  std::string err;
  if (!imgops::Alloc(b, w, h, ch, 8, err)) {
    std::fprintf(stderr, "pv-bench-edits: %s\n", err.c_str());
    std::exit(1);
  }
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = static_cast<uint8_t>(i * 7 + i / 4099);
  return std::make_shared<const PVImg>(b);
}

long long StackBytes(const C& c) {
  long long total = 0;
  for (const PVImgRef& p : c.undo) total += p->byteSize();
  for (const PVImgRef& p : c.redo) total += p->byteSize();
  return total;
}

double Mb(long long bytes) { return bytes / 1e6; }

struct Run {
  C* c;
  long long base;
  long long bound;
  bool ok = true;
};

Run Start(int w, int h, int ch) {
  auto* c = new C;
  c->window().makeKeyAndOrderFront();
  const PVImgRef img = Picture(w, h, ch);
  c->current = img;
  c->canvas->setImage(img);
  c->canvas->repaint();  // the screen image, as on opening
  QApplication::processEvents();
  if (!ResetPeak()) std::printf("(the peak cannot be reset here: it counts from the start)\n");
  const long long picture = img->byteSize();
  const long long screen = static_cast<long long>(w) * h * 4;
  Run r{c, Status("VmRSS"), C::undoBudget + 2 * picture + screen};
  std::printf("%d x %d x %d: picture %.1f MB, screen image %.1f MB; resident before the first edit %.1f MB\n",
              w, h, ch, Mb(picture), Mb(screen), Mb(r.base));
  std::printf("peak goal: budget %.1f + 2 pictures + 1 screen image = %.1f MB above it\n\n",
              Mb(C::undoBudget), Mb(r.bound));
  std::printf("%-10s %5s %5s %12s %14s %14s\n", "step", "undo", "redo", "stacks MB", "resident+ MB",
              "peak+ MB");
  return r;
}

void Step(Run& r, const char* what, int n, void (C::*action)()) {
  for (int i = 1; i <= n; ++i) {
    (r.c->*action)();
    r.c->canvas->repaint();
    const long long stacks = StackBytes(*r.c);
    const long long newest = r.c->undo.isEmpty() ? 0 : r.c->undo.last()->byteSize();
    const long long peak = Status("VmHWM") - r.base;
    const bool stacksOk = stacks <= C::undoBudget || (r.c->undo.size() == 1 && newest > C::undoBudget);
    const bool peakOk = peak <= r.bound;
    r.ok = r.ok && stacksOk && peakOk;
    std::printf("%-7s %2d %5lld %5lld %12.1f %14.1f %14.1f %s\n", what, i,
                static_cast<long long>(r.c->undo.size()), static_cast<long long>(r.c->redo.size()),
                Mb(stacks), Mb(Status("VmRSS") - r.base), Mb(peak), stacksOk && peakOk ? "" : "  OVER");
  }
}

void Finish(Run& r) {
  r.c->window().performClose();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  Offscreen(home.path());
  QApplication application(argc, argv);

  Run twenty = Start(6000, 4000, 3);
  Step(twenty, "rotate", 20, &C::rotateRight);
  Step(twenty, "undo", 3, &C::undoEdit);
  Step(twenty, "redo", 3, &C::redoEdit);
  const bool twentyOk = twenty.ok;
  Finish(twenty);

  std::printf("\n");
  Run nine = Start(5000, 5000, 4);
  Step(nine, "rotate", 9, &C::rotateRight);
  const bool eight = nine.c->undo.size() == 8;
  std::printf("undo steps after nine turns: %lld (goal 8)\n", static_cast<long long>(nine.c->undo.size()));
  const bool nineOk = nine.ok && eight;
  Finish(nine);

  std::printf("\nbudget held: %s\n", twentyOk && nineOk ? "yes" : "NO");
  return twentyOk && nineOk ? 0 : 1;
}
