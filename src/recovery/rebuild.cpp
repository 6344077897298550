#include "recovery/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/fatal.h"
#include "codec/crc32c.h"
#include "codec/gf256.h"
#include "codec/gf65536.h"
#include "codec/reed_solomon.h"
#include "codec/reed_solomon16.h"
#include "platform/files.h"
#include "platform/fork_join.h"
#include "platform/page_buffer.h"
#include "recovery/recovery_workers.h"
#include "volume/fetch.h"

namespace {

// The rebuilt volumes' windows: large, so that the pool's threads seldom wait
// for each other at a window's end, and within a budget that leaves the rest
// of the program its memory.
constexpr int64_t LARGEST_REBUILD_WINDOW = 1 << 20;
constexpr int64_t REBUILD_WINDOW_BUDGET = 2 << 20;

// Each thread's work space: a volume's slice of a piece, and the syndromes
// of a stretch of it.
constexpr size_t SYNDROME_SPACE = 32 * 1024;
constexpr size_t PIECE_SPACE = RECOVERY_PIECE_WIDTH + SYNDROME_SPACE;

// A volume the rebuild reads, a piece at a time straight from its file: a set
// may have thousands of volumes open, so none holds a buffer or a window.
struct Source {
  Stream stream;
  bool open = false;
  int64_t start = 0;  // where the blocks begin in the file
  int64_t end = 0;    // how far they may be read: the file's end, and for data the index's length
};

// What a rebuilt volume's blocks are checked against as they are written.
struct Check {
  uint64_t length = 0;  // of the blocks: the data volume's length, or m B
  const uint32_t* crcs = nullptr;
  uint32_t running = CRC32C_START;
};

bool OpenSource(Source& source, const std::string& path) {
  source.open = OpenOwnStream(source.stream, MemberHostPath(path), nullptr, 0);
  return source.open;
}

void CloseSource(Source& source) {
  if (source.open) CloseStream(&source.stream);
  source.open = false;
}

// The bytes of [at, at + count) of the blocks that the source holds.
size_t HeldBytes(const Source& source, uint64_t at, size_t count) {
  return source.open ? ValidBytes(static_cast<uint64_t>(source.end), at, count) : 0;
}

// Reads `count` bytes of the blocks from `at` into `into`, zeros past what the
// file holds.
void ReadSourceBytes(const Source& source, uint64_t at, uint8_t* into, size_t count) {
  const size_t held = HeldBytes(source, at, count);
  int64_t read = 0;
  if (held > 0)
    read = ReadBlockAt(&source.stream, source.start + static_cast<int64_t>(at), into, static_cast<int64_t>(held));
  read = std::max<int64_t>(read, 0);
  std::memset(into + read, 0, count - static_cast<size_t>(read));
}

// Runs the piece [from, to) of the blocks through the check of its block;
// at the block's end its CRC-32C must match.
void CheckPiece(Check& check, RebuiltVolume& volume, uint64_t block, uint32_t block_size, uint64_t from, uint64_t to,
                const uint8_t* bytes) {
  // The last block ends with the volume, not at a block boundary: with 4096-byte blocks and a
  // length of 10000, block 2 ends at 10000 and the padding up to 12288 stays out of its CRC.
  // Stripes past the volume's end return at the next line.
  uint64_t block_end = std::min<uint64_t>((block + 1) * block_size, check.length);
  if (from >= block_end) return;
  to = std::min(to, block_end);
  check.running = UpdateCrc32c(static_cast<uint32_t>(to - from), check.running, bytes);
  // A block may span several windows; its CRC waits in `running` for the next piece, so pieces
  // must come in ascending order.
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
  // A volume too short to have a block j counts as zeros there, not as lost, and the length test
  // also keeps `lost` from being indexed past its blocks. With columns 1 and 3 lost and recovery
  // row 0 bad, the rows come out as 1 and 2. Too few good rows leave `rows` shorter than
  // `columns`, so callers pass over stripes marked in stripe_lost first.
  columns.clear();
  rows.clear();
  for (size_t c = 0; c < scan.data.size(); ++c)
    if (j < data_blocks[c] && scan.data[c].lost[j] != 0) columns.push_back(static_cast<int>(c));
  for (size_t r = 0; r < scan.recovery.size() && rows.size() < columns.size(); ++r)
    if (scan.recovery[r].present && scan.recovery[r].lost[j] == 0) rows.push_back(static_cast<int>(r));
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

// How the lost data blocks of a run of stripes come back: lost block j is the
// sum over i of inverse[j][i] times syndrome i, recovery row rows[i] less the
// data blocks that are there. The syndromes are gathered where the lost
// blocks go, in the windows of their volumes; the inverse holds elements of
// the set's field, bytes of GF(2^8) among them.
struct RunSolve {
  std::vector<int> rows;
  std::vector<int> columns;
  std::vector<uint16_t> inverse;
};

// Stripes side by side in the window, [from, to) of it, whose lost blocks
// come back by one solve.
struct StripeRun {
  size_t from = 0;
  size_t to = 0;
  size_t solve = 0;  // in Rebuild::solves
};

// A rebuild in progress: the volumes it reads, those it writes with the
// check of each, and the work of the current window.
struct Rebuild {
  const SetScan* scan = nullptr;
  const RecoveryIndex* index = nullptr;  // the scan's
  bool wide = false;                     // the code over GF(2^16)
  std::vector<int> data_targets;         // the damaged data volumes
  std::vector<int> recovery_targets;     // the damaged recovery volumes, when they are made
  std::vector<int> target_of;            // by data volume: its place among the targets, or -1
  int64_t window_size = 0;
  std::unique_ptr<Source[]> data;      // n
  std::unique_ptr<Source[]> recovery;  // k
  // The targets' windows, two of each: the pool fills one window of every
  // target while the program's thread checks and writes the one before.
  uint8_t* windows = nullptr;
  uint8_t* filling = nullptr;  // the targets' windows the pool fills, target by target
  // Each thread's work space (SpaceOf), given back with the windows, so that
  // what the process holds after the rebuild is not the more for it.
  uint8_t* spaces = nullptr;
  std::vector<RebuiltVolume> rebuilt;  // the data targets, then the recovery targets
  std::vector<Check> checks;           // beside them
  uint64_t total = 0;                  // how far the windows go: as far as any rebuilt volume may
  std::vector<uint64_t> data_blocks;   // of each data volume
  // The current window: its offset, the bytes of it any rebuilt volume
  // takes (whole words), its runs of stripes to solve, and the recovery
  // rows they are solved from.
  uint64_t offset = 0;
  size_t width = 0;
  std::vector<StripeRun> runs;
  std::vector<RunSolve> solves;
  std::vector<uint8_t> row_used;
  std::vector<int> rows, columns;
  ForkJoinTask task;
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

uint16_t Coefficient(const Rebuild& run, int r, int c) {
  return run.wide ? RecoveryCoefficient16(r, c) : RecoveryCoefficient(r, c);
}

// dst += coef * src over `count` bytes, in the set's field; counts are whole
// words of GF(2^16), as blocks and windows are powers of two.
void MulAdd(const Rebuild& run, uint8_t* dst, const uint8_t* src, uint16_t coef, size_t count) {
  if (run.wide) {
    Gf16MulAdd(dst, src, coef, count / 2);
  } else {
    GfMulAdd(dst, src, static_cast<uint8_t>(coef), count);
  }
}

// Target t's window among those from `windows`: the data targets' first,
// then the recovery targets'.
uint8_t* WindowOf(const Rebuild& run, uint8_t* windows, size_t t) {
  return windows + t * static_cast<size_t>(run.window_size);
}

// The window the pool fills of data volume `column`, a target.
uint8_t* TargetWindow(const Rebuild& run, int column) {
  return WindowOf(run, run.filling, static_cast<size_t>(run.target_of[column]));
}

// The window the pool fills of recovery target i.
uint8_t* RecoveryTargetWindow(const Rebuild& run, size_t i) {
  return WindowOf(run, run.filling, run.data_targets.size() + i);
}

void FindTargets(Rebuild& run, bool with_recovery) {
  const SetScan& scan = *run.scan;
  run.target_of.assign(run.index->n, -1);
  for (int c = 0; c < run.index->n; ++c) {
    if (!scan.data[c].damaged) continue;
    run.target_of[c] = static_cast<int>(run.data_targets.size());
    run.data_targets.push_back(c);
  }
  for (int r = 0; with_recovery && r < run.index->k; ++r)
    if (scan.recovery[r].damaged) run.recovery_targets.push_back(r);
}

// Opens every volume the scan found; the windows are the targets' alone.
void OpenSources(Rebuild& run, const VolumeCursor& volumes) {
  const SetScan& scan = *run.scan;
  const RecoveryIndex& index = *run.index;
  run.data.reset(new Source[index.n]);
  run.recovery.reset(new Source[index.k]);
  // Every volume open, besides the work files and the program's own.
  AllowSetOpen(index.n + index.k, 2 * static_cast<int64_t>(index.n + index.k) + 64);
  for (int c = 0; c < index.n; ++c) {
    Source& s = run.data[c];
    if (scan.data[c].present && OpenSource(s, VolumePath(volumes, c))) {
      s.end = std::min<int64_t>(StreamLength(&s.stream), static_cast<int64_t>(index.lengths[c]));
    }
  }
  for (int r = 0; r < index.k; ++r) {
    Source& s = run.recovery[r];
    if (!scan.recovery[r].present) continue;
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
  const size_t targets = run.data_targets.size() + run.recovery_targets.size();
  run.windows = TakeBuffer(2 * run.window_size * static_cast<int64_t>(targets));
  run.spaces = TakeBuffer(static_cast<int64_t>(PIECE_SPACE) * (FORK_JOIN_MAX_THREADS + 1));
  run.rebuilt.reserve(targets);
  for (int c : run.data_targets) {
    run.rebuilt.push_back(StartWork(work_dir, false, c, index.lengths[c]));
    Check check;
    check.length = std::min<uint64_t>(index.lengths[c], JustifiedDataLength(scan, scan.data[c]));
    check.crcs = index.data_block_crcs.data() + FirstDataBlock(index.lengths, index.block_size, c);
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
    run.checks.push_back(check);
  }
  for (size_t t = 0; t < run.rebuilt.size(); ++t) {
    const uint64_t full = run.rebuilt[t].recovery ? blocks_length : static_cast<uint64_t>(run.rebuilt[t].length);
    if (run.checks[t].length < full) run.rebuilt[t].whole = false;
    run.total = std::max(run.total, run.checks[t].length);
  }
}

bool SameSolve(const RunSolve& solve, const std::vector<int>& rows, const std::vector<int>& columns) {
  return solve.rows == rows && solve.columns == columns;
}

RunSolve PlanRunSolve(const Rebuild& run, const std::vector<int>& rows, const std::vector<int>& columns) {
  RunSolve solve;
  solve.rows = rows;
  solve.columns = columns;
  if (run.wide) {
    const ErasureSolve16 plan = PlanErasureSolve16(std::vector<int32_t>(rows.begin(), rows.end()),
                                                   std::vector<int32_t>(columns.begin(), columns.end()));
    solve.inverse.assign(plan.inverse.begin(), plan.inverse.end());
  } else {
    const ErasureSolve plan = PlanErasureSolve(rows, columns);
    solve.inverse.assign(plan.inverse.begin(), plan.inverse.end());
  }
  return solve;
}

// The runs of the window's stripes whose lost data blocks can come back,
// each with its solve, and the recovery rows they are solved from. The last
// solve is kept for the next window, whose first stripes likely lost the
// same blocks.
void PlanWindow(Rebuild& run, const RebuildWindow& window) {
  const SetScan& scan = *run.scan;
  run.offset = window.offset;
  const uint64_t left = run.total - window.offset;
  run.width = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(run.window_size), left + left % 2));
  run.runs.clear();
  if (run.solves.size() > 1) {
    std::swap(run.solves.front(), run.solves.back());
    run.solves.resize(1);
  }
  run.row_used.assign(run.index->k, 0);
  for (uint64_t j = window.first; j <= window.last; ++j) {
    if (scan.stripe_lost[j] != 0) continue;
    const StripePart part = PartInWindow(run, window, j);
    const size_t to = std::min(part.at + part.count, run.width);
    if (to <= part.at) break;
    LostColumnsAndRows(scan, j, run.data_blocks, run.columns, run.rows);
    if (run.columns.empty()) continue;
    for (int r : run.rows) run.row_used[r] = 1;
    if (!run.runs.empty() && run.runs.back().to == part.at &&
        SameSolve(run.solves[run.runs.back().solve], run.rows, run.columns)) {
      run.runs.back().to = to;
      continue;
    }
    if (run.solves.empty() || !SameSolve(run.solves.back(), run.rows, run.columns)) {
      run.solves.push_back(PlanRunSolve(run, run.rows, run.columns));
    }
    run.runs.push_back({part.at, to, run.solves.size() - 1});
  }
}

// A piece of the window, [from, to) of it, and the runs that reach into it.
struct WindowPiece {
  size_t from = 0;
  size_t to = 0;
  size_t first_run = 0;
  size_t end_run = 0;
};

// The part of a run within [from, to): empty when they do not meet.
struct Span {
  size_t from = 0;
  size_t to = 0;
};

Span Within(const StripeRun& stripes, size_t from, size_t to) {
  Span span;
  span.from = std::max(stripes.from, from);
  span.to = std::max(span.from, std::min(stripes.to, to));
  return span;
}

// Where a thread reads one volume's slice of a piece, and gathers the
// syndromes of a run while their blocks come back: one for each thread of
// the pool and one for the program's.
struct PieceSpace {
  uint8_t* slice = nullptr;      // RECOVERY_PIECE_WIDTH bytes
  uint8_t* syndromes = nullptr;  // SYNDROME_SPACE bytes
};

PieceSpace SpaceOf(const Rebuild& run, int32_t thread) {
  PieceSpace space;
  space.slice = run.spaces + static_cast<size_t>(thread) * PIECE_SPACE;
  space.syndromes = space.slice + RECOVERY_PIECE_WIDTH;
  return space;
}

// The targets' bytes of the piece: a damaged data volume's as it holds them,
// a recovery volume's zeros to add into, and where a lost block comes back,
// zeros to gather its syndrome in.
void StartPiece(const Rebuild& run, const WindowPiece& piece) {
  const size_t count = piece.to - piece.from;
  for (int c : run.data_targets)
    ReadSourceBytes(run.data[c], run.offset + piece.from, TargetWindow(run, c) + piece.from, count);
  for (size_t i = 0; i < run.recovery_targets.size(); ++i) {
    std::memset(RecoveryTargetWindow(run, i) + piece.from, 0, count);
  }
  for (size_t u = piece.first_run; u < piece.end_run; ++u) {
    const Span span = Within(run.runs[u], piece.from, piece.to);
    for (int c : run.solves[run.runs[u].solve].columns)
      std::memset(TargetWindow(run, c) + span.from, 0, span.to - span.from);
  }
}

// Adds data volume c's bytes of the piece, `count` of them from `bytes` (the
// rest are zeros), into the syndromes of the runs that did not lose them and,
// when `encoding`, into the recovery volumes made anew.
void AddDataBytes(const Rebuild& run, const WindowPiece& piece, int c, const uint8_t* bytes, size_t count,
                  bool encoding) {
  const size_t end = piece.from + count;
  for (size_t u = piece.first_run; u < piece.end_run; ++u) {
    const Span span = Within(run.runs[u], piece.from, end);
    if (span.to == span.from) continue;
    const RunSolve& solve = run.solves[run.runs[u].solve];
    if (std::binary_search(solve.columns.begin(), solve.columns.end(), c)) continue;
    for (size_t i = 0; i < solve.rows.size(); ++i) {
      MulAdd(run, TargetWindow(run, solve.columns[i]) + span.from, bytes + (span.from - piece.from),
             Coefficient(run, solve.rows[i], c), span.to - span.from);
    }
  }
  if (!encoding) return;
  for (size_t i = 0; i < run.recovery_targets.size(); ++i) {
    MulAdd(run, RecoveryTargetWindow(run, i) + piece.from, bytes, Coefficient(run, run.recovery_targets[i], c), count);
  }
}

// Whether any run of the piece is solved from recovery row r.
bool RowUsedInPiece(const Rebuild& run, const WindowPiece& piece, int r) {
  for (size_t u = piece.first_run; u < piece.end_run; ++u) {
    const std::vector<int>& rows = run.solves[run.runs[u].solve].rows;
    if (std::find(rows.begin(), rows.end(), r) != rows.end()) return true;
  }
  return false;
}

// Every volume present, one after another through the thread's slice, into
// the syndromes: a data volume times its coefficient, a recovery row as it
// is. Without a run in the piece nor a recovery volume to make, the damaged
// volumes' own bytes are all it needs.
void GatherSyndromes(const Rebuild& run, const WindowPiece& piece, const PieceSpace& space) {
  const bool encoding = !run.recovery_targets.empty();
  if (piece.first_run == piece.end_run && !encoding) return;
  const size_t count = piece.to - piece.from;
  const uint64_t at = run.offset + piece.from;
  for (int c = 0; c < run.index->n; ++c) {
    if (run.target_of[c] >= 0) {
      AddDataBytes(run, piece, c, TargetWindow(run, c) + piece.from, count, false);
      continue;
    }
    const size_t held = HeldBytes(run.data[c], at, count);
    if (held == 0) continue;  // zeros add nothing
    const size_t words = held + held % 2;
    ReadSourceBytes(run.data[c], at, space.slice, words);
    AddDataBytes(run, piece, c, space.slice, words, encoding);
  }
  for (int r = 0; r < run.index->k; ++r) {
    if (run.row_used[r] == 0 || !RowUsedInPiece(run, piece, r)) continue;
    ReadSourceBytes(run.recovery[r], at, space.slice, count);
    for (size_t u = piece.first_run; u < piece.end_run; ++u) {
      const RunSolve& solve = run.solves[run.runs[u].solve];
      const auto row = std::find(solve.rows.begin(), solve.rows.end(), r);
      if (row == solve.rows.end()) continue;
      const Span span = Within(run.runs[u], piece.from, piece.to);
      MulAdd(run, TargetWindow(run, solve.columns[row - solve.rows.begin()]) + span.from,
             space.slice + (span.from - piece.from), 1, span.to - span.from);
    }
  }
}

// Turns each run's syndromes into its lost blocks, a stretch at a time: the
// syndromes of a stretch are moved to the thread's space, as the blocks come
// back where they lay.
void SolvePiece(const Rebuild& run, const WindowPiece& piece, const PieceSpace& space) {
  for (size_t u = piece.first_run; u < piece.end_run; ++u) {
    const RunSolve& solve = run.solves[run.runs[u].solve];
    const Span span = Within(run.runs[u], piece.from, piece.to);
    const size_t size = solve.columns.size();
    size_t stretch = SYNDROME_SPACE;
    while (stretch * size > SYNDROME_SPACE) stretch /= 2;
    for (size_t from = span.from; from < span.to; from += stretch) {
      const size_t count = std::min(stretch, span.to - from);
      for (size_t i = 0; i < size; ++i) {
        std::memcpy(space.syndromes + i * stretch, TargetWindow(run, solve.columns[i]) + from, count);
      }
      for (size_t j = 0; j < size; ++j) {
        uint8_t* block = TargetWindow(run, solve.columns[j]) + from;
        std::memset(block, 0, count);
        for (size_t i = 0; i < size; ++i)
          MulAdd(run, block, space.syndromes + i * stretch, solve.inverse[j * size + i], count);
      }
    }
  }
}

// The recovery volumes made anew take the damaged data volumes last, rebuilt.
void AddRebuiltData(const Rebuild& run, const WindowPiece& piece) {
  for (size_t i = 0; i < run.recovery_targets.size(); ++i) {
    for (int c : run.data_targets) {
      MulAdd(run, RecoveryTargetWindow(run, i) + piece.from, TargetWindow(run, c) + piece.from,
             Coefficient(run, run.recovery_targets[i], c), piece.to - piece.from);
    }
  }
}

// A piece of the window on whichever thread takes it: every target's bytes
// of it, and nothing else. The solve is linear, so the order in which the
// volumes are added changes no byte.
void RebuildPiece(void* job, int32_t number, int32_t thread) {
  const Rebuild& run = *static_cast<const Rebuild*>(job);
  const PieceSpace space = SpaceOf(run, thread);
  WindowPiece piece;
  piece.from = static_cast<size_t>(number) * RECOVERY_PIECE_WIDTH;
  piece.to = std::min(piece.from + RECOVERY_PIECE_WIDTH, run.width);
  piece.first_run = 0;
  while (piece.first_run < run.runs.size() && run.runs[piece.first_run].to <= piece.from) ++piece.first_run;
  piece.end_run = piece.first_run;
  while (piece.end_run < run.runs.size() && run.runs[piece.end_run].from < piece.to) ++piece.end_run;
  StartPiece(run, piece);
  GatherSyndromes(run, piece, space);
  SolvePiece(run, piece, space);
  AddRebuiltData(run, piece);
}

// Checks the window of every target block by block and writes it, the
// targets' windows from `windows`; a recovery block of a stripe that cannot
// come back is left zeros.
void CheckAndWriteWindow(Rebuild& run, const RebuildWindow& window, uint8_t* windows) {
  for (uint64_t j = window.first; j <= window.last; ++j) {
    const StripePart part = PartInWindow(run, window, j);
    for (size_t t = 0; t < run.rebuilt.size(); ++t) {
      uint8_t* bytes = WindowOf(run, windows, t) + part.at;
      if (run.rebuilt[t].recovery && run.scan->stripe_lost[j] != 0) std::memset(bytes, 0, part.count);
      CheckPiece(run.checks[t], run.rebuilt[t], j, run.index->block_size, part.from, part.to, bytes);
    }
  }
  for (size_t t = 0; t < run.rebuilt.size(); ++t) {
    uint64_t end = std::min<uint64_t>(window.offset + run.window_size, run.checks[t].length);
    if (end > window.offset)
      WriteWork(run.rebuilt[t], WindowOf(run, windows, t), static_cast<int64_t>(end - window.offset));
  }
}

// A window at a time, its pieces on the pool; each thread reads its piece of
// every volume in turn, so the volumes take no memory of their own. The
// program's thread checks and writes the window before meanwhile, from the
// other windows of the targets; the plan of a window is made while the pool
// has no piece of the one before left.
void RebuildWindows(Rebuild& run) {
  const RecoveryIndex& index = *run.index;
  run.data_blocks.resize(index.n);
  for (int c = 0; c < index.n; ++c) run.data_blocks[c] = BlocksOf(index.lengths[c], index.block_size);
  uint8_t* const sets[2] = {run.windows, WindowOf(run, run.windows, run.rebuilt.size())};
  RebuildWindow before;
  bool filled = false;  // a window is filled and not yet written
  for (uint64_t offset = 0; offset < run.total; offset += static_cast<uint64_t>(run.window_size)) {
    RebuildWindow window;
    window.offset = offset;
    window.first = offset / index.block_size;
    window.last = std::min<uint64_t>((offset + run.window_size - 1) / index.block_size, index.blocks - 1);
    PlanWindow(run, window);
    const uint64_t number = offset / static_cast<uint64_t>(run.window_size);
    run.filling = sets[number % 2];
    const size_t pieces = (run.width + RECOVERY_PIECE_WIDTH - 1) / RECOVERY_PIECE_WIDTH;
    ForkTask(run.task, RebuildPiece, &run, static_cast<int32_t>(pieces));
    if (filled) CheckAndWriteWindow(run, before, sets[(number + 1) % 2]);
    JoinTask(run.task);
    before = window;
    filled = true;
  }
  if (filled) CheckAndWriteWindow(run, before, run.filling);
}

// Turns the work files to reading and closes what the rebuild read.
void FinishRebuild(Rebuild& run) {
  for (RebuiltVolume& volume : run.rebuilt) {
    if (!TurnToReading(volume.stream, volume.buffer, STREAM_BUFFER_SIZE)) FatalError(1, "\nError writing work file.\n");
  }
  for (int c = 0; c < run.index->n; ++c) CloseSource(run.data[c]);
  for (int r = 0; r < run.index->k; ++r) CloseSource(run.recovery[r]);
  DeletePageBuffer(run.windows);
  DeletePageBuffer(run.spaces);
}

}  // namespace

std::vector<RebuiltVolume> RebuildVolumes(const VolumeCursor& volumes, const SetScan& scan, bool with_recovery) {
  Rebuild run;
  run.scan = &scan;
  run.index = &scan.index;
  run.wide = scan.index.wide;
  FindTargets(run, with_recovery);
  if (run.data_targets.empty() && run.recovery_targets.empty()) return run.rebuilt;
  const int buffers = 2 * static_cast<int>(run.data_targets.size() + run.recovery_targets.size());
  run.window_size = RecoveryWindow(scan.index, buffers, LARGEST_REBUILD_WINDOW, REBUILD_WINDOW_BUDGET);
  OpenSources(run, volumes);
  StartRecoveryWorkers();
  StartTargets(run, with_recovery ? "." : TemporaryDirectory());
  RebuildWindows(run);
  // No thread of the pool is left: the set is walked aside in a forked child
  // after this.
  StopRecoveryWorkers();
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
