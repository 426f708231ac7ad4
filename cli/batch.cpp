// Placeholder until the batch runner is in.
#include "commands.h"
#include "pvi18n.h"
#include "records.h"

namespace pvcli {

int RunBatchCli(int, char**) {
  Fail(TRAF("모르는 명령입니다: %s", "batch"));
  return 1;
}

}  // namespace pvcli
