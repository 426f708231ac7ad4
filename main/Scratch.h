// Edited pictures moved out of memory: their samples in files of a private
// folder of the user's cache (the folder 0700, each file 0600), the folder
// of this process alone. It goes at exit; one left by a process that ended
// without removing it goes at the next start. Also the memory budget that
// decides when pictures move there.
#pragma once
#include <QString>
#include <optional>

#include "PVImgBridge.h"

namespace scratch {

// Bytes of pictures the viewer may keep in memory: half of the least of the
// physical memory, the address-space limit and the control group's
// memory.max.
long long budget();
// A test's budget in place of the measured one; 0 goes back to the measured.
void setBudget(long long bytes);

// Removes the folders of processes that are gone.
void sweep();
// This process's folder (made by the first put).
QString folder();
// Writes the picture to a new file; its path, or none with why in error.
std::optional<QString> put(const PVImg& img, QString* error);
// Reads a picture put before and removes its file; null with why in error.
PVImgRef take(const QString& path, QString* error);
// Removes a file put before without reading it.
void drop(const QString& path);

}  // namespace scratch
