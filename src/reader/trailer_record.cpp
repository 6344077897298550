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

// A segment's length, complete in `reading.pending`.
void TakeSegmentLength(Walk& reading, const VolumeCursor& cursor) {
  uint64_t length = 0;
  for (int i = SEGMENT_LENGTH_SIZE - 1; i >= 0; --i) length = length << 8 | reading.pending[i];
  reading.pending_count = 0;
  if (length > LARGEST_SEGMENT) DamagedTrailer(cursor, cursor.index);
  reading.segment_left = length;
  reading.in_trailer = length == 0;
}

// The trailer, complete in `reading.pending`: the record takes its size and CRCs.
void TakeTrailer(Walk& reading, const VolumeCursor& cursor) {
  RecordTrailer trailer;
  if (!OpenTrailer(reading.pending, reading.trailer_place, trailer) || trailer.size != reading.produced) {
    DamagedTrailer(cursor, reading.trailer_place.volume);
  }
  reading.header.size = trailer.size;
  reading.header.crc = trailer.crc;
  reading.header.crc32c = trailer.crc32c;
}

}  // namespace

bool HasTrailer(const RecordHeader& header, int16_t version) {
  return HeadersChecked(version) && header.mode == MODE_STORED && header.size == SIZE_IN_TRAILER;
}

void StartTrailerRecord(Walk& reading) {
  reading.trailer = true;
  reading.segment_left = 0;
  reading.pending_count = 0;
  reading.in_trailer = false;
}

void TakeTrailerByte(Walk& reading, const VolumeCursor& cursor, int64_t position, uint8_t byte) {
  if (reading.in_trailer && reading.pending_count == 0) reading.trailer_place = {cursor.index, position};
  reading.pending[reading.pending_count++] = byte;
  if (!reading.in_trailer && reading.pending_count == SEGMENT_LENGTH_SIZE) TakeSegmentLength(reading, cursor);
  if (reading.in_trailer && reading.pending_count == TRAILER_BYTES) TakeTrailer(reading, cursor);
}
