// Runs a helper program for the update check and collects what it says.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace PVUpdate {

struct ShResult {
  int status = -1;     // exit status; 128 + the signal when one ended it
  std::string output;  // standard output and error together, the first 1 MiB
};

// Runs path with args (no shell, no search path) on the calling thread,
// never the main one: one pipe carries output and errors and is drained
// while the program runs; stdinText, when given, is written meanwhile, then
// the input is closed. Past timeout seconds, or once the application is
// quitting, the program gets SIGTERM and 5 seconds later SIGKILL. Status -1
// and no output when it cannot be started.
ShResult sh(const std::string& path, const std::vector<std::string>& args,
            const std::optional<std::string>& stdinText = std::nullopt, double timeout = 120);

// Runs opener with target (streams on /dev/null), never on the main thread.
// True when it ends with status 0 within wait seconds, or is still running
// then (it is left to go on); false when it cannot start or ends otherwise.
bool openWith(const std::string& opener, const std::string& target, double wait);

}  // namespace PVUpdate
