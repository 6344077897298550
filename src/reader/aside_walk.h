// The set walked as t walks it, in a child process that prints nothing, to
// learn which volumes hold records that fail their checks before a reader
// trusts a recovery index over them. A walk that stops (a damaged header, a
// volume that cannot be opened) ends only the child.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/sequence.h"

// One flag a volume, for every volume a set may have.
struct VolumeVerdicts {
  bool finished = false;  // the walk reached the end record and nothing failed on the way there
  std::vector<uint8_t> reached = std::vector<uint8_t>(LAST_LONG_VOLUME_INDEX + 1, 0);
  // A record that touches the volume failed its check, or the walk stopped
  // in it (or in the record that led into it).
  std::vector<uint8_t> failed = std::vector<uint8_t>(LAST_LONG_VOLUME_INDEX + 1, 0);
  std::vector<uint8_t> long_form = std::vector<uint8_t>(LAST_LONG_VOLUME_INDEX + 1, 0);  // of the long form
};

// Walks the set from volume 00 as `cursor` stands (its substitutes too),
// decoding version 1.0 records in `version_100_mode`. `cursor` and the
// walk of this process are left as they were.
VolumeVerdicts WalkSetAside(const VolumeCursor& cursor, uint8_t version_100_mode);
