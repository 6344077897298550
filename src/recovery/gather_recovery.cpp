#include "recovery/gather_recovery.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "cli/fatal.h"
#include "cli/spin.h"
#include "codec/crc32c.h"
#include "codec/crc_combine.h"
#include "codec/reed_solomon.h"
#include "codec/reed_solomon16.h"
#include "platform/console.h"
#include "platform/disk_free.h"
#include "platform/files.h"
#include "platform/fork_join.h"
#include "platform/paths.h"
#include "platform/replacement.h"
#include "recovery/make_recovery.h"
#include "recovery/recovery_format.h"
#include "recovery/recovery_workers.h"
#include "volume/sequence.h"

namespace {

constexpr int32_t WORK_BUFFER_SIZE = 4096;
// The width of a fold piece, and of a piece of the rows whose CRCs a thread
// takes at the end. The ring and a piece for each thread of the pool and the
// program's are half the recovery budget, so that a chop whose volumes go to a command, with its
// pipe's buffer and its block of standard input beside them, stays within
// the memory a run takes.
constexpr size_t FOLD_PIECE_SIZE = 64 * 1024;
static_assert(GATHER_CHUNKS * GATHER_CHUNK_SIZE + (FORK_JOIN_MAX_THREADS + 1) * FOLD_PIECE_SIZE <=
                  RECOVERY_CHUNK_BUDGET / 2,
              "within half the budget");
static_assert(GATHER_CHUNK_SIZE % FOLD_PIECE_SIZE == 0 && FOLD_PIECE_SIZE % GATHER_PIECE_SIZE == 0,
              "a chunk is whole fold pieces, and a fold piece whole pieces");
// The rows' CRCs are taken this many bytes of one row to a piece at least.
constexpr uint64_t ROW_CRC_SPAN = 256 * 1024;

const char* const READ_FAILED = "\nError reading a work file.\n";
const char* const WRITE_FAILED = "\nError writing a work file.\n";

// Rows 0 to k-1 are the GF(2^8) work files, k to 2k-1 the GF(2^16) ones.
uint8_t* RowBuffer(RecoveryGather& gather, int row) {
  return gather.row_buffers.data() + static_cast<size_t>(row) * WORK_BUFFER_SIZE;
}

Stream& RowOf(RecoveryGather& gather, bool wide, int r) { return wide ? gather.wide_rows[r] : gather.rows[r]; }
uint8_t* RowBufferOf(RecoveryGather& gather, bool wide, int r) { return RowBuffer(gather, wide ? gather.k + r : r); }

// GF(2^16) sums are whole words: a row ends on an even byte.
uint64_t WholeWords(uint64_t bytes) { return bytes + bytes % 2; }
uint64_t RowLength(const RecoveryGather& gather, bool wide) {
  return wide ? WholeWords(gather.row_length) : gather.row_length;
}

// Reads up to `count` bytes at `at` of a stream `length` long, the rest of
// `count` as zeros.
void ReadPadded(Stream& stream, uint64_t length, uint64_t at, uint8_t* bytes, size_t count, const char* what) {
  const size_t valid = ValidBytes(length, at, count);
  if (valid > 0 && (!SeekStream(&stream, static_cast<int64_t>(at)) ||
                    ReadBlock(&stream, bytes, static_cast<int64_t>(valid)) != static_cast<int64_t>(valid))) {
    FatalError(1, "\nError reading %s.\n", what);
  }
  std::memset(bytes + valid, 0, count - valid);
}

void OpenWorkFile(Stream& stream, uint8_t* buffer) {
  if (!OpenScratchStream(stream, buffer, WORK_BUFFER_SIZE)) FatalError(1, "\nUnable to create a work file.\n");
}

void TurnWorkFileToReading(Stream& stream, uint8_t* buffer) {
  if (!TurnToReading(stream, buffer, WORK_BUFFER_SIZE)) FatalError(1, "\nError writing a work file.\n");
}

// The data block CRCs of the index, joined from the CRCs of the pieces,
// each volume's pieces let go once joined.
void JoinPieceCrcs(RecoveryGather& gather, RecoveryIndex& index) {
  const uint32_t piece_size = gather.piece_size;
  if (index.block_size < piece_size) FatalError(1, "\nThe set's blocks are smaller than their CRCs' pieces.\n");
  const uint32_t per_block = index.block_size / piece_size;
  index.data_block_crcs.reserve(DataBlocks(index.lengths, index.block_size));
  for (int c = 0; c < index.n; ++c) {
    std::vector<uint32_t>& pieces = gather.piece_crcs[c];
    for (size_t first = 0; first < pieces.size(); first += per_block) {
      uint32_t crc = CRC32C_START;
      const size_t last = std::min<size_t>(pieces.size(), first + per_block);
      for (size_t p = first; p < last; ++p) {
        const uint64_t piece_at = static_cast<uint64_t>(p) * piece_size;
        const uint64_t size = std::min<uint64_t>(piece_size, gather.lengths[c] - piece_at);
        crc = JoinCrc32c(crc, pieces[p], size);
      }
      index.data_block_crcs.push_back(~crc);
    }
    pieces = {};
  }
}

// The CRCs of blocks [first, last) of row `row`, on whichever thread takes
// them; the bytes past the row's end are zeros.
struct RowCrcJob {
  RecoveryGather* gather = nullptr;
  RecoveryIndex* index = nullptr;
  uint64_t blocks_per_piece = 0;
  uint64_t pieces_per_row = 0;
  std::vector<const char*> failures;
  ForkJoinTask task;
};

void TakeRowCrcPiece(void* job_record, int32_t piece, int32_t thread) {
  RowCrcJob& job = *static_cast<RowCrcJob*>(job_record);
  RecoveryGather& gather = *job.gather;
  RecoveryIndex& index = *job.index;
  const int r = static_cast<int>(static_cast<uint64_t>(piece) / job.pieces_per_row);
  const uint64_t first = static_cast<uint64_t>(piece) % job.pieces_per_row * job.blocks_per_piece;
  const uint64_t last = std::min(index.blocks, first + job.blocks_per_piece);
  const Stream& row = RowOf(gather, index.wide, r);
  const uint64_t length = RowLength(gather, index.wide);
  uint8_t* bytes = gather.scratch.data() + static_cast<size_t>(thread) * FOLD_PIECE_SIZE;
  for (uint64_t j = first; j < last; ++j) {
    uint32_t crc = CRC32C_START;
    for (uint64_t done = 0; done < index.block_size;) {
      const uint64_t at = j * index.block_size + done;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(FOLD_PIECE_SIZE, index.block_size - done));
      const size_t valid = ValidBytes(length, at, count);
      if (valid > 0 && ReadBlockAt(&row, static_cast<int64_t>(at), bytes, static_cast<int64_t>(valid)) !=
                           static_cast<int64_t>(valid)) {
        job.failures[piece] = READ_FAILED;
        return;
      }
      std::memset(bytes + valid, 0, count - valid);
      crc = UpdateCrc32c(static_cast<uint32_t>(count), crc, bytes);
      done += count;
    }
    index.recovery_block_crcs[static_cast<size_t>(static_cast<uint64_t>(r) * index.blocks + j)] = ~crc;
  }
}

