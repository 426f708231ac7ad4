#include "update/Swap.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "update/Staging.h"
#include "update/Update.h"

extern char** environ;

namespace PVUpdate {

namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

std::string shellQuote(std::string_view v) {
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Line by line: 3 defines what a failure does: mark leaves the reason for
// the next check and the log (put refuses a link or anything but a regular
// file in the way of a write, set -C makes a file only where nothing is,
// mv -T replaces the name itself: nothing is written through a link); fail
// hands the archive to the user (start-up keeps it), removes only the copy
// this run made and, once the viewer has ended, starts the old version
// again with the pictures that were open; busy gives up when another swap
// of CUR went first (CUR is no longer the folder the viewer ran from once
// that swap's lock on CUR's parent is free, or the lock stays held past
// OTHER, the longest a swap takes) and starts the installed copy with this
// viewer's pictures, so that they come back all the same. 4 waits for the
// viewer to end and keeps its lock until the script ends, so that no viewer
// clears the leftovers of a swap under way (nothing it starts inherits a
// lock); 5 takes the swap's lock and gives up on a .pvnew or (previous) it
// finds, which are the user's, then records the swap, so that a start-up
// after a killed run clears only what this made; 6 and 7 copy the staging
// beside CUR and verify the copy again; 8 swaps it in one step; 9 keeps the
// old one as PREV; 11 and 12 start the new one and wait for its ready file
// to hold its pid, or for it to end; 13 stops it and puts the old one back.
// CUR is a whole, verified bundle after every line.
std::string swapScript(const SwapPlan& p) {
  const std::string record = "\"$TMP/" + std::string(swapRecord) + "\"";
  std::string args;
  for (const std::string& a : p.reopen) args += " " + shellQuote(a);
  const std::string program = "\"$CUR/bin/pravik-image\"" + args + " </dev/null >/dev/null 2>&1 8<&- 9<&-";
  const std::string parent = "\"${CUR%/*}\"";
  const std::string lines[] = {
      "#!/bin/sh",
      "CUR=" + shellQuote(p.cur) + "; NEW=" + shellQuote(p.newApp) + "; MNT=" + shellQuote(p.mnt) +
          "; TMP=" + shellQuote(p.tmp) + "; DMG=" + shellQuote(p.dmg) + "; TOOL=" + shellQuote(p.tool) +
          "; KEY=" + shellQuote(p.key) + "; OPEN=" + shellQuote(p.opener) + "; APP=" + shellQuote(p.app) +
          "; VER=" + shellQuote(p.latest) + "; ID=" + shellQuote(p.id) + "; WAIT=" + shellQuote(number(p.lockWait)) +
          "; LOOKS=" + shellQuote(std::to_string(p.readyLooks)) + "; STEP=" + shellQuote(number(p.readyStep)) +
          "; OTHER=" + shellQuote(number(p.lockWait + p.readyLooks * p.readyStep + 10)),
      "PREV=\"${CUR%.app} (previous).app\"; ROOT=\"${TMP%/*}\"; MADE=; WHY=; "
      "put() { [ ! -L \"$1\" ] && { [ -f \"$1\" ] || [ ! -e \"$1\" ]; }; }; "
      "mark() { WHY=$1; L=\"$ROOT/pvpc-upd-last.txt\"; N=\"$ROOT/" + std::string(failedSwapFile) + ".new\"; "
          "put \"$L\" && printf '%s\\t%s\\t" + std::string(Ev::rolledBack) +
          "\\t%s\\n' \"$(date +%s)\" \"$APP\" \"$1\" >>\"$L\"; rm -f \"$N\"; "
          "( set -C; printf 'v1\\t%s\\t%s\\t0\\n%s\\0%s\\0%s\\0' \"$VER\" \"$1\" \"$2\" \"$DMG\" \"$CUR\" "
          ">\"$N\" ) && mv -fT \"$N\" \"$ROOT/" + failedSwapFile + "\"; }; old() { " + program + " & }; "
          "fail() { [ -n \"$WHY\" ] || mark \"$1\" \"$2\"; if [ -n \"$MADE\" ] && [ -d \"$CUR.pvnew\" ] && "
          "[ ! -L \"$CUR.pvnew\" ]; then chmod -R u+w \"$CUR.pvnew\"; rm -rf \"$CUR.pvnew\"; fi; rm -f " +
          record + "; \"$TOOL\" detach \"$MNT\"; H=\"$TMP/" + handedOverMark +
          "\"; [ -e \"$H\" ] || [ -L \"$H\" ] || ( set -C; : >\"$H\" ); flock -n 9 && old; \"$OPEN\" \"$DMG\" 8<&- 9<&-; exit 1; }; "
          "busy() { \"$TOOL\" detach \"$MNT\" >/dev/null 2>&1; chmod -R u+w \"$TMP\" 2>/dev/null; rm -rf \"$TMP\"; "
          "L=\"$ROOT/pvpc-upd-last.txt\"; put \"$L\" && printf '%s\\t%s\\t" + std::string(Ev::otherSwap) +
          "\\treopened\\n' \"$(date +%s)\" \"$APP\" >>\"$L\"; old; exit 0; }",
      "command exec 9<\"$TMP/app.lock\" && flock -w \"$WAIT\" 9 || fail " + std::string(SwapFailed::noQuit) +
          " \"$CUR\"",
      "command exec 8<" + parent + " && flock -w \"$OTHER\" 8 && [ \"$(stat -c %d:%i -- \"$CUR\" 2>/dev/null)\" = \"$ID\" ] "
          "|| busy; for P in \"$CUR.pvnew\" \"$PREV\"; do if [ -e \"$P\" ] || [ -L \"$P\" ]; then fail " +
          SwapFailed::inTheWay + " \"$P\"; fi; done; put " + record + " && ( set -C; printf %s \"$CUR\" >" + record +
          " ) || fail " +
          SwapFailed::noCopy + " " + parent,
      "MADE=1; cp -a \"$NEW\" \"$CUR.pvnew\" || fail " + std::string(SwapFailed::noCopy) + " " + parent,
      "chmod -R u+w,go-w \"$CUR.pvnew\" && \"$TOOL\" verify --key \"$KEY\" \"$CUR.pvnew\" || fail " +
          std::string(SwapFailed::noCopy) + " " + parent,
      "\"$TOOL\" exchange \"$CUR.pvnew\" \"$CUR\" || fail " + std::string(SwapFailed::noCopy) + " " + parent,
      "{ [ ! -e \"$PREV\" ] && [ ! -L \"$PREV\" ] && mv -T \"$CUR.pvnew\" \"$PREV\"; } || { \"$TOOL\" exchange "
      "\"$CUR.pvnew\" \"$CUR\"; fail " + std::string(SwapFailed::noCopy) + " " + parent + "; }",
      "\"$TOOL\" detach \"$MNT\" >/dev/null 2>&1",
      "PV_UPDATE_READY=\"$TMP/ready\" " + program + " & NPID=$!",
      "i=0; while [ $i -lt \"$LOOKS\" ]; do [ \"$(cat \"$TMP/ready\" 2>/dev/null)\" = \"$NPID\" ] && break; "
      "case \"$(cat \"/proc/$NPID/stat\" 2>/dev/null)\" in \"\"|*\") Z \"*) "
      "[ \"$(cat \"$TMP/ready\" 2>/dev/null)\" = \"$NPID\" ] || i=$LOOKS; break;; esac; "
      "i=$((i+1)); sleep \"$STEP\"; done",
      "if [ $i -ge \"$LOOKS\" ]; then kill \"$NPID\" 2>/dev/null; ( sleep 5; kill -9 \"$NPID\" 2>/dev/null ) "
      "8<&- 9<&- & KPID=$!; wait \"$NPID\"; kill \"$KPID\" 2>/dev/null; mark " +
          std::string(SwapFailed::notReady) + " \"$CUR\"; \"$TOOL\" exchange \"$PREV\" \"$CUR\" && { chmod -R u+w "
          "\"$PREV\"; rm -rf \"$PREV\" " + record + "; }; old; exit 1; fi",
      "chmod -R u+w \"$PREV\" 2>/dev/null; rm -rf \"$PREV\" \"$TMP\"",
  };
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string fileId(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::optional<FailedSwap> readFailedSwap(const std::string& root) {
  const std::optional<std::string> text = readSmall(root + "/" + failedSwapFile, 65536);
  if (!text) return std::nullopt;
  const size_t eol = text->find('\n');
  if (eol == std::string::npos) return std::nullopt;
  std::vector<std::string> head, paths;
  for (size_t from = 0;;) {
    const size_t tab = text->find('\t', from);
    head.push_back(text->substr(from, std::min(tab, eol) - from));
    if (tab == std::string::npos || tab > eol) break;
    from = tab + 1;
  }
  for (size_t from = eol + 1; from < text->size();) {
    const size_t nul = text->find('\0', from);
    if (nul == std::string::npos) return std::nullopt;
    paths.push_back(text->substr(from, nul - from));
    from = nul + 1;
  }
  if (head.size() != 4 || head[0] != "v1" || (head[3] != "0" && head[3] != "1") || paths.size() != 3)
    return std::nullopt;
  return FailedSwap{head[1], head[2], head[3] == "1", paths[0], paths[1], paths[2]};
}

bool writeFailedSwap(const std::string& root, const FailedSwap& f) {
  std::string text = "v1\t" + f.latest + "\t" + f.reason + "\t" + (f.told ? "1" : "0") + "\n";
  for (const std::string* p : {&f.where, &f.archive, &f.cur}) text += *p + '\0';
  return writeAtomic(root + "/" + failedSwapFile, text);
}

std::optional<std::string> writeSwapScript(const std::string& tmp, const std::string& script) {
  const std::string path = tmp + "/swap.sh";
  if (!writeAtomic(path, script)) return std::nullopt;
  return path;
}

std::optional<std::string> copyTool(const std::string& tool, const std::string& tmp) {
  const std::string dest = tmp + "/pvupdate-tool";
  int in = open(tool.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  bool ok = out >= 0;
  std::vector<char> buf(1 << 16);
  ssize_t n = 0;
  while (ok && (n = read(in, buf.data(), buf.size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && writeAll(out, buf.data(), static_cast<size_t>(n));
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok) {
    if (out >= 0) unlink(dest.c_str());
    return std::nullopt;
  }
  return dest;
}

pid_t startScript(const std::string& script) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_init(&at);
  sigset_t none, usual;
  sigemptyset(&none);
  sigemptyset(&usual);
  for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&usual, s);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &usual);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char sh[] = "sh";
  std::vector<char*> argv{sh, const_cast<char*>(script.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, config().shell.c_str(), &fa, &at, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return pid;
}

}  // namespace PVUpdate
