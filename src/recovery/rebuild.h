// The rebuild of a set's damaged volumes from the others, each into an
// unnamed work file: the readers read a rebuilt data volume in place of the
// damaged one, and repair copies each rebuilt volume into place.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"
#include "recovery/scan.h"

struct RebuiltVolume {
  bool recovery = false;  // a recovery volume, else a data volume
  int16_t number = 0;
  int64_t length = 0;         // as the index gives it
  Stream stream;              // the work file, turned to reading from its start
  uint8_t* buffer = nullptr;  // the work file's buffer
  bool whole = false;         // every block of it matches its CRC-32C
};

// Rebuilds every damaged data volume, and with `with_recovery` every damaged
// recovery volume too. A block of a lost stripe stays as the damaged volume
// held it (zeros where it was missing), so that what lies before it still
// reads whole. The work files of command r (`with_recovery`) lie in the
// current directory, as its other work files do; those of the readers, who
// may read a set from a directory they cannot write, in TemporaryDirectory.
std::vector<RebuiltVolume> RebuildVolumes(const VolumeCursor& volumes, const SetScan& scan, bool with_recovery);

// Closes the work files.
void ReleaseRebuiltVolumes(std::vector<RebuiltVolume>& rebuilt);
