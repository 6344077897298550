#include "recovery/make_recovery.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/fatal.h"
#include "cli/spin.h"
#include "codec/crc32c.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/staged_files.h"
#include "platform/stream.h"
#include "recovery/recovery_format.h"
#include "recovery/recovery_workers.h"
#include "volume/sequence.h"

namespace {

// Recovery volumes written at once: each takes a stream of the program's
// pool. More rows are computed in groups of this many, each a pass over the
// data volumes.
constexpr int ROWS_AT_ONCE = 4;
constexpr int32_t SOURCE_BUFFER_SIZE = 4096;

struct DataSource {
  Stream stream;
  std::string path;
  uint32_t block_crc = CRC32C_START;
  uint64_t first_block = 0;  // its first entry in the data block table
};

struct MakeRun {
  RecoveryIndex index;
  std::vector<DataSource> sources;
  PageBytes source_buffers;
  size_t width = 0;  // bytes of each volume in a chunk
  PageBytes data;    // n slices of `width`
  PageBytes rows;    // k slices of `width`
  std::vector<uint32_t> row_crcs;
  uint64_t total = 0;  // m B, the bytes of each recovery row
};

// Moves the CRC-32C of the blocks of B bytes that `count` bytes at `at` touch;
// a block's CRC goes into `table` when its last byte, or the last byte before
// `end`, has passed.
void FoldBlockCrcs(uint32_t& crc, const uint8_t* bytes, uint64_t at, uint64_t count, uint64_t end, uint32_t block_size,
                   uint32_t* table) {
  for (uint64_t pos = at, stop = at + count; pos < stop;) {
    const uint64_t block = pos / block_size;
    const uint64_t block_end = (block + 1) * block_size;
    const uint64_t piece_end = std::min(block_end, stop);
    if (pos % block_size == 0) crc = CRC32C_START;
    crc = UpdateCrc32c(static_cast<uint32_t>(piece_end - pos), crc, bytes + (pos - at));
    if (piece_end == block_end || piece_end == end) table[block] = ~crc;
    pos = piece_end;
  }
}

void OpenSources(MakeRun& run, const VolumeCursor& volumes, int n) {
  run.sources.resize(n);
  run.source_buffers.resize(static_cast<size_t>(n) * SOURCE_BUFFER_SIZE);
  run.index.lengths.resize(n);
  for (int c = 0; c < n; ++c) {
    DataSource& source = run.sources[c];
    source.path = VolumePath(volumes, c);
    // A set being written is read from its staged volumes.
    std::string host_path = StagedFileOf(source.path);
    if (host_path.empty()) host_path = HostPath(source.path);
    if (!OpenOwnStream(source.stream, host_path,
                       run.source_buffers.data() + static_cast<size_t>(c) * SOURCE_BUFFER_SIZE, SOURCE_BUFFER_SIZE)) {
      FatalError(1, "\nUnable to open sundra file %s. Halted.\n", source.path.c_str());
    }
    run.index.lengths[c] = static_cast<uint64_t>(StreamLength(&source.stream));
  }
}

void CloseSources(MakeRun& run) {
  for (DataSource& source : run.sources) CloseStream(&source.stream);
}

// The widest power of two for which a chunk of every data volume and every
// row stays within the budget.
size_t ChunkWidth(int n, int k) {
  size_t width = RECOVERY_CHUNK_BUDGET;
  while (width > 4096 && width * static_cast<size_t>(n + k) > RECOVERY_CHUNK_BUDGET) width /= 2;
  return width;
}

size_t ValidBytes(uint64_t length, uint64_t at, size_t count) {
  return at >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(count, length - at));
}

// Reads the slice of every data volume at `at`, the bytes past a volume's end
// as zeros, on the pool's threads too.
void ReadChunk(MakeRun& run, uint64_t at, size_t count) {
  const RecoveryIndex& index = run.index;
  std::vector<const Stream*> sources(index.n);
  std::vector<uint8_t*> slices(index.n);
  for (int c = 0; c < index.n; ++c) {
    sources[c] = &run.sources[c].stream;
    slices[c] = run.data.data() + static_cast<size_t>(c) * run.width;
  }
  RecoveryChunk chunk;
  chunk.n = index.n;
  chunk.width = count;
  chunk.sources = sources.data();
  chunk.lengths = index.lengths.data();
  chunk.at = at;
  chunk.slices = slices.data();
  ComputeRecoveryRows(chunk);
  if (chunk.failed_column >= 0) {
    FatalError(1, "\nError reading sundra file %s.\n", run.sources[chunk.failed_column].path.c_str());
  }
}

