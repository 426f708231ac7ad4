// Runs one piece of the update as a program of its own, as whoever starts
// it (the tests start it as an unprivileged user with setpriv, or as
// another viewer of the same user):
//   update_probe canswap INSTALL_ROOT CUR   exit 0 when CUR can be swapped
//   update_probe startup INSTALL_ROOT       the viewer's start-up clean-up,
//       in a build that checks for updates, with the private root from the
//       environment (XDG_CACHE_HOME)
//   update_probe privateroot CACHE_ROOT    prints the private root and exit
//       0, or why there is none and exit 1
//   update_probe moved INSTALL_ROOT [TO]    notes where it started, then
//       moves its own bundle to TO (as another viewer's swap would), or
//       with "-" deletes its program, or with nothing leaves it; exit 0
//       when it then finds itself moved
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "update/Install.h"
#include "update/Staging.h"
#include "update/Update.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  PVUpdate::Config c;
  c.installRoot = argv[2];
  if (argc == 4 && std::strcmp(argv[1], "canswap") == 0) {
    PVUpdate::setConfig(c);
    return PVUpdate::canSwap(argv[3]) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "startup") == 0) {
    c.host = "updates.pravik.test";
    PVUpdate::setConfig(c);
    PVUpdate::clearLeftovers("zider-ure");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "privateroot") == 0) {
    c.cacheRoot = argv[2];
    PVUpdate::setConfig(c);
    std::string why;
    const std::optional<std::string> root = PVUpdate::privateRoot("zider-ure", &why);
    std::printf("%s\n", root ? root->c_str() : why.c_str());
    return root ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "moved") == 0) {
    PVUpdate::setConfig(c);
    PVUpdate::rememberBundle();
    const std::string bundle = PVUpdate::currentBundle().value_or("");
    if (argc == 4 && std::strcmp(argv[3], "-") == 0) {
      if (unlink((bundle + "/bin/pravik-image").c_str()) != 0) return 2;
    } else if (argc == 4 && std::rename(bundle.c_str(), argv[3]) != 0) {
      return 2;
    }
    return PVUpdate::bundleMoved() ? 0 : 1;
  }
  return 2;
}
