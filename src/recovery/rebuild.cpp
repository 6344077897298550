#include "recovery/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/fatal.h"
#include "codec/crc32c.h"
#include "codec/reed_solomon.h"
#include "codec/reed_solomon16.h"
#include "platform/files.h"
#include "platform/page_buffer.h"
#include "recovery/recovery_workers.h"
#include "volume/fetch.h"

namespace {

// A volume the rebuild reads: its file, and its bytes of the current window.
// A volume is read a window at a time straight into its window, so that it
// takes no buffer of its own: a set may have thousands of volumes open.
struct Source {
  Stream stream;
  bool open = false;
  int64_t start = 0;  // where the blocks begin in the file
  int64_t end = 0;    // how far they may be read: the file's end, and for data the index's length
  uint8_t* window = nullptr;
};

// What a rebuilt volume's blocks are checked against as they are written.
struct Check {
  uint64_t length = 0;  // of the blocks: the data volume's length, or m B
  const uint32_t* crcs = nullptr;
  uint32_t running = CRC32C_START;
  uint8_t* window = nullptr;  // a recovery volume's new bytes; a data volume's are its source's
};

bool OpenSource(Source& source, const std::string& path) {
  source.open = OpenOwnStream(source.stream, MemberHostPath(path), nullptr, 0);
  return source.open;
}

void CloseSource(Source& source) {
  if (source.open) CloseStream(&source.stream);
  source.open = false;
}

void FillWindow(Source& source, int64_t offset, int64_t window_size) {
  int64_t count = std::clamp<int64_t>(source.end - offset, 0, window_size);
  int64_t read = source.open ? ReadBlockAt(&source.stream, source.start + offset, source.window, count) : 0;
  std::memset(source.window + read, 0, static_cast<size_t>(window_size - read));
}

// Runs the piece [from, to) of the blocks through the check of its block;
// at the block's end its CRC-32C must match.
void CheckPiece(Check& check, RebuiltVolume& volume, uint64_t block, uint32_t block_size, uint64_t from, uint64_t to,
                const uint8_t* bytes) {
  uint64_t block_end = std::min<uint64_t>((block + 1) * block_size, check.length);
  if (from >= block_end) return;
  to = std::min(to, block_end);
  check.running = UpdateCrc32c(static_cast<uint32_t>(to - from), check.running, bytes);
  if (to < block_end) return;
  if (~check.running != check.crcs[block]) volume.whole = false;
  check.running = CRC32C_START;
}

void WriteWork(RebuiltVolume& volume, const uint8_t* bytes, int64_t count) {
  if (count > 0 && !WriteBlock(&volume.stream, bytes, count)) FatalError(1, "\nError writing work file.\n");
}

RebuiltVolume StartWork(const std::string& dir, bool recovery, int number, uint64_t length) {
  RebuiltVolume volume;
  volume.recovery = recovery;
  volume.number = static_cast<int16_t>(number);
  volume.length = static_cast<int64_t>(length);
  volume.buffer = TakeBuffer(STREAM_BUFFER_SIZE);
  if (!OpenScratchStreamIn(dir, volume.stream, volume.buffer, STREAM_BUFFER_SIZE)) {
    FatalError(1, "\nUnable to open work file.\n");
  }
  volume.whole = true;
  return volume;
}

// The lost data blocks of stripe j, by volume, and as many good recovery rows
// to solve them from, the lowest first.
void LostColumnsAndRows(const SetScan& scan, uint64_t j, const std::vector<uint64_t>& data_blocks,
                        std::vector<int>& columns, std::vector<int>& rows) {
  columns.clear();
  rows.clear();
  for (size_t c = 0; c < scan.data.size(); ++c)
    if (j < data_blocks[c] && scan.data[c].lost[j] != 0) columns.push_back(static_cast<int>(c));
  for (size_t r = 0; r < scan.recovery.size() && rows.size() < columns.size(); ++r)
    if (scan.recovery[r].present && scan.recovery[r].lost[j] == 0) rows.push_back(static_cast<int>(r));
}

bool SameSolve(const ErasureSolve& solve, const std::vector<int>& rows, const std::vector<int>& columns) {
  return solve.rows == rows && solve.columns == columns;
}

bool SameSolve16(const ErasureSolve16& solve, const std::vector<int>& rows, const std::vector<int>& columns) {
  return std::equal(solve.rows.begin(), solve.rows.end(), rows.begin(), rows.end()) &&
         std::equal(solve.columns.begin(), solve.columns.end(), columns.begin(), columns.end());
}

// How far the recovery volumes present hold blocks: byte x of a data volume
// comes back from byte x of the recovery blocks.
uint64_t RecoveryBytesHeld(const SetScan& scan) {
  uint64_t held = 0;
  for (const VolumeLoss& row : scan.recovery) {
    if (!row.present) continue;
    const auto length = static_cast<uint64_t>(row.found_length);
    held = std::max(held, length > scan.index.index_size ? length - scan.index.index_size : 0);
  }
  return held;
}

// How far into a volume the files present can justify a rebuild: a rebuilt
// data block needs the recovery block beside it, so no data volume comes
// back longer than the bytes the longest recovery volume holds past its
// index, or than it was found; a recovery volume is computed from the data
// volumes, so none is made longer than the longest of them, found or
// rebuilt. An index that claims more is held to that.
uint64_t JustifiedDataLength(const SetScan& scan, const VolumeLoss& volume) {
  const uint64_t found = volume.present ? static_cast<uint64_t>(volume.found_length) : 0;
  return std::max(found, RecoveryBytesHeld(scan));
}

// A recovery volume's last block reaches past the longest data volume; it
// is made whole only where every data volume is there to the length the
// index gives it and the block size is the one chop gives those lengths, so
// that a forged block size never sets how much is written.
uint64_t JustifiedRecoveryLength(const SetScan& scan) {
  const RecoveryIndex& index = scan.index;
  uint64_t data_end = 0;
  bool every_volume = true;
  for (size_t c = 0; c < scan.data.size(); ++c) {
    const uint64_t justified = JustifiedDataLength(scan, scan.data[c]);
    every_volume = every_volume && justified >= index.lengths[c];
    data_end = std::max(data_end, std::min<uint64_t>(index.lengths[c], justified));
  }
  if (every_volume && index.block_size <= RecoveryBlockSize(index.lengths, index.k, index.wide)) {
    return BlocksOf(data_end, index.block_size) * index.block_size;
  }
  return std::max(data_end, RecoveryBytesHeld(scan));
}

// A rebuild in progress: the volumes it reads, those it writes with the
// check of each, and the work of the current window.
struct Rebuild {
  const SetScan* scan = nullptr;
  const RecoveryIndex* index = nullptr;  // the scan's
  std::vector<int> data_targets;         // the damaged data volumes
  std::vector<int> recovery_targets;     // the damaged recovery volumes, when they are made
  int64_t window_size = 0;
  std::unique_ptr<Source[]> data;      // n
  std::unique_ptr<Source[]> recovery;  // k
  uint8_t* windows = nullptr;          // the sources' windows, n + k of them
  std::vector<RebuiltVolume> rebuilt;  // the data targets, then the recovery targets
  std::vector<Check> checks;           // beside them
  uint64_t total = 0;                  // how far the windows go: as far as any rebuilt volume may
  std::vector<uint64_t> data_blocks;   // of each data volume
  std::vector<uint8_t*> data_at;
  std::vector<const uint8_t*> recovery_at;
  ErasureSolve solve;
  ErasureSolve16 solve16;
  std::vector<int> rows, columns;
};

// The window at `offset` and the stripes first to last that it holds part of.
struct RebuildWindow {
  uint64_t offset = 0;
  uint64_t first = 0;
  uint64_t last = 0;
};

// The part [from, to) of stripe j that lies in the window, from `at` of it.
struct StripePart {
  uint64_t from = 0;
  uint64_t to = 0;
  size_t at = 0;
  size_t count = 0;
};

StripePart PartInWindow(const Rebuild& run, const RebuildWindow& window, uint64_t j) {
  const uint32_t block_size = run.index->block_size;
  StripePart part;
  part.from = std::max<uint64_t>(window.offset, j * block_size);
  part.to = std::min<uint64_t>(window.offset + run.window_size, (j + 1) * block_size);
  part.at = static_cast<size_t>(part.from - window.offset);
  part.count = static_cast<size_t>(part.to - part.from);
  return part;
}

void FindTargets(Rebuild& run, bool with_recovery) {
  const SetScan& scan = *run.scan;
  for (int c = 0; c < run.index->n; ++c)
    if (scan.data[c].damaged) run.data_targets.push_back(c);
  for (int r = 0; with_recovery && r < run.index->k; ++r)
    if (scan.recovery[r].damaged) run.recovery_targets.push_back(r);
}

// Opens every volume the scan found, each with a window of its own, all
// windows in one buffer: a page apiece beside each would double them.
void OpenSources(Rebuild& run, const VolumeCursor& volumes) {
  const SetScan& scan = *run.scan;
  const RecoveryIndex& index = *run.index;
  run.data.reset(new Source[index.n]);
  run.recovery.reset(new Source[index.k]);
  run.windows = TakeBuffer(run.window_size * (index.n + index.k));
  // Every volume open, besides the work files and the program's own.
  AllowSetOpen(index.n + index.k, 2 * static_cast<int64_t>(index.n + index.k) + 64);
  for (int c = 0; c < index.n; ++c) {
    Source& s = run.data[c];
    s.window = run.windows + c * run.window_size;
    if (scan.data[c].present && OpenSource(s, VolumePath(volumes, c))) {
      s.end = std::min<int64_t>(StreamLength(&s.stream), static_cast<int64_t>(index.lengths[c]));
    }
  }
  for (int r = 0; r < index.k; ++r) {
    Source& s = run.recovery[r];
    if (!scan.recovery[r].present) continue;
    s.window = run.windows + (index.n + r) * run.window_size;
    s.start = static_cast<int64_t>(index.index_size);
    if (OpenSource(s, RecoveryVolumePath(volumes, static_cast<int16_t>(r)))) {
      s.end = StreamLength(&s.stream) - s.start;
    }
  }
}

// The work file of each target and the check its blocks go through, held to
// the length the files present justify; a recovery volume's begins with its
// index.
void StartTargets(Rebuild& run, const std::string& work_dir) {
  const SetScan& scan = *run.scan;
  const RecoveryIndex& index = *run.index;
  run.rebuilt.reserve(run.data_targets.size() + run.recovery_targets.size());
  for (int c : run.data_targets) {
    run.rebuilt.push_back(StartWork(work_dir, false, c, index.lengths[c]));
    Check check;
    check.length = std::min<uint64_t>(index.lengths[c], JustifiedDataLength(scan, scan.data[c]));
    check.crcs = index.data_block_crcs.data() + FirstDataBlock(index.lengths, index.block_size, c);
    check.window = run.data[c].window;
    run.checks.push_back(check);
  }
  const uint64_t blocks_length = index.blocks * index.block_size;
  for (int r : run.recovery_targets) {
    RecoveryIndex own = index;
    own.row = r;
    std::vector<uint8_t> bytes = EncodeRecoveryIndex(own);
    run.rebuilt.push_back(StartWork(work_dir, true, r, index.index_size + blocks_length));
    WriteWork(run.rebuilt.back(), bytes.data(), static_cast<int64_t>(bytes.size()));
    Check check;
    check.length = std::min<uint64_t>(blocks_length, JustifiedRecoveryLength(scan));
    check.crcs = index.recovery_block_crcs.data() + static_cast<uint64_t>(r) * index.blocks;
    check.window = TakeBuffer(run.window_size);
    run.checks.push_back(check);
  }
  for (size_t t = 0; t < run.rebuilt.size(); ++t) {
    const uint64_t full = run.rebuilt[t].recovery ? blocks_length : static_cast<uint64_t>(run.rebuilt[t].length);
    if (run.checks[t].length < full) run.rebuilt[t].whole = false;
    run.total = std::max(run.total, run.checks[t].length);
  }
}

// Reads the window of each volume the window's work needs. Where no stripe of
// the window lost a data block that can come back, and no recovery volume is
// made, the damaged volumes' own blocks are enough; of the recovery volumes
// only the rows the stripes are solved from are read.
void ReadWindow(Rebuild& run, const RebuildWindow& window) {
  const SetScan& scan = *run.scan;
  const int n = run.index->n, k = run.index->k;
  bool solving = !run.recovery_targets.empty();
  std::vector<uint8_t> row_used(k, 0);
  for (uint64_t j = window.first; j <= window.last; ++j) {
    if (scan.stripe_lost[j] != 0) continue;
    LostColumnsAndRows(scan, j, run.data_blocks, run.columns, run.rows);
    solving = solving || !run.columns.empty();
    for (int r : run.rows) row_used[r] = 1;
  }
  const auto offset = static_cast<int64_t>(window.offset);
  for (int c = 0; c < n; ++c)
    if (solving || scan.data[c].damaged) FillWindow(run.data[c], offset, run.window_size);
  for (int r = 0; r < k; ++r)
    if (row_used[r] != 0) FillWindow(run.recovery[r], offset, run.window_size);
}

// Rebuilds the lost data blocks of the window's stripes that can come back,
// in the data volumes' windows.
void SolveWindow(Rebuild& run, const RebuildWindow& window) {
  const SetScan& scan = *run.scan;
  const int n = run.index->n;
  for (uint64_t j = window.first; j <= window.last; ++j) {
    if (scan.stripe_lost[j] != 0) continue;
    LostColumnsAndRows(scan, j, run.data_blocks, run.columns, run.rows);
    if (run.columns.empty()) continue;
    const StripePart part = PartInWindow(run, window, j);
    for (int c = 0; c < n; ++c) run.data_at[c] = run.data[c].window + part.at;
    for (size_t i = 0; i < run.rows.size(); ++i) run.recovery_at[i] = run.recovery[run.rows[i]].window + part.at;
    if (run.index->wide) {
      if (!SameSolve16(run.solve16, run.rows, run.columns)) {
        run.solve16 = PlanErasureSolve16(std::vector<int32_t>(run.rows.begin(), run.rows.end()),
                                         std::vector<int32_t>(run.columns.begin(), run.columns.end()));
      }
      // Blocks and windows are powers of two: every part is whole words.
      RebuildStripe16(run.solve16, run.data_at.data(), n, run.recovery_at.data(), part.count / 2);
    } else {
      if (!SameSolve(run.solve, run.rows, run.columns)) run.solve = PlanErasureSolve(run.rows, run.columns);
      RebuildStripe(run.solve, run.data_at.data(), n, run.recovery_at.data(), part.count);
    }
  }
}

// The recovery volumes made anew, from the whole window on the pool: a data
// volume's window is zeros past its end, which add nothing.
void EncodeWindow(Rebuild& run, const RebuildWindow& window) {
  const uint64_t end = std::min<uint64_t>(window.offset + run.window_size, (window.last + 1) * run.index->block_size);
  const auto width = static_cast<size_t>(end - window.offset);
  for (int c = 0; c < run.index->n; ++c) run.data_at[c] = run.data[c].window;
  for (size_t t = 0; t < run.rebuilt.size(); ++t) {
    if (!run.rebuilt[t].recovery) continue;
    RecoveryChunk chunk;
    chunk.wide = run.index->wide;
    chunk.data = run.data_at.data();
    chunk.n = run.index->n;
    chunk.out = &run.checks[t].window;
    chunk.first_row = run.rebuilt[t].number;
    chunk.rows = 1;
    chunk.width = width;
    ComputeRecoveryRows(chunk);
  }
}

// Checks the window of every target block by block and writes it; a
// recovery block of a stripe that cannot come back is left zeros.
void CheckAndWriteWindow(Rebuild& run, const RebuildWindow& window) {
  for (uint64_t j = window.first; j <= window.last; ++j) {
    const StripePart part = PartInWindow(run, window, j);
    for (size_t t = 0; t < run.rebuilt.size(); ++t) {
      Check& check = run.checks[t];
      if (run.rebuilt[t].recovery && run.scan->stripe_lost[j] != 0) std::memset(check.window + part.at, 0, part.count);
      CheckPiece(check, run.rebuilt[t], j, run.index->block_size, part.from, part.to, check.window + part.at);
    }
  }
  for (size_t t = 0; t < run.rebuilt.size(); ++t) {
    uint64_t end = std::min<uint64_t>(window.offset + run.window_size, run.checks[t].length);
    if (end > window.offset) WriteWork(run.rebuilt[t], run.checks[t].window, static_cast<int64_t>(end - window.offset));
  }
}

void RebuildWindows(Rebuild& run) {
  const RecoveryIndex& index = *run.index;
  run.data_blocks.resize(index.n);
  for (int c = 0; c < index.n; ++c) run.data_blocks[c] = BlocksOf(index.lengths[c], index.block_size);
  run.data_at.resize(index.n);
  run.recovery_at.resize(index.k);
  for (uint64_t offset = 0; offset < run.total; offset += static_cast<uint64_t>(run.window_size)) {
    RebuildWindow window;
    window.offset = offset;
    window.first = offset / index.block_size;
    window.last = std::min<uint64_t>((offset + run.window_size - 1) / index.block_size, index.blocks - 1);
    ReadWindow(run, window);
    SolveWindow(run, window);
    EncodeWindow(run, window);
    CheckAndWriteWindow(run, window);
  }
}

// Turns the work files to reading and closes what the rebuild read.
void FinishRebuild(Rebuild& run) {
  for (size_t t = 0; t < run.rebuilt.size(); ++t) {
    if (!TurnToReading(run.rebuilt[t].stream, run.rebuilt[t].buffer, STREAM_BUFFER_SIZE)) {
      FatalError(1, "\nError writing work file.\n");
    }
    if (run.rebuilt[t].recovery) DeletePageBuffer(run.checks[t].window);
  }
  for (int c = 0; c < run.index->n; ++c) CloseSource(run.data[c]);
  for (int r = 0; r < run.index->k; ++r) CloseSource(run.recovery[r]);
  DeletePageBuffer(run.windows);
}

}  // namespace

std::vector<RebuiltVolume> RebuildVolumes(const VolumeCursor& volumes, const SetScan& scan, bool with_recovery) {
  Rebuild run;
  run.scan = &scan;
  run.index = &scan.index;
  FindTargets(run, with_recovery);
  if (run.data_targets.empty() && run.recovery_targets.empty()) return run.rebuilt;
  const int buffers = scan.index.n + scan.index.k + static_cast<int>(run.recovery_targets.size());
  run.window_size = RecoveryWindow(scan.index, buffers);
  OpenSources(run, volumes);
  const bool pooled = !run.recovery_targets.empty();
  if (pooled) StartRecoveryWorkers();
  StartTargets(run, with_recovery ? "." : TemporaryDirectory());
  RebuildWindows(run);
  // No thread of the pool is left: the set is walked aside in a forked child
  // after this.
  if (pooled) StopRecoveryWorkers();
  FinishRebuild(run);
  return std::move(run.rebuilt);
}

void ReleaseRebuiltVolumes(std::vector<RebuiltVolume>& rebuilt) {
  for (RebuiltVolume& volume : rebuilt) {
    CloseStream(&volume.stream);
    DeletePageBuffer(volume.buffer);
  }
  rebuilt.clear();
}
