#include "update/Swap.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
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

// Line by line: 4 waits for the viewer to end and keeps the lock until the
// script ends, so that no viewer clears the leftovers of a swap under way
// (nothing it starts inherits it); 5 clears the way and records the swap,
// so that a start-up after a killed run clears only what this made; 6 and
// 7 copy the staging beside CUR and verify the copy again; 8 swaps it in
// one step; 9 keeps the old one as PREV; 11 and 12 start the new one and
// wait for its ready file to hold its pid; 13 stops it and puts the old one
// back. CUR is a whole, verified bundle after every line. A copy left
// read-only by an interrupted run is made writable before it is removed.
// fail hands the archive to the user (start-up keeps it) and, once the
// viewer has ended, starts the old version again.
std::string swapScript(const SwapPlan& p) {
  const std::string record = "\"$TMP/" + std::string(swapRecord) + "\"";
  const std::string startOld = "\"$CUR/bin/pravik-image\" </dev/null >/dev/null 2>&1 9<&-";
  const std::string lines[] = {
      "#!/bin/sh",
      "CUR=" + shellQuote(p.cur) + "; NEW=" + shellQuote(p.newApp) + "; MNT=" + shellQuote(p.mnt) +
          "; TMP=" + shellQuote(p.tmp) + "; DMG=" + shellQuote(p.dmg) + "; TOOL=" + shellQuote(p.tool) +
          "; KEY=" + shellQuote(p.key) + "; OPEN=" + shellQuote(p.opener) + "; WAIT=" + shellQuote(number(p.lockWait)) +
          "; LOOKS=" + shellQuote(std::to_string(p.readyLooks)) + "; STEP=" + shellQuote(number(p.readyStep)),
      "PREV=\"${CUR%.app} (previous).app\"; fail() { chmod -R u+w \"$CUR.pvnew\" 2>/dev/null; rm -rf \"$CUR.pvnew\" " +
          record + "; \"$TOOL\" detach \"$MNT\"; : >\"$TMP/" + handedOverMark + "\"; flock -n 9 && { " + startOld +
          " & }; \"$OPEN\" \"$DMG\" 9<&-; exit 1; }",
      "command exec 9<\"$TMP/app.lock\" && flock -w \"$WAIT\" 9 || fail",
      "chmod -R u+w \"$CUR.pvnew\" 2>/dev/null; rm -rf \"$CUR.pvnew\"; [ ! -e \"$PREV\" ] && [ ! -L \"$PREV\" ] && "
      "printf %s \"$CUR\" >" + record + " || fail",
      "cp -a \"$NEW\" \"$CUR.pvnew\" || fail",
      "chmod -R u+w,go-w \"$CUR.pvnew\" && \"$TOOL\" verify --key \"$KEY\" \"$CUR.pvnew\" || fail",
      "\"$TOOL\" exchange \"$CUR.pvnew\" \"$CUR\" || fail",
      "mv -T \"$CUR.pvnew\" \"$PREV\" || { \"$TOOL\" exchange \"$CUR.pvnew\" \"$CUR\"; fail; }",
      "\"$TOOL\" detach \"$MNT\" >/dev/null 2>&1",
      "PV_UPDATE_READY=\"$TMP/ready\" \"$CUR/bin/pravik-image\" </dev/null >/dev/null 2>&1 9<&- & NPID=$!",
      "i=0; while [ $i -lt \"$LOOKS\" ]; do [ \"$(cat \"$TMP/ready\" 2>/dev/null)\" = \"$NPID\" ] && break; "
      "i=$((i+1)); sleep \"$STEP\"; done",
      "if [ $i -ge \"$LOOKS\" ]; then kill \"$NPID\" 2>/dev/null; ( sleep 5; kill -9 \"$NPID\" 2>/dev/null ) & KPID=$!; "
      "wait \"$NPID\"; kill \"$KPID\" 2>/dev/null; \"$TOOL\" exchange \"$PREV\" \"$CUR\" && rm -rf \"$PREV\" " +
          record + "; " + startOld + " & exit 1; fi",
      "rm -rf \"$PREV\" \"$TMP\"",
  };
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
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
