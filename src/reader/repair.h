// Command r: rewrites each missing or damaged volume of a set, data or
// recovery, from the others; and the check of a set that t and s make first.
#pragma once

#include <vector>

#include "recovery/rebuild.h"
#include "recovery/scan.h"

// What the readers learnt of the set's recovery volumes before the walk.
struct RepairRun {
  SetScan scan;
  std::vector<RebuiltVolume> rebuilt;  // the damaged data volumes, rebuilt
  bool damaged = false;                // a volume is missing or damaged
  bool protecting = false;             // r -r: t's walk checks the set before its recovery volumes are written
  int exit_code = 0;                   // 2 once t read a damaged set through its recovery volumes
};
extern RepairRun repair_run;

void Repair();

// Before t or s walks the set: checks it against its recovery volumes, shows
// what is missing or damaged, and rebuilds the damaged data volumes, which the
// walk then reads in place of the files. Nothing in floppy mode.
void ReadThroughRecovery(VolumeCursor& volumes);
// After a walk that read every file: t ends with 2 and asks for a repair when
// a volume was missing or damaged (`ask`); a lost stripe ends either reader
// with 1.
void EndReadThroughRecovery(VolumeCursor& volumes, bool ask);

// Prints a line for every volume the check found missing or damaged, and for
// every file of a recovery volume's name that was ignored.
void ShowSetScan(const VolumeCursor& volumes, const SetScan& scan);
