// Edited pictures moved out of memory: their samples in files of a private
// folder of the user's cache, the folder of this process alone. It goes at
// exit; one left by a process that ended without removing it goes at the
// next start. Every folder and file is reached through a descriptor of the
// user's own private folder: a link, pipe or folder that someone else put
// in the way is never followed, only reported. Also the memory budget that
// decides when pictures move there.
#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "PVImgBridge.h"

namespace scratch {

// Bytes of pictures the viewer may keep in memory, held bytes of them being
// there now: half of the room the memory limits leave (see Budget.h).
long long budget(long long held);
// A test's budget in place of the measured one; 0 goes back to the measured.
void setBudget(long long bytes);

// Removes the folders of this user's processes that are gone.
void sweep();
// This process's folder (made by the first put); empty when it cannot be.
QString folder();
// Removes this process's folder and its files now, as at exit; a later put
// makes a new one.
void finish();
// The folder scratch files go in, as the user is told of it.
QString place();

// A picture written out: its file's name in the folder and the checksum of
// the bytes written, which it must still have when it comes back.
struct Waiting {
  QString name;
  QByteArray sum;
  long long bytes = 0;  // of the picture in memory
};
// Writes the picture to a new file; none with why in error.
std::optional<Waiting> put(const PVImg& img, QString* error);

// What reading a picture back came to.
enum class Took {
  back,      // img is the picture as it was put
  noMemory,  // nothing read for want of memory; the file stays and may be read later
  lost,      // the file is gone, cut short, changed or not ours: why says which
};
struct Taken {
  PVImgRef img;
  Took how = Took::lost;
  QString why;
};
// Reads a picture put before; the file stays until dropped.
Taken take(const Waiting& file);
// Removes a file put before.
void drop(const Waiting& file);

// Tests: the next n allocations of take fail as memory running out would.
void failTakesForTest(int n);

// Tests: what making this process's folder has done when fn is called: the
// folder made, opened, and its lock in place. Empty: none.
enum class Making { made, opened, locked };
void onMakingForTest(std::function<void(Making)> fn);

}  // namespace scratch
