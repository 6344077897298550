// A set read through a command (--from, volume/fetch.h) and its recovery
// volumes. Before the walk the index is fetched (NAME.R00, else NAME.R01),
// and no data volume: each volume is checked against the index, its length
// and CRC-32C, as it comes, before the walk reads it. The first one that is
// missing or damaged starts the check and rebuild of a set on disk
// (ReadThroughRecovery's) over every member fetched again, so that the walk
// goes on through the rebuilt volumes and gives back what it would from
// files. Without an index, a volume whose command fails is missing.
#pragma once

#include "volume/sequence.h"

// Fetches the index, where a recovery volume's command gives one, and notes
// how many data volumes the set has; the recovery volumes fetched are kept.
// True where the first recovery volume is lost or holds no index: damage.
bool FetchIndex(VolumeCursor& cursor);
// Before t or s walks the set. For a set read through a command, FetchIndex,
// and where that finds damage, the set's check and rebuild at once, else the
// recovery volumes are given back; for a set on disk, ReadThroughRecovery
// (read_through.h).
void StartReadThrough(VolumeCursor& cursor);

// At each turn of the walk and before it produces a record's bytes: the volume the walk is in or
// comes to next, and in a coded record (which the decoders take on into the
// next volume themselves) the one after it too, are fetched and checked
// against the index; the first that is missing or damaged rebuilds the set.
// `coded_record_under_way`: the walk is in a coded record, which the decoders
// take on into the next volume themselves.
void CheckFetchedAhead(VolumeCursor& cursor, bool coded_record_under_way);

// After t's walk, where the data volumes matched the index: each recovery
// volume is fetched and checked against it, one at a time; the first that is
// missing or damaged has the set checked whole, and named, as on disk.
void CheckFetchedRecovery(VolumeCursor& cursor);

// Before r rebuilds a set read through a command: every data and recovery
// volume the index names is fetched, as the check reads them from a directory.
void FetchWholeSet(VolumeCursor& cursor);
