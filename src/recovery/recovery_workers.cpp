#include "recovery/recovery_workers.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32c.h"
#include "codec/reed_solomon.h"
#include "codec/reed_solomon16.h"
#include "platform/fork_join.h"
#include "platform/page_buffer.h"
#include "platform/stream.h"

namespace {

// Where a thread reads a piece's slice of one data volume at a time, summed
// and checked while it is in the cache: one for each thread of the pool and
// one for the program's.
struct alignas(PAGE_ALIGNMENT) PieceSlice {
  uint8_t bytes[RECOVERY_PIECE_WIDTH];
};
PieceSlice slices[FORK_JOIN_MAX_THREADS + 1];

// The finished CRC-32C of each span of `bytes`, which begin at `begin` of
// the chunk and hold `count` bytes of their column.
void TakeSpanCrcs(const RecoveryChunk& chunk, const uint8_t* bytes, size_t begin, size_t count, uint32_t* crcs) {
  for (size_t at = 0; at < count; at += chunk.span) {
    const size_t size = std::min(chunk.span, count - at);
    crcs[(begin + at) / chunk.span] = ~UpdateCrc32c(static_cast<uint32_t>(size), CRC32C_START, bytes + at);
  }
}

// Column by column, so that each slice is summed into the rows, and its CRCs
// taken, right after it is read; the bytes past a volume's end are zeros,
// which add nothing. Gives the first column whose read fell short, or -1.
int ComputePiece(const RecoveryChunk& chunk, size_t piece, PieceSlice& slice) {
  const size_t begin = piece * RECOVERY_PIECE_WIDTH;
  const size_t count = std::min(chunk.width - begin, RECOVERY_PIECE_WIDTH);
  uint8_t* rows[MAX_RECOVERY_VOLUMES];  // the piece's slice of each row
  for (int i = 0; i < chunk.rows; ++i) rows[i] = chunk.out[i] + begin;
  if (!chunk.accumulate) {
    for (int i = 0; i < chunk.rows; ++i) std::memset(rows[i], 0, count);
  }
  const size_t spans = chunk.span == 0 ? 0 : RecoverySpans(chunk);
  for (int c = 0; c < chunk.n; ++c) {
    const uint8_t* data = nullptr;
    size_t valid = count;
    if (chunk.sources == nullptr) {
      data = chunk.data[c] + begin;
    } else {
      const uint64_t at = chunk.at + begin;
      valid = ValidBytes(chunk.lengths[c], at, count);
      if (valid == 0) continue;
      if (ReadBlockAt(chunk.sources[c], static_cast<int64_t>(at), slice.bytes, static_cast<int64_t>(valid)) !=
          static_cast<int64_t>(valid)) {
        return c;
      }
      data = slice.bytes;
      if (chunk.data_crcs != nullptr) TakeSpanCrcs(chunk, data, begin, valid, chunk.data_crcs + c * spans);
      // A volume of odd length ends in half a word, its other half zero.
      if (chunk.wide && valid % 2 != 0) slice.bytes[valid] = 0;
    }
    if (chunk.wide && chunk.multipliers != nullptr) {
      const Gf16Multiplier* multipliers = chunk.multipliers + static_cast<size_t>(c) * chunk.rows;
      AddToRecoveryRowsWith16(rows, chunk.rows, multipliers, data, (valid + 1) / 2);
    } else if (chunk.wide) {
      AddToRecoveryRows16(rows, chunk.first_row, chunk.rows, data, chunk.first_column + c, (valid + 1) / 2);
    } else {
      AddToRecoveryRows(rows, chunk.first_row, chunk.rows, data, chunk.first_column + c, valid);
    }
  }
  if (chunk.row_crcs != nullptr) {
    for (int i = 0; i < chunk.rows; ++i) {
      TakeSpanCrcs(chunk, rows[i], begin, count, chunk.row_crcs + static_cast<size_t>(i) * spans);
    }
  }
  return -1;
}

// A piece of a RecoveryChunk, on whichever thread takes it.
void ComputeChunkPiece(void* job, int32_t piece, int32_t thread) {
  RecoveryChunk& chunk = *static_cast<RecoveryChunk*>(job);
  chunk.piece_failed[piece] = ComputePiece(chunk, static_cast<size_t>(piece), slices[thread]);
}

}  // namespace

std::vector<Gf16Multiplier> MakeChunkMultipliers(int first_column, int n, int first_row, int rows) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(rows);
  std::vector<Gf16Multiplier> multipliers;
  if (count * sizeof(Gf16Multiplier) > KEPT_MULTIPLIER_BYTES) return multipliers;
  multipliers.resize(count);
  for (int c = 0; c < n; ++c) {
    MakeRecoveryMultipliers16(first_row, rows, first_column + c, multipliers.data() + static_cast<size_t>(c) * rows);
  }
  return multipliers;
}

void StartRecoveryWorkers() { StartForkJoin(); }

void StopRecoveryWorkers() { StopForkJoin(); }

void BeginRecoveryRows(RecoveryChunk& chunk) {
  const size_t pieces = (chunk.width + RECOVERY_PIECE_WIDTH - 1) / RECOVERY_PIECE_WIDTH;
  chunk.failed_column = -1;
  chunk.piece_failed.assign(pieces, -1);
  // A chunk of one piece, all a small set has, is computed on the caller's
  // thread: no other is woken for it.
  ForkTask(chunk.task, ComputeChunkPiece, &chunk, static_cast<int32_t>(pieces));
}

void FinishRecoveryRows(RecoveryChunk& chunk) {
  JoinTask(chunk.task);
  for (int failed : chunk.piece_failed) {
    if (failed >= 0 && (chunk.failed_column < 0 || failed < chunk.failed_column)) chunk.failed_column = failed;
  }
}

void ComputeRecoveryRows(RecoveryChunk& chunk) {
  BeginRecoveryRows(chunk);
  FinishRecoveryRows(chunk);
}
