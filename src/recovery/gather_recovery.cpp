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
#include "recovery/make_recovery.h"
#include "recovery/recovery_format.h"
#include "recovery/recovery_workers.h"
#include "volume/sequence.h"

namespace {

constexpr int32_t WORK_BUFFER_SIZE = 4096;
constexpr size_t GATHER_BUDGET = RECOVERY_CHUNK_BUDGET;

size_t FoldWidth(int k) {
  size_t width = GATHER_BUDGET;
  while (width > GATHER_PIECE_SIZE && width * static_cast<size_t>(k + 1) > GATHER_BUDGET) width /= 2;
  return width;
}

uint8_t* RowBuffer(RecoveryGather& gather, int row) {
  return gather.row_buffers.data() + static_cast<size_t>(row) * WORK_BUFFER_SIZE;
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

// The sums before a volume is folded in, read back while the new ones are
// written beside them into work files of their own.
struct OldRows {
  std::vector<Stream> rows;  // none before the first volume
  PageBytes buffers;
  uint64_t length = 0;
};

OldRows SetRowsAside(RecoveryGather& gather) {
  const int k = gather.k;
  OldRows old;
  old.length = gather.row_length;
  if (!gather.lengths.empty()) {
    old.rows = std::move(gather.rows);
    old.buffers = std::move(gather.row_buffers);
    for (int r = 0; r < k; ++r) {
      TurnWorkFileToReading(old.rows[r], old.buffers.data() + static_cast<size_t>(r) * WORK_BUFFER_SIZE);
    }
  }
  gather.rows = std::vector<Stream>(k);
  gather.row_buffers.assign(static_cast<size_t>(k) * WORK_BUFFER_SIZE, 0);
  for (int r = 0; r < k; ++r) OpenWorkFile(gather.rows[r], RowBuffer(gather, r));
  return old;
}

// One volume being folded in, a slice of `width` bytes at a time: its
// bytes, the rows' sums over them, and its CRCs so far.
struct Fold {
  Stream volume;
  const char* path = nullptr;
  uint64_t length = 0;
  int column = 0;
  size_t width = 0;
  PageBytes data;
  PageBytes sums;
  std::vector<uint8_t*> out;  // each row's slice of the sums
  uint32_t volume_crc = CRC32C_START;
  std::vector<uint32_t> pieces;
};

// Reads the slice at `at` and takes its CRCs: the volume's, and each piece's
// from 0.
void ReadSlice(Fold& fold, uint64_t at, size_t count) {
  ReadPadded(fold.volume, fold.length, at, fold.data.data(), count, fold.path);
  const size_t valid = ValidBytes(fold.length, at, count);
  fold.volume_crc = UpdateCrc32c(static_cast<uint32_t>(valid), fold.volume_crc, fold.data.data());
  for (size_t p = 0; p < valid; p += GATHER_PIECE_SIZE) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(GATHER_PIECE_SIZE, valid - p));
    fold.pieces.push_back(UpdateCrc32c(n, 0, fold.data.data() + p));
  }
}

// Adds the slice at `at` into the rows' old sums, and writes the new ones.
void FoldSlice(RecoveryGather& gather, Fold& fold, OldRows& old, uint64_t at, size_t count) {
  for (int r = 0; r < gather.k; ++r) {
    if (old.rows.empty()) {
      std::memset(fold.out[r], 0, count);
    } else {
      ReadPadded(old.rows[r], old.length, at, fold.out[r], count, "a work file");
    }
  }
  const uint8_t* source = fold.data.data();
  RecoveryChunk chunk;
  chunk.data = &source;
  chunk.n = 1;
  chunk.first_column = fold.column;
  chunk.accumulate = true;
  chunk.out = fold.out.data();
  chunk.rows = gather.k;
  chunk.width = count;
  ComputeRecoveryRows(chunk);
  for (int r = 0; r < gather.k; ++r) {
    if (!WriteBlock(&gather.rows[r], fold.out[r], static_cast<int64_t>(count))) {
      FatalError(1, "\nError writing a work file.\n");
    }
  }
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
    TurnWorkFileToReading(gather.rows[r], RowBuffer(gather, r));
    for (uint64_t j = 0; j < index.blocks; ++j) {
      ReadPadded(gather.rows[r], gather.row_length, j * block_size, block.data(), block_size, "a work file");
      index.recovery_block_crcs.push_back(~UpdateCrc32c(block_size, CRC32C_START, block.data()));
    }
  }
}

