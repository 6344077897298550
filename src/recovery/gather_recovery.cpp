#include "recovery/gather_recovery.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "cli/fatal.h"
#include "cli/spin.h"
#include "codec/crc32c.h"
#include "codec/crc_combine.h"
#include "platform/console.h"
#include "platform/disk_free.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/replacement.h"
#include "recovery/make_recovery.h"
#include "recovery/recovery_format.h"
#include "recovery/recovery_workers.h"
#include "volume/sequence.h"

namespace {

constexpr int32_t WORK_BUFFER_SIZE = 4096;
// A chunk of the volume and its k rows of sums; half the recovery budget, so
// that a chop whose volumes go to a command, with its pipe's buffer and its
// block of standard input beside them, stays within the memory a run takes.
constexpr size_t GATHER_BUDGET = RECOVERY_CHUNK_BUDGET / 2;

size_t FoldWidth(int k) {
  size_t width = GATHER_BUDGET;
  while (width > GATHER_PIECE_SIZE && width * static_cast<size_t>(k + 1) > GATHER_BUDGET) width /= 2;
  return width;
}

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

// The data block CRCs of the index, joined from the CRCs of the pieces.
void JoinPieceCrcs(const RecoveryGather& gather, RecoveryIndex& index) {
  const uint32_t per_block = index.block_size / GATHER_PIECE_SIZE;
  for (int c = 0; c < index.n; ++c) {
    const std::vector<uint32_t>& pieces = gather.piece_crcs[c];
    for (size_t first = 0; first < pieces.size(); first += per_block) {
      uint32_t crc = CRC32C_START;
      const size_t last = std::min<size_t>(pieces.size(), first + per_block);
      for (size_t p = first; p < last; ++p) {
        const uint64_t piece_at = static_cast<uint64_t>(p) * GATHER_PIECE_SIZE;
        const uint64_t size = std::min<uint64_t>(GATHER_PIECE_SIZE, gather.lengths[c] - piece_at);
        crc = JoinCrc32c(crc, pieces[p], size);
      }
      index.data_block_crcs.push_back(~crc);
    }
  }
}

// Every index holds the CRCs of every row's blocks: they are all found
// before the first recovery volume is written.
void TakeRowCrcs(RecoveryGather& gather, RecoveryIndex& index, PageBytes& block) {
  const uint32_t block_size = index.block_size;
  for (int r = 0; r < gather.k; ++r) {
    Stream& row = RowOf(gather, index.wide, r);
    TurnWorkFileToReading(row, RowBufferOf(gather, index.wide, r));
    for (uint64_t j = 0; j < index.blocks; ++j) {
      ReadPadded(row, RowLength(gather, index.wide), j * block_size, block.data(), block_size, "a work file");
      index.recovery_block_crcs.push_back(~UpdateCrc32c(block_size, CRC32C_START, block.data()));
    }
  }
}

RecoveryIndex GatheredIndexIn(RecoveryGather& gather, PageBytes& block) {
  RecoveryIndex index;
  index.n = static_cast<int>(gather.lengths.size());
  index.k = gather.k;
  index.lengths = gather.lengths;
  index.volume_crcs = gather.volume_crcs;
  LayOutRecoveryIndex(index);
  JoinPieceCrcs(gather, index);
  index.identity = RecoveryIdentity(index);
  block.resize(index.block_size);
  TakeRowCrcs(gather, index, block);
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

// Writes recovery volume `index.row` onto its disk, after its prompt.
// Writes recovery volume `index.row` into `out` through `block`: its index,
// then its blocks; false when a write failed.
bool WriteRowWith(RecoveryGather& gather, const RecoveryIndex& index, Stream* out, PageBytes& block) {
  const std::vector<uint8_t> bytes = EncodeRecoveryIndex(index);
  bool written = WriteBlock(out, bytes.data(), static_cast<int64_t>(bytes.size()));
  for (uint64_t j = 0; written && j < index.blocks; ++j) {
    ReadPadded(RowOf(gather, index.wide, index.row), RowLength(gather, index.wide), j * index.block_size, block.data(),
               index.block_size, "a work file");
    written = WriteBlock(out, block.data(), index.block_size);
    Spin();
  }
  return written;
}

void WriteGatheredVolume(RecoveryGather& gather, const VolumeCursor& volumes, const RecoveryIndex& index,
                         PageBytes& block) {
  const int r = index.row;
  const uint32_t block_size = index.block_size;
  const std::string path = RecoveryVolumePath(volumes, static_cast<int16_t>(r));
  Print("\n");
  PromptForRecoveryDisk(volumes, static_cast<int16_t>(r));
  Print("Writing recovery file %s : ", path.c_str());
  CheckDiskRoom(path, static_cast<int64_t>(index.index_size + index.blocks * block_size));
  Stream* out = OpenReplacement(path, PartialFile::DROP);
  if (out == nullptr) FatalError(1, "\nUnable to create recovery file %s. Halted.\n", path.c_str());
  const bool written = WriteRowWith(gather, index, out, block);
  // The disk may be taken out at the next prompt.
  if (!written || !SyncStream(out) || !CommitReplacement(out) || !SyncDirectoryOf(path)) {
    FatalError(1, "\nError writing recovery file %s.\n", path.c_str());
  }
}

}  // namespace

void StartRecoveryGather(RecoveryGather& gather, int k, bool wide_possible) {
  gather = RecoveryGather{};
  gather.k = k;
  gather.wide = wide_possible;
  gather.rows.resize(k);
  gather.wide_rows.resize(wide_possible ? k : 0);
  gather.row_buffers.resize(2 * static_cast<size_t>(k) * WORK_BUFFER_SIZE);
  for (int r = 0; r < k; ++r) {
    OpenWorkFile(gather.rows[r], RowBufferOf(gather, false, r));
    if (wide_possible) OpenWorkFile(gather.wide_rows[r], RowBufferOf(gather, true, r));
  }
  // The joins' tables are built now, on the program's thread.
  ShiftCrc32c(0, 1);
  StartRecoveryWorkers();
}

namespace {

// The sums of row `r` before this volume at `gather.at`, `count` bytes, zeros
// past the longest volume before it. The chunk is read before it is written
// over, so each row is one work file.
void ReadSumsAt(RecoveryGather& gather, bool wide, int r, uint8_t* bytes, size_t count) {
  const uint64_t at = gather.at;
  const size_t valid = ValidBytes(RowLength(gather, wide), at, count);
  if (valid > 0 && ReadBlockAt(&RowOf(gather, wide, r), static_cast<int64_t>(at), bytes, static_cast<int64_t>(valid)) !=
                       static_cast<int64_t>(valid)) {
    FatalError(1, "\nError reading a work file.\n");
  }
  std::memset(bytes + valid, 0, count - valid);
}

// Folds the chunk at `gather.at`, its first `gather.filled` bytes the
// volume's and the rest of `count` zeros, into the rows.
// Adds the chunk's `count` bytes at `gather.at`, zeros past the volume's
// end, into the sums of one code's rows.
void FoldIntoRows(RecoveryGather& gather, bool wide, size_t count) {
  const int k = gather.k;
  const int column = static_cast<int>(gather.lengths.size());
  std::vector<uint8_t*> out(k);
  for (int r = 0; r < k; ++r) {
    out[r] = gather.sums.data() + static_cast<size_t>(r) * gather.width;
    ReadSumsAt(gather, wide, r, out[r], count);
  }
  const uint8_t* source = gather.data.data();
  std::vector<Gf16Multiplier> multipliers;
  if (wide) multipliers = MakeChunkMultipliers(column, 1, 0, k);
  RecoveryChunk chunk;
  chunk.wide = wide;
  chunk.data = &source;
  chunk.n = 1;
  chunk.first_column = column;
  chunk.accumulate = true;
  chunk.out = out.data();
  chunk.rows = k;
  chunk.width = count;
  chunk.multipliers = multipliers.empty() ? nullptr : multipliers.data();
  ComputeRecoveryRows(chunk);
  for (int r = 0; r < k; ++r) {
    if (!WriteBlock(&RowOf(gather, wide, r), out[r], static_cast<int64_t>(count))) {
      FatalError(1, "\nError writing a work file.\n");
    }
  }
}

void FoldChunk(RecoveryGather& gather, size_t count) {
  const size_t valid = gather.filled;
  uint8_t* data = gather.data.data();
  // The width is even: a chunk of odd length has room for its last word's
  // other half.
  const size_t words_count = static_cast<size_t>(WholeWords(count));
  std::memset(data + valid, 0, words_count - valid);
  gather.volume_crc = UpdateCrc32c(static_cast<uint32_t>(valid), gather.volume_crc, data);
  for (size_t p = 0; p < valid; p += GATHER_PIECE_SIZE) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(GATHER_PIECE_SIZE, valid - p));
    gather.pieces.push_back(UpdateCrc32c(n, 0, data + p));
  }
  if (gather.narrow) FoldIntoRows(gather, false, count);
  if (gather.wide) FoldIntoRows(gather, true, words_count);
  SpinCalls(static_cast<int32_t>(count / 4096) + 1);
  gather.at += count;
  gather.filled = 0;
}

}  // namespace

