// A controller learns that its window is being closed, whether by the title
// bar or by the program, so that it can stop its work and be released.
#pragma once
#include <QObject>
#include <functional>
#include <memory>

class QWidget;

namespace closewatch {

// Runs fn on every close event of window; the watcher is a child of owner.
void onClose(QWidget* window, QObject* owner, std::function<void()> fn);

// As onClose, for a window whose owner may be in the middle of something of
// its own (a question, a panel, a call that may ask): while busy() holds, a
// close is refused and asked again of the window once no wait is on the
// stack, acting then on the state it finds. The flag returned is true while
// such a close waits.
std::shared_ptr<const bool> onCloseWhenFree(QWidget* window, QObject* owner, std::function<void()> fn,
                                            std::function<bool()> busy);

}  // namespace closewatch
