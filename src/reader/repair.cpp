// Command r: rewrites each missing or damaged volume of a set, data or
// recovery, from the others.
#include "reader/repair.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/page_buffer.h"
#include "platform/replacement.h"
#include "platform/staged_files.h"
#include "platform/stream.h"
#include "reader/aside_walk.h"
#include "reader/fetched_set.h"
#include "reader/read_through.h"
#include "reader/verify.h"
#include "recovery/make_recovery.h"
#include "recovery/recovery_format.h"
#include "volume/command_cursor.h"
#include "volume/fetch.h"
#include "volume/format.h"
#include "volume/sequence.h"

namespace {

constexpr int64_t COPY_BUFFER_SIZE = 1 << 20;

std::string PathOf(const RebuiltVolume& volume) {
  return volume.recovery ? RecoveryVolumePath(cursor, volume.number) : VolumePath(cursor, volume.number);
}

// A file of a recovery volume's name that is not one is never replaced.
void RefuseForeignFiles(const SetScan& scan, int k) {
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    if (file.why == IgnoredWhy::NOT_RECOVERY && file.number < k) {
      FatalError(1, "\n%s is not a recovery file: rename it, and the set can be repaired.\n",
                 RecoveryVolumePath(cursor, file.number).c_str());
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

void RefuseUnwritableVolumes(const SetScan& scan) {
  for (size_t c = 0; c < scan.data.size(); ++c) {
    if (scan.data[c].damaged) RefuseWhatIsNoWritableFile(VolumePath(cursor, c));
  }
  for (size_t r = 0; r < scan.recovery.size(); ++r) {
    if (scan.recovery[r].damaged) RefuseWhatIsNoWritableFile(RecoveryVolumePath(cursor, static_cast<int16_t>(r)));
  }
}

// The rebuilt volume takes the place of the damaged one only once it is
// written whole: until then it has no name, and a run that ends leaves
// nothing of it. A new volume 00 is locked before it takes its name and
// stays open to the end, so that the set stays locked (LockVolumeSet); where
// there was none, it takes the name of the stand-in that locked the set.
void PutInPlace(RebuiltVolume& volume, uint8_t* buffer) {
  std::string path = PathOf(volume);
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
  // A set read through a command has no volume 00 on disk to hold.
  bool first = !volume.recovery && volume.number == 0 && !FromCommand();
  if (!first) {
    if (!CommitReplacement(out)) FatalSystemError(1, "\nError writing sundra file %s.\n", path.c_str());
    return;
  }
  LockStream(out);
  if (!NameOverStandIn(out)) FatalSystemError(1, "\nError writing sundra file %s.\n", path.c_str());
  cursor.first_volume = out;
}

// Floppies cannot be repaired in place.
void RefuseUnrepairableSet() {
  if (FloppyMode(cursor)) FatalError(1, "\nCopy the disks into one directory to repair the set.\n");
  // Recovery volumes are computed from the volumes on disk.
  if (FromCommand() && options.recovery > 0) {
    FatalError(1, "\nDo not specify --from with r -r: recovery files are computed from a set on disk.\n");
  }
}

// The recovery volumes a set had whose every index is damaged, as the files
// that stand in their places show. Only an index or the user says how many
// recovery volumes to write: this is what r suggests.
int RecoveryVolumesOnce(const SetScan& scan) {
  int k = 0;
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    if (file.why == IgnoredWhy::DAMAGED_INDEX) k = std::max(k, file.number + 1);
  }
  return k;
}

// With no index left to rebuild from, recovery volumes can only come again
// from the data volumes, as many as the user says.
void RefuseLostIndexes(const SetScan& scan) {
  int once = scan.indexed ? 0 : RecoveryVolumesOnce(scan);
  if (once > 0) {
    Print("\n");
    ShowSetScan(cursor, scan);
    FatalError(1, "\nEvery recovery file's index is damaged: enter sundra r -r:%d %s to write them anew.\n", once,
               SetAsTyped(cursor).c_str());
  }
}

// What stops the repair, the scan shown, before anything is changed.
void RefuseRepair(const SetScan& scan, const std::vector<RebuiltVolume>& rebuilt) {
  if (!scan.indexed) FatalError(1, "\nNo recovery files found for %s.\n", (cursor.set.dir + cursor.set.name).c_str());
  if (scan.stripes_lost > 0) TooMuchLost(scan);
  if (AnyKept(scan)) {
    FatalError(1,
               "\nThe recovery files disagree with sundra files that pass their checks. Nothing was changed: enter "
               "sundra r -r:%d %s to write them anew.\n",
               scan.index.k, SetAsTyped(cursor).c_str());
  }
  RefuseForeignFiles(scan, scan.index.k);
  RefuseUnwritableVolumes(scan);
  for (const RebuiltVolume& volume : rebuilt) {
    if (!volume.whole) {
      FatalError(1, "\n%s cannot be rebuilt: its blocks do not match the index. Nothing was changed.\n",
                 PathOf(volume).c_str());
    }
  }
}

// Nothing is put in place unless the set, read with the rebuilt volumes,
// passes every check.
void CheckRebuiltSet(std::vector<RebuiltVolume>& rebuilt) {
  VolumeCursor rebuilt_set = cursor;
  for (RebuiltVolume& volume : rebuilt)
    if (!volume.recovery) SetSubstitute(rebuilt_set, volume.number, &volume.stream);
  if (!WalkSetAside(rebuilt_set, MODE_STORED).finished) {
    FatalError(1, "\nThe rebuilt set does not pass its checks. Nothing was changed.\n");
  }
}

}  // namespace

// Writes k recovery volumes for a set that verifies whole, as t lists it.
// Where the set's recovery volumes are there to check it against, no data
// volume may have been read around; where none can be read, the files' own
// CRCs are the check.
void ProtectSet(int k) {
  read_through.protecting = true;
  Print("\n");
  if (Verify() != 0) FatalError(1, "\nNo recovery files written: the set is damaged.\n");
  // The code has a point for each data and recovery volume: n + k <= 65536.
  if (cursor.index + 1 + k > MAX_RECOVERY_POINTS) {
    FatalError(1, "\nNo recovery files written: a set of %d sundra files takes at most %d recovery files.\n",
               static_cast<int>(cursor.index + 1), static_cast<int>(MAX_RECOVERY_POINTS - cursor.index - 1));
  }
  const SetScan& scan = read_through.scan;
  bool read_around = false;
  for (const VolumeLoss& loss : scan.data) read_around = read_around || (loss.damaged && !loss.kept);
  if (scan.indexed && read_around) {
    FatalError(1, "\nNo recovery files written: the set is damaged; enter sundra r %s to rebuild it.\n",
               SetAsTyped(cursor).c_str());
  }
  RefuseForeignFiles(scan, k);
  LockVolumeSet(cursor, StreamMode::WRITE);
  // A set whose record may come with a trailer was chopped into a command,
  // with the code its gathered recovery volumes take.
  WriteRecoveryVolumes(cursor, cursor.index + 1, k, cursor.version == VERSION_203);
  CommitRecoveryVolumes(cursor, k);
  ReleaseVolumeSet(cursor);
  Print("\n%d recovery file%s added.\n", k, k == 1 ? "" : "s");
}

void Repair() {
  TakeVolumeSet(cursor);
  RefuseUnrepairableSet();
  if (options.recovery > 0) {
    ProtectSet(options.recovery);
    return;
  }
  // A set read through a command is fetched whole, and what is rebuilt is
  // written into the set's directory, which holds none of it.
  if (FromCommand()) {
    FetchIndex(cursor);
    FetchWholeSet(cursor);
  } else {
    LockVolumeSet(cursor, StreamMode::WRITE);
  }
  SetScan scan = ScanVolumeSet(cursor);
  RefuseLostIndexes(scan);
  std::vector<RebuiltVolume> rebuilt;
  if (scan.indexed) {
    rebuilt = RebuildVolumes(cursor, scan, true);
    WeighIndex(cursor, scan, rebuilt);
  }
  Print("\n");
  ShowSetScan(cursor, scan);
  RefuseRepair(scan, rebuilt);
  CheckRebuiltSet(rebuilt);
  uint8_t* buffer = TakeBuffer(COPY_BUFFER_SIZE);
  for (RebuiltVolume& volume : rebuilt) PutInPlace(volume, buffer);
  DeletePageBuffer(buffer);
  int count = static_cast<int>(rebuilt.size());
  ReleaseRebuiltVolumes(rebuilt);

  // The set is checked again as it now stands on the disk; the rebuilt
  // volumes of a set read through a command passed theirs in the walk aside.
  if (!FromCommand() && !SetIsWhole(ScanVolumeSet(cursor)))
    FatalError(1, "\nThe set is still damaged after the repair.\n");
  Print("\n%d sundra file%s rebuilt.\n", count, count == 1 ? "" : "s");
  ReleaseVolumeSet(cursor);
}