// Every index holds the CRCs of every row's blocks: they are all found, on
// the pool, before the first recovery volume is written.
void TakeRowCrcs(RecoveryGather& gather, RecoveryIndex& index) {
  for (int r = 0; r < gather.k; ++r)
    TurnWorkFileToReading(RowOf(gather, index.wide, r), RowBufferOf(gather, index.wide, r));
  index.recovery_block_crcs.assign(static_cast<size_t>(static_cast<uint64_t>(gather.k) * index.blocks), 0);
  if (index.blocks == 0) return;
  RowCrcJob job;
  job.gather = &gather;
  job.index = &index;
  job.blocks_per_piece = std::max<uint64_t>(1, ROW_CRC_SPAN / index.block_size);
  job.pieces_per_row = (index.blocks + job.blocks_per_piece - 1) / job.blocks_per_piece;
  const uint64_t pieces = job.pieces_per_row * static_cast<uint64_t>(gather.k);
  job.failures.assign(static_cast<size_t>(pieces), nullptr);
  ForkTask(job.task, TakeRowCrcPiece, &job, static_cast<int32_t>(pieces));
  JoinTask(job.task);
  for (const char* failure : job.failures) {
    if (failure != nullptr) FatalError(1, "%s", failure);
  }
}

RecoveryIndex GatheredIndexIn(RecoveryGather& gather) {
  RecoveryIndex index;
  index.n = static_cast<int>(gather.lengths.size());
  index.k = gather.k;
  index.lengths = gather.lengths;
  index.volume_crcs = gather.volume_crcs;
  // The rows over GF(2^8) are given up past 100 volumes, or not summed at
  // all for a set that takes the code over GF(2^16) from the start.
  LayOutRecoveryIndex(index, !gather.narrow);
  JoinPieceCrcs(gather, index);
  index.identity = RecoveryIdentity(index);
  TakeRowCrcs(gather, index);
  return index;
}

