#include "reader/fetched_set.h"

#include <vector>

#include "platform/console.h"
#include "reader/read_through.h"
#include "recovery/recovery_format.h"
#include "recovery/scan.h"
#include "volume/fetch.h"

namespace {

// The recovery volumes tried for the index: the first, and the second where
// the first is lost. A set with no recovery volume costs two commands that fail.
constexpr int16_t INDEX_ROWS_TRIED = 2;

struct FetchedSet {
  bool indexed = false;
  RecoveryIndex index;
  std::vector<uint8_t> checked;  // by data volume: fetched and checked against the index
  bool rebuilt = false;          // the set was checked whole (CheckAndRebuildSet)
};
FetchedSet fetched_set;

void RebuildFetchedSet(VolumeCursor& cursor) {
  fetched_set.rebuilt = true;
  FetchWholeSet(cursor);
  // Met during the walk, the lines of the check stand apart from its own.
  if (cursor.index > 0 || cursor.stream != nullptr) Print("\n");
  CheckAndRebuildSet(cursor);
  // What the walk has passed, the recovery volumes and the volumes read
  // through their rebuilt ones are done with.
  ReleaseFetchedBefore(cursor.index, true);
  for (int32_t c : HeldVolumes())
    if (SubstituteOf(cursor, c) != nullptr && HeldMember('s', c) != cursor.stream) ReleaseFetched(c);
}

// Every member of the set matched the index: noted as the check of a set on
// disk notes a whole one, for what t lists of it (t --json).
void NoteSetWhole(VolumeCursor& cursor) {
  const RecoveryIndex& index = fetched_set.index;
  SetScan& scan = read_through.scan;
  scan = SetScan{};
  scan.indexed = true;
  scan.index = index;
  scan.data.resize(static_cast<size_t>(index.n));
  for (int c = 0; c < index.n; ++c) {
    VolumeLoss& loss = scan.data[c];
    loss.present = loss.exact = true;
    loss.found_length = static_cast<int64_t>(index.lengths[c]);
    loss.lost.assign(BlocksOf(index.lengths[c], index.block_size), 0);
    loss.whole_crc = index.volume_crcs[c];
  }
  scan.recovery.resize(static_cast<size_t>(index.k));
  for (VolumeLoss& loss : scan.recovery) {
    loss.present = true;
    loss.found_length = static_cast<int64_t>(index.index_size + index.blocks * index.block_size);
    loss.lost.assign(index.blocks, 0);
  }
  scan.stripe_lost.assign(index.blocks, 0);
  NoteIndexedVolumes(cursor, scan);
}

}  // namespace

bool FetchIndex(VolumeCursor& cursor) {
  bool fetched = false;
  int16_t row = 0;
  for (; row < INDEX_ROWS_TRIED; ++row) {
    if (FetchSetMember(cursor, 'r', row) == nullptr) continue;
    fetched = true;
    if (ReadRecoveryIndex(RecoveryVolumePath(cursor, row), row, fetched_set.index)) {
      fetched_set.indexed = true;
      break;
    }
  }
  if (fetched_set.indexed) {
    fetched_set.checked.assign(static_cast<size_t>(fetched_set.index.n), 0);
    SetFetchedLastVolume(fetched_set.index.n - 1);
  }
  return fetched && row > 0;
}

namespace {

void StartFetchedSet(VolumeCursor& cursor) {
  // A first recovery volume lost or of no index is damage that the set's
  // check shows, as it shows it on disk.
  if (FetchIndex(cursor)) {
    RebuildFetchedSet(cursor);
    return;
  }
  ReleaseFetchedBefore(0, true);
}

}  // namespace

void StartReadThrough(VolumeCursor& cursor) {
  if (FromCommand()) {
    StartFetchedSet(cursor);
  } else {
    ReadThroughRecovery(cursor);
  }
}

void CheckFetchedAhead(VolumeCursor& cursor, bool coded_record_under_way) {
  if (!fetched_set.indexed || fetched_set.rebuilt) return;
  const int32_t last = cursor.index + (cursor.stream != nullptr && coded_record_under_way ? 1 : 0);
  for (int32_t c = cursor.index; c <= last && c < fetched_set.index.n; ++c) {
    if (fetched_set.checked[c] != 0) continue;
    fetched_set.checked[c] = 1;
    if (FetchSetMember(cursor, 's', c) == nullptr ||
        !VolumeMatchesIndex(VolumePath(cursor, c), fetched_set.index, static_cast<int>(c))) {
      RebuildFetchedSet(cursor);
      return;
    }
  }
}

void FetchWholeSet(VolumeCursor& cursor) {
  if (!fetched_set.indexed) return;
  for (int32_t c = 0; c < fetched_set.index.n; ++c) FetchSetMember(cursor, 's', c);
  for (int16_t r = 0; r < fetched_set.index.k; ++r) FetchSetMember(cursor, 'r', r);
}

void CheckFetchedRecovery(VolumeCursor& cursor) {
  if (!fetched_set.indexed || fetched_set.rebuilt) return;
  for (int16_t row = 0; row < fetched_set.index.k; ++row) {
    const bool matches = FetchSetMember(cursor, 'r', row) != nullptr &&
                         RecoveryVolumeMatchesIndex(RecoveryVolumePath(cursor, row), fetched_set.index, row);
    ReleaseFetchedBefore(cursor.index, true);
    if (!matches) {
      RebuildFetchedSet(cursor);
      return;
    }
  }
  // A walk of chosen names passes volumes by unchecked.
  for (uint8_t checked : fetched_set.checked)
    if (checked == 0) return;
  NoteSetWhole(cursor);
}
