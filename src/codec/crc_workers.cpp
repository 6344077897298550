#include "codec/crc_workers.h"

#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/crc_combine.h"
#include "platform/fork_join.h"

namespace {

// Pieces smaller than this are not worth waking a thread for.
constexpr uint32_t PIECE_MIN = 64 * 1024;
// Both CRCs of the long form take a piece this much at a time, so the second
// reads bytes the first has just brought into the cache.
constexpr uint32_t STRIDE = 16 * 1024;
static_assert(CRC_PIECES_MAX <= FORK_JOIN_MAX_THREADS + 1, "a piece for each thread at most");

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

// A piece of a CrcBlock, on whichever thread takes it.
void CheckPiece(void* job, int32_t number, int32_t) {
  CrcBlock& block = *static_cast<CrcBlock*>(job);
  CrcPiece& piece = block.pieces[number];
  CrcRegisters found = Check(CrcRegisters{}, piece.bytes, piece.count, block.long_form);
  piece.crc = found.crc;
  piece.crc32c = found.crc32c;
}

}  // namespace

void StartCrcWorkers() {
  // The tables of the joins are built here, before any thread could want them.
  ShiftCrc(0, 1);
  ShiftCrc32c(0, 1);
  StartForkJoin();
}

void BeginCrc(CrcBlock& block, const uint8_t* bytes, uint32_t count, bool threads, bool long_form) {
  int pieces = 1;
  if (threads && ForkJoinThreads() > 0) {
    // The caller's thread takes a piece too.
    pieces = ForkJoinThreads() + 1;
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
  if (pieces > 1) ForkTask(block.task, CheckPiece, &block, pieces);
}

CrcRegisters FinishCrc(CrcBlock& block, CrcRegisters registers) {
  if (block.count == 1) {
    return Check(registers, block.pieces[0].bytes, block.pieces[0].count, block.long_form);
  }
  JoinTask(block.task);
  for (int k = 0; k < block.count; ++k) {
    const CrcPiece& piece = block.pieces[k];
    registers.crc = JoinCrc(registers.crc, piece.crc, piece.count);
    if (block.long_form) registers.crc32c = JoinCrc32c(registers.crc32c, piece.crc32c, piece.count);
  }
  return registers;
}
