// The temporary file a save writes beside its destination. The writer holds
// an advisory lock on it from its creation until it is renamed into place or
// removed; the system drops the lock when the writer ends, however it ends.
// So a leftover that no live writer holds (a killed save) can be told from
// one another writer is still filling. The files being written are also
// known to the program's ending: one that ends on a signal that can be
// caught, or through exit() from any thread, removes them first.
#pragma once
#include <string>

namespace imgmacio {

class PartFile {
 public:
  enum class Made { Ok, Held, Failed };

  PartFile() = default;
  // Removes a file that was made and neither placed nor removed.
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // What a file already at the path is: a leftover of a temporary file, or
  // a name that is someone's (Keep: Failed with EEXIST).
  enum class Stale { Remove, Keep };

  // Creates path exclusively for writing (mode 0666 less the umask), locked.
  // A file already at path that no live writer holds is removed first. Held
  // when another writer holds it (or something that is not a file is there);
  // Failed with errno's value when the file cannot be made.
  Made Create(const std::string& path, int& error, Stale stale = Stale::Remove);
  // The open descriptor, -1 before Create.
  int fd() const { return fd_; }
  // The file was renamed into place: no longer this object's to remove.
  void Placed();
  // Removes the file (when it is still the one made) and closes it; false
  // when it is still there afterwards.
  bool Remove();

 private:
  void Close();

  std::string path_;
  int fd_ = -1;
  int slot_ = -1;  // the signal handlers' entry, -1 when none
};

// Whether the name (or path) is that of a temporary file of a save.
bool IsPartFileName(const std::string& name);
// Removes the temporary file at path when no live writer holds it: the
// leftover of a writer that is gone. Anything else, also a file without the
// temporary files' suffix, is left.
void RemoveIfLeftover(const std::string& path);

// Removes every temporary file being written when the process ends through
// exit() (from any thread) or on SIGTERM, SIGINT, SIGHUP, SIGQUIT or SIGABRT
// (one that is ignored stays ignored; the signal then ends the process as it
// would have). A file begun after that is refused. For programs, at start.
void RemovePartFilesWhenEnding();

}  // namespace imgmacio
