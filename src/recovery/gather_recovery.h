// Recovery volumes gathered while the set is written, where no data volume is
// there to read once the set is complete: in floppy mode each volume leaves
// the drive at the next prompt, so it is read back from its disk once it is
// written; a volume handed to a command (chop --filter) is never on disk, so
// its bytes are folded in as they go out. The recovery rows grow in k unnamed
// work files, each as long as the longest volume so far and summed into in
// place (never in memory as large as a volume), with the CRC-32C of
// every 4096 bytes (of larger pieces where the set is large: see
// GATHER_PIECE_BUDGET), from which the blocks' CRCs come once the block size is
// known at the end. Which code the set takes may be known only at its end,
// so in the long form the first 100 volumes may be summed for both. The same volumes give the same
// recovery volumes as make_recovery.h writes from the finished set.
//
// A volume's bytes go into a ring of chunks; each full chunk is folded into
// the rows on the program's pool of threads (platform/fork_join.h), cut
// across its width into pieces, while the program's thread goes on writing
// and fills the next: whichever thread takes a piece reads its part of each
// row, adds the chunk's part into it and writes it back in place, and takes
// the CRCs of its part of the chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/gf65536.h"
#include "platform/fork_join.h"
#include "platform/page_buffer.h"
#include "platform/stream.h"
#include "recovery/recovery_format.h"

struct VolumeCursor;

constexpr uint32_t GATHER_PIECE_SIZE = 4096;  // the smallest block: every block is whole pieces
// The pieces' CRCs kept at most (4 bytes each), as many as the data blocks
// of the largest index over GF(2^16): past it the pieces are joined in pairs,
// as long as every block the set may take is still whole pieces.
constexpr uint64_t GATHER_PIECE_BUDGET = WIDE_INDEX_BUDGET / 4;
constexpr size_t GATHER_CHUNK_SIZE = 512 * 1024;
// Three, so that a chunk's fold has the time of a whole block of standard
// input to finish in before its chunk is filled again.
constexpr int GATHER_CHUNKS = 3;

struct RecoveryGather;

// The fold of one chunk of the volume being gathered, `count` bytes at `at`
// of data volume `column`, as a task of the pool.
struct GatherFold {
  RecoveryGather* gather = nullptr;
  const uint8_t* data = nullptr;  // in the ring; a zero after an odd count
  size_t count = 0;
  uint64_t at = 0;
  int column = 0;
  bool narrow = false;  // the GF(2^8) rows are summed into
  bool wide = false;    // the GF(2^16) rows are summed into
  // Written by the thread that does each piece: the CRC-32C register from
  // 0 over the piece, that of every 4096 bytes of the chunk, and the
  // failure met, if any.
  std::vector<uint32_t> crcs;
  std::vector<uint32_t> piece_crcs;
  std::vector<const char*> failures;
  bool pending = false;  // handed to the pool and not yet joined
  ForkJoinTask task;
};

struct RecoveryGather {
  int k = 0;
  std::vector<uint64_t> lengths;                  // of the data volumes gathered so far
  std::vector<uint32_t> volume_crcs;              // their CRC-32C
  std::vector<std::vector<uint32_t>> piece_crcs;  // each volume's registers from 0 over each piece
  uint32_t piece_size = GATHER_PIECE_SIZE;        // a power of two, the smallest block at most
  uint64_t piece_count = 0;                       // kept, of every volume
  uint64_t piece_budget = GATHER_PIECE_BUDGET;
  // The sums so far, one work file a row, of both codes while the set may
  // stay within 100 data volumes (`narrow`), then over GF(2^16) alone.
  std::vector<Stream> rows;       // GF(2^8)
  std::vector<Stream> wide_rows;  // GF(2^16), where the set may pass 100 volumes
  bool narrow = true;
  bool wide = true;
  PageBytes row_buffers;
  uint64_t row_length = 0;  // the longest volume so far: the bytes of each GF(2^8) work file
  // The volume being folded in: chunk `current` of the ring holds its first
  // `filled` bytes from `at` on; the folds of the chunks before it may still
  // be running.
  PageBytes ring;
  GatherFold folds[GATHER_CHUNKS];
  int current = 0;
  size_t filled = 0;
  uint64_t at = 0;
  uint32_t volume_crc = 0;
  std::vector<uint32_t> pieces;  // the volume's whole pieces so far
  uint32_t open_piece = 0;       // and the register from 0 of the bytes since
  uint32_t open_piece_bytes = 0;
  // A fold piece of one row for each thread of the pool and the program's.
  PageBytes scratch;
  std::vector<Gf16Multiplier> multipliers;  // of the volume's column, row by row
};

// `wide_possible`: whether the set may pass 100 data volumes (the long
// form), so that the rows over GF(2^16) are summed too; `narrow_possible`:
// whether it may take the code over GF(2^8), so that its rows are summed
// as well (a long-form set takes the code over GF(2^16) from the start where
// it cannot fit into 100 volumes, or where its number of volumes is known
// only at its end: WideRecovery).
void StartRecoveryGather(RecoveryGather& gather, int k, bool wide_possible, bool narrow_possible);

// Folds the data volume at `path`, the next of the set, just written and
// closed, into the rows.
void GatherVolume(RecoveryGather& gather, const std::string& path);

// The same for the next data volume as it is written: BeginGatheredVolume,
// then each of its bytes in order through GatherBytes, then EndGatheredVolume.
void BeginGatheredVolume(RecoveryGather& gather);
void GatherBytes(RecoveryGather& gather, const uint8_t* bytes, int64_t count);
void EndGatheredVolume(RecoveryGather& gather);

// The index of the recovery volumes once every data volume is in, the CRCs of
// all their blocks found (once: the pieces' CRCs are let go); the rows are
// turned to reading.
// all their blocks found; the rows are turned to reading and the pieces'
// CRCs let go: it is made once.
RecoveryIndex GatheredIndex(RecoveryGather& gather);
// Writes recovery volume `index.row` into `out`: its index, then its blocks;
// false when a write failed.
bool WriteGatheredRow(RecoveryGather& gather, const RecoveryIndex& index, Stream* out);
// Closes the rows' work files.
void EndRecoveryGather(RecoveryGather& gather);

// Writes each recovery volume onto a disk of its own, after its prompt; one
// that does not fit the disk's free space stops the run with a message, the
// data volumes a complete set all the same.
void WriteGatheredRecovery(RecoveryGather& gather, const VolumeCursor& cursor);
