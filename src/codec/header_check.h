// The long form's header check (volume/format.h): the CRC-32C of the place a
// header lies at, its volume's number and its offset in that volume, and of
// the header's bytes before the check. The writer seals each header with it
// for the place it goes to; the readers compare it where they read it.
#pragma once

#include <array>
#include <cstdint>

#include "volume/format.h"

// Where a header lies. The check takes the volume's number as 2 bytes, which
// hold every volume's, to the long form's last, 65534.
struct HeaderPlace {
  int32_t volume = 0;
  int64_t offset = 0;
};

// The check of the first `count` bytes of a header at `place`.
uint32_t HeaderCheck(HeaderPlace place, const uint8_t* bytes, int32_t count);

// The long-form header or end record for `place`, its check made.
EncodedHeader SealedHeader(RecordHeader header, HeaderPlace place);
EncodedHeader SealedEndRecord(HeaderPlace place);

// Whether a header or end record of version 202, as read, holds the check
// for the place it was read at.
bool HeaderCheckHolds(const RecordHeader& header, HeaderPlace place);

// A record's trailer (volume/format.h) for `place`, where its first byte goes.
struct RecordTrailer {
  uint64_t size = 0;
  uint32_t crc = 0;
  uint32_t crc32c = 0;
};
std::array<uint8_t, TRAILER_BYTES> SealedTrailer(const RecordTrailer& trailer, HeaderPlace place);
// The trailer in `bytes`, read from `place`; false when its check does not
// hold there or its size is past the long form's largest.
bool OpenTrailer(const uint8_t* bytes, HeaderPlace place, RecordTrailer& trailer);
