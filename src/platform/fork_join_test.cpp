#include "platform/fork_join.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each piece notes that it ran and on which thread; a piece run twice, or
// not at all, shows in its count.
struct CountingJob {
  std::vector<int32_t> runs;
  std::vector<int32_t> threads;
};

void CountPiece(void* job, int32_t piece, int32_t thread) {
  CountingJob& counting = *static_cast<CountingJob*>(job);
  ++counting.runs[piece];
  counting.threads[piece] = thread;
}

void ExpectEachPieceOnce(const CountingJob& job, int32_t pieces) {
  for (int32_t piece = 0; piece < pieces; ++piece) {
    EXPECT_EQ(job.runs[piece], 1) << "piece " << piece << " of " << pieces;
    EXPECT_GE(job.threads[piece], 0);
    EXPECT_LE(job.threads[piece], ForkJoinThreads());
  }
}

// Tasks of no piece, one and many, several in line at once and joined in
// another order than they were handed in.
TEST(ForkJoin, RunsEachPieceOnceWhateverTheOrderOfJoins) {
  StartForkJoin();
  const int32_t sizes[] = {0, 1, 2, 3, 8, 100, 1000};
  constexpr int TASKS = sizeof sizes / sizeof sizes[0];
  for (int round = 0; round < 20; ++round) {
    CountingJob jobs[TASKS];
    ForkJoinTask tasks[TASKS];
    for (int t = 0; t < TASKS; ++t) {
      jobs[t].runs.assign(sizes[t], 0);
      jobs[t].threads.assign(sizes[t], -1);
      ForkTask(tasks[t], CountPiece, &jobs[t], sizes[t]);
    }
    for (int t = TASKS - 1; t >= 0; --t) {
      JoinTask(tasks[t]);
      ExpectEachPieceOnce(jobs[t], sizes[t]);
    }
  }
}

// A stopped pool has no thread: the joiner does every piece, as thread 0; a
// pool started again shares the pieces out once more.
TEST(ForkJoin, RunsOnTheJoinerAloneOnceStoppedAndStartsAgain) {
  StartForkJoin();
  StopForkJoin();
  EXPECT_EQ(ForkJoinThreads(), 0);
  CountingJob job{std::vector<int32_t>(50, 0), std::vector<int32_t>(50, -1)};
  ForkJoinTask task;
  ForkTask(task, CountPiece, &job, 50);
  JoinTask(task);
  ExpectEachPieceOnce(job, 50);
  for (int32_t thread : job.threads) EXPECT_EQ(thread, 0);
  StartForkJoin();
  EXPECT_LE(ForkJoinThreads(), FORK_JOIN_MAX_THREADS);
  CountingJob again{std::vector<int32_t>(50, 0), std::vector<int32_t>(50, -1)};
  ForkTask(task, CountPiece, &again, 50);
  JoinTask(task);
  ExpectEachPieceOnce(again, 50);
}

}  // namespace
