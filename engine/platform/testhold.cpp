/*
 * Makes the file named by the variable's path, then sleeps in 10 ms steps until that file is gone.
 */
#include "platform/testhold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace imgmacio {

void HoldForTest(const char* variable) {
  const char* hold = std::getenv(variable);
  if (!hold || !*hold) return;
  const int fd = open(hold, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  struct stat st;
  // 6000 steps of 10 ms cap the wait at about a minute.
  for (int waited = 0; waited < 6000 && stat(hold, &st) == 0; ++waited) usleep(10000);
}

}  // namespace imgmacio
