// The in-place install: the script that swaps the new version in once the
// viewer has quit, and what the viewer does to hand over to it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::string app;     // the application key of the log
  std::string latest;  // the version being installed
  std::string id;      // CUR's "<device>:<inode>" when the viewer handed off
  std::vector<std::string> reopen;  // absolute paths of the pictures open then
  double lockWait = 60;  // seconds to wait for the viewer to end
  int readyLooks = 60;   // looks for the new viewer's ready file …
  double readyStep = 1;  // … this many seconds apart
};

// v in single quotes, each ' inside written '\'' : the shell reads any
// bytes back unchanged and expands nothing.
std::string shellQuote(std::string_view v);

// The 14 lines of swap.sh, without a line end after the last.
std::string swapScript(const SwapPlan& p);

// "<device>:<inode>" of path itself (a link is not followed), as stat -c
// %d:%i prints it; empty when it cannot be read.
std::string fileId(const std::string& path);

// The mark a failed swap leaves in the private root for the next check:
// "v1\t<latest>\t<reason>\t<told 0|1>\n" and then the path the reason
// names, the archive handed over and CUR, each ended by a NUL byte.
inline constexpr char failedSwapFile[] = "swap-failed.txt";

struct FailedSwap {
  std::string latest;
  std::string reason;  // a SwapFailed word
  bool told = false;   // the user has seen the alert
  std::string where, archive, cur;
};

// Why a swap gave up, as the script records it.
namespace SwapFailed {
inline constexpr char inTheWay[] = "in-the-way";  // a .pvnew or (previous) it did not make
inline constexpr char noQuit[] = "no-quit";       // the viewer did not end
inline constexpr char noCopy[] = "no-copy";       // the copy or the exchange failed
inline constexpr char notReady[] = "not-ready";   // the new version did not come up
}  // namespace SwapFailed

std::optional<FailedSwap> readFailedSwap(const std::string& root);
bool writeFailedSwap(const std::string& root, const FailedSwap& f);

// swap.sh in the download folder, written atomically; its path or none.
std::optional<std::string> writeSwapScript(const std::string& tmp, const std::string& script);

// A copy of the running bundle's tool in the download folder (0700, made
// exclusively), so the script runs the version that checked the download.
std::optional<std::string> copyTool(const std::string& tool, const std::string& tmp);

// Starts the configured shell (/bin/sh) with the script in a session of its own, streams on
// /dev/null, never waited for. The child's pid, or -1.
pid_t startScript(const std::string& script);

}  // namespace PVUpdate
