#include "platform/fork_join.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/held_signals.h"
#include "platform/processors.h"

namespace {

// The threads wait on it until it is stopped or the process ends; it is
// destroyed only once they are joined, so a process that ends with the pool
// running never destroys a running thread or a condition variable with
// waiters.
struct ForkJoinPool {
  std::mutex lock;
  std::condition_variable work;  // a task in line has pieces nobody has begun
  std::condition_variable done;  // a task's last piece is finished
  ForkJoinTask* first = nullptr;
  ForkJoinTask* last = nullptr;
  int32_t threads = 0;
  std::thread running[FORK_JOIN_MAX_THREADS];
  bool stopping = false;
};
ForkJoinPool* pool = nullptr;

// The next piece nobody has begun, of the first task in line that has one,
// with the lock held; false when none is left.
bool TakeAnyPiece(ForkJoinPool& p, ForkJoinTask*& task, int32_t& piece) {
  for (task = p.first; task != nullptr; task = task->next) {
    if (task->taken < task->pieces) {
      piece = task->taken++;
      return true;
    }
  }
  return false;
}

void FinishPiece(ForkJoinPool& p, ForkJoinTask& task) {
  if (++task.finished == task.pieces) p.done.notify_all();
}

// Runs a piece without the lock, which `held` holds before and after.
void RunPiece(ForkJoinPool& p, std::unique_lock<std::mutex>& held, ForkJoinTask& task, int32_t piece, int32_t thread) {
  held.unlock();
  task.run(task.job, piece, thread);
  held.lock();
  FinishPiece(p, task);
}

void WorkerLoop(ForkJoinPool* p, int32_t thread) {
  std::unique_lock<std::mutex> held(p->lock);
  for (;;) {
    ForkJoinTask* task = nullptr;
    int32_t piece = 0;
    if (TakeAnyPiece(*p, task, piece)) {
      RunPiece(*p, held, *task, piece, thread);
    } else if (p->stopping) {
      return;
    } else {
      p->work.wait(held);
    }
  }
}

void TakeOutOfLine(ForkJoinPool& p, ForkJoinTask& task) {
  ForkJoinTask* before = nullptr;
  for (ForkJoinTask* in_line = p.first; in_line != &task; in_line = in_line->next) before = in_line;
  (before == nullptr ? p.first : before->next) = task.next;
  if (p.last == &task) p.last = before;
}

}  // namespace

void StartForkJoin() {
  if (pool != nullptr) return;
  pool = new ForkJoinPool;
  int32_t threads = ProcessorCount() - 1;
  if (threads > FORK_JOIN_MAX_THREADS) threads = FORK_JOIN_MAX_THREADS;
  HeldSignals held = HoldSignals();
  for (int32_t k = 0; k < threads; ++k) pool->running[k] = std::thread(WorkerLoop, pool, k + 1);
  ReleaseSignals(held);
  pool->threads = threads;
}

void StopForkJoin() {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> held(pool->lock);
    pool->stopping = true;
    pool->work.notify_all();
  }
  for (int32_t k = 0; k < pool->threads; ++k) pool->running[k].join();
  delete pool;
  pool = nullptr;
}

int32_t ForkJoinThreads() { return pool == nullptr ? 0 : pool->threads; }

void ForkTask(ForkJoinTask& task, PieceFunction run, void* job, int32_t pieces) {
  task.run = run;
  task.job = job;
  task.pieces = pieces;
  task.taken = 0;
  task.finished = 0;
  task.next = nullptr;
  task.pooled = ForkJoinThreads() > 0 && pieces >= 2;
  if (!task.pooled) return;
  {
    std::lock_guard<std::mutex> held(pool->lock);
    if (pool->last == nullptr) {
      pool->first = &task;
    } else {
      pool->last->next = &task;
    }
    pool->last = &task;
  }
  // Only as many are woken as the task has pieces for, once the lock is let
  // go, so that none wakes only to wait for it; a thread not waiting looks
  // for a piece before it waits again.
  for (int32_t k = 1; k < pieces && k <= pool->threads; ++k) pool->work.notify_one();
}

void JoinTask(ForkJoinTask& task) {
  if (!task.pooled) {
    for (int32_t piece = 0; piece < task.pieces; ++piece) task.run(task.job, piece, 0);
    return;
  }
  std::unique_lock<std::mutex> held(pool->lock);
  while (task.taken < task.pieces) RunPiece(*pool, held, task, task.taken++, 0);
  while (task.finished != task.pieces) pool->done.wait(held);
  TakeOutOfLine(*pool, task);
}
