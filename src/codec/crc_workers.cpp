#include "codec/crc_workers.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "codec/crc.h"
#include "codec/crc_combine.h"
#include "platform/held_signals.h"

namespace {

// Pieces smaller than this are not worth waking a thread for.
constexpr uint32_t PIECE_MIN = 64 * 1024;

// Never destroyed: the threads wait on it until the process ends, and a
// condition variable with waiters cannot be destroyed.
struct CrcPool {
  std::mutex lock;
  std::condition_variable work;   // a block has pieces nobody has begun
  std::condition_variable done;   // a block's last piece is finished
  CrcBlock* block = nullptr;      // the block in progress
  int threads = 0;
};
CrcPool* pool = nullptr;

// One thread of the pool and its record.
struct CrcWorker {
  CrcPool* pool = nullptr;
};
CrcWorker workers[CRC_PIECES_MAX - 1];

void CheckPiece(CrcPiece& piece) { piece.crc = UpdateCrc(piece.count, 0, piece.bytes); }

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
    held.unlock();
    CheckPiece(*piece);
    held.lock();
    FinishPiece(p);
  }
}

}  // namespace

void StartCrcWorkers() {
  if (pool != nullptr) return;
  pool = new CrcPool;
  unsigned processors = std::thread::hardware_concurrency();
  int threads = processors > 1 ? static_cast<int>(processors) - 1 : 0;
  if (threads > CRC_PIECES_MAX - 1) threads = CRC_PIECES_MAX - 1;
  // The tables of the join are built here, before any thread could want them.
  ShiftCrc(0, 1);
  HeldSignals held = HoldSignals();
  for (int k = 0; k < threads; ++k) {
    workers[k].pool = pool;
    std::thread(WorkerLoop, &workers[k]).detach();
  }
  ReleaseSignals(held);
  pool->threads = threads;
}

void BeginCrc(CrcBlock& block, const uint8_t* bytes, uint32_t count, bool threads) {
  int pieces = 1;
  if (threads && pool != nullptr && pool->threads > 0) {
    // The caller's thread takes a piece too.
    pieces = pool->threads + 1;
    while (pieces > 1 && count / static_cast<uint32_t>(pieces) < PIECE_MIN) --pieces;
  }
  block = CrcBlock{};
  block.count = pieces;
  uint32_t size = count / static_cast<uint32_t>(pieces);
  for (int k = 0; k < pieces; ++k) {
    block.pieces[k].bytes = bytes + static_cast<uint64_t>(k) * size;
    block.pieces[k].count = k + 1 < pieces ? size : count - static_cast<uint32_t>(k) * size;
  }
  if (pieces == 1) return;
  std::lock_guard<std::mutex> held(pool->lock);
  pool->block = &block;
  pool->work.notify_all();
}

uint32_t FinishCrc(CrcBlock& block, uint32_t crc) {
  if (block.count == 1) {
    return UpdateCrc(block.pieces[0].count, crc, block.pieces[0].bytes);
  }
  {
    std::unique_lock<std::mutex> held(pool->lock);
    for (CrcPiece* piece; (piece = TakePiece(*pool)) != nullptr;) {
      held.unlock();
      CheckPiece(*piece);
      held.lock();
      FinishPiece(*pool);
    }
    while (block.finished != block.count) pool->done.wait(held);
    pool->block = nullptr;
  }
  for (int k = 0; k < block.count; ++k) crc = JoinCrc(crc, block.pieces[k].crc, block.pieces[k].count);
  return crc;
}