void BeginGatheredVolume(RecoveryGather& gather) {
  const int k = gather.k;
  // Past 100 data volumes the set takes the code over GF(2^16) alone.
  if (gather.wide && gather.narrow && gather.lengths.size() >= static_cast<size_t>(MAX_RECOVERY_SET_VOLUMES)) {
    for (Stream& row : gather.rows) CloseStream(&row);
    gather.narrow = false;
  }
  // Each row's sums are written over from its start, a chunk at a time once
  // it is read; the sums before go out first.
  for (int r = 0; r < k; ++r) {
    for (int wide = gather.narrow ? 0 : 1; wide < (gather.wide ? 2 : 1); ++wide) {
      Stream& row = RowOf(gather, wide != 0, r);
      if (!FlushStream(&row) || !SeekStream(&row, 0)) FatalError(1, "\nError writing a work file.\n");
    }
  }
  gather.width = FoldWidth(k);
  if (gather.data.size() != gather.width) {
    gather.data = PageBytes(gather.width);
    gather.sums = PageBytes(static_cast<size_t>(k) * gather.width);
  }
  gather.filled = 0;
  gather.at = 0;
  gather.volume_crc = CRC32C_START;
  gather.pieces.clear();
}

void GatherBytes(RecoveryGather& gather, const uint8_t* bytes, int64_t count) {
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(gather.width - gather.filled)));
    std::memcpy(gather.data.data() + gather.filled, bytes, n);
    gather.filled += n;
    bytes += n;
    count -= static_cast<int64_t>(n);
    if (gather.filled == gather.width) FoldChunk(gather, gather.width);
  }
}

