// What an atomic replacement keeps of the file it replaces. The saver writes
// the new bytes to a temporary file beside the destination and then, when the
// destination existed:
//
//   imgmacio::CopyAttributes(dest, tmpPath, Times::Fresh);  // before the rename (or the fd form)
//   imgmacio::SavedAcl acl(dest);             // before the rename
//   rename(tmpPath, dest);
//   acl.PutOn(dest);                          // after it
//
// Everything here is best effort: a step that the file system or the user's
// rights do not allow is skipped, and nothing here can fail a save.
#pragma once
#include <string>

namespace imgmacio {

// Whether the new file takes the old one's access and modification times: a
// copy or a move is the same picture and keeps them; a save is a change and
// keeps its own, so that backup tools, thumbnail caches and sorting by date
// see it.
enum class Times { Keep, Fresh };

// Gives the temporary file (an open descriptor; read-only is enough) the
// destination's permission bits, owner and group (each where allowed),
// extended attributes and, last, with Times::Keep, its access and
// modification times. The access-control list is not copied here: it travels
// with SavedAcl.
void CopyAttributes(const std::string& dest, int tmpFd, Times times);
// The same for a temporary file given by path (opened without following a link).
void CopyAttributes(const std::string& dest, const std::string& tmpPath, Times times);

// A file's POSIX access ACL, held from before the rename until it is put on
// the new file. Empty when the file has none beyond its permission bits (those
// travel with CopyAttributes) or the file system has no ACLs.
class SavedAcl {
 public:
  SavedAcl() = default;
  explicit SavedAcl(const std::string& path);
  ~SavedAcl();
  SavedAcl(SavedAcl&& o) noexcept : acl_(o.acl_) { o.acl_ = nullptr; }
  SavedAcl& operator=(SavedAcl&& o) noexcept;
  SavedAcl(const SavedAcl&) = delete;
  SavedAcl& operator=(const SavedAcl&) = delete;

  bool empty() const { return acl_ == nullptr; }
  // Sets the held list as the access ACL of path; nothing when empty.
  void PutOn(const std::string& path) const;

 private:
  void* acl_ = nullptr;  // libacl's acl_t
};

}  // namespace imgmacio
