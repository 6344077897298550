#include "platform/late_close.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/held_signals.h"

namespace {

// More than this waits: each child still closing is a removed file's space
// not yet free.
constexpr int CLOSERS_MAX = 4;

struct Closers {
  pid_t pids[CLOSERS_MAX] = {};
  int count = 0;
};
Closers closers;

// Reaps the children that have ended; with `wait_for_one`, waits for the
// oldest first. Only the closers' own ids are waited for: the children that
// run commands are waited for where they are started.
void ReapClosers(bool wait_for_one) {
  int kept = 0;
  for (int k = 0; k < closers.count; ++k) {
    pid_t pid = closers.pids[k];
    int status = 0;
    pid_t ended;
    do {
      ended = waitpid(pid, &status, wait_for_one && k == 0 ? 0 : WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0) closers.pids[kept++] = pid;
  }
  closers.count = kept;
}

// Every descriptor but `fd` and `go`: the child must not hold a pipe or a
// terminal of the program's, nor any other file, open after it.
void CloseAllBut(int fd, int go, int limit) {
  unsigned low = static_cast<unsigned>(fd < go ? fd : go);
  unsigned high = static_cast<unsigned>(fd < go ? go : fd);
  bool closed = (low == 0 || close_range(0, low - 1, 0) == 0) &&
                (high == low + 1 || close_range(low + 1, high - 1, 0) == 0) && close_range(high + 1, ~0u, 0) == 0;
  if (closed) return;
  for (int other = 0; other < limit; ++other) {
    if (other != fd && other != go) close(other);
  }
}

int DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536) {
    return 65536;
  }
  return static_cast<int>(limit.rlim_cur);
}

}  // namespace

void CloseLater(int fd) {
  ReapClosers(false);
  if (closers.count == CLOSERS_MAX) ReapClosers(true);
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    close(fd);
    return;
  }
  int limit = DescriptorLimit();
  // The child keeps the signals held: an interrupt of the run must not run
  // the program's handlers in it, and it ends by itself in any case.
  HeldSignals held = HoldSignals();
  pid_t pid = fork();
  if (pid == 0) {
    // Only system calls from here: the program's other threads may have held
    // locks at the fork. The child's close must be the last, so it waits for
    // the end of the pipe, which comes once the program has closed its copy.
    CloseAllBut(fd, go[0], limit);
    char byte;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
    _exit(0);
  }
  close(fd);
  close(go[1]);
  close(go[0]);
  ReleaseSignals(held);
  if (pid > 0) closers.pids[closers.count++] = pid;
}