void CheckDiskRoom(const std::string& path, int64_t needed) {
  DiskFree free = GetDiskFree(path);
  if (free.sectors_per_cluster == 0xFFFF) FatalError(1, "\nError in getdfree() call. Halted.\n");
  const int64_t room = static_cast<int64_t>(static_cast<uint32_t>(free.available_clusters) * free.bytes_per_sector *
                                            free.sectors_per_cluster);
  if (room < needed) {
    FatalError(1,
               "\nRecovery file %s needs %" PRId64 " bytes, and the disk has %" PRId64
               " free. The sundra files written are a complete set without it.\n",
               path.c_str(), needed, room);
  }
}

// Writes recovery volume `index.row` into `out`: its index, then its blocks,
// read a ring's worth at a time into the ring, idle once every volume is in;
// false when a write failed.
bool WriteRowWith(RecoveryGather& gather, const RecoveryIndex& index, Stream* out) {
  const std::vector<uint8_t> bytes = EncodeRecoveryIndex(index);
  bool written = WriteBlock(out, bytes.data(), static_cast<int64_t>(bytes.size()));
  Stream& row = RowOf(gather, index.wide, index.row);
  const uint64_t total = index.blocks * index.block_size;
  for (uint64_t at = 0; written && at < total;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(gather.ring.size(), total - at));
    ReadPadded(row, RowLength(gather, index.wide), at, gather.ring.data(), count, "a work file");
    written = WriteBlock(out, gather.ring.data(), static_cast<int64_t>(count));
    SpinCalls(static_cast<int32_t>(count / 4096) + 1);
    at += count;
  }
  return written;
}

// Writes recovery volume `index.row` onto its disk, after its prompt.
void WriteGatheredVolume(RecoveryGather& gather, const VolumeCursor& cursor, const RecoveryIndex& index) {
  const int r = index.row;
  const uint32_t block_size = index.block_size;
  const std::string path = RecoveryVolumePath(cursor, static_cast<int16_t>(r));
  Print("\n");
  PromptForRecoveryDisk(cursor, static_cast<int16_t>(r));
  Print("Writing recovery file %s : ", path.c_str());
  CheckDiskRoom(path, static_cast<int64_t>(index.index_size + index.blocks * block_size));
  Stream* out = OpenReplacement(path, PartialFile::DROP);
  if (out == nullptr) FatalError(1, "\nUnable to create recovery file %s. Halted.\n", path.c_str());
  const bool written = WriteRowWith(gather, index, out);
  // The disk may be taken out at the next prompt.
  if (!written || !SyncStream(out) || !CommitReplacement(out) || !SyncDirectoryOf(path)) {
    FatalError(1, "\nError writing recovery file %s.\n", path.c_str());
  }
}

}  // namespace

void StartRecoveryGather(RecoveryGather& gather, int k, bool wide_possible, bool narrow_possible) {
  gather = RecoveryGather{};
  gather.k = k;
  gather.wide = wide_possible;
  gather.narrow = narrow_possible || !wide_possible;
  gather.rows.resize(gather.narrow ? k : 0);
  gather.wide_rows.resize(wide_possible ? k : 0);
  gather.row_buffers.resize(2 * static_cast<size_t>(k) * WORK_BUFFER_SIZE);
  for (int r = 0; r < k; ++r) {
    if (gather.narrow) OpenWorkFile(gather.rows[r], RowBufferOf(gather, false, r));
    if (wide_possible) OpenWorkFile(gather.wide_rows[r], RowBufferOf(gather, true, r));
  }
  // The joins' tables are built now, on the program's thread.
  ShiftCrc32c(0, 1);
  StartRecoveryWorkers();
  gather.ring.resize(GATHER_CHUNKS * GATHER_CHUNK_SIZE);
  gather.scratch.resize(static_cast<size_t>(ForkJoinThreads() + 1) * FOLD_PIECE_SIZE);
}

