// The update's entry at launch: the greeting after an update and, a few
// seconds later, the check on a worker thread of its own.
#pragma once
#include <functional>
#include <string>

namespace PVUpdate {

using CanQuit = std::function<bool()>;
// The check sequence, run on the worker.
using Run = std::function<void(const std::string& app, const std::string& product, const std::string& cur)>;
// Puts job on the worker seconds from now.
using Schedule = std::function<void(double seconds, std::function<void()> job)>;

// Once per process, on the main thread, when launching has finished: skips
// under PV_NOUPDATE or a self-test switch, greets, and schedules the
// registered check checkDelay seconds later (not with an empty host).
void start(const std::string& app, const std::string& product, CanQuit canQuit = {});

// The quit-permission callback given to start (empty without one).
CanQuit canQuitCallback();

// Registers the check that start schedules; without one nothing is scheduled.
void setRun(Run run);
// Replaces how start schedules (tests); an empty one restores the default:
// a main-thread single-shot timer whose block starts the worker thread.
void setSchedule(Schedule schedule);

// Sets quitting and waits for the worker to end. Runs on aboutToQuit once a
// worker has started; safe to call again.
void finish();

struct Greet {
  // Greets once after an update: last-version.txt in the state folder
  // holds the version of the last launch; a newer cur than that is logged
  // and, greetDelay seconds later, announced in an alert.
  static void run(const std::string& app, const std::string& product, const std::string& cur);
};

}  // namespace PVUpdate
