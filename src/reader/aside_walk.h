// The set walked as t walks it, in a child process that prints nothing, to
// learn which volumes hold records that fail their checks before a reader
// trusts a recovery index over them. A walk that stops (a damaged header, a
// volume that cannot be opened) ends only the child.
#pragma once

#include <array>
#include <cstdint>

#include "volume/sequence.h"

struct VolumeVerdicts {
  bool finished = false;  // the walk reached the end record and nothing failed on the way there
  std::array<uint8_t, LAST_VOLUME_INDEX + 1> reached{};
  // A record that touches the volume failed its check, or the walk stopped
  // in it (or in the record that led into it).
  std::array<uint8_t, LAST_VOLUME_INDEX + 1> failed{};
  std::array<uint8_t, LAST_VOLUME_INDEX + 1> long_form{};  // the volume is of the long form
};

// Walks the set from volume 00 as `volumes` stands (its substitutes too),
// decoding version 1.0 records in `version_100_mode`. `volumes` and the
// walk of this process are left as they were.
VolumeVerdicts WalkSetAside(const VolumeCursor& volumes, uint8_t version_100_mode);
