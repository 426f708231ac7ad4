// A controller learns that its window is being closed, whether by the title
// bar or by the program, so that it can stop its work and be released.
#pragma once
#include <QObject>
#include <functional>

class QWidget;

namespace closewatch {

// Runs fn on every close event of window; the watcher is a child of owner.
void onClose(QWidget* window, QObject* owner, std::function<void()> fn);

}  // namespace closewatch
