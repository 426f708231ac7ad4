#include <gio/gio.h>

#include "platform/imgmacio.h"
#include "pvi18n.h"

namespace imgmacio {

bool Trash(const std::string& path, std::string& err) {
  // An empty path would name the working folder.
  if (path.empty() || !g_utf8_validate(path.data(), gssize(path.size()), nullptr)) {
    err = TRAF("원본을 지우지 못했습니다: %s", path.c_str());
    return false;
  }
  // The local file system directly: no modules to load, no session bus. The
  // move follows the freedesktop.org Trash layout ($XDG_DATA_HOME/Trash, or
  // the .Trash-$UID folder at the top of another mount) and never deletes.
  GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), path.c_str());
  GError* gerr = nullptr;
  gboolean ok = file && g_file_trash(file, nullptr, &gerr);
  if (gerr) g_error_free(gerr);
  if (file) g_object_unref(file);
  if (!ok) {
    err = TRAF("원본을 지우지 못했습니다: %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace imgmacio