// Moves the data CRCs over the chunk at `at`.
void CheckChunk(MakeRun& run, uint64_t at, size_t count) {
  const RecoveryIndex& index = run.index;
  for (int c = 0; c < index.n; ++c) {
    DataSource& source = run.sources[c];
    const uint8_t* slice = run.data.data() + static_cast<size_t>(c) * run.width;
    const size_t valid = ValidBytes(index.lengths[c], at, count);
    if (valid == 0) continue;
    FoldBlockCrcs(source.block_crc, slice, at, valid, index.lengths[c], index.block_size,
                  run.index.data_block_crcs.data() + source.first_block);
  }
}

// A volume's CRC-32C from the CRCs of its blocks, which saves a second pass
// over its bytes.
uint32_t VolumeCrc(const RecoveryIndex& index, int c) {
  const uint64_t length = index.lengths[c];
  const uint32_t* crcs = index.data_block_crcs.data() + FirstDataBlock(index.lengths, index.block_size, c);
  const uint64_t blocks = BlocksOf(length, index.block_size);
  const Crc32cShift whole_block = MakeCrc32cShift(index.block_size);
  uint32_t crc = 0;  // of no bytes
  for (uint64_t j = 0; j < blocks; ++j) {
    const uint64_t size = std::min<uint64_t>(index.block_size, length - j * index.block_size);
    crc = ApplyCrc32cShift(size == index.block_size ? whole_block : MakeCrc32cShift(size), crc) ^ crcs[j];
  }
  return crc;
}

struct RowOutput {
  Stream* stream = nullptr;
  std::string path;
};

// One pass over the data volumes for the rows first to first + rows - 1:
// their block CRCs always, their bytes into `outputs` when there are any.
void Pass(MakeRun& run, int first, int rows, bool first_pass, std::vector<RowOutput>& outputs) {
  const RecoveryIndex& index = run.index;
  std::vector<const uint8_t*> data(index.n);
  for (int c = 0; c < index.n; ++c) data[c] = run.data.data() + static_cast<size_t>(c) * run.width;
  std::vector<uint8_t*> out(rows);
  for (int i = 0; i < rows; ++i) out[i] = run.rows.data() + static_cast<size_t>(i) * run.width;
  for (uint64_t at = 0; at < run.total; at += run.width) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(run.width, run.total - at));
    ReadChunk(run, at, count);
    RecoveryChunk chunk;
    chunk.data = data.data();
    chunk.n = index.n;
    chunk.out = out.data();
    chunk.first_row = first;
    chunk.rows = rows;
    chunk.width = count;
    // The data CRCs while the pool computes the rows from the same bytes.
    BeginRecoveryRows(chunk);
    if (first_pass) CheckChunk(run, at, count);
    FinishRecoveryRows(chunk);
    for (int i = 0; i < rows; ++i) {
      const int row = first + i;
      FoldBlockCrcs(run.row_crcs[row], out[i], at, count, run.total, index.block_size,
                    run.index.recovery_block_crcs.data() + static_cast<uint64_t>(row) * index.blocks);
      if (!outputs.empty() && !WriteBlock(outputs[i].stream, out[i], static_cast<int64_t>(count))) {
        FatalError(1, "\nError writing recovery file %s.\n", outputs[i].path.c_str());
      }
    }
    SpinCalls(static_cast<int32_t>(count / 4096) + 1);
  }
}

std::vector<RowOutput> OpenRows(const MakeRun& run, const VolumeCursor& volumes, int first, int rows) {
  std::vector<RowOutput> outputs(rows);
  for (int i = 0; i < rows; ++i) {
    outputs[i].path = RecoveryVolumePath(volumes, static_cast<int16_t>(first + i));
    outputs[i].stream = OpenStagedFile(outputs[i].path, HostPathToCreate(outputs[i].path));
    if (outputs[i].stream == nullptr) {
      FatalError(1, "\nUnable to create recovery file %s. Halted.\n", outputs[i].path.c_str());
    }
    // The blocks first; the index, which holds their CRCs, goes in front last.
    SeekStream(outputs[i].stream, static_cast<int64_t>(run.index.index_size));
  }
  return outputs;
}

