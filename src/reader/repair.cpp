// Command r: rewrites each missing or damaged volume of a set, data or
// recovery, from the others.
#include "reader/repair.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "platform/upper_case.h"
#include "reader/verify.h"
#include "recovery/make_recovery.h"
#include "volume/sequence.h"

RepairRun repair_run;

namespace {

constexpr int64_t COPY_BUFFER_SIZE = 1 << 20;

std::string ShownVolumeName(const VolumeCursor& volumes, char kind, int number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%c%02d", kind, number);
  std::string name = volumes.set.name + suffix;
  UpperCase(name);
  return name;
}

void ShowVolumeLine(const std::string& name, int64_t length, const char* status) {
  Print("%-12s %9" PRId64 " ---------------------------------- %s\n", name.c_str(), length, status);
}

void ShowLoss(const VolumeCursor& volumes, const SetScan& scan, const VolumeLoss& loss, char kind, int number,
              int64_t length) {
  if (!loss.damaged) return;
  bool rebuildable = CanRebuild(scan, loss);
  const char* status = !loss.present ? (rebuildable ? "Missing, can be rebuilt" : "Missing, cannot be rebuilt")
                                     : (rebuildable ? "Damaged, can be rebuilt" : "Damaged, cannot be rebuilt");
  ShowVolumeLine(ShownVolumeName(volumes, kind, number), length, status);
}

[[noreturn]] void TooMuchLost(const SetScan& scan) {
  FatalError(1,
             "\n%" PRIu64 " block%s of %" PRIu32 " bytes in %" PRIu64
             " stripe%s cannot be rebuilt: more is lost than the recovery files can rebuild.\n",
             scan.blocks_lost, scan.blocks_lost == 1 ? "" : "s", scan.index.block_size, scan.stripes_lost,
             scan.stripes_lost == 1 ? "" : "s");
}

std::string PathOf(const VolumeCursor& volumes, const RebuiltVolume& volume) {
  return volume.recovery ? RecoveryVolumePath(volumes, volume.number) : VolumePath(volumes, volume.number);
}

// A file of a recovery volume's name that is not one is never replaced.
void RefuseForeignFiles(const VolumeCursor& volumes, const SetScan& scan, int k) {
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    if (file.why == IgnoredWhy::NOT_RECOVERY && file.number < k) {
      FatalError(1, "\n%s is not a recovery file: rename it, and the set can be repaired.\n",
                 RecoveryVolumePath(volumes, file.number).c_str());
    }
  }
}

// r replaces only a file it may write, as chop does: anything else of a
// lost volume's name stops the run before anything is changed.
void RefuseWhatIsNoWritableFile(const std::string& path) {
  Occupant occupant = OccupantOf(path);
  if (occupant == Occupant::NO_FILE)
    FatalError(1, "\n%s is not a file: remove it, and the set can be repaired.\n", path.c_str());
  if (occupant == Occupant::READ_ONLY_FILE)
    FatalError(1, "\n%s is read-only: make it writable, and the set can be repaired.\n", path.c_str());
}

void RefuseUnwritableVolumes(const VolumeCursor& volumes, const SetScan& scan) {
  for (size_t c = 0; c < scan.data.size(); ++c) {
    if (scan.data[c].damaged) RefuseWhatIsNoWritableFile(VolumePath(volumes, static_cast<int16_t>(c)));
  }
  for (size_t r = 0; r < scan.recovery.size(); ++r) {
    if (scan.recovery[r].damaged) RefuseWhatIsNoWritableFile(RecoveryVolumePath(volumes, static_cast<int16_t>(r)));
  }
}

