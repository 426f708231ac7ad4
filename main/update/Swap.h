// The in-place install: the script that swaps the new version in once the
// viewer has quit, and what the viewer does to hand over to it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace PVUpdate {

// What the script works with. Paths are bytes as the file system has them.
struct SwapPlan {
  std::string cur;     // the running bundle
  std::string newApp;  // the verified bundle in the read-only staging
  std::string mnt;     // the staging
  std::string tmp;     // the download folder
  std::string dmg;     // the downloaded archive
  std::string tool;    // the tool's copy in the download folder
  std::string key;     // the code key
  std::string opener;  // opens the archive for the user after a failure
  double lockWait = 60;  // seconds to wait for the viewer to end
  int readyLooks = 60;   // looks for the new viewer's ready file …
  double readyStep = 1;  // … this many seconds apart
};

// v in single quotes, each ' inside written '\'' : the shell reads any
// bytes back unchanged and expands nothing.
std::string shellQuote(std::string_view v);

// The 14 lines of swap.sh, without a line end after the last.
std::string swapScript(const SwapPlan& p);

// swap.sh in the download folder, written atomically; its path or none.
std::optional<std::string> writeSwapScript(const std::string& tmp, const std::string& script);

// A copy of the running bundle's tool in the download folder (0700, made
// exclusively), so the script runs the version that checked the download.
std::optional<std::string> copyTool(const std::string& tool, const std::string& tmp);

// Starts the configured shell (/bin/sh) with the script in a session of its own, streams on
// /dev/null, never waited for. The child's pid, or -1.
pid_t startScript(const std::string& script);

}  // namespace PVUpdate