void FinishRows(MakeRun& run, int first, std::vector<RowOutput>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    run.index.row = first + static_cast<int>(i);
    std::vector<uint8_t> bytes = EncodeRecoveryIndex(run.index);
    Stream* stream = outputs[i].stream;
    if (!SeekStream(stream, 0) || !WriteBlock(stream, bytes.data(), static_cast<int64_t>(bytes.size())) ||
        !CloseStream(stream)) {
      FatalError(1, "\nError writing recovery file %s.\n", outputs[i].path.c_str());
    }
  }
}

}  // namespace

void RemoveRecoveryVolumesFrom(const VolumeCursor& volumes, int first) {
  const std::vector<DirectoryEntry> entries = ListDirectory(HostDirectoryOf(RecoveryVolumePath(volumes, 0)));
  for (int row = first; row < MAX_RECOVERY_SET_VOLUMES; ++row) {
    std::string path = RecoveryVolumePath(volumes, static_cast<int16_t>(row));
    if (!ListingHolds(entries, path)) continue;
    Stream* stream = OpenStream(path, StreamMode::READ);
    if (stream == nullptr) continue;
    uint8_t signature[RECOVERY_SIGNATURE_SIZE];
    bool recovery = ReadBlock(stream, signature, RECOVERY_SIGNATURE_SIZE) == RECOVERY_SIGNATURE_SIZE &&
                    std::memcmp(signature, RECOVERY_SIGNATURE.data(), RECOVERY_SIGNATURE_SIZE) == 0;
    CloseStream(stream);
    // Only a recovery volume: a file of that name that is something else stays.
    if (recovery) DeleteFile(path);
  }
}

void MakeRecoveryVolumes(const VolumeCursor& volumes, int n, int k) {
  MakeRun run;
  RecoveryIndex& index = run.index;
  index.n = n;
  index.k = k;
  OpenSources(run, volumes, n);
  LayOutRecoveryIndex(index);
  if (index.index_size > 0xFFFFFFFFu) FatalError(1, "\nThe set is too large for recovery files.\n");
  index.data_block_crcs.assign(DataBlocks(index.lengths, index.block_size), 0);
  index.recovery_block_crcs.assign(static_cast<uint64_t>(k) * index.blocks, 0);
  index.volume_crcs.assign(n, 0);
  for (int c = 0; c < n; ++c) run.sources[c].first_block = FirstDataBlock(index.lengths, index.block_size, c);
  run.total = index.blocks * index.block_size;
  run.width = ChunkWidth(n, k);
  run.data.resize(static_cast<size_t>(n) * run.width);
  run.rows.resize(static_cast<size_t>(k) * run.width);
  run.row_crcs.assign(k, CRC32C_START);
  StartRecoveryWorkers();

  // Every index holds the block CRCs of every row: with more rows than are
  // written at once, a first pass finds them all, then each group is written.
  std::vector<RowOutput> none;
  bool first_pass = true;
  if (k > ROWS_AT_ONCE) {
    Pass(run, 0, k, true, none);
    first_pass = false;
  }
  for (int first = 0; first < k; first += ROWS_AT_ONCE) {
    const int rows = std::min(ROWS_AT_ONCE, k - first);
    std::vector<RowOutput> outputs = OpenRows(run, volumes, first, rows);
    Pass(run, first, rows, first_pass, outputs);
    first_pass = false;
    if (first == 0) {
      for (int c = 0; c < n; ++c) index.volume_crcs[c] = VolumeCrc(index, c);
      index.identity = RecoveryIdentity(index);
    }
    FinishRows(run, first, outputs);
  }
  CloseSources(run);
}

void WriteRecoveryVolumes(const VolumeCursor& volumes, int n, int k) {
  std::string first = RecoveryVolumePath(volumes, 0);
  if (k == 1) {
    Print("\nWriting recovery file %s : ", first.c_str());
  } else {
    Print("\nWriting recovery files %s to %s : ", first.c_str(),
          RecoveryVolumePath(volumes, static_cast<int16_t>(k - 1)).c_str());
  }
  MakeRecoveryVolumes(volumes, n, k);
}

void CommitRecoveryVolumes(const VolumeCursor& volumes, int k) {
  std::string failed = CommitStagedFiles();
  if (!failed.empty()) FatalError(1, "\nUnable to create recovery file %s. Halted.\n", failed.c_str());
  RemoveRecoveryVolumesFrom(volumes, k);
}
