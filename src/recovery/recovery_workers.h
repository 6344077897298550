// The recovery rows of a chunk of stripes on the program's pool of threads
// (platform/fork_join.h): the chunk is cut across its width into pieces, and
// whichever thread takes a piece does all of the chunk's work over it, the
// caller's thread among them: it reads the piece's slice of each data volume
// in turn, takes its CRCs and adds it into the rows while it is in the cache,
// then takes the rows' CRCs. Chunks handed in wait in line, so that the
// threads go on with the next while the caller writes the last. The threads
// only read and compute; a read that fails is left in the chunk for the
// caller to raise. Chunks are handed in and finished by the program's thread
// alone, whose work space is the pool's thread 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/gf65536.h"
#include "platform/fork_join.h"

struct Stream;

// The width of a piece: its rows stay in the cache while the n data slices
// stream past them.
constexpr size_t RECOVERY_PIECE_WIDTH = 16 * 1024;

// out[i][0, width) = the sum over c below n of
// RecoveryCoefficient(first_row + i, first_column + c) * data[c][0, width),
// for i below rows; added to what out holds when `accumulate`. When `wide`,
// the code over GF(2^16) (RecoveryCoefficient16), whose words need an even
// width.
struct RecoveryChunk {
  bool wide = false;
  const uint8_t* const* data = nullptr;
  int n = 0;
  int first_column = 0;
  bool accumulate = false;
  uint8_t* const* out = nullptr;
  int first_row = 0;
  int rows = 0;
  size_t width = 0;
  // Given sources, the data are read from them in place of `data`: column c
  // is the file of sources[c], which is lengths[c] bytes long, from `at`, the
  // bytes past its end as zeros. A read that falls short leaves the first
  // such column in failed_column for the caller to raise.
  const Stream* const* sources = nullptr;
  const uint64_t* lengths = nullptr;
  uint64_t at = 0;
  int failed_column = -1;
  // Given a span (a power of two that divides RECOVERY_PIECE_WIDTH), the
  // finished CRC-32C of every span of the chunk, cut at the chunk's end:
  // data_crcs[c * RecoverySpans(chunk) + s] of span s of data slice c, over
  // its bytes before the volume's end alone (no entry for a span that has
  // none), and row_crcs[i * RecoverySpans(chunk) + s] of span s of out[i].
  size_t span = 0;
  uint32_t* data_crcs = nullptr;
  uint32_t* row_crcs = nullptr;
  // Given, the wide code's multipliers (MakeChunkMultipliers), kept by the
  // caller for every chunk of these columns and rows; else each piece makes
  // its own.
  const Gf16Multiplier* multipliers = nullptr;
  // The pool's task, and the first column whose read fell short in each
  // piece (-1 for none), each written by the thread that does the piece.
  ForkJoinTask task;
  std::vector<int> piece_failed;
};

// The bytes of the `count` from `at` that a column `length` bytes long
// holds; the rest are read as zeros.
inline size_t ValidBytes(uint64_t length, uint64_t at, size_t count) {
  return at >= length ? 0 : static_cast<size_t>(count < length - at ? count : length - at);
}

// The spans of each column of the chunk.
inline size_t RecoverySpans(const RecoveryChunk& chunk) { return (chunk.width + chunk.span - 1) / chunk.span; }

// The most that the multipliers kept for chunks may take, a quarter of what
// the chunks' rows take: those of 5 rows of 1024 columns fit.
constexpr size_t KEPT_MULTIPLIER_BYTES = 1 << 20;

// The wide code's multipliers of n columns from first_column and `rows` rows
// from first_row, multipliers[c * rows + i] of column first_column + c and row
// first_row + i; none when they would take more than KEPT_MULTIPLIER_BYTES.
std::vector<Gf16Multiplier> MakeChunkMultipliers(int first_column, int n, int first_row, int rows);

// Starts the pool (StartForkJoin).
void StartRecoveryWorkers();

// Ends the pool's threads (StopForkJoin), with no chunk in line, so that a
// process about to fork holds none of them; StartRecoveryWorkers starts them
// anew.
void StopRecoveryWorkers();

// Does the chunk's work, with the pool's help when it has threads.
void ComputeRecoveryRows(RecoveryChunk& chunk);

// The same in two steps, so that the caller's thread can do other work while
// the pool computes: Begin puts the chunk in line, Finish takes the chunk's
// pieces nobody has begun and waits for the rest. Several chunks may be in
// line at once. The chunk's buffers must stay as they are in between, and
// nothing else may read them.
void BeginRecoveryRows(RecoveryChunk& chunk);
void FinishRecoveryRows(RecoveryChunk& chunk);