void EndGatheredVolume(RecoveryGather& gather) {
  const uint64_t length = gather.at + gather.filled;
  const uint64_t new_length = std::max(gather.row_length, length);
  // The volume's last chunk, then the sums of the longer volumes before it,
  // past its end, where its bytes count as zeros.
  if (gather.filled > 0)
    FoldChunk(gather, static_cast<size_t>(std::min<uint64_t>(gather.width, new_length - gather.at)));
  while (gather.at < new_length)
    FoldChunk(gather, static_cast<size_t>(std::min<uint64_t>(gather.width, new_length - gather.at)));
  gather.row_length = new_length;
  gather.lengths.push_back(length);
  gather.volume_crcs.push_back(~gather.volume_crc);
  gather.piece_crcs.push_back(std::move(gather.pieces));
  gather.pieces = {};
}

void GatherVolume(RecoveryGather& gather, const std::string& path) {
  alignas(PAGE_ALIGNMENT) uint8_t volume_buffer[WORK_BUFFER_SIZE];
  Stream volume;
  if (!OpenOwnStream(volume, HostPath(path), volume_buffer, WORK_BUFFER_SIZE)) {
    FatalError(1, "\nUnable to open sundra file %s. Halted.\n", path.c_str());
  }
  const int64_t length = StreamLength(&volume);
  BeginGatheredVolume(gather);
  PageBytes block(gather.width);
  for (int64_t at = 0; at < length;) {
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(block.size()), length - at);
    if (ReadBlock(&volume, block.data(), wanted) != wanted) FatalError(1, "\nError reading %s.\n", path.c_str());
    GatherBytes(gather, block.data(), wanted);
    at += wanted;
  }
  CloseStream(&volume);
  EndGatheredVolume(gather);
}

RecoveryIndex GatheredIndex(RecoveryGather& gather) {
  PageBytes block;
  return GatheredIndexIn(gather, block);
}

bool WriteGatheredRow(RecoveryGather& gather, const RecoveryIndex& index, Stream* out) {
  PageBytes block(index.block_size);
  return WriteRowWith(gather, index, out, block);
}

void EndRecoveryGather(RecoveryGather& gather) {
  if (gather.narrow) {
    for (Stream& row : gather.rows) CloseStream(&row);
  }
  for (Stream& row : gather.wide_rows) CloseStream(&row);
}

void WriteGatheredRecovery(RecoveryGather& gather, const VolumeCursor& volumes) {
  PageBytes block;
  RecoveryIndex index = GatheredIndexIn(gather, block);
  for (int r = 0; r < gather.k; ++r) {
    index.row = r;
    WriteGatheredVolume(gather, volumes, index, block);
  }
  EndRecoveryGather(gather);
}
