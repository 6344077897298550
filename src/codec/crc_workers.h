// The archive CRC of a large block on the program's pool of threads
// (platform/fork_join.h), and beside it the long form's CRC-32C when the
// record has one: the block is cut into pieces, each checked from registers of
// 0 by whichever thread takes it, and the pieces are joined in order
// (codec/crc_combine.h). The caller's thread starts a block, does other work
// (writing the same bytes, say), and then helps with the pieces nobody has
// taken before it waits for the rest.
#pragma once

#include <cstdint>

#include "platform/fork_join.h"

// A block of the long form is cut into at most 8 pieces: the CRC-32C beside
// the archive CRC is work enough for them (sundra386 takes it from tables).
// One of the 2.0 form, the archive CRC alone, into at most 4.
constexpr int CRC_PIECES_MAX = 8;
constexpr int CRC_PIECES_SHORT_FORM = 4;

// One piece and what a thread found for it: the thread's whole state.
struct CrcPiece {
  const uint8_t* bytes = nullptr;
  uint32_t count = 0;
  uint32_t crc = 0;     // the register over the piece, started at 0
  uint32_t crc32c = 0;  // the same for the CRC-32C, when the block has one
};

struct CrcBlock {
  CrcPiece pieces[CRC_PIECES_MAX];
  int count = 0;           // pieces of the block
  bool long_form = false;  // the CRC-32C is wanted too
  ForkJoinTask task;
};

// The registers of a record's check, before or after a block.
struct CrcRegisters {
  uint32_t crc = 0;
  uint32_t crc32c = 0;
};

// Builds the tables of the joins, on the calling thread before any of the
// pool's could want them, and starts the pool (StartForkJoin).
void StartCrcWorkers();

// Hands the block to the pool, for both CRCs when `long_form`; with `threads`
// false, or no pool, the caller's thread does it all in FinishCrc. The bytes
// must stay readable until then.
void BeginCrc(CrcBlock& block, const uint8_t* bytes, uint32_t count, bool threads, bool long_form);

// Takes the pieces nobody has begun, waits for the rest, and gives the
// registers moved over the whole block (the CRC-32C as it was when the block
// is not of the long form).
CrcRegisters FinishCrc(CrcBlock& block, CrcRegisters registers);
