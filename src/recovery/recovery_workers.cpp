#include "recovery/recovery_workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/crc32c.h"
#include "codec/reed_solomon.h"
#include "platform/held_signals.h"
#include "platform/page_buffer.h"
#include "platform/processors.h"
#include "platform/stream.h"

namespace {

constexpr int MAX_WORKERS = 7;

// The threads wait on it until it is stopped or the process ends; it is
// destroyed only once they are joined, so a process that ends with the pool
// running never destroys a running thread. The chunks handed in and not yet
// finished wait in line, so that a thread done with one goes on with the next.
struct RecoveryPool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable done;
  RecoveryChunk* first = nullptr;
  RecoveryChunk* last = nullptr;
  int threads = 0;
  std::thread running[MAX_WORKERS];
  bool stopping = false;
};
RecoveryPool* pool = nullptr;

// Where a thread reads a piece's slice of one data volume at a time, summed
// and checked while it is in the cache.
struct alignas(PAGE_ALIGNMENT) PieceSlice {
  uint8_t bytes[RECOVERY_PIECE_WIDTH];
};

struct RecoveryWorker {
  RecoveryPool* pool = nullptr;
  PieceSlice slice;
};
RecoveryWorker workers[MAX_WORKERS];
PieceSlice caller_slice;  // the program's thread's

size_t ValidBytes(uint64_t length, uint64_t at, size_t count) {
  return at >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(count, length - at));
}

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
    }
    AddToRecoveryRows(rows, chunk.first_row, chunk.rows, data, chunk.first_column + c, valid);
  }
  if (chunk.row_crcs != nullptr) {
    for (int i = 0; i < chunk.rows; ++i) {
      TakeSpanCrcs(chunk, rows[i], begin, count, chunk.row_crcs + static_cast<size_t>(i) * spans);
    }
  }
  return -1;
}

void NoteFailure(RecoveryChunk& chunk, int failed) {
  if (failed >= 0 && (chunk.failed_column < 0 || failed < chunk.failed_column)) chunk.failed_column = failed;
}

// The next piece nobody has begun, of the first chunk in line that has one,
// with the lock held; false when none is left.
bool TakePiece(RecoveryPool& p, RecoveryChunk*& chunk, size_t& piece) {
  for (chunk = p.first; chunk != nullptr; chunk = chunk->next) {
    if (chunk->taken < chunk->pieces) {
      piece = chunk->taken++;
      return true;
    }
  }
  return false;
}

void FinishPiece(RecoveryPool& p, RecoveryChunk& chunk, int failed) {
  NoteFailure(chunk, failed);
  if (++chunk.finished == chunk.pieces) p.done.notify_one();
}

void WorkerLoop(RecoveryWorker* worker) {
  RecoveryPool& p = *worker->pool;
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    RecoveryChunk* chunk = nullptr;
    size_t piece = 0;
    if (!TakePiece(p, chunk, piece)) {
      if (p.stopping) return;
      p.work.wait(held);
      continue;
    }
    held.unlock();
    int failed = ComputePiece(*chunk, piece, worker->slice);
    held.lock();
    FinishPiece(p, *chunk, failed);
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
    pool->running[k] = std::thread(WorkerLoop, &workers[k]);
  }
  ReleaseSignals(held);
  pool->threads = threads;
}

void StopRecoveryWorkers() {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> held(pool->lock);
    pool->stopping = true;
    pool->work.notify_all();
  }
  for (int k = 0; k < pool->threads; ++k) pool->running[k].join();
  delete pool;
  pool = nullptr;
}

void BeginRecoveryRows(RecoveryChunk& chunk) {
  chunk.pieces = (chunk.width + RECOVERY_PIECE_WIDTH - 1) / RECOVERY_PIECE_WIDTH;
  chunk.taken = 0;
  chunk.finished = 0;
  chunk.failed_column = -1;
  chunk.next = nullptr;
  // A chunk of one piece, all a small set has, is computed on the caller's
  // thread: no other is woken for it.
  chunk.pooled = pool != nullptr && pool->threads > 0 && chunk.pieces >= 2;
  if (!chunk.pooled) return;
  std::lock_guard<std::mutex> held(pool->lock);
  if (pool->last == nullptr) {
    pool->first = &chunk;
  } else {
    pool->last->next = &chunk;
  }
  pool->last = &chunk;
  pool->work.notify_all();
}

void FinishRecoveryRows(RecoveryChunk& chunk) {
  if (!chunk.pooled) {
    for (size_t piece = 0; piece < chunk.pieces; ++piece) {
      NoteFailure(chunk, ComputePiece(chunk, piece, caller_slice));
    }
    return;
  }
  std::unique_lock<std::mutex> held(pool->lock);
  while (chunk.taken < chunk.pieces) {
    const size_t piece = chunk.taken++;
    held.unlock();
    int failed = ComputePiece(chunk, piece, caller_slice);
    held.lock();
    FinishPiece(*pool, chunk, failed);
  }
  while (chunk.finished != chunk.pieces) pool->done.wait(held);
  RecoveryChunk* before = nullptr;
  for (RecoveryChunk* in_line = pool->first; in_line != &chunk; in_line = in_line->next) before = in_line;
  (before == nullptr ? pool->first : before->next) = chunk.next;
  if (pool->last == &chunk) pool->last = before;
}

void ComputeRecoveryRows(RecoveryChunk& chunk) {
  BeginRecoveryRows(chunk);
  FinishRecoveryRows(chunk);
}
