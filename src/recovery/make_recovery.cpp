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
#include "recovery/scan.h"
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
  uint32_t block_crc = 0;    // of the block begun in an earlier chunk
  uint64_t first_block = 0;  // its first entry in the data block table
};

// The CRC-32C shift of a fixed length by a table for each byte of the
// register, for the many blocks and spans of one length that are joined.
struct ShiftTables {
  uint32_t bytes[4][256];
};

ShiftTables MakeShiftTables(uint64_t length) {
  const Crc32cShift shift = MakeCrc32cShift(length);
  ShiftTables tables{};
  for (int b = 0; b < 4; ++b) {
    for (uint32_t value = 1; value < 256; ++value) {
      const uint32_t low = value & (0u - value);  // its lowest bit, and the table's entry of the rest
      int bit = 0;
      while ((1u << bit) != low) ++bit;
      tables.bytes[b][value] = tables.bytes[b][value ^ low] ^ shift.columns[8 * b + bit];
    }
  }
  return tables;
}

uint32_t ApplyShiftTables(const ShiftTables& tables, uint32_t crc) {
  return tables.bytes[0][crc & 0xFF] ^ tables.bytes[1][(crc >> 8) & 0xFF] ^ tables.bytes[2][(crc >> 16) & 0xFF] ^
         tables.bytes[3][crc >> 24];
}

// The chunks of the rows of a pass held at once: one written (or its CRCs
// joined) while the pool computes the next.
constexpr int CHUNK_SLOTS = 2;

struct ChunkSlot {
  RecoveryChunk chunk;
  std::vector<uint8_t*> out;
  std::vector<uint32_t> data_span_crcs;
  std::vector<uint32_t> row_span_crcs;
};

struct MakeRun {
  RecoveryIndex index;
  std::vector<DataSource> sources;
  std::vector<const Stream*> source_streams;
  // The sources are read at offsets only, never through a stream's buffer:
  // one buffer serves them all, not a page for each of up to 65535 volumes.
  PageBytes source_buffer;
  size_t width = 0;  // bytes of each volume in a chunk
  PageBytes rows;    // CHUNK_SLOTS k slices of `width`
  ChunkSlot slots[CHUNK_SLOTS];
  size_t span = 0;  // bytes of each CRC the workers take
  ShiftTables span_shift{};
  std::vector<uint32_t> row_crcs;  // of the block of each row begun in an earlier chunk
  uint64_t total = 0;              // m B, the bytes of each recovery row
  std::vector<Gf16Multiplier> multipliers;  // of the pass's rows, for every chunk
};

void OpenSources(MakeRun& run, const VolumeCursor& cursor, int n) {
  // Every data volume open, the recovery volumes and the program's own.
  AllowSetOpen(n, static_cast<int64_t>(n) + MAX_RECOVERY_SET_VOLUMES + 64);
  run.sources.resize(n);
  run.source_buffer.resize(SOURCE_BUFFER_SIZE);
  run.index.lengths.resize(n);
  for (int c = 0; c < n; ++c) {
    DataSource& source = run.sources[c];
    source.path = VolumePath(cursor, c);
    // A set being written is read from its staged volumes.
    std::string host_path = StagedFileOf(source.path);
    if (host_path.empty()) host_path = HostPath(source.path);
    if (!OpenOwnStream(source.stream, host_path, run.source_buffer.data(), SOURCE_BUFFER_SIZE)) {
      FatalError(1, "\nUnable to open sundra file %s. Halted.\n", source.path.c_str());
    }
    run.index.lengths[c] = static_cast<uint64_t>(StreamLength(&source.stream));
  }
  for (DataSource& source : run.sources) run.source_streams.push_back(&source.stream);
}

void CloseSources(MakeRun& run) {
  for (DataSource& source : run.sources) CloseStream(&source.stream);
}

