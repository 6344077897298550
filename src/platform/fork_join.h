// The program's one pool of threads, for work cut into pieces that any thread
// may do in any order: a task is a plain function and the record of its job,
// run once for each of the task's pieces. The thread that hands a task in
// goes on with other work (writing the same bytes, say), then joins the task:
// it does the pieces nobody has begun and waits for the rest. Tasks handed in
// wait in line, so that a thread done with one goes on with the next. The
// pool's threads only compute, and leave the signals to the program's thread
// (held_signals.h).
#pragma once

#include <cstdint>

// The pool's threads at most, besides the one that joins a task.
constexpr int32_t FORK_JOIN_MAX_THREADS = 7;

// Does piece `piece` of the job. `thread` is 0 on the thread that joins the
// task and 1 to FORK_JOIN_MAX_THREADS on the pool's, so that a job may keep
// work space for each thread.
using PieceFunction = void (*)(void* job, int32_t piece, int32_t thread);

struct ForkJoinTask {
  PieceFunction run = nullptr;
  void* job = nullptr;
  int32_t pieces = 0;
  // The pool's bookkeeping, under its lock.
  int32_t taken = 0;
  int32_t finished = 0;
  bool pooled = false;
  ForkJoinTask* next = nullptr;  // in line
};

// Starts the pool once: one thread fewer than the processors this process
// may run on, at most FORK_JOIN_MAX_THREADS, none on one processor. Later
// calls do nothing until it is stopped.
void StartForkJoin();

// Ends the pool's threads, with no task in line, so that a process about to
// fork holds none of them; StartForkJoin starts them anew.
void StopForkJoin();

// The pool's threads; 0 when it is not started.
int32_t ForkJoinThreads();

// Puts the task in line. A task of one piece, or one handed in with no
// thread in the pool, wakes no thread: its joiner does it all. The job must
// stay as it is until the task is joined, and nothing else may touch what
// its pieces write.
void ForkTask(ForkJoinTask& task, PieceFunction run, void* job, int32_t pieces);

// Does the task's pieces nobody has begun, in order, and waits for the rest.
void JoinTask(ForkJoinTask& task);
