#include "recovery/recovery_workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/crc32c.h"
#include "codec/reed_solomon.h"
#include "platform/held_signals.h"
#include "platform/processors.h"
#include "platform/stream.h"

namespace {

constexpr int MAX_WORKERS = 7;

// Never destroyed: the threads wait on it until the process ends.
struct RecoveryPool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable done;
  RecoveryChunk* chunk = nullptr;
  int threads = 0;
};
RecoveryPool* pool = nullptr;

struct RecoveryWorker {
  RecoveryPool* pool = nullptr;
};
RecoveryWorker workers[MAX_WORKERS];

size_t ValidBytes(uint64_t length, uint64_t at, size_t count) {
  return at >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(count, length - at));
}

// The finished CRC-32C of each span of `bytes`, the piece's [begin, begin +
// count) of its column, before `valid` of the chunk.
void TakeSpanCrcs(const RecoveryChunk& chunk, const uint8_t* bytes, size_t begin, size_t count, size_t valid,
                  uint32_t* crcs) {
  const size_t end = std::min(begin + count, valid);
  for (size_t at = begin; at < end; at += chunk.span) {
    const size_t size = std::min(chunk.span, end - at);
    crcs[at / chunk.span] = ~UpdateCrc32c(static_cast<uint32_t>(size), CRC32C_START, bytes + at);
  }
}

// Slice c of the piece, the bytes past the volume's end as zeros; false when
// the read fell short.
bool ReadSlice(const RecoveryChunk& chunk, int c, size_t begin, size_t count) {
  const uint64_t at = chunk.at + begin;
  const size_t valid = ValidBytes(chunk.lengths[c], at, count);
  uint8_t* slice = chunk.slices[c] + begin;
  if (valid > 0 && ReadBlockAt(chunk.sources[c], static_cast<int64_t>(at), slice, static_cast<int64_t>(valid)) !=
                       static_cast<int64_t>(valid)) {
    return false;
  }
  std::memset(slice + valid, 0, count - valid);
  return true;
}

// Column by column, so that each slice is summed into the rows, and its CRCs
// taken, right after it is read; the first column whose read fell short, or -1.
int ComputePiece(const RecoveryChunk& chunk, size_t piece) {
  const size_t begin = piece * RECOVERY_PIECE_WIDTH;
  const size_t count = std::min(chunk.width - begin, RECOVERY_PIECE_WIDTH);
  if (!chunk.accumulate) {
    for (int i = 0; i < chunk.rows; ++i) std::memset(chunk.out[i] + begin, 0, count);
  }
  const size_t spans = chunk.span == 0 ? 0 : RecoverySpans(chunk);
  for (int c = 0; c < chunk.n; ++c) {
    const uint8_t* data = chunk.data == nullptr ? nullptr : chunk.data[c];
    if (chunk.sources != nullptr) {
      if (!ReadSlice(chunk, c, begin, count)) return c;
      data = chunk.slices[c];
      if (chunk.data_crcs != nullptr) {
        TakeSpanCrcs(chunk, data, begin, count, ValidBytes(chunk.lengths[c], chunk.at, chunk.width),
                     chunk.data_crcs + static_cast<size_t>(c) * spans);
      }
    }
    for (int i = 0; i < chunk.rows; ++i) {
      GfMulAdd(chunk.out[i] + begin, data + begin, RecoveryCoefficient(chunk.first_row + i, chunk.first_column + c),
               count);
    }
  }
  if (chunk.row_crcs != nullptr) {
    for (int i = 0; i < chunk.rows; ++i) {
      TakeSpanCrcs(chunk, chunk.out[i], begin, count, chunk.width, chunk.row_crcs + static_cast<size_t>(i) * spans);
    }
  }
  return -1;
}

void NoteFailure(RecoveryChunk& chunk, int failed) {
  if (failed >= 0 && (chunk.failed_column < 0 || failed < chunk.failed_column)) chunk.failed_column = failed;
}

// The next piece nobody has begun, with the lock held; false when none is left.
bool TakePiece(RecoveryPool& p, size_t& piece) {
  if (p.chunk == nullptr || p.chunk->taken == p.chunk->pieces) return false;
  piece = p.chunk->taken++;
  return true;
}

void FinishPiece(RecoveryPool& p, int failed) {
  NoteFailure(*p.chunk, failed);
  if (++p.chunk->finished == p.chunk->pieces) p.done.notify_one();
}

void WorkerLoop(RecoveryWorker* worker) {
  RecoveryPool& p = *worker->pool;
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    size_t piece = 0;
    if (!TakePiece(p, piece)) {
      p.work.wait(held);
      continue;
    }
    RecoveryChunk& chunk = *p.chunk;
    held.unlock();
    int failed = ComputePiece(chunk, piece);
    held.lock();
    FinishPiece(p, failed);
  }
}

}  // namespace

void StartRecoveryWorkers() {
  if (pool != nullptr) return;
  pool = new RecoveryPool;
  int threads = ProcessorCount() - 1;
  if (threads > MAX_WORKERS) threads = MAX_WORKERS;
  HeldSignals held = HoldSignals();
  for (int k = 0; k < threads; ++k) {
    workers[k].pool = pool;
    std::thread(WorkerLoop, &workers[k]).detach();
  }
  ReleaseSignals(held);
  pool->threads = threads;
}

void BeginRecoveryRows(RecoveryChunk& chunk) {
  chunk.pieces = (chunk.width + RECOVERY_PIECE_WIDTH - 1) / RECOVERY_PIECE_WIDTH;
  chunk.taken = 0;
  chunk.finished = 0;
  chunk.failed_column = -1;
  chunk.pooled = pool != nullptr && pool->threads > 0 && chunk.pieces >= 2;
  if (!chunk.pooled) return;
  std::lock_guard<std::mutex> held(pool->lock);
  pool->chunk = &chunk;
  pool->work.notify_all();
}

void FinishRecoveryRows(RecoveryChunk& chunk) {
  if (!chunk.pooled) {
    for (size_t piece = 0; piece < chunk.pieces; ++piece) NoteFailure(chunk, ComputePiece(chunk, piece));
    return;
  }
  std::unique_lock<std::mutex> held(pool->lock);
  for (size_t piece = 0; TakePiece(*pool, piece);) {
    held.unlock();
    int failed = ComputePiece(chunk, piece);
    held.lock();
    FinishPiece(*pool, failed);
  }
  while (chunk.finished != chunk.pieces) pool->done.wait(held);
  pool->chunk = nullptr;
}

void ComputeRecoveryRows(RecoveryChunk& chunk) {
  BeginRecoveryRows(chunk);
  FinishRecoveryRows(chunk);
}
