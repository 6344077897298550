#include "platform/late_close.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/aside.h"
#include "platform/held_signals.h"

namespace {

// More than this waits: each one held is a removed file's space not yet free.
constexpr int PENDING_MAX = 4;

// A file of at least this many bytes on disk is closed in a child: freeing it
// takes longer than the fork, about as long as freeing 2 MiB here.
constexpr int64_t CHILD_BYTES = int64_t{4} << 20;

// Never destroyed: the thread waits on it until the process ends, and a
// condition variable with waiters cannot be destroyed.
struct Closer {
  std::mutex lock;
  std::condition_variable work;  // a descriptor is waiting
  std::condition_variable room;  // one was taken
  int pending[PENDING_MAX] = {};
  int count = 0;
};
Closer* closer = nullptr;

void CloserLoop(Closer* c) {
  std::unique_lock<std::mutex> held(c->lock);
  for (;;) {
    if (c->count == 0) {
      c->work.wait(held);
      continue;
    }
    int fd = c->pending[0];
    for (int k = 1; k < c->count; ++k) c->pending[k - 1] = c->pending[k];
    --c->count;
    c->room.notify_one();
    held.unlock();
    close(fd);
    held.lock();
  }
}

void CloseOnThread(int fd) {
  if (closer == nullptr) {
    closer = new Closer;
    // The thread only closes: the signals stay with the program's own thread.
    HeldSignals held = HoldSignals();
    std::thread(CloserLoop, closer).detach();
    ReleaseSignals(held);
  }
  std::unique_lock<std::mutex> held(closer->lock);
  while (closer->count == PENDING_MAX) closer->room.wait(held);
  closer->pending[closer->count++] = fd;
  closer->work.notify_one();
}

// The children still closing, oldest first.
struct Children {
  pid_t pids[PENDING_MAX] = {};
  int count = 0;
};
Children children;

// Reaps the children that have ended; with `wait_for_one`, waits for the
// oldest first. Only their own ids are waited for: the children that run
// commands are waited for where they are started.
void ReapChildren(bool wait_for_one) {
  int kept = 0;
  for (int k = 0; k < children.count; ++k) {
    pid_t pid = children.pids[k];
    int status = 0;
    pid_t ended;
    do {
      ended = waitpid(pid, &status, wait_for_one && k == 0 ? 0 : WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0) children.pids[kept++] = pid;
  }
  children.count = kept;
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

// A thread of the program cannot take a large file's freeing off the run: the
// process ends only once its every close has returned. A child that holds the
// file and closes it after the program has let go of it can.
void CloseInChild(int fd) {
  ReapChildren(false);
  if (children.count == PENDING_MAX) ReapChildren(true);
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    CloseOnThread(fd);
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
  close(go[0]);
  ReleaseSignals(held);
  if (pid < 0) {
    close(go[1]);
    CloseOnThread(fd);
    return;
  }
  close(fd);
  close(go[1]);
  children.pids[children.count++] = pid;
}

}  // namespace

void CloseLater(int fd) {
  // A look aside is a child of the program: the thread, if the parent had
  // one, is not in it, its lock may have been held at the fork, and a child
  // starts no thread of its own.
  if (InAside()) {
    close(fd);
    return;
  }
  struct stat file;
  if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && int64_t{file.st_blocks} * 512 >= CHILD_BYTES) {
    CloseInChild(fd);
  } else {
    CloseOnThread(fd);
  }
}