// The rebuilt volume takes the place of the damaged one only once it is
// written whole: until then it has no name, and a run that ends leaves
// nothing of it. A new volume 00 is locked before it takes its name and
// stays open to the end, so that the set stays held (HoldVolumeSet).
void PutInPlace(VolumeCursor& volumes, RebuiltVolume& volume, uint8_t* buffer) {
  std::string path = PathOf(volumes, volume);
  Stream* out = OpenReplacement(path, PartialFile::DROP);
  if (out == nullptr) FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", path.c_str());
  RewindStream(&volume.stream);
  int64_t copied = 0;
  for (;;) {
    int64_t count = ReadBlock(&volume.stream, buffer, COPY_BUFFER_SIZE);
    if (count <= 0) break;
    if (!WriteBlock(out, buffer, count)) FatalSystemError(1, "\nError writing sundra file %s.\n", path.c_str());
    copied += count;
  }
  if (copied != volume.length || !SyncStream(out))
    FatalSystemError(1, "\nError writing sundra file %s.\n", path.c_str());
  bool first = !volume.recovery && volume.number == 0;
  if (!first) {
    if (!CommitReplacement(out)) FatalSystemError(1, "\nError writing sundra file %s.\n", path.c_str());
    return;
  }
  LockStream(out);
  if (!NameReplacement(out)) FatalSystemError(1, "\nError writing sundra file %s.\n", path.c_str());
  volumes.held = out;
}

}  // namespace

void ShowSetScan(const VolumeCursor& volumes, const SetScan& scan) {
  for (size_t c = 0; c < scan.data.size(); ++c) {
    ShowLoss(volumes, scan, scan.data[c], 's', static_cast<int>(c), static_cast<int64_t>(scan.index.lengths[c]));
  }
  int64_t recovery_length = static_cast<int64_t>(scan.index.index_size + scan.index.blocks * scan.index.block_size);
  // A recovery volume that is there but ignored has the line that says why.
  for (int r = 0; r < static_cast<int>(scan.recovery.size()); ++r) {
    bool ignored = false;
    for (const IgnoredRecoveryVolume& file : scan.ignored) ignored = ignored || file.number == r;
    if (!ignored) ShowLoss(volumes, scan, scan.recovery[r], 'r', r, recovery_length);
  }
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    const char* status = file.why == IgnoredWhy::NOT_RECOVERY    ? "Not a recovery file, ignored"
                         : file.why == IgnoredWhy::DAMAGED_INDEX ? "Damaged index, ignored"
                                                                 : "Of another set, ignored";
    ShowVolumeLine(ShownVolumeName(volumes, 'r', file.number), file.length, status);
  }
}

void ReadThroughRecovery(VolumeCursor& volumes) {
  if (FloppyMode(volumes)) return;
  repair_run.scan = ScanVolumeSet(volumes);
  const SetScan& scan = repair_run.scan;
  ShowSetScan(volumes, scan);
  if (!scan.indexed) {
    for (const IgnoredRecoveryVolume& file : scan.ignored) {
      repair_run.damaged = repair_run.damaged || file.why == IgnoredWhy::DAMAGED_INDEX;
    }
    return;
  }
  repair_run.damaged = !SetIsWhole(scan);
  repair_run.rebuilt = RebuildVolumes(volumes, scan, false);
  // A missing volume whose beginning cannot come back is missing as it is
  // from a set without recovery volumes.
  for (RebuiltVolume& volume : repair_run.rebuilt) {
    const VolumeLoss& loss = scan.data[volume.number];
    if (!loss.present && !loss.lost.empty() && scan.stripe_lost[0] != 0) continue;
    volumes.substitutes[volume.number] = &volume.stream;
  }
}

void EndReadThroughRecovery(VolumeCursor& volumes, bool ask) {
  if (repair_run.scan.stripes_lost > 0) TooMuchLost(repair_run.scan);
  for (RebuiltVolume& volume : repair_run.rebuilt) volumes.substitutes[volume.number] = nullptr;
  ReleaseRebuiltVolumes(repair_run.rebuilt);
  if (!ask || !repair_run.damaged || repair_run.protecting) return;
  std::string set = volumes.set.dir + volumes.set.name;
  if (volumes.set.drive != -1) set = std::string(1, static_cast<char>('A' + volumes.set.drive)) + ":" + set;
  Print("\nSundra files missing or damaged: enter \"SUNDRA r %s\" to rebuild them.\n", set.c_str());
  repair_run.exit_code = 2;
}

