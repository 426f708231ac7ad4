/*
 * Process, file and environment helpers shared by the tests. Run forks a child with piped stdin,
 * stdout and stderr, collects both outputs until they close and then reaps it; Shell, RunCli and
 * HaveTool build on it. Spawn starts a program with output discarded for signal tests, and
 * ExpectSignalLeavesNoPart uses WaitForFile and WaitStatus to stop it at a chosen point. TempDir,
 * HeldFile and FatMount tie their cleanup to object lifetime.
 */
#include "testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace pvtest {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills the XXXXXX in the writable copy.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pvtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Only directories are changed, since a read-only directory stops its entries from being
    // removed; errors end the walk and go to ec instead of throwing.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

static void DrainPipes(int outFd, int errFd, RunResult& r) {
  // Both pipes are read together, so a child filling one pipe cannot stall while the other is
  // being waited on.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Closed entries have fd -1, which poll skips; a hang-up leads to a zero read that closes
      // that side.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& stdinText) {
  RunResult r;
  if (argv.empty()) return r;
  int outp[2], errp[2], inp[2];
  if (pipe(outp) || pipe(errp) || pipe(inp)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    // All six original pipe ends are closed in the child so the parent sees end of file once the
    // child's copies go.
    dup2(inp[0], 0);
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(inp[0]); close(inp[1]); close(outp[0]); close(outp[1]); close(errp[0]); close(errp[1]);
    // An entry with '=' sets or replaces a variable; one without, such as "HOME", removes it, only
    // in the child.
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // A failed exec shows up as exit status 127.
    _exit(127);
  }
  close(inp[0]);
  close(outp[1]);
  close(errp[1]);
  if (!stdinText.empty()) {
    ssize_t ignored = write(inp[1], stdinText.data(), stdinText.size());
    (void)ignored;
  }
  // Closing stdin after the single write gives the child end of file.
  close(inp[1]);
  DrainPipes(outp[0], errp[0], r);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives status -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

RunResult Shell(const std::string& cmd) { return Run({"/bin/sh", "-c", cmd}); }

RunResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{PV_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, env);
}

bool HaveTool(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, bool> known;
  // Results are cached per name for the process's lifetime, under a mutex so concurrent callers
  // share one lookup.
  std::lock_guard<std::mutex> hold(lock);
  auto it = known.find(name);
  if (it == known.end())
    it = known.emplace(name, Shell("command -v '" + name + "' >/dev/null 2>&1").status == 0).first;
  return it->second;
}

std::string MissingTools(const std::vector<std::string>& names) {
  std::string missing;
  for (const auto& n : names) {
    if (HaveTool(n)) continue;
    // Names are joined as "a, b"; empty means every tool was found.
    missing += (missing.empty() ? "" : ", ") + n;
  }
  return missing;
}

bool IsRoot() { return geteuid() == 0; }

// fn runs in a forked child under nobody's user and group with no supplementary groups; groups go
// first because they cannot be changed after setuid drops root. Only the low 8 bits of fn's result
// survive, and 255 marks a failed switch, so fn returning 255, a signal or a missing nobody
// account all give -1.
int AsNobody(const std::function<int()>& fn) {
  const struct passwd* nobody = getpwnam("nobody");
  if (!nobody) return -1;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
    _exit(fn() & 0xff);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) == 255) return -1;
  return WEXITSTATUS(st);
}

// A child opens path, takes an exclusive flock and then blocks reading release until the parent's
// end closes, so the lock lives as long as the child. The ready pipe reports whether the lock was
// taken, and the constructor keeps the child only when that byte is 1.
HeldFile::HeldFile(const std::string& path) {
  int ready[2], release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  // pid is negative when fork failed, and no byte is read then.
  const bool told = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  if (told) {
    release_ = release[1];
    pid_ = pid;
    return;
  }
  // On failure the members keep their initial values and any child is reaped.
  close(release[1]);
  if (pid > 0) WaitStatus(pid);
}

HeldFile::~HeldFile() {
  // Closing release ends the child's read loop; waiting then makes sure the child, and its lock,
  // are gone before the destructor returns.
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) WaitStatus(pid_);
  pid_ = -1;
}

