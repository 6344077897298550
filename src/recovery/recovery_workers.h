// The recovery rows of a chunk of stripes on a few threads: the chunk is cut
// across its width into pieces, and whichever thread takes a piece computes
// every row over it, the caller's thread among them. The threads only compute;
// nothing they do can fail.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

// out[i][0, width) = the sum over c below n of
// RecoveryCoefficient(first_row + i, first_column + c) * data[c][0, width),
// for i below rows; added to what out holds when `accumulate`.
struct RecoveryChunk {
  const uint8_t* const* data = nullptr;
  int n = 0;
  int first_column = 0;
  bool accumulate = false;
  uint8_t* const* out = nullptr;
  int first_row = 0;
  int rows = 0;
  size_t width = 0;
  // Given sources, the pieces read instead of computing: slice c of `slices`
  // gets `width` bytes at `at` of the file of sources[c], which is lengths[c]
  // bytes long, the bytes past its end as zeros. A read that falls short
  // leaves the first such column in failed_column for the caller to raise.
  const Stream* const* sources = nullptr;
  const uint64_t* lengths = nullptr;
  uint64_t at = 0;
  uint8_t* const* slices = nullptr;
  int failed_column = -1;
  // The pool's bookkeeping, under its lock.
  size_t pieces = 0;
  size_t taken = 0;
  size_t finished = 0;
  bool pooled = false;
};

// Starts the pool once, one thread fewer than the processors (at most 7);
// none on one processor. Later calls do nothing.
void StartRecoveryWorkers();

// Computes the chunk's rows (or reads its slices), with the pool's help when
// it has threads.
void ComputeRecoveryRows(RecoveryChunk& chunk);

// The same in two steps, so that the caller's thread can do other work while
// the pool computes: Begin hands the chunk to the pool, Finish takes the
// pieces nobody has begun and waits for the rest. The chunk's bytes must stay
// as they are in between.
void BeginRecoveryRows(RecoveryChunk& chunk);
void FinishRecoveryRows(RecoveryChunk& chunk);
