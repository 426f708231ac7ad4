// A main-thread timer that belongs to its owner (a controller): it dies with
// the owner, and tests run it with fire() instead of waiting.
#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

class Timer final : public QObject {
 public:
  // A timer that runs fn once, seconds from now.
  static Timer* singleShot(QObject* owner, double seconds, std::function<void()> fn);
  // A timer that runs fn every seconds until invalidated.
  static Timer* repeating(QObject* owner, double seconds, std::function<void()> fn);

  // Stops it for good; the object goes away on the next turn of the loop,
  // so a block that invalidates its own timer is safe.
  void invalidate();
  bool isValid() const { return valid_; }
  bool repeats() const { return repeats_; }
  // In seconds, as given.
  double interval() const { return seconds_; }
  // Runs the block now as if it had come due: a single-shot timer is spent
  // afterwards, a repeating one goes on.
  void fire();

  // Timers not yet invalidated, in the whole program (for tests).
  static int liveCount();

 private:
  Timer(QObject* owner, double seconds, bool repeats, std::function<void()> fn);
  ~Timer() override;
  QTimer timer_;
  std::function<void()> fn_;
  double seconds_;
  bool repeats_;
  bool valid_ = true;
};
