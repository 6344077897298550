#include "platform/late_close.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/aside.h"
#include "platform/held_signals.h"

namespace {

// More than this waits: each one held is a removed file's space not yet free.
constexpr int PENDING_MAX = 4;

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

}  // namespace

void CloseLater(int fd) {
  // A look aside is a child of the program: the thread, if the parent had
  // one, is not in it, its lock may have been held at the fork, and a child
  // starts no thread of its own.
  if (InAside()) {
    close(fd);
    return;
  }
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
