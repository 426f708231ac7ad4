// Placeholder until the engine's loader and saver are in: every command
// reports that it cannot run yet.
#include "commands.h"

#include "pvi18n.h"
#include "records.h"

namespace pvcli {

int RunInfo(const Args&) {
  Fail(TRAF("모르는 명령입니다: %s", "info"));
  return 1;
}

int RunCommand(const std::string& command, const Args&) {
  Fail(TRAF("모르는 명령입니다: %s", command.c_str()));
  return 1;
}

int RunBatchCli(int, char**) {
  Fail(TRAF("모르는 명령입니다: %s", "batch"));
  return 1;
}

}  // namespace pvcli
