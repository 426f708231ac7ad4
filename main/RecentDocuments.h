// The desktop's list of recently used files (recently-used.xbel in the user's
// data folder, shared with every other program): opening a file records it
// there, with its type and this program among the applications that used it.
#pragma once
#include <QString>

namespace RecentDocuments {

// The list's file: $XDG_DATA_HOME/recently-used.xbel.
QString file();

// Records path as used now. A list that cannot be read as XBEL is left as it
// is (it belongs to others too); the new list replaces the old atomically.
// False when nothing was written (or, in a batch, will be).
bool note(const QString& path);

// While a batch lives, notes are gathered and written together when the
// outermost batch ends: many files opened at once rewrite the list once.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

// How many times this process has written the list (for tests).
int writeCount();

// For the rest of the process nothing is recorded (note writes nothing and
// gives false): a self-test or snapshot run leaves no trace in the list.
void stopRecording();

}  // namespace RecentDocuments