// The CRCs of the spans of every data volume that the chunks held take at
// most: 4 bytes a span of each of up to 65535 volumes.
constexpr size_t SPAN_CRC_BUDGET = 1 << 20;

// The widest power of two, of a span at least, for which the chunks held of
// every row, and the CRCs of their spans of the n data volumes, stay within
// their budgets; the data are read a piece at a time into each thread's own
// slice.
bool TooWide(size_t width, int n, int k, size_t span) {
  return width * CHUNK_SLOTS * static_cast<size_t>(k) > RECOVERY_CHUNK_BUDGET ||
         width / span * CHUNK_SLOTS * static_cast<size_t>(n) * sizeof(uint32_t) > SPAN_CRC_BUDGET;
}
size_t ChunkWidth(int n, int k, size_t span) {
  size_t width = RECOVERY_CHUNK_BUDGET;
  while (width > std::max<size_t>(4096, span) && TooWide(width, n, k, span)) width /= 2;
  return width;
}

// Joins the CRCs of the spans of a column's `valid` bytes at `at` into the
// CRC-32C of the blocks of B bytes they lie in; `crc` carries a block begun in
// an earlier chunk. A block's CRC goes into `table` when its last byte, or
// the column's last byte at `end`, has passed.
void JoinSpanCrcs(const MakeRun& run, uint32_t& crc, const uint32_t* spans, uint64_t at, size_t valid, uint64_t end,
                  uint32_t* table) {
  const uint32_t block_size = run.index.block_size;
  for (size_t s = 0; s * run.span < valid; ++s) {
    const uint64_t pos = at + s * run.span;
    const size_t size = std::min(run.span, valid - s * run.span);
    if (pos % block_size == 0) {
      crc = spans[s];
    } else {
      const uint32_t moved =
          size == run.span ? ApplyShiftTables(run.span_shift, crc) : ApplyCrc32cShift(MakeCrc32cShift(size), crc);
      crc = moved ^ spans[s];
    }
    if ((pos + size) % block_size == 0 || pos + size == end) table[pos / block_size] = crc;
  }
}

// Moves the data and row block CRCs over a chunk the pool has finished.
void JoinChunkCrcs(MakeRun& run, const RecoveryChunk& chunk) {
  RecoveryIndex& index = run.index;
  const size_t spans = RecoverySpans(chunk);
  for (int c = 0; c < index.n; ++c) {
    DataSource& source = run.sources[c];
    JoinSpanCrcs(run, source.block_crc, chunk.data_crcs + static_cast<size_t>(c) * spans, chunk.at,
                 ValidBytes(index.lengths[c], chunk.at, chunk.width), index.lengths[c],
                 index.data_block_crcs.data() + source.first_block);
  }
  for (int i = 0; i < chunk.rows; ++i) {
    const int row = chunk.first_row + i;
    JoinSpanCrcs(run, run.row_crcs[row], chunk.row_crcs + static_cast<size_t>(i) * spans, chunk.at, chunk.width,
                 run.total, index.recovery_block_crcs.data() + static_cast<uint64_t>(row) * index.blocks);
  }
}

// A volume's CRC-32C from the CRCs of its blocks, which saves a second pass
// over its bytes.
uint32_t VolumeCrc(const RecoveryIndex& index, int c) {
  const uint64_t length = index.lengths[c];
  const uint32_t* crcs = index.data_block_crcs.data() + FirstDataBlock(index.lengths, index.block_size, c);
  const uint64_t blocks = BlocksOf(length, index.block_size);
  const ShiftTables whole_block = MakeShiftTables(index.block_size);
  uint32_t crc = 0;  // of no bytes
  for (uint64_t j = 0; j < blocks; ++j) {
    const uint64_t size = std::min<uint64_t>(index.block_size, length - j * index.block_size);
    const uint32_t moved =
        size == index.block_size ? ApplyShiftTables(whole_block, crc) : ApplyCrc32cShift(MakeCrc32cShift(size), crc);
    crc = moved ^ crcs[j];
  }
  return crc;
}

