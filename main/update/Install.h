// Checking a staged new version and choosing how to install it: in place by
// the swap script, or by handing the archive to the user.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace PVUpdate {

// The update tool of the running bundle: Config::toolPath, else
// <program folder>/../libexec/pvupdate-tool.
std::string toolPath();

// The running bundle (CUR): the resolved program path two folders up; none
// when the program file has been deleted.
std::optional<std::string> currentBundle();

// The configured install root with "~/" expanded, resolved and ending with
// "/"; none when it does not resolve.
std::optional<std::string> installRoot();

// The installed copy's name in the install root.
inline constexpr char installedName[] = "Pravik Image.app";

// True when CUR can be replaced in place: it is the installed copy (named
// installedName, right in the install root; a user's "(previous)" or other
// copy never is), CUR and its parent are real folders of this user,
// writable by nobody else and writable for us, and no other user can
// change any folder above them (untrustedFolder).
bool canSwap(const std::string& cur);

// Notes the running bundle as the program starts, for bundleMoved.
void rememberBundle();
// True when the program no longer lies where it started: deleted, or its
// bundle resolves to another folder now (another viewer's swap moved it).
bool bundleMoved();

// The Version line of the installed copy's signed list, "" when there is
// none to read.
std::string installedVersion(const std::string& tool);

// The top-level real folders of MNT whose name ends ".app" (links and
// files with such names are not counted).
std::vector<std::string> appsIn(const std::string& mnt);

// The staged bundle passes the tool's verify with the code key and assess,
// and display prints exactly our bundle id, team id and `latest`.
bool verifyApp(const std::string& tool, const std::string& bundle, const std::string& latest);

}  // namespace PVUpdate
