/*
 * Binds headers and trailers to where they lie by running one checksum over the place and then the
 * bytes before the check field. Sealing encodes first and fills in the check last; verifying
 * computes it again and compares.
 */
#include "codec/header_check.h"

#include "codec/crc32c.h"

uint32_t HeaderCheck(HeaderPlace place, const uint8_t* bytes, int32_t count) {
  // Low byte first by shifts, whatever the processor: volume 3, offset 700 gives 03 00 BC 02 and
  // six zeros.
  uint8_t where[10];
  auto volume = static_cast<uint16_t>(place.volume);
  auto offset = static_cast<uint64_t>(place.offset);
  for (int i = 0; i < 2; ++i) where[i] = static_cast<uint8_t>(volume >> (8 * i));
  for (int i = 0; i < 8; ++i) where[2 + i] = static_cast<uint8_t>(offset >> (8 * i));
  uint32_t crc = UpdateCrc32cByTable(sizeof where, CRC32C_START, where);
  // Continues from the place's running value; the complement is taken once, at the end.
  return ~UpdateCrc32cByTable(static_cast<uint32_t>(count), crc, bytes);
}

EncodedHeader SealedHeader(RecordHeader header, HeaderPlace place) {
  EncodedHeader encoded = EncodeLongRecordHeader(header);
  // The first encoding's own check bytes are left out of the count, so their value doesn't matter.
  header.check = HeaderCheck(place, encoded.bytes.data(), encoded.size - HEADER_CHECK_SIZE);
  return EncodeLongRecordHeader(header);
}

EncodedHeader SealedEndRecord(HeaderPlace place) {
  EncodedHeader encoded = EncodeEndRecordAs(true, 0);
  return EncodeEndRecordAs(true, HeaderCheck(place, encoded.bytes.data(), encoded.size - HEADER_CHECK_SIZE));
}

bool HeaderCheckHolds(const RecordHeader& header, HeaderPlace place) {
  // Works from the parsed fields, encoded again, not from the bytes as read.
  EncodedHeader encoded = IsEndRecord(header) ? EncodeEndRecordAs(true, 0) : EncodeLongRecordHeader(header);
  return HeaderCheck(place, encoded.bytes.data(), encoded.size - HEADER_CHECK_SIZE) == header.check;
}

std::array<uint8_t, TRAILER_BYTES> SealedTrailer(const RecordTrailer& trailer, HeaderPlace place) {
  std::array<uint8_t, TRAILER_BYTES> bytes{};
  PutField(bytes.data(), TRAILER_SIZE, trailer.size);
  PutField(bytes.data(), TRAILER_CRC, trailer.crc);
  PutField(bytes.data(), TRAILER_CRC32C, trailer.crc32c);
  // Must come last, since it covers the three fields above.
  PutField(bytes.data(), TRAILER_CHECK, HeaderCheck(place, bytes.data(), TRAILER_CHECK.offset));
  return bytes;
}

bool OpenTrailer(const uint8_t* bytes, HeaderPlace place, RecordTrailer& trailer) {
  if (HeaderCheck(place, bytes, TRAILER_CHECK.offset) != GetField(bytes, TRAILER_CHECK)) return false;
  trailer.size = GetField(bytes, TRAILER_SIZE);
  trailer.crc = static_cast<uint32_t>(GetField(bytes, TRAILER_CRC));
  trailer.crc32c = static_cast<uint32_t>(GetField(bytes, TRAILER_CRC32C));
  // On a false result here, unlike the one above, `trailer` has already been overwritten.
  return trailer.size < SIZE_IN_TRAILER;
}
