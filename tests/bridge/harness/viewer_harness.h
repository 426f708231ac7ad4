// What the viewer test main sets up for every suite.
#pragma once
#include <QString>
#include <ostream>
#include <string>

// Test failures show texts as text, not as UTF-16 code units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pvviewertest {

// The temporary HOME; XDG_DATA_HOME is Home() + "/data", so the Trash is
// Home() + "/data/Trash".
const std::string& Home();

}  // namespace pvviewertest
