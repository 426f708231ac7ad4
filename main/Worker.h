// Long work off the main thread: the files of a batch run or a service, one
// after another on a worker, while the main thread's event loop keeps the
// windows painting and answering. The worker touches no widget; it hands its
// results to the main thread as posted calls.
#pragma once
#include <atomic>
#include <functional>

namespace Worker {

// Runs work on a thread of its own and returns when it has ended, running
// the main thread's events meanwhile. work reads stop before each file and
// starts no further file once it is set. A quitting application ends the
// wait early: stop is set and the file in hand is let finish, so that no
// half-written file is left behind; true then. Without a thread to be had,
// work runs here and holds the main thread, as it once did.
bool run(const std::function<void()>& work, std::atomic<bool>& stop);

// True when no long work is under way: no run() on the stack and no Hold
// alive. What a quit for a software update waits for.
bool idle();

// Counts as long work while alive (a print from its dialog to its page).
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// A test's stand-in for a slow file, called on the worker once it has taken
// file index (from 0): with PV_TEST_FILE_GATE naming a folder, leaves
// "held-<index>" there and waits until a file named by the index is in it.
// Unset outside tests.
void holdForTest(int index);

}  // namespace Worker
