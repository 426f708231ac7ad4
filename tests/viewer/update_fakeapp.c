/* Stands in for bin/pravik-image in the bundles of the swap tests.
 *
 * It appends "<tag> <pid> <alive>" to $PV_FAKE_LOG, where tag comes from
 * ../share/fake-tag beside the program and alive counts the processes of
 * earlier lines that still run, and "<tag>" and a tab before each of its
 * arguments, then a line feed, to $PV_FAKE_LOG.args. Started with
 * PV_UPDATE_READY, it acts as
 * ../share/fake-mode says:
 *   ready     writes its pid and a line feed there, then ends
 *   wrongpid  writes another pid there, then waits to be stopped
 *   never     writes nothing and waits to be stopped
 *   stubborn  writes nothing and ignores SIGTERM
 *   exit      writes nothing and ends at once
 */
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void readWord(const char* dir, const char* name, char* out, size_t size) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/../share/%s", dir, name);
  out[0] = '\0';
  FILE* f = fopen(path, "r");
  if (!f) return;
  if (fscanf(f, "%63s", out) != 1) out[0] = '\0';
  fclose(f);
  (void)size;
}

/* Running and not a zombie. */
static int alive(long pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  char* end = strrchr(buf, ')');
  return end && end[1] == ' ' && end[2] != 'Z' && end[2] != 'X';
}

static void record(const char* tag) {
  const char* log = getenv("PV_FAKE_LOG");
  if (!log) return;
  int running = 0;
  FILE* f = fopen(log, "r");
  if (f) {
    char t[64];
    long pid;
    int a;
    while (fscanf(f, "%63s %ld %d", t, &pid, &a) == 3) running += alive(pid);
    fclose(f);
  }
  char line[128];
  int len = snprintf(line, sizeof line, "%s %ld %d\n", tag, (long)getpid(), running);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line, (size_t)len) != len) perror("write");
    close(fd);
  }
}

static void recordArgs(const char* tag, int argc, char** argv) {
  const char* log = getenv("PV_FAKE_LOG");
  if (!log) return;
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s.args", log);
  FILE* f = fopen(path, "a");
  if (!f) return;
  fputs(tag, f);
  for (int i = 1; i < argc; ++i) fprintf(f, "\t%s", argv[i]);
  fputc('\n', f);
  fclose(f);
}

static void writeReady(const char* path, long pid) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[32];
  int len = snprintf(line, sizeof line, "%ld\n", pid);
  if (write(fd, line, (size_t)len) != len) perror("write");
  close(fd);
}

int main(int argc, char** argv) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = '\0';
  *strrchr(exe, '/') = '\0';
  char mode[64], tag[64];
  readWord(exe, "fake-mode", mode, sizeof mode);
  readWord(exe, "fake-tag", tag, sizeof tag);
  record(tag);
  recordArgs(tag, argc, argv);
  const char* ready = getenv("PV_UPDATE_READY");
  if (!ready) return 0;
  if (strcmp(mode, "ready") == 0) {
    writeReady(ready, (long)getpid());
    return 0;
  }
  if (strcmp(mode, "exit") == 0) return 0;
  if (strcmp(mode, "wrongpid") == 0) writeReady(ready, (long)getpid() + 1);
  if (strcmp(mode, "stubborn") == 0) signal(SIGTERM, SIG_IGN);
  for (;;) pause();
}
