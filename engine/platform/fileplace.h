// Putting a file under a name: the one no-replace rename of the engine (the
// viewer's rename and move), an exclusive copy and a move built on both; and
// the one replacement of a file by a whole new one (the saver's last step,
// a print to a PDF file). Failures come back as errno values, for the
// caller to word (strerror).
#pragma once
#include <functional>
#include <string>

namespace imgmacio {

// Renames from to to only while to is free: renameat2 with RENAME_NOREPLACE,
// or, on a file system without that flag, a hard link and the removal of the
// old name; on one without hard links either, an empty file of our own made
// exclusively at to and replaced by the rename. EEXIST when to exists (a
// dangling link too), EXDEV when the two names are on different file systems.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error);

// Called once the new file is whole and before it takes its name, to move a
// file the user chose to replace out of the way (to the Trash); the name is
// still never replaced, so a file left there makes the step fail with EEXIST.
using MakeRoom = std::function<void()>;

// Copies the regular file from to the new name to: the bytes, synced, then
// from's permission bits, owner, group, extended attributes, times and
// access ACL where allowed, all in a locked temporary file beside to (a
// save's, found by the same stale-file rule), which takes the name only whole
// and never over an existing file (EEXIST). On failure, or an ending, no part
// is left under to.
bool CopyExclusive(const std::string& from, const std::string& to, int& error, const MakeRoom& room = {});

// RenameNoReplace; across file systems an exclusive copy, and from is removed
// only after the copy is complete and in place. When from cannot be removed
// the copy goes again and the move fails, so the file is never left twice.
bool MoveNoReplace(const std::string& from, const std::string& to, int& error, const MakeRoom& room = {});

// dest with tag added to its file name, always beside dest and the same for
// the same dest: where the two pass the file system's 255-byte limit for a
// name, the name is cut (between characters) and marked with a hash of the
// whole of it, so that every name that can be saved has its temporary file.
std::string BesideName(const std::string& dest, const std::string& tag);

// fsync of the folder that holds path, so that a new name in it lasts.
void SyncFolderOf(const std::string& path);

// Where a replacement of path goes: a symbolic link is replaced where it
// points, so the link stays a link and the file it names gets the new bytes.
std::string RealDestination(const std::string& path);

// A file its owner may not write (root included, who could) or the caller
// may not write: never replaced, since the rename needs only the folder's
// permission and would override the file's.
bool ReadOnly(const std::string& path);

// Renames the whole temporary file tmp (open as tmpFd) over dest; when dest
// existed (existed) tmp first takes its permission bits, owner, group,
// extended attributes and access ACL (fileattr.h). On failure tmp is left
// for the caller.
bool ReplaceKeeping(int tmpFd, const std::string& tmp, const std::string& dest, bool existed, int& error);

// A new file for dest written by someone who only takes a path (a PDF
// writer): it has no name while it is written (O_TMPFILE in dest's folder),
// so a failure or a kill leaves nothing, and Commit puts it over dest
// whole, with ReplaceKeeping. On a file system without unnamed files it is a
// temporary file beside dest, removed on failure. A destination that is not
// a regular file (a device, a pipe) cannot be replaced and is written in
// place. Not committed, the new file goes with the object.
class Replacement {
 public:
  explicit Replacement(const std::string& dest);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Makes the new file; EACCES for a destination its owner or the caller may
  // not write (a save does not replace those either).
  bool Begin(int& error);
  // The path that opens the new file for writing, after Begin.
  const std::string& WritePath() const { return writePath_; }
  // Whether the new file takes one more byte at its end: 0, or the errno of
  // the refusal (a full disk, the file size limit). A writer that drops its
  // errors leaves its reason to be found here.
  int WriteError() const;
  bool Commit(int& error);

 private:
  std::string dest_;
  std::string writePath_;
  std::string named_;  // the temporary name, when the file has one
  int fd_ = -1;
  bool inPlace_ = false;
  bool existed_ = false;
};

}  // namespace imgmacio