namespace {

// The CRC-32C register from 0 of the piece's `count` bytes from `begin`, and
// that of each 4096 bytes of it.
void TakePieceCrcs(GatherFold& fold, int32_t piece, size_t begin, size_t count) {
  const uint8_t* data = fold.data + begin;
  uint32_t crc = 0;
  for (size_t p = 0; p < count; p += GATHER_PIECE_SIZE) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(GATHER_PIECE_SIZE, count - p));
    const uint32_t piece_crc = UpdateCrc32c(n, 0, data + p);
    fold.piece_crcs[(begin + p) / GATHER_PIECE_SIZE] = piece_crc;
    crc = JoinCrc32c(crc, piece_crc, n);
  }
  fold.crcs[piece] = crc;
}

// Adds the piece's `count` bytes of `data` into row `r` of one code at `at`,
// read into `sums` and written back in place; the failure, if any.
const char* FoldIntoRow(const GatherFold& fold, bool wide, int r, const uint8_t* data, size_t count, uint64_t at,
                        uint8_t* sums) {
  RecoveryGather& gather = *fold.gather;
  const Stream& row = RowOf(gather, wide, r);
  // A volume of odd length ends in half a word, its other half zero.
  const size_t bytes = wide ? static_cast<size_t>(WholeWords(count)) : count;
  const size_t valid = ValidBytes(RowLength(gather, wide), at, bytes);
  if (valid > 0 &&
      ReadBlockAt(&row, static_cast<int64_t>(at), sums, static_cast<int64_t>(valid)) != static_cast<int64_t>(valid)) {
    return READ_FAILED;
  }
  std::memset(sums + valid, 0, bytes - valid);
  uint8_t* const out[1] = {sums};
  if (wide) {
    AddToRecoveryRowsWith16(out, 1, &gather.multipliers[r], data, bytes / 2);
  } else {
    AddToRecoveryRows(out, r, 1, data, fold.column, bytes);
  }
  if (!WriteBlockAt(&row, static_cast<int64_t>(at), sums, static_cast<int64_t>(bytes))) return WRITE_FAILED;
  return nullptr;
}

// Folds piece `piece` of a chunk into every row, on whichever thread takes
// it: the bytes past the volume's end are zeros, which add nothing, so the
// sums past them stay as they are. Pieces touch apart parts of the rows.
void FoldPiece(void* job, int32_t piece, int32_t thread) {
  GatherFold& fold = *static_cast<GatherFold*>(job);
  RecoveryGather& gather = *fold.gather;
  const size_t begin = static_cast<size_t>(piece) * FOLD_PIECE_SIZE;
  const size_t count = std::min(FOLD_PIECE_SIZE, fold.count - begin);
  TakePieceCrcs(fold, piece, begin, count);
  uint8_t* sums = gather.scratch.data() + static_cast<size_t>(thread) * FOLD_PIECE_SIZE;
  // Writes into one file wait for one another, so each piece begins on
  // another of the work files.
  const int first_code = fold.narrow ? 0 : 1;
  const int files = ((fold.wide ? 2 : 1) - first_code) * gather.k;
  for (int i = 0; i < files && fold.failures[piece] == nullptr; ++i) {
    const int file = (i + piece) % files;
    fold.failures[piece] = FoldIntoRow(fold, first_code + file / gather.k != 0, file % gather.k, fold.data + begin,
                                       count, fold.at + begin, sums);
  }
}

// The largest piece every block the set may take is whole pieces of, with
// `begun` data volumes begun so far: a block of GF(2^8) is at least
// 512 (n + k) bytes, rounded up to a power of two, and one of GF(2^16) keeps
// its data blocks within the pieces' budget whenever they are more
// (RecoveryBlockSize).
uint32_t LargestPiece(const RecoveryGather& gather, uint64_t begun) {
  uint32_t largest = MAX_RECOVERY_BLOCK_SIZE;
  if (gather.narrow) {
    const uint64_t least = 512 * (begun + static_cast<uint64_t>(gather.k));
    largest = GATHER_PIECE_SIZE;
    while (largest < least && largest < MAX_RECOVERY_BLOCK_SIZE) largest *= 2;
  }
  return largest;
}

// Two neighbouring pieces of a volume `length` bytes long become one, the
// last one alone where they are odd.
void JoinPairs(std::vector<uint32_t>& pieces, uint64_t length, uint32_t piece_size) {
  size_t kept = 0;
  for (size_t p = 0; p < pieces.size(); p += 2, ++kept) {
    uint32_t crc = pieces[p];
    if (p + 1 < pieces.size()) {
      const uint64_t at = static_cast<uint64_t>(p + 1) * piece_size;
      crc = JoinCrc32c(crc, pieces[p + 1], std::min<uint64_t>(piece_size, length - at));
    }
    pieces[kept] = crc;
  }
  pieces.resize(kept);
  pieces.shrink_to_fit();
}

