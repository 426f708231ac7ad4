// What the viewer test main sets up for every suite.
#pragma once
#include <string>

namespace pvviewertest {

// The temporary HOME; XDG_DATA_HOME is Home() + "/data", so the Trash is
// Home() + "/data/Trash".
const std::string& Home();

}  // namespace pvviewertest
