// The set read through its recovery volumes: before t or s walks a set, it is
// checked against the recovery volumes found beside it, and each data volume
// that is missing, or damaged so that its own records fail, is rebuilt and
// read in place of its file. The data volumes outrank the index: one is used
// for the set only when the data volumes present bind it to the set, and a
// volume whose records pass their checks is never read around.
#pragma once

#include <vector>

#include "recovery/rebuild.h"
#include "recovery/scan.h"
#include "volume/sequence.h"

// What the readers learnt of the set's recovery volumes before the walk.
struct ReadThrough {
  SetScan scan;
  std::vector<RebuiltVolume> rebuilt;  // the damaged data volumes, rebuilt
  bool damaged = false;                // a volume is missing or damaged, or disagrees with the index
  bool protecting = false;             // r -r: t's walk checks the set before its recovery volumes are written
};
extern ReadThrough read_through;

// Before t or s walks a set on disk (one read through a command is checked
// as its volumes come, fetched_set.h): checks it against its recovery
// volumes, shows what is missing or damaged, and rebuilds the damaged data
// volumes, which the walk then reads in place of the files. Nothing in
// floppy mode.
void ReadThroughRecovery(VolumeCursor& cursor);
// ReadThroughRecovery's work on a set whose volumes can all be read: the
// check, the rebuild and the index weighed, the lines shown, and the rebuilt
// volumes put in place of their files.
void CheckAndRebuildSet(VolumeCursor& cursor);
// Notes on the cursor how many data volumes the index of `scan` counts, or
// none where it has no index (VolumeCursor::indexed_volumes).
void NoteIndexedVolumes(VolumeCursor& cursor, const SetScan& scan);
// After a walk that read every file: with `ask` (t), asks for a repair and
// returns true when a volume was missing or damaged; a lost stripe ends either
// reader with 1.
bool EndReadThroughRecovery(VolumeCursor& cursor, bool ask);

// Decides what the index found is worth, from what the data volumes say of
// themselves, once the damaged volumes are rebuilt (`rebuilt`, data volumes
// and perhaps recovery volumes). A data volume that disagrees with the index
// but whose records pass their checks is kept as it is (`kept`) and its
// rebuilt volume dropped; where it differs from that rebuilt volume in more
// than a few bytes it is a vote against the index, and where such votes are
// not outnumbered by the volumes that match the index exactly, the index is
// another set's: it is dropped (DropIndex) with every rebuilt volume. In the
// 2.00 form, whose CRC cannot see a change in the lowest bit of a byte, a
// volume that differs in such bits alone is rebuilt all the same
// (`below_crc`) where no volume votes against the index.
void WeighIndex(const VolumeCursor& cursor, SetScan& scan, std::vector<RebuiltVolume>& rebuilt);

// Whether a data volume was kept over the index.
bool AnyKept(const SetScan& scan);

// Prints a line for every volume the check found missing or damaged, and for
// every file of a recovery volume's name that was ignored.
void ShowSetScan(const VolumeCursor& cursor, const SetScan& scan);
// Stops the run: more blocks are lost than the recovery volumes can rebuild.
[[noreturn]] void TooMuchLost(const SetScan& scan);
// The name a line shows for a volume of the set: NAME.S00 for data volumes
// (kind 's'), NAME.R00 for recovery volumes (kind 'r'), upper-cased.
std::string ShownVolumeName(const VolumeCursor& cursor, char kind, int number);
// The set as typed, with its drive, as a word for the shell: what a message
// asks the user to enter.
std::string SetAsTyped(const VolumeCursor& cursor);
