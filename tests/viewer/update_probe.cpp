// Runs one update check as whoever starts it (the tests start it as an
// unprivileged user with setpriv):
//   update_probe canswap INSTALL_ROOT CUR   exit 0 when CUR can be swapped
#include <cstring>

#include "update/Install.h"
#include "update/Update.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "canswap") != 0) return 2;
  PVUpdate::Config c;
  c.installRoot = argv[2];
  PVUpdate::setConfig(c);
  return PVUpdate::canSwap(argv[3]) ? 0 : 1;
}
