// A record whose size and CRCs follow its bytes, in a trailer (volume/format.h):
// its bytes are read a segment at a time, and the trailer gives the record its
// size and CRCs once they are all produced, which the record is then checked
// against as any other.
#pragma once

#include "reader/walk.h"

// Whether the header just read starts such a record: a stored record of
// version 202 whose size field is SIZE_IN_TRAILER.
bool HasTrailer(const RecordHeader& header, int16_t version);
// Starts the record at its first segment's length.
void StartTrailerRecord(Walk& reading);
// Produces the record's bytes that lie in the open volume into `sink`
// (nullptr: none), up to the end of its trailer or of the volume. A trailer
// that does not hold its check where it lies, or does not count the bytes
// before it, stops the run.
void ProduceTrailerRecordBytes(Walk& reading, VolumeCursor& volumes, Stream* sink);