int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The entries given come first and stand for any of the same name.
  std::vector<std::string> vars = env;
  // Inherited entries are matched by name plus '=', so "PATH=/x" hides the inherited PATH; all
  // arrays are built before fork, leaving the child only to exec.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool given = false;
    for (const std::string& g : env) given = given || g.compare(0, name.size() + 1, name + "=") == 0;
    if (!given) vars.push_back(entry);
  }
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : vars) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The signals a test sends end it as they would end a program started anew.
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals carry across exec, so both are reset here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT}) signal(sig, SIG_DFL);
    // SIGQUIT and SIGABRT leave no core file in the test's folder.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // stdout and stderr go to /dev/null; stdin stays the test's.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // ev is the child's whole environment.
    execvpe(av[0], av.data(), ev.data());
    _exit(127);
  }
  // Negative when fork failed; the caller reaps the child with WaitStatus.
  return pid;
}

bool WaitForFile(const std::string& path, double seconds) {
  // Checks every 10 ms: 60 seconds is 6000 checks, then one last check.
  for (int i = 0; i < int(seconds * 100); ++i) {
    if (Exists(path)) return true;
    usleep(10000);
  }
  return Exists(path);
}

// Returns the raw wait status for WIFSIGNALED and the like, not an exit code.
int WaitStatus(int pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

void ExpectSignalLeavesNoPart(const std::vector<std::string>& argv, std::vector<std::string> env,
                              const std::string& dest, const std::string& hold, int sig) {
  // A dest that did not exist reads as empty, before and after.
  const std::vector<uint8_t> before = ReadBytes(dest);
  env.push_back("PV_TEST_HOLD_SAVE=" + hold);
  const int pid = Spawn(argv, env);
  // ASSERT_GT returns from this function on failure.
  ASSERT_GT(pid, 0);
  const bool reached = WaitForFile(hold, 60);
  EXPECT_TRUE(reached);
  if (reached) {
    EXPECT_TRUE(Exists(dest + ".pvimg-part"));
  }
  kill(pid, sig);
  const int st = WaitStatus(pid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
  EXPECT_FALSE(Exists(dest + ".pvimg-part"));
  EXPECT_EQ(ReadBytes(dest), before);
}

int BoundSocket(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path of sizeof(sun_path) bytes or more is
  // refused.
  if (s < 0 || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return s;
  close(s);
  return -1;
}

std::vector<uint8_t> CutIntoScan(const std::vector<uint8_t>& jpeg, size_t keep) {
  const uint8_t sos[] = {0xFF, 0xDA};
  const auto scan = std::search(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
  // Empty when there is no FF DA (the search returns end) or fewer than keep + 1 bytes from it;
  // keep 2 ends right after the marker.
  if (size_t(jpeg.end() - scan) <= keep) return {};
  return std::vector<uint8_t>(jpeg.begin(), scan + ptrdiff_t(keep));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // A final newline adds no empty line, inner ones are kept: "a\n\nb" gives "a", "", "b".
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string SourcePath(const std::string& rel) { return std::string(PV_SOURCE_DIR) + "/" + rel; }

}  // namespace pvtest

namespace pvtest {

// Mounts a fresh 16 MiB FAT image inside the TempDir t_ through FUSE; each failed step leaves
// path_ empty and why_ naming it.
FatMount::FatMount() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    why_ = "no /dev/fuse";
    return;
  }
  for (const char* tool : {"fusefat", "mkfs.fat", "fusermount"}) {
    if (!HaveTool(tool)) {
      why_ = std::string(tool) + " needed";
      return;
    }
  }
  const std::string image = t_ / "card.img", at = t_ / "card";
  if (Run({"truncate", "-s", "16M", image}).status != 0 || Run({"mkfs.fat", image}).status != 0 ||
      mkdir(at.c_str(), 0755) != 0) {
    why_ = "the card image could not be made";
    return;
  }
  const RunResult r = Run({"fusefat", "-o", "rw+", image, at});
  struct stat outer, inner;
  // A zero exit alone is not taken as proof: the folder must now be on another device than its
  // parent.
  if (r.status != 0 || stat(t_.path().c_str(), &outer) != 0 || stat(at.c_str(), &inner) != 0 ||
      outer.st_dev == inner.st_dev) {
    why_ = "fusefat could not mount the card image: " + r.err;
    return;
  }
  path_ = at;
}

FatMount::~FatMount() {
  // Unmounted only when mounted; t_ is destroyed after this body, so the image folder goes after
  // the unmount.
  if (!path_.empty()) Run({"fusermount", "-u", path_});
}

}  // namespace pvtest
