/*
 * Splits a chunk into pieces of PIECE_WIDTH bytes and has pool threads and the caller take them
 * from a shared counter, either computing recovery rows or reading volume slices.
 * BeginRecoveryRows resets the counters and publishes the chunk under the pool's lock;
 * FinishRecoveryRows helps, waits until finished equals pieces, then withdraws it. The pool holds
 * one chunk at a time, so a pooled Begin needs its Finish before the next Begin. The lock is
 * released while a piece is worked on.
 */
#include "recovery/recovery_workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/reed_solomon.h"
#include "platform/held_signals.h"
#include "platform/processors.h"
#include "platform/stream.h"

namespace {

// A piece's rows stay in the cache while the n data blocks stream past them.
constexpr size_t PIECE_WIDTH = 16 * 1024;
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

// The piece's slice of every data volume; the first column whose read fell
// short, or -1.
int ReadPiece(const RecoveryChunk& chunk, size_t begin, size_t count) {
  for (int c = 0; c < chunk.n; ++c) {
    const uint64_t at = chunk.at + begin;
    const uint64_t length = chunk.lengths[c];
    // Testing at >= length first keeps the unsigned subtraction from wrapping. For a 20000-byte
    // volume, the piece at 16384 reads 3616 bytes and zeros the other 12768.
    const size_t valid = at >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(count, length - at));
    uint8_t* slice = chunk.slices[c] + begin;
    if (valid > 0 && ReadBlockAt(chunk.sources[c], static_cast<int64_t>(at), slice, static_cast<int64_t>(valid)) !=
                         static_cast<int64_t>(valid)) {
      return c;
    }
    std::memset(slice + valid, 0, count - valid);
  }
  return -1;
}

int ComputePiece(const RecoveryChunk& chunk, size_t piece) {
  const size_t begin = piece * PIECE_WIDTH;
  // The last piece may be narrower: a width of 40000 makes 3 pieces, the third 7232 bytes.
  const size_t count = chunk.width - begin < PIECE_WIDTH ? chunk.width - begin : PIECE_WIDTH;
  if (chunk.sources != nullptr) return ReadPiece(chunk, begin, count);
  for (int i = 0; i < chunk.rows; ++i) {
    uint8_t* out = chunk.out[i] + begin;
    // GfMulAdd adds into out, so a fresh sum must start from zeros.
    if (!chunk.accumulate) std::memset(out, 0, count);
    for (int c = 0; c < chunk.n; ++c) {
      GfMulAdd(out, chunk.data[c] + begin, RecoveryCoefficient(chunk.first_row + i, chunk.first_column + c), count);
    }
  }
  return -1;
}

// Keeps the lowest column, so the result does not depend on the order in which pieces finish. For
// a pooled chunk the caller holds the lock.
void NoteFailure(RecoveryChunk& chunk, int failed) {
  if (failed >= 0 && (chunk.failed_column < 0 || failed < chunk.failed_column)) chunk.failed_column = failed;
}

// The next piece nobody has begun, with the lock held; false when none is left.
bool TakePiece(RecoveryPool& p, size_t& piece) {
  if (p.chunk == nullptr || p.chunk->taken == p.chunk->pieces) return false;
  piece = p.chunk->taken++;
  return true;
}

// Call with the lock held. The last piece to finish wakes the caller waiting in
// FinishRecoveryRows.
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
      // The wait gives up the lock and takes it back; looping to TakePiece again covers spurious
      // wakeups and pieces already taken by others.
      p.work.wait(held);
      continue;
    }
    // The reference stays valid without the lock, since Finish cannot return while this piece is
    // unfinished.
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
  chunk.pieces = (chunk.width + PIECE_WIDTH - 1) / PIECE_WIDTH;
  chunk.taken = 0;
  chunk.finished = 0;
  chunk.failed_column = -1;
  // With no threads or fewer than two pieces nothing is handed over, and Finish does the work on
  // the caller's thread.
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
  // The chunk belongs to the caller and may vanish after the return, so the pool must not keep
  // pointing to it.
  pool->chunk = nullptr;
}

void ComputeRecoveryRows(RecoveryChunk& chunk) {
  BeginRecoveryRows(chunk);
  FinishRecoveryRows(chunk);
}
