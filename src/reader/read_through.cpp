#include "reader/read_through.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/console.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/upper_case.h"
#include "reader/aside_walk.h"
#include "reader/walk.h"
#include "volume/fetch.h"

ReadThrough read_through;

namespace {

constexpr int64_t COMPARE_WINDOW = 64 << 10;
constexpr int64_t FEW_BYTES = 64;

void ShowVolumeLine(const std::string& name, int64_t length, const char* status) {
  Print("%-12s %9" PRId64 " ---------------------------------- %s\n", name.c_str(), length, status);
}

void ShowLoss(const VolumeCursor& cursor, const SetScan& scan, const VolumeLoss& loss, char kind, int number,
              int64_t length) {
  if (!loss.damaged) return;
  bool rebuildable = CanRebuild(scan, loss);
  const char* status = loss.kept        ? "Passes its checks, kept over the recovery files"
                       : loss.below_crc ? "Damaged below its CRC, can be rebuilt"
                       : !loss.present  ? (rebuildable ? "Missing, can be rebuilt" : "Missing, cannot be rebuilt")
                                        : (rebuildable ? "Damaged, can be rebuilt" : "Damaged, cannot be rebuilt");
  ShowVolumeLine(ShownVolumeName(cursor, kind, number), length, status);
}

// How a data volume's file differs from its rebuilt volume.
struct Difference {
  bool few = false;  // in a few bytes at most (FEW_BYTES, or 1 in 64)
  // In the lowest bit of some bytes and in nothing else, a change the 2.00
  // CRC cannot see.
  bool lowest_bits = false;
};

// Damage that a volume's own checks cannot see changes a few bytes of it (a
// byte of a header, the lowest bit of a byte under the 2.00 CRC, the end
// record's last bytes): a volume of another set differs in far more.
Difference CompareWithRebuilt(const VolumeCursor& cursor, int16_t number, RebuiltVolume& rebuilt) {
  Difference difference;
  VolumeFile file;
  if (!OpenVolumeFile(file, VolumePath(cursor, number))) return difference;
  const int64_t length = StreamLength(&file.stream);
  const int64_t allowed = std::max<int64_t>(FEW_BYTES, rebuilt.length / 64);
  int64_t differing = length > rebuilt.length ? length - rebuilt.length : rebuilt.length - length;
  bool lowest_bits = length == rebuilt.length;
  const int64_t common = std::min(length, rebuilt.length);
  uint8_t* ours = TakeBuffer(COMPARE_WINDOW);
  uint8_t* theirs = TakeBuffer(COMPARE_WINDOW);
  RewindStream(&rebuilt.stream);
  for (int64_t at = 0; differing <= allowed && at < common; at += COMPARE_WINDOW) {
    int64_t count = std::min(COMPARE_WINDOW, common - at);
    if (ReadVolumeBytes(file.stream, at, ours, count) != count || ReadBlock(&rebuilt.stream, theirs, count) != count) {
      differing = allowed + 1;
      break;
    }
    for (int64_t i = 0; i < count; ++i) {
      differing += ours[i] != theirs[i];
      lowest_bits = lowest_bits && (ours[i] ^ theirs[i]) <= 1;
    }
  }
  RewindStream(&rebuilt.stream);
  DeletePageBuffer(ours);
  DeletePageBuffer(theirs);
  CloseVolumeFile(file);
  difference.few = differing <= allowed;
  difference.lowest_bits = difference.few && lowest_bits;
  return difference;
}

RebuiltVolume* RebuiltData(std::vector<RebuiltVolume>& rebuilt, int number) {
  for (RebuiltVolume& volume : rebuilt)
    if (!volume.recovery && volume.number == number) return &volume;
  return nullptr;
}

void DropRebuilt(std::vector<RebuiltVolume>& rebuilt, int number) {
  for (size_t i = 0; i < rebuilt.size(); ++i) {
    if (rebuilt[i].recovery || rebuilt[i].number != number) continue;
    std::vector<RebuiltVolume> one = {rebuilt[i]};
    ReleaseRebuiltVolumes(one);
    rebuilt.erase(rebuilt.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// What the data volumes say of the index.
struct IndexVotes {
  int exact = 0;    // volumes that match it
  int against = 0;  // volumes that speak against it
  // Volumes of the 2.00 form that pass their checks and differ from their
  // rebuilt volumes only in the lowest bits of bytes.
  std::vector<int16_t> lowest_bits;
};

// The vote of data volume c, which disagrees with the index and whose
// records pass their checks.
void WeighKeptVolume(const VolumeCursor& cursor, const SetScan& scan, int16_t c, RebuiltVolume* volume, bool long_form,
                     IndexVotes& votes) {
  const VolumeLoss& loss = scan.data[c];
  // One the index cannot even rebuild speaks against it too.
  int64_t claimed = static_cast<int64_t>(scan.index.lengths[c]);
  bool far = std::max(loss.found_length, claimed) - std::min(loss.found_length, claimed) > FEW_BYTES;
  Difference difference;
  if (!far && volume != nullptr && volume->whole) difference = CompareWithRebuilt(cursor, c, *volume);
  if (!difference.few) {
    ++votes.against;
  } else if (difference.lowest_bits && !long_form) {
    votes.lowest_bits.push_back(c);
  }
}

// Walks the set as it stands, the missing volumes rebuilt, and keeps each
// data volume that disagrees with the index and whose records pass.
void WeighDisagreeingVolumes(const VolumeCursor& cursor, SetScan& scan, std::vector<RebuiltVolume>& rebuilt,
                             IndexVotes& votes) {
  VolumeCursor walked = cursor;
  for (RebuiltVolume& volume : rebuilt) {
    if (!volume.recovery && !scan.data[volume.number].present) SetSubstitute(walked, volume.number, &volume.stream);
  }
  VolumeVerdicts verdicts = WalkSetAside(walked, walk.version_100_mode);
  for (int16_t c = 0; c < static_cast<int16_t>(scan.data.size()); ++c) {
    VolumeLoss& loss = scan.data[c];
    if (!loss.present || !loss.damaged || verdicts.reached[c] == 0 || verdicts.failed[c] != 0) continue;
    loss.kept = true;
    WeighKeptVolume(cursor, scan, c, RebuiltData(rebuilt, c), verdicts.long_form[c] != 0, votes);
  }
}

}  // namespace

std::string ShownVolumeName(const VolumeCursor& cursor, char kind, int number) {
  std::string name = cursor.set.name + MemberSuffix(kind, number);
  UpperCase(name);
  return name;
}

std::string SetAsTyped(const VolumeCursor& cursor) {
  std::string set = cursor.set.dir + cursor.set.name;
  if (cursor.set.drive != -1) set = std::string(1, static_cast<char>('A' + cursor.set.drive)) + ":" + set;
  return ShellWord(set);
}

void TooMuchLost(const SetScan& scan) {
  FatalError(1,
             "\n%" PRIu64 " block%s of %" PRIu32 " bytes in %" PRIu64
             " stripe%s cannot be rebuilt: more is lost than the recovery files can rebuild.\n",
             scan.blocks_lost, scan.blocks_lost == 1 ? "" : "s", scan.index.block_size, scan.stripes_lost,
             scan.stripes_lost == 1 ? "" : "s");
}

void WeighIndex(const VolumeCursor& cursor, SetScan& scan, std::vector<RebuiltVolume>& rebuilt) {
  // A data volume that matches the index exactly is one vote for it. One
  // that disagrees but passes its own checks is kept as it is, and where it
  // differs from its rebuilt volume in more than a few bytes, or the index
  // does not know it, it is one vote against. A missing volume, or one whose
  // records fail, says nothing.
  IndexVotes votes;
  votes.against = scan.unindexed_volumes;
  bool questioned = false;
  for (const VolumeLoss& loss : scan.data) {
    votes.exact += loss.exact;
    questioned = questioned || (loss.present && loss.damaged);
  }
  if (questioned) WeighDisagreeingVolumes(cursor, scan, rebuilt, votes);
  if (votes.against > 0 && votes.exact <= votes.against) {
    ReleaseRebuiltVolumes(rebuilt);
    DropIndex(scan);
    return;
  }
  // The 2.00 CRC cannot see a change in the lowest bit of a byte: a volume of
  // that form that differs from the index in such bits alone, its headers
  // as they were, is rebuilt where no volume speaks against the index. No
  // newer version of a set differs from the older in those bits alone, so
  // this is damage. Any other difference, even of a byte, is one a newer
  // version of the set could have made, and the volume is kept.
  if (votes.against == 0) {
    for (int16_t c : votes.lowest_bits) {
      scan.data[c].kept = false;
      scan.data[c].below_crc = true;
    }
  }
  for (int16_t c = 0; c < static_cast<int16_t>(scan.data.size()); ++c)
    if (scan.data[c].kept) DropRebuilt(rebuilt, c);
}

bool AnyKept(const SetScan& scan) {
  for (const VolumeLoss& loss : scan.data)
    if (loss.kept) return true;
  return false;
}

void ShowSetScan(const VolumeCursor& cursor, const SetScan& scan) {
  for (size_t c = 0; c < scan.data.size(); ++c) {
    ShowLoss(cursor, scan, scan.data[c], 's', static_cast<int>(c), static_cast<int64_t>(scan.index.lengths[c]));
  }
  int64_t recovery_length = static_cast<int64_t>(scan.index.index_size + scan.index.blocks * scan.index.block_size);
  // A recovery volume that is there but ignored has the line that says why.
  for (int r = 0; r < static_cast<int>(scan.recovery.size()); ++r) {
    bool ignored = false;
    for (const IgnoredRecoveryVolume& file : scan.ignored) ignored = ignored || file.number == r;
    if (!ignored) ShowLoss(cursor, scan, scan.recovery[r], 'r', r, recovery_length);
  }
  for (const IgnoredRecoveryVolume& file : scan.ignored) {
    const char* status = file.why == IgnoredWhy::NOT_RECOVERY    ? "Not a recovery file, ignored"
                         : file.why == IgnoredWhy::DAMAGED_INDEX ? "Damaged index, ignored"
                         : file.why == IgnoredWhy::OTHER_USER    ? "Of another user, ignored"
                                                                 : "Of another set, ignored";
    ShowVolumeLine(ShownVolumeName(cursor, 'r', file.number), file.length, status);
  }
}

void ReadThroughRecovery(VolumeCursor& cursor) {
  if (FloppyMode(cursor)) return;
  CheckAndRebuildSet(cursor);
}

void NoteIndexedVolumes(VolumeCursor& cursor, const SetScan& scan) {
  cursor.indexed_volumes = scan.indexed ? static_cast<int32_t>(scan.data.size()) : -1;
}

void CheckAndRebuildSet(VolumeCursor& cursor) {
  read_through.scan = ScanVolumeSet(cursor);
  SetScan& scan = read_through.scan;
  NoteIndexedVolumes(cursor, scan);
  if (scan.indexed) {
    read_through.rebuilt = RebuildVolumes(cursor, scan, false);
    WeighIndex(cursor, scan, read_through.rebuilt);
    NoteIndexedVolumes(cursor, scan);
  }
  ShowSetScan(cursor, scan);
  if (!scan.indexed) {
    for (const IgnoredRecoveryVolume& file : scan.ignored) {
      read_through.damaged = read_through.damaged || file.why == IgnoredWhy::DAMAGED_INDEX;
    }
    return;
  }
  read_through.damaged = !SetIsWhole(scan);
  // A missing volume whose beginning cannot come back is missing as it is
  // from a set without recovery volumes.
  for (RebuiltVolume& volume : read_through.rebuilt) {
    const VolumeLoss& loss = scan.data[volume.number];
    if (!loss.present && !loss.lost.empty() && scan.stripe_lost[0] != 0) continue;
    SetSubstitute(cursor, volume.number, &volume.stream);
  }
}

bool EndReadThroughRecovery(VolumeCursor& cursor, bool ask) {
  if (read_through.scan.stripes_lost > 0) TooMuchLost(read_through.scan);
  for (RebuiltVolume& volume : read_through.rebuilt) SetSubstitute(cursor, volume.number, nullptr);
  ReleaseRebuiltVolumes(read_through.rebuilt);
  if (!ask || !read_through.damaged || read_through.protecting) return false;
  if (AnyKept(read_through.scan)) {
    Print(
        "\nRecovery files disagree with sundra files that pass their checks: enter sundra r -r:%d %s to "
        "write them anew.\n",
        read_through.scan.index.k, SetAsTyped(cursor).c_str());
  } else {
    // Through a command, r writes the rebuilt volumes into the set's directory.
    const std::string from = FromCommand() ? ShellWord("--from=" + options.from) + " " : "";
    Print("\nSundra files missing or damaged: enter sundra r %s%s to rebuild them.\n", from.c_str(),
          SetAsTyped(cursor).c_str());
  }
  return true;
}
