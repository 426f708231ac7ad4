// The update check itself: manifest, loop guard, download, verification and
// the install, with what the user is told at each way out.
#pragma once
#include <QString>
#include <functional>
#include <string>

namespace PVUpdate {

class Panel;

// The whole check, on the worker thread start gives it. Never reports:
// every end leaves at most one event in the log and cleans up what it made.
void run(const std::string& app, const std::string& product, const std::string& cur);

// Closes the panel (when given) and queues to the main thread an alert
// with message and the advice to fetch the new version from the home page;
// its first button opens the home page.
void tellFailure(const std::string& product, const QString& message, Panel* panel);

// How the hand-off quits the application, on the main thread (tests; an
// empty one restores the default, QCoreApplication::quit). The viewer
// registers its own quit path, which may ask to save first.
void setQuitPath(std::function<void()> quit);

}  // namespace PVUpdate
