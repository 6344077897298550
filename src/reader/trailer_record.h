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
// Takes a byte of a segment's length or of the trailer, the one at
// `position` of the open volume: once the length is whole the segment's
// bytes follow (Walk::segment_left), once the trailer is whole the record
// has its size and CRCs. A trailer that does not hold its check where it
// lies, or does not count the bytes before it, stops the run.
void TakeTrailerByte(Walk& reading, const VolumeCursor& cursor, int64_t position, uint8_t byte);
