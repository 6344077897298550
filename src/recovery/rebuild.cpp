#include "recovery/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/fatal.h"
#include "codec/crc32c.h"
#include "codec/reed_solomon.h"
#include "platform/page_buffer.h"
#include "recovery/recovery_workers.h"

namespace {

// A volume the rebuild reads: its file, and its bytes of the current window.
struct Source {
  VolumeFile file;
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

void FillWindow(Source& source, int64_t offset, int64_t window_size) {
  int64_t count = std::clamp<int64_t>(source.end - offset, 0, window_size);
  int64_t read =
      source.file.open ? ReadVolumeBytes(source.file.stream, source.start + offset, source.window, count) : 0;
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

// How far into a volume the files present can justify a rebuild: a rebuilt
// data block needs the recovery block beside it, so no data volume comes
// back longer than the bytes the longest recovery volume holds past its
// index, or than it was found; a recovery volume is computed from the data
// volumes, so none is made longer than the longest of them, found or
// rebuilt. An index that claims more is held to that.
uint64_t JustifiedDataLength(const SetScan& scan, const VolumeLoss& volume) {
  const RecoveryIndex& index = scan.index;
  uint64_t justified = volume.present ? static_cast<uint64_t>(volume.found_length) : 0;
  // Byte x of a data volume comes back from byte x of the recovery blocks:
  // no further than the recovery volumes present hold.
  for (const VolumeLoss& row : scan.recovery) {
    if (!row.present) continue;
    const auto length = static_cast<uint64_t>(row.found_length);
    justified = std::max(justified, length > index.index_size ? length - index.index_size : 0);
  }
  return justified;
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
  if (every_volume && index.block_size <= RecoveryBlockSize(index.lengths, index.k)) {
    return BlocksOf(data_end, index.block_size) * index.block_size;
  }
  uint64_t justified = data_end;
  for (const VolumeLoss& row : scan.recovery) {
    if (!row.present) continue;
    const auto length = static_cast<uint64_t>(row.found_length);
    justified = std::max(justified, length > index.index_size ? length - index.index_size : 0);
  }
  return justified;
}

}  // namespace

std::vector<RebuiltVolume> RebuildVolumes(const VolumeCursor& volumes, const SetScan& scan, bool with_recovery) {
  const RecoveryIndex& index = scan.index;
  const int n = index.n, k = index.k;
  const uint32_t block_size = index.block_size;
  std::vector<RebuiltVolume> rebuilt;
  std::vector<Check> checks;
  std::vector<int> data_targets, recovery_targets;
  for (int c = 0; c < n; ++c)
    if (scan.data[c].damaged) data_targets.push_back(c);
  for (int r = 0; with_recovery && r < k; ++r)
    if (scan.recovery[r].damaged) recovery_targets.push_back(r);
  if (data_targets.empty() && recovery_targets.empty()) return rebuilt;

  const int64_t window_size = RecoveryWindow(index, n + k + static_cast<int>(recovery_targets.size()));
  std::unique_ptr<Source[]> data(new Source[n]);
  std::unique_ptr<Source[]> recovery(new Source[k]);
  for (int c = 0; c < n; ++c) {
    Source& s = data[c];
    s.window = TakeBuffer(window_size);
    if (scan.data[c].present && OpenVolumeFile(s.file, VolumePath(volumes, c))) {
      s.end = std::min<int64_t>(StreamLength(&s.file.stream), static_cast<int64_t>(index.lengths[c]));
    }
  }
  for (int r = 0; r < k; ++r) {
    Source& s = recovery[r];
    if (!scan.recovery[r].present) continue;
    s.window = TakeBuffer(window_size);
    s.start = static_cast<int64_t>(index.index_size);
    if (OpenVolumeFile(s.file, RecoveryVolumePath(volumes, static_cast<int16_t>(r)))) {
      s.end = StreamLength(&s.file.stream) - s.start;
    }
  }

  if (!recovery_targets.empty()) StartRecoveryWorkers();
  const std::string work_dir = with_recovery ? "." : TemporaryDirectory();
  rebuilt.reserve(data_targets.size() + recovery_targets.size());
  uint64_t total = 0;  // how far the windows go: as far as any rebuilt volume may
  for (int c : data_targets) {
    rebuilt.push_back(StartWork(work_dir, false, c, index.lengths[c]));
    Check check;
    check.length = std::min<uint64_t>(index.lengths[c], JustifiedDataLength(scan, scan.data[c]));
    if (check.length < index.lengths[c]) rebuilt.back().whole = false;
    total = std::max(total, check.length);
    check.crcs = index.data_block_crcs.data() + FirstDataBlock(index.lengths, block_size, c);
    check.window = data[c].window;
    checks.push_back(check);
  }
  for (int r : recovery_targets) {
    RecoveryIndex own = index;
    own.row = r;
    std::vector<uint8_t> bytes = EncodeRecoveryIndex(own);
    rebuilt.push_back(StartWork(work_dir, true, r, index.index_size + index.blocks * block_size));
    WriteWork(rebuilt.back(), bytes.data(), static_cast<int64_t>(bytes.size()));
    Check check;
    check.length = std::min<uint64_t>(index.blocks * block_size, JustifiedRecoveryLength(scan));
    if (check.length < index.blocks * block_size) rebuilt.back().whole = false;
    total = std::max(total, check.length);
    check.crcs = index.recovery_block_crcs.data() + static_cast<uint64_t>(r) * index.blocks;
    check.window = TakeBuffer(window_size);
    checks.push_back(check);
  }

  std::vector<uint64_t> data_blocks(n);
  for (int c = 0; c < n; ++c) data_blocks[c] = BlocksOf(index.lengths[c], block_size);
  std::vector<uint8_t*> data_at(n);
  std::vector<const uint8_t*> recovery_at(k);
  ErasureSolve solve;
  std::vector<int> rows, columns;
  for (uint64_t offset = 0; offset < total; offset += static_cast<uint64_t>(window_size)) {
    uint64_t first = offset / block_size;
    uint64_t last = std::min<uint64_t>((offset + window_size - 1) / block_size, index.blocks - 1);
    // Where no stripe of the window lost a data block that can come back, and
    // no recovery volume is made, the damaged volumes' own blocks are enough;
    // of the recovery volumes only the rows the stripes are solved from are read.
    bool solving = !recovery_targets.empty();
    std::vector<uint8_t> row_used(k, 0);
    for (uint64_t j = first; j <= last; ++j) {
      if (scan.stripe_lost[j] != 0) continue;
      LostColumnsAndRows(scan, j, data_blocks, columns, rows);
      solving = solving || !columns.empty();
      for (int r : rows) row_used[r] = 1;
    }
    for (int c = 0; c < n; ++c) {
      bool target = scan.data[c].damaged;
      if (solving || target) FillWindow(data[c], static_cast<int64_t>(offset), window_size);
    }
    for (int r = 0; r < k; ++r)
      if (row_used[r] != 0) FillWindow(recovery[r], static_cast<int64_t>(offset), window_size);

    for (uint64_t j = first; j <= last; ++j) {
      uint64_t from = std::max<uint64_t>(offset, j * block_size);
      uint64_t to = std::min<uint64_t>(offset + window_size, (j + 1) * block_size);
      size_t at = static_cast<size_t>(from - offset), count = static_cast<size_t>(to - from);
      if (scan.stripe_lost[j] != 0) continue;
      LostColumnsAndRows(scan, j, data_blocks, columns, rows);
      if (!columns.empty()) {
        if (!SameSolve(solve, rows, columns)) solve = PlanErasureSolve(rows, columns);
        for (int c = 0; c < n; ++c) data_at[c] = data[c].window + at;
        for (size_t i = 0; i < rows.size(); ++i) recovery_at[i] = recovery[rows[i]].window + at;
        RebuildStripe(solve, data_at.data(), n, recovery_at.data(), count);
      }
    }
    // The recovery volumes made anew, from the whole window on the pool: a
    // data volume's window is zeros past its end, which add nothing, and a
    // stripe that cannot come back is left zeros.
    const size_t width = static_cast<size_t>(std::min<uint64_t>(offset + window_size, (last + 1) * block_size) - offset);
    for (int c = 0; c < n; ++c) data_at[c] = data[c].window;
    for (size_t t = 0; t < rebuilt.size(); ++t) {
      if (!rebuilt[t].recovery) continue;
      RecoveryChunk chunk;
      chunk.data = data_at.data();
      chunk.n = n;
      chunk.out = &checks[t].window;
      chunk.first_row = rebuilt[t].number;
      chunk.rows = 1;
      chunk.width = width;
      ComputeRecoveryRows(chunk);
    }
    for (uint64_t j = first; j <= last; ++j) {
      uint64_t from = std::max<uint64_t>(offset, j * block_size);
      uint64_t to = std::min<uint64_t>(offset + window_size, (j + 1) * block_size);
      size_t at = static_cast<size_t>(from - offset), count = static_cast<size_t>(to - from);
      for (size_t t = 0; t < rebuilt.size(); ++t) {
        if (rebuilt[t].recovery && scan.stripe_lost[j] != 0) std::memset(checks[t].window + at, 0, count);
        CheckPiece(checks[t], rebuilt[t], j, block_size, from, to, checks[t].window + at);
      }
    }
    for (size_t t = 0; t < rebuilt.size(); ++t) {
      uint64_t end = std::min<uint64_t>(offset + window_size, checks[t].length);
      if (end > offset) WriteWork(rebuilt[t], checks[t].window, static_cast<int64_t>(end - offset));
    }
  }

  // No thread of the pool is left: the set is walked aside in a forked child
  // after this.
  if (!recovery_targets.empty()) StopRecoveryWorkers();
  for (size_t t = 0; t < rebuilt.size(); ++t) {
    if (!TurnToReading(rebuilt[t].stream, rebuilt[t].buffer, STREAM_BUFFER_SIZE)) {
      FatalError(1, "\nError writing work file.\n");
    }
    if (rebuilt[t].recovery) DeletePageBuffer(checks[t].window);
  }
  for (int c = 0; c < n; ++c) {
    CloseVolumeFile(data[c].file);
    DeletePageBuffer(data[c].window);
  }
  for (int r = 0; r < k; ++r) {
    CloseVolumeFile(recovery[r].file);
    DeletePageBuffer(recovery[r].window);
  }
  return rebuilt;
}

void ReleaseRebuiltVolumes(std::vector<RebuiltVolume>& rebuilt) {
  for (RebuiltVolume& volume : rebuilt) {
    CloseStream(&volume.stream);
    DeletePageBuffer(volume.buffer);
  }
  rebuilt.clear();
}
