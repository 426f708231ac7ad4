// When windows may go. The viewer waits in nested event loops of its own (a
// modal dialog, a question, a panel, a file being written on a worker);
// meanwhile other events run, and one of them may ask a window to close.
// The code under the wait still works on that window when the wait
// returns, so nothing is destroyed while any wait is on the stack, and a
// close that would run into a wait of the window is put off and acted on
// once control is back in the outermost event loop, on the state found then.
#pragma once
#include <QObject>
#include <functional>

namespace lifetime {

// Held for as long as a nested event loop runs: asking is true for a modal
// dialog (a question or a panel the user answers), false for work.
class Wait {
 public:
  explicit Wait(bool asking);
  ~Wait();
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

 private:
  bool asking_;
};

// Counts, while alive, a piece of an object's own work that a close of it
// waits for (a question or panel of its own, a call that may ask); when the
// count falls to none, put-off requests are looked at again.
class Busy {
 public:
  explicit Busy(int& count);
  ~Busy();
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  int& count_;
};

// Some wait is on the stack.
bool waiting();
// A modal dialog is on the stack: a second question must not stack on it.
bool asking();

// Runs fn from the outermost event loop once no wait is on the stack, after
// the wait in hand (if any) has returned; nothing when context is gone by
// then. fn finds the state as it is then, and may put itself off again.
void whenFree(QObject* context, std::function<void()> fn);

// Deletes object once no wait is on the stack (a deleteLater made from the
// outermost loop): what a wait of it may still use stays valid until the
// wait has returned and its caller with it.
void dispose(QObject* object);

// Something a put-off request may wait for has ended (a sheet was answered,
// a window let go of its work): requests are looked at again.
void poke();

// The program's end: what still waits to be deleted is deleted now.
void finish();

}  // namespace lifetime
