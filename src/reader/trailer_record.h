// A record whose size and CRCs follow its bytes, in a trailer (volume/format.h):
// its bytes are read a segment at a time, and the trailer gives the record its
// size and CRCs once they are all produced, which the record is then checked
// against as any other.
#pragma once

#include <cstdint>

#include "codec/header_check.h"
#include "volume/format.h"
#include "volume/sequence.h"

// Such a record as far as it is read: the bytes left of the segment being
// produced, and a segment's length or the trailer as far as it is read, the
// trailer from `place` on.
struct TrailerRead {
  bool present = false;  // the record being read has a trailer
  uint64_t segment_left = 0;
  bool in_trailer = false;
  uint8_t pending[TRAILER_BYTES] = {};
  int32_t pending_count = 0;
  HeaderPlace place{-1, 0};
};

// Whether the header just read starts such a record: a stored record of
// version 203 whose size field is SIZE_IN_TRAILER.
bool HasTrailer(const RecordHeader& header, int16_t version);
// Starts the record at its first segment's length.
void StartTrailerRecord(TrailerRead& trailer);
// Takes a byte of a segment's length or of the trailer, the one at
// `position` of the open volume, of a record of which `produced` bytes are
// out: once the length is whole the segment's bytes follow
// (TrailerRead::segment_left), once the trailer is whole `header` has the
// record's size and CRCs. A trailer that does not hold its check where it
// lies, or does not count the bytes before it, stops the run.
void TakeTrailerByte(TrailerRead& trailer, RecordHeader& header, uint64_t produced, const VolumeCursor& cursor,
                     int64_t position, uint8_t byte);