struct RowOutput {
  Stream* stream = nullptr;
  std::string path;
};

// Hands the pool the chunk at `at` of the rows first to first + rows - 1.
void BeginChunk(MakeRun& run, ChunkSlot& slot, int first, int rows, bool count_crcs, uint64_t at) {
  RecoveryChunk& chunk = slot.chunk;
  chunk.wide = run.index.wide;
  chunk.n = run.index.n;
  chunk.out = slot.out.data();
  chunk.first_row = first;
  chunk.rows = rows;
  chunk.width = static_cast<size_t>(std::min<uint64_t>(run.width, run.total - at));
  chunk.sources = run.source_streams.data();
  chunk.lengths = run.index.lengths.data();
  chunk.at = at;
  chunk.span = run.span;
  chunk.data_crcs = count_crcs ? slot.data_span_crcs.data() : nullptr;
  chunk.row_crcs = count_crcs ? slot.row_span_crcs.data() : nullptr;
  chunk.multipliers = run.multipliers.empty() ? nullptr : run.multipliers.data();
  BeginRecoveryRows(chunk);
}

// Lets the pool finish the chunks after `number` that are in line, so that
// no thread is left reading as the run stops.
void FinishChunksInLine(MakeRun& run, uint64_t number, uint64_t chunks) {
  for (uint64_t later = number + 1; later < chunks && later < number + CHUNK_SLOTS; ++later) {
    FinishRecoveryRows(run.slots[later % CHUNK_SLOTS].chunk);
  }
}

// One pass over the data volumes for the rows first to first + rows - 1, in
// one pool pass a chunk: the bytes of the first of them into `outputs`, one
// row each, and the data and row block CRCs when `count_crcs`, each chunk's
// while the pool computes the next.
void Pass(MakeRun& run, int first, int rows, bool count_crcs, std::vector<RowOutput>& outputs) {
  const uint64_t chunks = (run.total + run.width - 1) / run.width;
  run.multipliers.clear();
  if (run.index.wide) run.multipliers = MakeChunkMultipliers(0, run.index.n, first, rows);
  for (uint64_t number = 0; number < chunks && number < CHUNK_SLOTS; ++number) {
    BeginChunk(run, run.slots[number], first, rows, count_crcs, number * run.width);
  }
  for (uint64_t number = 0; number < chunks; ++number) {
    ChunkSlot& slot = run.slots[number % CHUNK_SLOTS];
    RecoveryChunk& chunk = slot.chunk;
    FinishRecoveryRows(chunk);
    if (chunk.failed_column >= 0) {
      FinishChunksInLine(run, number, chunks);
      FatalError(1, "\nError reading sundra file %s.\n", run.sources[chunk.failed_column].path.c_str());
    }
    if (count_crcs) JoinChunkCrcs(run, chunk);
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (!WriteBlock(outputs[i].stream, chunk.out[i], static_cast<int64_t>(chunk.width))) {
        FinishChunksInLine(run, number, chunks);
        FatalError(1, "\nError writing recovery file %s.\n", outputs[i].path.c_str());
      }
    }
    SpinCalls(static_cast<int32_t>(chunk.width / 4096) + 1);
    if (number + CHUNK_SLOTS < chunks) {
      BeginChunk(run, slot, first, rows, count_crcs, (number + CHUNK_SLOTS) * run.width);
    }
  }
}

