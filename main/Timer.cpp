#include "Timer.h"

#include <cmath>

namespace {
int g_live = 0;
}

Timer::Timer(QObject* owner, double seconds, bool repeats, std::function<void()> fn)
    : QObject(owner), fn_(std::move(fn)), seconds_(seconds), repeats_(repeats) {
  ++g_live;
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(!repeats);
  const double ms = std::max(0.0, std::round(seconds * 1000.0));
  timer_.setInterval(ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms));
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
  timer_.start();
}

Timer::~Timer() {
  if (valid_) --g_live;
}

Timer* Timer::singleShot(QObject* owner, double seconds, std::function<void()> fn) {
  return new Timer(owner, seconds, false, std::move(fn));
}

Timer* Timer::repeating(QObject* owner, double seconds, std::function<void()> fn) {
  return new Timer(owner, seconds, true, std::move(fn));
}

void Timer::invalidate() {
  if (!valid_) return;
  valid_ = false;
  --g_live;
  timer_.stop();
  deleteLater();
}

void Timer::fire() {
  if (!valid_) return;
  // A single-shot timer is spent before its block runs, so the block may
  // schedule its successor (or the owner may replace it) freely. The block
  // is moved out first: invalidate() leaves the object to deleteLater().
  if (!repeats_) {
    auto fn = std::move(fn_);
    invalidate();
    if (fn) fn();
    return;
  }
  auto fn = fn_;  // the block may invalidate this timer while it runs
  if (fn) fn();
}

int Timer::liveCount() { return g_live; }
