#include "Lifetime.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <utility>

namespace lifetime {

namespace {

struct Later {
  QPointer<QObject> context;
  std::function<void()> fn;
};

struct State {
  int waits = 0;
  int questions = 0;
  bool scheduled = false;
  // While requests are looked at, one put off again waits for the next
  // poke, which comes when what it waits for ends (again: one came).
  bool settling = false;
  bool again = false;
  QList<Later> later;
  QList<QPointer<QObject>> doomed;
};

State& S() {
  static State s;
  return s;
}

void Settle();

// From the event loop, never from the code that ended a wait: that code
// still runs on what the requests would close.
void Schedule() {
  State& s = S();
  if (s.settling) s.again = true;
  if (s.scheduled || s.settling || s.waits > 0 || !QCoreApplication::instance()) return;
  if (s.later.isEmpty() && s.doomed.isEmpty()) return;
  s.scheduled = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] { Settle(); });
}

void Settle() {
  State& s = S();
  s.scheduled = false;
  if (s.waits > 0) return;  // the wait's end schedules again
  // A request put off again lands in a fresh list, looked at on the next
  // poke: when what it waits for ends.
  s.settling = true;
  s.again = false;
  for (Later& l : std::exchange(s.later, {})) {
    if (l.context) l.fn();
  }
  s.settling = false;
  if (std::exchange(s.again, false)) Schedule();
  if (s.waits > 0) return;  // a request asked a question; its end comes back here
  for (const QPointer<QObject>& o : std::exchange(s.doomed, {})) {
    if (o) o->deleteLater();
  }
}

}  // namespace

Wait::Wait(bool asking) : asking_(asking) {
  ++S().waits;
  if (asking_) ++S().questions;
}

Wait::~Wait() {
  if (asking_) --S().questions;
  if (--S().waits == 0) Schedule();
}

Busy::Busy(int& count) : count_(count) { ++count_; }

Busy::~Busy() {
  if (--count_ == 0) Schedule();
}

bool waiting() { return S().waits > 0; }
bool asking() { return S().questions > 0; }

void whenFree(QObject* context, std::function<void()> fn) {
  S().later.append(Later{context, std::move(fn)});
  if (!S().settling) Schedule();
}

void dispose(QObject* object) {
  if (!object) return;
  if (!waiting()) return object->deleteLater();
  if (!S().doomed.contains(object)) S().doomed.append(object);
}

void poke() { Schedule(); }

void finish() {
  State& s = S();
  s.later.clear();
  for (const QPointer<QObject>& o : std::exchange(s.doomed, {})) delete o.data();
}

}  // namespace lifetime
