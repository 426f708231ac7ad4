// Time of building the screen image of a 24-megapixel picture, RGB and RGBA:
// the base of the image window's open-and-paint time.
//   build/bench/pv-bench-bridge [repeats]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PVImgBridge.h"

namespace {

// Thread CPU time: steadier than the wall clock on a busy machine.
double CpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double MillisOnce(int channels) {
  imgops::Buf b;
  b.w = 6000;
  b.h = 4000;
  b.ch = channels;
  b.px.resize(static_cast<size_t>(b.w) * b.h * channels);
  for (size_t i = 0; i < b.px.size(); ++i) b.px[i] = static_cast<uint8_t>(i * 37 + i / 4093);
  PVImg img(b);
  const double t0 = CpuMillis();
  const QImage screen = img.cgImage();
  const double t1 = CpuMillis();
  if (screen.isNull()) {
    std::fprintf(stderr, "no screen image\n");
    std::exit(1);
  }
  return t1 - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  for (int ch : {3, 4}) {
    double best = 1e300;
    double sum = 0;
    for (int i = 0; i < repeats; ++i) {
      const double ms = MillisOnce(ch);
      best = std::min(best, ms);
      sum += ms;
    }
    std::printf("cgImage 6000x4000 %s: best %.1f ms, mean %.1f ms CPU over %d\n", ch == 3 ? "RGB " : "RGBA", best,
                sum / repeats, repeats);
  }
  return 0;
}
