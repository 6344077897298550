// The check of a set against its recovery volumes and the rebuild of what it
// found damaged, as command t runs them before its walk (and with bit 3 of
// the flags as command r rebuilds), over a set of up to three data volumes
// and two recovery volumes taken from the input (layout in recovery_input.h).
// Besides the sanitizers and the bounds fuzz/run gives each input (time,
// memory, the size of a work file), it checks what no damaged set may cause:
// a file of the set changed, a file left beside it or in the current
// directory, a rebuild of a set the check found whole, or a rebuilt volume
// of another length than the index gives it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_support.h"
#include "platform/stream.h"
#include "recovery/rebuild.h"
#include "recovery/scan.h"
#include "recovery_input.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace {

// What the run found and rebuilt, for CheckRebuilt.
SetScan scan;
std::vector<RebuiltVolume> rebuilt;
int64_t longest_file = 0;  // of the set's files, data and recovery

std::string SetFileName(char kind, size_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "F.%c%02d", kind, static_cast<int>(number));
  return name;
}

void CheckRebuilt() {
  if (!rebuilt.empty() && SetIsWhole(scan)) Broken("a whole set was rebuilt");
  for (RebuiltVolume& volume : rebuilt) {
    const std::vector<VolumeLoss>& losses = volume.recovery ? scan.recovery : scan.data;
    if (volume.number < 0 || static_cast<size_t>(volume.number) >= losses.size() || !losses[volume.number].damaged)
      Broken("a volume the check did not find damaged was rebuilt");
    uint64_t length = volume.recovery ? scan.index.index_size + scan.index.blocks * scan.index.block_size
                                      : scan.index.lengths[volume.number];
    if (static_cast<uint64_t>(volume.length) != length) Broken("a rebuilt volume is not of the length its index gives");
    // An index claims lengths; what is written is bounded by the files beside it.
    int64_t written = StreamLength(&volume.stream);
    if (written > volume.length || (written < volume.length && volume.whole))
      Broken("a rebuilt volume is cut short but taken for whole");
    if (written > longest_file + static_cast<int64_t>(scan.index.index_size + scan.index.block_size))
      Broken("a rebuilt volume is longer than the files beside it justify");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartRun(size)) return -1;
  RecoveryInput input = SplitRecoveryInput(data, size);
  ClearVolumes();
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < input.data.size(); ++i)
    if (!input.data[i].empty()) files.emplace_back(SetFileName('S', i), input.data[i]);
  for (size_t i = 0; i < input.recovery.size(); ++i) files.emplace_back(SetFileName('R', i), input.recovery[i]);
  longest_file = 0;
  for (const auto& [name, bytes] : files) {
    WriteSetFile(name, bytes);
    longest_file = std::max<int64_t>(longest_file, static_cast<int64_t>(bytes.size()));
  }

  static const Arguments arguments({"sundra", "t", "..\\VOL\\f"});
  const bool with_recovery = input.with_recovery;
  scan = SetScan{};
  RunGuarded([&] {
    ParseCommandLine(arguments.argc(), arguments.argv.data());
    TakeVolumeSet(cursor);
    LockVolumeSet(cursor, StreamMode::READ);
    scan = ScanVolumeSet(cursor);
    if (scan.indexed) {
      rebuilt = RebuildVolumes(cursor, scan, with_recovery);
      CheckRebuilt();
      ReleaseRebuiltVolumes(rebuilt);
    }
    ReleaseVolumeSet(cursor);
  });

  const std::string volume_dir = scratch_root + "/VOL/";
  if (NamesIn(volume_dir).size() != files.size()) Broken("a file appeared beside the volumes");
  for (const auto& [name, bytes] : files) {
    if (ReadWholeFile(volume_dir + name) != bytes) Broken("a file of the set was changed");
  }
  if (NamesIn(scratch_root).size() != 2) Broken("a file appeared outside the current directory");
  if (!NamesIn(".").empty()) Broken("a work file was left in the current directory");
  return 0;
}