RecoveryIndex GatheredIndex(RecoveryGather& gather, PageBytes& block) {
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
void WriteGatheredVolume(RecoveryGather& gather, const VolumeCursor& volumes, const RecoveryIndex& index,
                         PageBytes& block) {
  const int r = index.row;
  const uint32_t block_size = index.block_size;
  const std::string path = RecoveryVolumePath(volumes, static_cast<int16_t>(r));
  Print("\n");
  PromptForRecoveryDisk(volumes, static_cast<int16_t>(r));
  Print("Writing recovery file %s : ", path.c_str());
  CheckDiskRoom(path, static_cast<int64_t>(index.index_size + index.blocks * block_size));
  const std::vector<uint8_t> bytes = EncodeRecoveryIndex(index);
  Stream* out = OpenReplacement(path, PartialFile::DROP);
  if (out == nullptr) FatalError(1, "\nUnable to create recovery file %s. Halted.\n", path.c_str());
  bool written = WriteBlock(out, bytes.data(), static_cast<int64_t>(bytes.size()));
  for (uint64_t j = 0; written && j < index.blocks; ++j) {
    ReadPadded(gather.rows[r], gather.row_length, j * block_size, block.data(), block_size, "a work file");
    written = WriteBlock(out, block.data(), block_size);
    Spin();
  }
  // The disk may be taken out at the next prompt.
  if (!written || !SyncStream(out) || !CommitReplacement(out) || !SyncDirectoryOf(path)) {
    FatalError(1, "\nError writing recovery file %s.\n", path.c_str());
  }
}

}  // namespace

void StartRecoveryGather(RecoveryGather& gather, int k) {
  gather = RecoveryGather{};
  gather.k = k;
  gather.rows.resize(k);
  gather.row_buffers.resize(static_cast<size_t>(k) * WORK_BUFFER_SIZE);
  // The joins' tables are built now, on the program's thread.
  ShiftCrc32c(0, 1);
  StartRecoveryWorkers();
}

void GatherVolume(RecoveryGather& gather, const std::string& path) {
  const int k = gather.k;
  alignas(PAGE_ALIGNMENT) uint8_t volume_buffer[WORK_BUFFER_SIZE];
  Fold fold;
  if (!OpenOwnStream(fold.volume, HostPath(path), volume_buffer, WORK_BUFFER_SIZE)) {
    FatalError(1, "\nUnable to open sundra file %s. Halted.\n", path.c_str());
  }
  fold.path = path.c_str();
  fold.length = static_cast<uint64_t>(StreamLength(&fold.volume));
  fold.column = static_cast<int>(gather.lengths.size());
  const uint64_t new_length = std::max(gather.row_length, fold.length);
  OldRows old = SetRowsAside(gather);
  fold.width = FoldWidth(k);
  fold.data.resize(fold.width);
  fold.sums.resize(static_cast<size_t>(k) * fold.width);
  fold.out.resize(k);
  for (int r = 0; r < k; ++r) fold.out[r] = fold.sums.data() + static_cast<size_t>(r) * fold.width;
  for (uint64_t at = 0; at < new_length; at += fold.width) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(fold.width, new_length - at));
    ReadSlice(fold, at, count);
    FoldSlice(gather, fold, old, at, count);
    SpinCalls(static_cast<int32_t>(count / 4096) + 1);
  }
  CloseStream(&fold.volume);
  for (Stream& row : old.rows) CloseStream(&row);
  gather.row_length = new_length;
  gather.lengths.push_back(fold.length);
  gather.volume_crcs.push_back(~fold.volume_crc);
  gather.piece_crcs.push_back(std::move(fold.pieces));
}

void WriteGatheredRecovery(RecoveryGather& gather, const VolumeCursor& volumes) {
  PageBytes block;
  RecoveryIndex index = GatheredIndex(gather, block);
  for (int r = 0; r < gather.k; ++r) {
    index.row = r;
    WriteGatheredVolume(gather, volumes, index, block);
  }
  for (Stream& row : gather.rows) CloseStream(&row);
}