// Pieces twice as large, where the pieces have passed their budget and every
// block the set may take is still whole pieces.
void JoinPiecesInBudget(RecoveryGather& gather, uint64_t begun) {
  if (gather.piece_count <= gather.piece_budget || 2 * gather.piece_size > LargestPiece(gather, begun)) return;
  gather.piece_count = 0;
  for (size_t c = 0; c < gather.piece_crcs.size(); ++c) {
    JoinPairs(gather.piece_crcs[c], gather.lengths[c], gather.piece_size);
    gather.piece_count += gather.piece_crcs[c].size();
  }
  // The volume being gathered: its last whole piece goes on in the open one.
  if (gather.pieces.size() % 2 == 1) {
    gather.open_piece = JoinCrc32c(gather.pieces.back(), gather.open_piece, gather.open_piece_bytes);
    gather.open_piece_bytes += gather.piece_size;
    gather.pieces.pop_back();
  }
  JoinPairs(gather.pieces, static_cast<uint64_t>(gather.pieces.size()) * gather.piece_size, gather.piece_size);
  gather.piece_count += gather.pieces.size();
  gather.piece_size *= 2;
}

// The CRC register from 0 of the next `count` bytes of the volume goes into
// its open piece, which joins the volume's pieces once it is whole.
void AddToPieces(RecoveryGather& gather, uint32_t crc, uint32_t count) {
  gather.open_piece = JoinCrc32c(gather.open_piece, crc, count);
  gather.open_piece_bytes += count;
  if (gather.open_piece_bytes < gather.piece_size) return;
  gather.pieces.push_back(gather.open_piece);
  ++gather.piece_count;
  gather.open_piece = 0;
  gather.open_piece_bytes = 0;
  JoinPiecesInBudget(gather, gather.lengths.size() + 1);
}

// Hands the chunk being filled to the pool and moves on to the next.
void BeginFold(RecoveryGather& gather) {
  GatherFold& fold = gather.folds[gather.current];
  uint8_t* data = gather.ring.data() + static_cast<size_t>(gather.current) * GATHER_CHUNK_SIZE;
  // The chunk is even: one of odd length has room for its last word's
  // other half.
  if (gather.filled % 2 != 0) data[gather.filled] = 0;
  const size_t pieces = (gather.filled + FOLD_PIECE_SIZE - 1) / FOLD_PIECE_SIZE;
  fold.gather = &gather;
  fold.data = data;
  fold.count = gather.filled;
  fold.at = gather.at;
  fold.column = static_cast<int>(gather.lengths.size());
  fold.narrow = gather.narrow;
  fold.wide = gather.wide;
  fold.crcs.assign(pieces, 0);
  fold.piece_crcs.assign((gather.filled + GATHER_PIECE_SIZE - 1) / GATHER_PIECE_SIZE, 0);
  fold.failures.assign(pieces, nullptr);
  fold.pending = true;
  ForkTask(fold.task, FoldPiece, &fold, static_cast<int32_t>(pieces));
  SpinCalls(static_cast<int32_t>(gather.filled / 4096) + 1);
  gather.at += gather.filled;
  gather.filled = 0;
  gather.current = (gather.current + 1) % GATHER_CHUNKS;
}

// Waits for a chunk's fold, and takes its CRCs into the volume's: the folds
// of a volume are finished in the order they were begun.
void FinishFold(RecoveryGather& gather, GatherFold& fold) {
  if (!fold.pending) return;
  JoinTask(fold.task);
  fold.pending = false;
  for (const char* failure : fold.failures) {
    if (failure != nullptr) FatalError(1, "%s", failure);
  }
  for (size_t p = 0; p < fold.crcs.size(); ++p) {
    const size_t size = std::min(FOLD_PIECE_SIZE, fold.count - p * FOLD_PIECE_SIZE);
    gather.volume_crc = JoinCrc32c(gather.volume_crc, fold.crcs[p], size);
  }
  for (size_t p = 0; p < fold.piece_crcs.size(); ++p) {
    const size_t size = std::min<size_t>(GATHER_PIECE_SIZE, fold.count - p * GATHER_PIECE_SIZE);
    AddToPieces(gather, fold.piece_crcs[p], static_cast<uint32_t>(size));
  }
}

