// The commands of pravik-img, each returning the process exit status.
#pragma once
#include <string>

#include "args.h"

namespace pvcli {

int RunInfo(const Args& a);
int RunCommand(const std::string& command, const Args& a);
int RunBatchCli(int argc, char** argv);

}  // namespace pvcli
