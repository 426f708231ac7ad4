// Walking and removing folders of the update without ever following a
// symbolic link: every path below a folder descriptor is opened one
// component at a time with O_NOFOLLOW, and removal or mode changes act on
// links themselves. Plain C++ and POSIX: the update tool uses it as well.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace PVUpdate {

// The folder part and the last name of a path ("/" and "." where it has
// no folder part).
std::string folderOf(const std::string& path);
std::string baseName(const std::string& path);

// The names in an open folder, "." and ".." left out; the descriptor stays
// open and unmoved.
bool listNames(int dirfd, std::vector<std::string>& out);

// Opens `rel` ("a/b/c") below the open folder `dirfd`, one component at a
// time, never following a link; empty, "." and ".." components are refused.
// A file made by O_CREAT gets `mode`. Returns the descriptor (close-on-exec)
// or -1 with errno set.
int openBeneath(int dirfd, const std::string& rel, int flags, mode_t mode = 0600);

// One entry met by `walkTree`: the folder it is in (`dirfd`), its name
// there, its path below the walk's top and its own status (lstat).
struct WalkItem {
  int dirfd;
  const std::string& name;
  const std::string& path;
  const struct stat& st;
};

enum class Visit { Descend, Skip, Stop };

// Visits every entry below the open folder `top` with `enter` (folders
// before their contents; only Descend on a real folder goes in) and, once a
// folder's contents are done, with `leave`. It holds one descriptor at a
// time whatever the depth. False when `enter` stops, `leave` fails, or an
// entry cannot be examined or opened.
bool walkTree(int top, const std::function<Visit(const WalkItem&)>& enter,
              const std::function<bool(const WalkItem&)>& leave = {});

// Removes everything below `dirfd`, giving each folder its owner's rights
// back before going in. True when nothing is left.
bool clearTree(int dirfd);

// Removes `name` in `dirfd` with everything below it; a link or file is
// removed itself. True when it is gone (or was absent).
bool removeTree(int dirfd, const std::string& name);

}  // namespace PVUpdate