// The folds in flight, oldest first: the one after the chunk being filled.
void FinishFolds(RecoveryGather& gather) {
  for (int i = 0; i < GATHER_CHUNKS; ++i) FinishFold(gather, gather.folds[(gather.current + i) % GATHER_CHUNKS]);
}

}  // namespace

void BeginGatheredVolume(RecoveryGather& gather) {
  // Past 100 data volumes the set takes the code over GF(2^16) alone.
  if (gather.wide && gather.narrow && gather.lengths.size() >= static_cast<size_t>(MAX_RECOVERY_SET_VOLUMES)) {
    for (Stream& row : gather.rows) CloseStream(&row);
    gather.narrow = false;
  }
  gather.current = 0;
  gather.filled = 0;
  gather.at = 0;
  gather.volume_crc = CRC32C_START;
  gather.pieces.clear();
  gather.open_piece = 0;
  gather.open_piece_bytes = 0;
  // The column's multipliers of the code over GF(2^16), made once for every
  // fold of the volume.
  if (gather.wide) {
    gather.multipliers.resize(gather.k);
    MakeRecoveryMultipliers16(0, gather.k, static_cast<int32_t>(gather.lengths.size()), gather.multipliers.data());
  }
}

void GatherBytes(RecoveryGather& gather, const uint8_t* bytes, int64_t count) {
  while (count > 0) {
    // A chunk is filled again only once its last fold is done.
    if (gather.filled == 0) FinishFold(gather, gather.folds[gather.current]);
    uint8_t* chunk = gather.ring.data() + static_cast<size_t>(gather.current) * GATHER_CHUNK_SIZE;
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(GATHER_CHUNK_SIZE - gather.filled)));
    std::memcpy(chunk + gather.filled, bytes, n);
    gather.filled += n;
    bytes += n;
    count -= static_cast<int64_t>(n);
    if (gather.filled == GATHER_CHUNK_SIZE) BeginFold(gather);
  }
}

void EndGatheredVolume(RecoveryGather& gather) {
  if (gather.filled > 0) BeginFold(gather);
  FinishFolds(gather);
  const uint64_t length = gather.at;
  gather.row_length = std::max(gather.row_length, length);
  gather.lengths.push_back(length);
  gather.volume_crcs.push_back(~gather.volume_crc);
  if (gather.open_piece_bytes > 0) gather.pieces.push_back(gather.open_piece), ++gather.piece_count;
  gather.pieces.shrink_to_fit();
  gather.piece_crcs.push_back(std::move(gather.pieces));
  gather.pieces = {};
  JoinPiecesInBudget(gather, gather.lengths.size());
}

void GatherVolume(RecoveryGather& gather, const std::string& path) {
  alignas(PAGE_ALIGNMENT) uint8_t volume_buffer[WORK_BUFFER_SIZE];
  Stream volume;
  if (!OpenOwnStream(volume, HostPath(path), volume_buffer, WORK_BUFFER_SIZE)) {
    FatalError(1, "\nUnable to open sundra file %s. Halted.\n", path.c_str());
  }
  const int64_t length = StreamLength(&volume);
  BeginGatheredVolume(gather);
  PageBytes block(GATHER_CHUNK_SIZE);
  for (int64_t at = 0; at < length;) {
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(block.size()), length - at);
    if (ReadBlock(&volume, block.data(), wanted) != wanted) FatalError(1, "\nError reading %s.\n", path.c_str());
    GatherBytes(gather, block.data(), wanted);
    at += wanted;
  }
  CloseStream(&volume);
  EndGatheredVolume(gather);
}

RecoveryIndex GatheredIndex(RecoveryGather& gather) { return GatheredIndexIn(gather); }

bool WriteGatheredRow(RecoveryGather& gather, const RecoveryIndex& index, Stream* out) {
  return WriteRowWith(gather, index, out);
}

void EndRecoveryGather(RecoveryGather& gather) {
  if (gather.narrow) {
    for (Stream& row : gather.rows) CloseStream(&row);
  }
  for (Stream& row : gather.wide_rows) CloseStream(&row);
}

void WriteGatheredRecovery(RecoveryGather& gather, const VolumeCursor& cursor) {
  RecoveryIndex index = GatheredIndexIn(gather);
  for (int r = 0; r < gather.k; ++r) {
    index.row = r;
    WriteGatheredVolume(gather, cursor, index);
  }
  EndRecoveryGather(gather);
}
