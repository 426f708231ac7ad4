// Putting a file under a name without ever replacing what is there: the one
// no-replace rename of the engine (the saver's last step, the viewer's
// rename and move), an exclusive copy, and a move built on both. Failures
// come back as errno values, for the caller to word (strerror).
#pragma once
#include <string>

namespace imgmacio {

// Renames from to to only while to is free: renameat2 with RENAME_NOREPLACE,
// or, on a file system without that flag, a hard link and the removal of the
// old name. EEXIST when to exists (a dangling link too), EXDEV when the two
// names are on different file systems.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error);

// Copies the regular file from into a new file to (O_CREAT | O_EXCL, so an
// existing to gives EEXIST): the bytes, synced, then from's permission bits,
// owner, group, extended attributes, times and access ACL where allowed. On
// failure the file this made is removed, and only that file.
bool CopyExclusive(const std::string& from, const std::string& to, int& error);

// RenameNoReplace; across file systems an exclusive copy, and from is removed
// only after the copy is complete and synced. When from cannot be removed the
// copy goes again and the move fails, so the file is never left twice.
bool MoveNoReplace(const std::string& from, const std::string& to, int& error);

// fsync of the folder that holds path, so that a new name in it lasts.
void SyncFolderOf(const std::string& path);

}  // namespace imgmacio
