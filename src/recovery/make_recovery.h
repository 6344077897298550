// Computing the recovery volumes of a finished set from its data volumes on
// disk, a chunk of stripes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct VolumeCursor;

// The memory the recovery buffers take at most, whatever the volumes' size:
// two chunks of every row of a pass, one written while the next is computed.
// The data are read a piece at a time into each thread's own buffer.
constexpr size_t RECOVERY_CHUNK_BUDGET = 4 << 20;

// Writes the k recovery volumes NAME.R00 ... of the set `cursor` names, whose
// n data volumes NAME.S00 ... are whole on disk, under their names or staged
// (staged_files.h). The recovery volumes are staged: they take their names
// with the data volumes staged beside them (CompleteVolumeSet), or at
// CommitRecoveryVolumes, so that a run that stops leaves the recovery
// volumes of those names as they were. The same data volumes and k always
// give the same bytes. A `streamed` set takes the code over GF(2^16)
// whatever its n (WideRecovery).
void MakeRecoveryVolumes(const VolumeCursor& cursor, int n, int k, bool streamed);

// The same with a line that names them first, for the commands that write
// recovery volumes (c -r, r -r), which then print their summaries.
void WriteRecoveryVolumes(const VolumeCursor& cursor, int n, int k, bool streamed);

// Gives the staged recovery volumes of a set written under its names their
// names, all at once, then removes those of rows k and above that an earlier
// set left.
void CommitRecoveryVolumes(const VolumeCursor& cursor, int k);

// Removes the recovery volumes of rows `first` to 99, where there are any.
void RemoveRecoveryVolumesFrom(const VolumeCursor& cursor, int first);