std::vector<RowOutput> OpenRows(const MakeRun& run, const VolumeCursor& cursor, int first, int rows) {
  std::vector<RowOutput> outputs(rows);
  for (int i = 0; i < rows; ++i) {
    outputs[i].path = RecoveryVolumePath(cursor, static_cast<int16_t>(first + i));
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

// Opens the data volumes, lays out the index and takes the chunks' buffers.
void StartMakeRun(MakeRun& run, const VolumeCursor& cursor, int n, int k, bool streamed) {
  RecoveryIndex& index = run.index;
  index.n = n;
  index.k = k;
  OpenSources(run, cursor, n);
  LayOutRecoveryIndex(index, streamed);
  if (index.index_size > 0xFFFFFFFFu) FatalError(1, "\nThe set is too large for recovery files.\n");
  index.data_block_crcs.assign(DataBlocks(index.lengths, index.block_size), 0);
  index.recovery_block_crcs.assign(static_cast<uint64_t>(k) * index.blocks, 0);
  index.volume_crcs.assign(n, 0);
  for (int c = 0; c < n; ++c) run.sources[c].first_block = FirstDataBlock(index.lengths, index.block_size, c);
  run.total = index.blocks * index.block_size;
  run.span = std::min<size_t>(index.block_size, RECOVERY_PIECE_WIDTH);
  run.width = ChunkWidth(n, k, run.span);
  run.rows.resize(CHUNK_SLOTS * static_cast<size_t>(k) * run.width);
  run.span_shift = MakeShiftTables(run.span);
  const size_t spans = (run.width + run.span - 1) / run.span;
  for (int s = 0; s < CHUNK_SLOTS; ++s) {
    ChunkSlot& slot = run.slots[s];
    slot.out.resize(k);
    for (int i = 0; i < k; ++i) slot.out[i] = run.rows.data() + (static_cast<size_t>(s) * k + i) * run.width;
    slot.data_span_crcs.assign(static_cast<size_t>(n) * spans, 0);
    slot.row_span_crcs.assign(static_cast<size_t>(k) * spans, 0);
  }
  run.row_crcs.assign(k, 0);
}

}  // namespace

void RemoveRecoveryVolumesFrom(const VolumeCursor& cursor, int first) {
  const std::vector<DirectoryEntry> entries = ListDirectory(HostDirectoryOf(RecoveryVolumePath(cursor, 0)));
  for (int row = first; row < MAX_RECOVERY_SET_VOLUMES; ++row) {
    std::string path = RecoveryVolumePath(cursor, static_cast<int16_t>(row));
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

void MakeRecoveryVolumes(const VolumeCursor& cursor, int n, int k, bool streamed) {
  MakeRun run;
  StartMakeRun(run, cursor, n, k, streamed);
  StartRecoveryWorkers();
  // Every index holds the block CRCs of every row: the first pass computes
  // all the rows to find them, and writes the first group's as it goes; then
  // each further group is computed again and written.
  for (int first = 0; first < k; first += ROWS_AT_ONCE) {
    const int rows = std::min(ROWS_AT_ONCE, k - first);
    std::vector<RowOutput> outputs = OpenRows(run, cursor, first, rows);
    if (first == 0) {
      Pass(run, 0, k, true, outputs);
      for (int c = 0; c < n; ++c) run.index.volume_crcs[c] = VolumeCrc(run.index, c);
      run.index.identity = RecoveryIdentity(run.index);
    } else {
      Pass(run, first, rows, false, outputs);
    }
    FinishRows(run, first, outputs);
  }
  CloseSources(run);
}

void WriteRecoveryVolumes(const VolumeCursor& cursor, int n, int k, bool streamed) {
  std::string first = RecoveryVolumePath(cursor, 0);
  if (k == 1) {
    Print("\nWriting recovery file %s : ", first.c_str());
  } else {
    Print("\nWriting recovery files %s to %s : ", first.c_str(),
          RecoveryVolumePath(cursor, static_cast<int16_t>(k - 1)).c_str());
  }
  MakeRecoveryVolumes(cursor, n, k, streamed);
}

void CommitRecoveryVolumes(const VolumeCursor& cursor, int k) {
  std::string failed = CommitStagedFiles();
  if (!failed.empty()) FatalError(1, "\nUnable to create recovery file %s. Halted.\n", failed.c_str());
  RemoveRecoveryVolumesFrom(cursor, k);
}
