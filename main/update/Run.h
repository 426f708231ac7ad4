// The update check itself: manifest, loop guard, download, verification and
// the install, with what the user is told at each way out.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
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

// Asked on the main thread before the install script starts, with a note
// that the update waits: may the application quit now (unsaved work being
// saved or given up first)? No: the update ends and the running version
// stays. No answer (the question cannot be asked now: another is up, a
// window is in the middle of something): the update waits as for long work
// and asks again. Empty (the default): yes.
void setQuitQuestion(std::function<std::optional<bool>(const QString& note)> ask);

// The absolute paths of the pictures open now, asked on the main thread at
// the hand-off: the version the install script starts opens them again.
void setOpenPictures(std::function<QStringList()> list);

}  // namespace PVUpdate
