/*
 * Reads what frames the bytes of a record whose size its header does not know: a length before
 * each segment, a zero length after the last, then the trailer. Both gather byte by byte in
 * `pending`, so either may run across a volume's end; the segments' own bytes do not pass through
 * here.
 */
#include "reader/trailer_record.h"

#include <algorithm>
#include <cstdint>

#include "cli/fatal.h"
#include "codec/header_check.h"
#include "volume/sequence.h"

namespace {

// The largest segment: its length is below 2^31.
constexpr uint64_t LARGEST_SEGMENT = 0x7FFFFFFF;

[[noreturn]] void DamagedTrailer(const VolumeCursor& cursor, int32_t volume) {
  FatalError(1, "\nDamaged record trailer in %s.\n", VolumePath(cursor, volume).c_str());
}

// A segment's length, complete in `trailer.pending`.
void TakeSegmentLength(TrailerRead& trailer, const VolumeCursor& cursor) {
  uint64_t length = 0;
  // The lowest byte comes first: 2C 01 followed by zeros gives 300.
  for (int i = SEGMENT_LENGTH_SIZE - 1; i >= 0; --i) length = length << 8 | trailer.pending[i];
  // Emptied so that the next length or the trailer starts at the front, and its first byte is
  // known by the zero count.
  trailer.pending_count = 0;
  if (length > LARGEST_SEGMENT) DamagedTrailer(cursor, cursor.index);
  trailer.segment_left = length;
  trailer.in_trailer = length == 0;
}

// The trailer, complete in `trailer.pending`: the record takes its size and CRCs.
void TakeTrailer(const TrailerRead& trailer, RecordHeader& header, uint64_t produced, const VolumeCursor& cursor) {
  RecordTrailer fields;
  if (!OpenTrailer(trailer.pending, trailer.place, fields) || fields.size != produced) {
    DamagedTrailer(cursor, trailer.place.volume);
  }
  header.size = fields.size;
  header.crc = fields.crc;
  header.crc32c = fields.crc32c;
}

}  // namespace

// Holds only until the trailer is taken, which overwrites the marker in `header.size` with the
// real size.
bool HasTrailer(const RecordHeader& header, int16_t version) {
  return version == VERSION_203 && header.mode == MODE_STORED && header.size == SIZE_IN_TRAILER;
}

void StartTrailerRecord(TrailerRead& trailer) {
  trailer.present = true;
  trailer.segment_left = 0;
  trailer.pending_count = 0;
  trailer.in_trailer = false;
}

void TakeTrailerByte(TrailerRead& trailer, RecordHeader& header, uint64_t produced, const VolumeCursor& cursor,
                     int64_t position, uint8_t byte) {
  // Noted at the first byte only, as later ones may lie in the next volume.
  if (trailer.in_trailer && trailer.pending_count == 0) trailer.place = {cursor.index, position};
  trailer.pending[trailer.pending_count++] = byte;
  if (!trailer.in_trailer && trailer.pending_count == SEGMENT_LENGTH_SIZE) TakeSegmentLength(trailer, cursor);
  if (trailer.in_trailer && trailer.pending_count == TRAILER_BYTES) TakeTrailer(trailer, header, produced, cursor);
}