// Writes k recovery volumes for a set that verifies whole, as t lists it.
// Where the set's recovery volumes are there to check it against, they must
// find it whole too; where none can be read, the files' own CRCs are the check.
void ProtectSet(int k) {
  repair_run.protecting = true;
  Print("\n");
  if (Verify() != 0) FatalError(1, "\nNo recovery files written: the set is damaged.\n");
  if (repair_run.scan.indexed && repair_run.damaged) {
    std::string set = cursor.set.dir + cursor.set.name;
    FatalError(1, "\nNo recovery files written: the set is damaged; enter \"SUNDRA r %s\" to rebuild it.\n",
               set.c_str());
  }
  RefuseForeignFiles(cursor, repair_run.scan, k);
  HoldVolumeSet(cursor, StreamMode::WRITE);
  WriteRecoveryVolumes(cursor, cursor.index + 1, k);
  CommitRecoveryVolumes(cursor, k);
  ReleaseVolumeSet(cursor);
  Print("\n%d recovery file%s added.\n", k, k == 1 ? "" : "s");
}

// The number of recovery volumes a set had whose every index is damaged: as
// their headers say, or as their names show.
int RecoveryVolumesOnce(const SetScan& scan) {
  int k = 0;
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    if (file.why == IgnoredWhy::DAMAGED_INDEX) k = std::max(k, file.k > 0 ? file.k : file.number + 1);
  }
  return k;
}

void Repair() {
  TakeVolumeSet(cursor);
  if (FloppyMode(cursor)) FatalError(1, "\nCopy the disks into one directory to repair the set.\n");
  if (options.recovery > 0) {
    ProtectSet(options.recovery);
    return;
  }
  HoldVolumeSet(cursor, StreamMode::WRITE);
  SetScan scan = ScanVolumeSet(cursor);
  // With no index left to rebuild from, recovery volumes come again from the
  // data volumes, once the files verify.
  int once = scan.indexed ? 0 : RecoveryVolumesOnce(scan);
  if (once > 0) {
    ReleaseVolumeSet(cursor);
    ProtectSet(once);
    return;
  }
  Print("\n");
  ShowSetScan(cursor, scan);
  if (!scan.indexed) {
    std::string set = cursor.set.dir + cursor.set.name;
    FatalError(1, "\nNo recovery files found for %s.\n", set.c_str());
  }
  if (scan.stripes_lost > 0) TooMuchLost(scan);
  RefuseForeignFiles(cursor, scan, scan.index.k);
  RefuseUnwritableVolumes(cursor, scan);

  std::vector<RebuiltVolume> rebuilt = RebuildVolumes(cursor, scan, true);
  for (const RebuiltVolume& volume : rebuilt) {
    if (!volume.whole) {
      FatalError(1, "\n%s cannot be rebuilt: its blocks do not match the index. Nothing was changed.\n",
                 PathOf(cursor, volume).c_str());
    }
  }
  uint8_t* buffer = TakeBuffer(COPY_BUFFER_SIZE);
  for (RebuiltVolume& volume : rebuilt) PutInPlace(cursor, volume, buffer);
  std::free(buffer);
  int count = static_cast<int>(rebuilt.size());
  ReleaseRebuiltVolumes(rebuilt);

  // The set is checked again as it now stands on the disk.
  if (!SetIsWhole(ScanVolumeSet(cursor))) FatalError(1, "\nThe set is still damaged after the repair.\n");
  Print("\n%d sundra file%s rebuilt.\n", count, count == 1 ? "" : "s");
  ReleaseVolumeSet(cursor);
}
