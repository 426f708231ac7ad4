/*
 * Runs helper programs as child processes through posix_spawn, with no shell: one pipe carries the
 * child's output and errors, and another carries its input. sh drives a poll loop on the calling
 * thread. Each turn drains output into the result, feeds pending input and checks with waitpid
 * whether the child has ended. Past the timeout, or once quitting, it sends SIGTERM and later
 * SIGKILL. SIGPIPE is blocked on that thread for the whole run, and any pending SIGPIPE is
 * consumed before the old mask returns. openWith uses the same spawn with /dev/null streams and
 * only waits a bounded time.
 */
#include "update/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "update/Update.h"

extern char** environ;

namespace PVUpdate {

namespace {

// Output past this is still read but dropped, so a chatty child never stalls on a full pipe.
constexpr size_t kKeep = 1u << 20;
// Poll period, and so how often the child's end, the timeout and quitting are checked.
constexpr int kPollMs = 50;
// Seconds between SIGTERM and SIGKILL: with the default 120-second timeout, SIGKILL comes at about
// 125 seconds.
constexpr double kGrace = 5.0;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The pipe ends are O_CLOEXEC, so only the copies dup2 makes at 0, 1 and 2 survive exec; -1 when
// the spawn fails.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, int in, int out) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  posix_spawnattr_init(&at);
  // The update thread blocks SIGPIPE; the tool starts with the usual signals.
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // An empty mask, so the child does not inherit this thread's blocked SIGPIPE.
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &pipe);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, &at, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return pid;
}

// The two ends the parent keeps, with the child's state.
struct Talk {
  // out is the read end of the child's output and in the write end of its input; each is -1 once
  // closed.
  int out = -1, in = -1;
  std::string pending;
  size_t sent = 0;
  // Set on EPIPE so that sh can consume the SIGPIPE the failed write left pending.
  bool brokenPipe = false;

  void closeIn() {
    if (in >= 0) close(in);
    in = -1;
  }
  // Reads until the non-blocking pipe is empty (EAGAIN), at end of file, or on error. With 1048000
  // bytes already kept and 65536 read, 576 are appended; after that, 0 are appended.
  void readSome(std::string& output) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(out, buf, sizeof buf);
      if (n > 0) {
        output.append(buf, std::min(static_cast<size_t>(n), kKeep - std::min(kKeep, output.size())));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {  // every writer gone
        close(out);
        out = -1;
      }
      return;
    }
  }
  // On EAGAIN it returns and keeps input open for the next poll turn. Once everything is sent, or
  // on any other error, input is closed so the child sees end of file. An empty stdinText closes
  // it on the first call.
  void writeSome() {
    while (in >= 0 && sent < pending.size()) {
      ssize_t n = write(in, pending.data() + sent, pending.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else if (n < 0 && errno == EAGAIN) return;
      else {
        brokenPipe = brokenPipe || errno == EPIPE;
        closeIn();
      }
    }
    closeIn();
  }
};

// Shell convention: a child ended by SIGKILL (9) gives 137.
int exitStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

ShResult sh(const std::string& path, const std::vector<std::string>& args,
            const std::optional<std::string>& stdinText, double timeout) {
  ShResult r;
  int outp[2], inp[2];
  if (pipe2(outp, O_CLOEXEC) != 0) return r;
  if (pipe2(inp, O_CLOEXEC) != 0) {
    close(outp[0]);
    close(outp[1]);
    return r;
  }
  pid_t pid = spawn(path, args, inp[0], outp[1]);
  // The parent closes the child's ends, so end of file on out comes only when the child and
  // anything it started close theirs.
  close(inp[0]);
  close(outp[1]);
  Talk t{outp[0], inp[1], stdinText.value_or(""), 0, false};
  if (pid < 0) {
    t.closeIn();
    close(t.out);
    return r;
  }
  // Non-blocking, so readSome and writeSome never hold up the loop.
  fcntl(t.out, F_SETFL, O_NONBLOCK);
  fcntl(t.in, F_SETFL, O_NONBLOCK);
  // A reader that is gone gives EPIPE here, not a signal that ends us.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  t.writeSome();
  const Clock::time_point start = Clock::now();
  Clock::time_point termAt{};
  int stage = 0, st = 0;  // 0 running, 1 sent SIGTERM, 2 sent SIGKILL
  for (;;) {
    // Descriptors already closed are -1, which poll ignores.
    pollfd fds[2] = {{t.out, POLLIN, 0}, {t.in, POLLOUT, 0}};
    // A poll failure other than EINTR ends the loop with status left at -1.
    if (poll(fds, 2, kPollMs) < 0 && errno != EINTR) break;
    if (t.out >= 0) t.readSome(r.output);
    t.writeSome();
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      // Whatever it wrote is in the pipe now; a child of its own may keep
      // the pipe open, so no waiting for the end of it.
      if (t.out >= 0) t.readSome(r.output);
      r.status = w == pid ? exitStatus(st) : -1;
      break;
    }
    // Stage 0 becomes 1 at the timeout or on quitting, then 2 after kGrace; the loop keeps running
    // until waitpid reports the end.
    if (stage == 0 && (since(start) >= timeout || quitting())) {
      kill(pid, SIGTERM);
      stage = 1;
      termAt = Clock::now();
    } else if (stage == 1 && since(termAt) >= kGrace) {
      kill(pid, SIGKILL);
      stage = 2;
    }
  }
  t.closeIn();
  if (t.out >= 0) close(t.out);
  // A zero timeout takes a pending SIGPIPE off this thread without waiting, so restoring the mask
  // cannot deliver it.
  if (t.brokenPipe) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return r;
}

bool openWith(const std::string& opener, const std::string& target, double wait) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  const pid_t pid = spawn(opener, {target}, null, null);
  close(null);
  if (pid < 0) return false;
  const Clock::time_point start = Clock::now();
  for (;;) {
    int st = 0;
    const pid_t w = waitpid(pid, &st, WNOHANG);
    // Only an end within wait seconds is judged by its status.
    if (w == pid) return exitStatus(st) == 0;
    if (w < 0 && errno != EINTR) return false;
    // Some openers stay with the program they started; it is left running.
    if (since(start) >= wait || quitting()) return true;
    // A poll with no descriptors serves as a kPollMs sleep.
    poll(nullptr, 0, kPollMs);
  }
}

}  // namespace PVUpdate
