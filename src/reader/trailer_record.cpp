#include "reader/trailer_record.h"

#include <algorithm>
#include <cstdint>

#include "cli/fatal.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/header_check.h"
#include "platform/stream.h"
#include "volume/sequence.h"

namespace {

// The largest segment: its length is below 2^31.
constexpr uint64_t LARGEST_SEGMENT = 0x7FFFFFFF;

void TakeSegmentBytes(Walk& reading, Stream* sink, const uint8_t* bytes, int64_t count) {
  reading.running_crc = UpdateCrc(static_cast<uint32_t>(count), reading.running_crc, bytes);
  reading.running_crc32c = UpdateCrc32c(static_cast<uint32_t>(count), reading.running_crc32c, bytes);
  if (!WriteToSink(sink, bytes, count)) SinkWriteFailure(reading);
  CountProduced(reading, count);
}

[[noreturn]] void DamagedTrailer(const VolumeCursor& volumes, int32_t volume) {
  FatalError(1, "\nDamaged record trailer in %s.\n", VolumePath(volumes, volume).c_str());
}

// A segment's length, complete in `reading.pending`.
void TakeSegmentLength(Walk& reading, const VolumeCursor& volumes) {
  uint64_t length = 0;
  for (int i = SEGMENT_LENGTH_SIZE - 1; i >= 0; --i) length = length << 8 | reading.pending[i];
  reading.pending_count = 0;
  if (length > LARGEST_SEGMENT) DamagedTrailer(volumes, volumes.index);
  reading.segment_left = length;
  reading.in_trailer = length == 0;
}

// The trailer, complete in `reading.pending`: the record takes its size and CRCs.
void TakeTrailer(Walk& reading, const VolumeCursor& volumes) {
  RecordTrailer trailer;
  if (!OpenTrailer(reading.pending, reading.trailer_place, trailer) || trailer.size != reading.produced) {
    DamagedTrailer(volumes, reading.trailer_place.volume);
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

void ProduceTrailerRecordBytes(Walk& reading, VolumeCursor& volumes, Stream* sink) {
  while (!RecordDone(reading) && TellStream(volumes.stream) < volumes.length) {
    Stream* volume = volumes.stream;
    if (reading.segment_left > 0) {
      int64_t count = BufferedBytes(volume);
      // The volume is shorter than it measured, or cannot be read.
      if (count == 0) FatalError(1, "Fatal error in InputBit!\n");
      count = std::min<int64_t>({count, static_cast<int64_t>(reading.segment_left), volumes.length - TellStream(volume)});
      TakeSegmentBytes(reading, sink, BufferCursor(volume), count);
      AdvanceBuffer(volume, count);
      reading.segment_left -= static_cast<uint64_t>(count);
      continue;
    }
    // A length or the trailer, which may run on into the next volume.
    if (reading.in_trailer && reading.pending_count == 0) reading.trailer_place = {volumes.index, TellStream(volume)};
    const int byte = GetByte(volume);
    if (byte == STREAM_EOF) FatalError(1, "Fatal error in InputBit!\n");
    reading.pending[reading.pending_count++] = static_cast<uint8_t>(byte);
    if (!reading.in_trailer && reading.pending_count == SEGMENT_LENGTH_SIZE) TakeSegmentLength(reading, volumes);
    if (reading.in_trailer && reading.pending_count == TRAILER_BYTES) TakeTrailer(reading, volumes);
  }
}
