#include "codec/crc_workers.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/crc_combine.h"
#include "platform/held_signals.h"
#include "platform/processors.h"

namespace {

// Pieces smaller than this are not worth waking a thread for.
constexpr uint32_t PIECE_MIN = 64 * 1024;
// Both CRCs of the long form take a piece this much at a time, so the second
// reads bytes the first has just brought into the cache.
constexpr uint32_t STRIDE = 16 * 1024;

// Never destroyed: the threads wait on it until the process ends, and a
// condition variable with waiters cannot be destroyed.
struct CrcPool {
  std::mutex lock;
  std::condition_variable work;  // a block has pieces nobody has begun
  std::condition_variable done;  // a block's last piece is finished
  CrcBlock* block = nullptr;     // the block in progress
  int threads = 0;
};
CrcPool* pool = nullptr;

// One thread of the pool and its record.
struct CrcWorker {
  CrcPool* pool = nullptr;
};
CrcWorker workers[CRC_PIECES_MAX - 1];

// Moves `registers` over `count` bytes.
CrcRegisters Check(CrcRegisters registers, const uint8_t* bytes, uint32_t count, bool long_form) {
  if (!long_form) {
    registers.crc = UpdateCrc(count, registers.crc, bytes);
    return registers;
  }
  for (uint32_t at = 0; at < count; at += STRIDE) {
    uint32_t n = count - at < STRIDE ? count - at : STRIDE;
    registers.crc = UpdateCrc(n, registers.crc, bytes + at);
    registers.crc32c = UpdateCrc32c(n, registers.crc32c, bytes + at);
  }
  return registers;
}

void CheckPiece(CrcPiece& piece, bool long_form) {
  CrcRegisters found = Check(CrcRegisters{}, piece.bytes, piece.count, long_form);
  piece.crc = found.crc;
  piece.crc32c = found.crc32c;
}

// Takes the next piece of the block in progress, if one is left; with the lock held.
CrcPiece* TakePiece(CrcPool& p) {
  if (p.block == nullptr || p.block->taken == p.block->count) return nullptr;
  return &p.block->pieces[p.block->taken++];
}

void FinishPiece(CrcPool& p) {
  if (++p.block->finished == p.block->count) p.done.notify_one();
}

void WorkerLoop(CrcWorker* worker) {
  CrcPool& p = *worker->pool;
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    CrcPiece* piece = TakePiece(p);
    if (piece == nullptr) {
      p.work.wait(held);
      continue;
    }
    bool long_form = p.block->long_form;
    held.unlock();
    CheckPiece(*piece, long_form);
    held.lock();
    FinishPiece(p);
  }
}

}  // namespace

void StartCrcWorkers() {
  if (pool != nullptr) return;
  pool = new CrcPool;
  // The processors this process may run on (taskset counts), not all the machine has.
  int threads = ProcessorCount() - 1;
  if (threads > CRC_PIECES_MAX - 1) threads = CRC_PIECES_MAX - 1;
  // The tables of the joins are built here, before any thread could want them.
  ShiftCrc(0, 1);
  ShiftCrc32c(0, 1);
  HeldSignals held = HoldSignals();
  for (int k = 0; k < threads; ++k) {
    workers[k].pool = pool;
    std::thread(WorkerLoop, &workers[k]).detach();
  }
  ReleaseSignals(held);
  pool->threads = threads;
}

void BeginCrc(CrcBlock& block, const uint8_t* bytes, uint32_t count, bool threads, bool long_form) {
  int pieces = 1;
  if (threads && pool != nullptr && pool->threads > 0) {
    // The caller's thread takes a piece too.
    pieces = pool->threads + 1;
    const int most = long_form ? CRC_PIECES_MAX : CRC_PIECES_SHORT_FORM;
    if (pieces > most) pieces = most;
    while (pieces > 1 && count / static_cast<uint32_t>(pieces) < PIECE_MIN) --pieces;
  }
  block = CrcBlock{};
  block.count = pieces;
  block.long_form = long_form;
  uint32_t size = count / static_cast<uint32_t>(pieces);
  for (int k = 0; k < pieces; ++k) {
    block.pieces[k].bytes = bytes + static_cast<uint64_t>(k) * size;
    block.pieces[k].count = k + 1 < pieces ? size : count - static_cast<uint32_t>(k) * size;
  }
  if (pieces == 1) return;
  std::lock_guard<std::mutex> held(pool->lock);
  pool->block = &block;
  // A thread not waiting looks for a piece before it waits again.
  for (int k = 1; k < pieces; ++k) pool->work.notify_one();
}

CrcRegisters FinishCrc(CrcBlock& block, CrcRegisters registers) {
  if (block.count == 1) {
    return Check(registers, block.pieces[0].bytes, block.pieces[0].count, block.long_form);
  }
  {
    std::unique_lock<std::mutex> held(pool->lock);
    for (CrcPiece* piece; (piece = TakePiece(*pool)) != nullptr;) {
      held.unlock();
      CheckPiece(*piece, block.long_form);
      held.lock();
      FinishPiece(*pool);
    }
    while (block.finished != block.count) pool->done.wait(held);
    pool->block = nullptr;
  }
  for (int k = 0; k < block.count; ++k) {
    const CrcPiece& piece = block.pieces[k];
    registers.crc = JoinCrc(registers.crc, piece.crc, piece.count);
    if (block.long_form) registers.crc32c = JoinCrc32c(registers.crc32c, piece.crc32c, piece.count);
  }
  return registers;
}
