#include "codec/header_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t Crc32cBitByBit(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

RecordHeader AHeader() {
  RecordHeader header;
  std::strcpy(header.name, "REPORT.TXT");
  header.size = 1234;
  header.crc = 0x11223344;
  header.host_name_size = 10;
  std::memcpy(header.host_name, "report.txt", 10);
  return header;
}

// The check is the CRC-32C of the place and the bytes before it: for the
// first header of volume 0, at offset 12, over 00 00 | 0C 00 .. 00 | header.
TEST(HeaderCheck, IsTheCrc32cOfThePlaceAndTheHeader) {
  EncodedHeader sealed = SealedHeader(AHeader(), HeaderPlace{0, 12});
  ASSERT_EQ(sealed.size, 45 + 10 + 4);
  uint8_t covered[10 + 55] = {0, 0, 12};
  std::memcpy(covered + 10, sealed.bytes.data(), 55);
  uint32_t expected = Crc32cBitByBit(covered, sizeof covered);
  uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | sealed.bytes[55 + i];
  EXPECT_EQ(stored, expected);
}

// A header holds its check only at its own place and with its own fields.
TEST(HeaderCheck, HoldsOnlyAtItsPlaceWithItsFields) {
  RecordHeader header = AHeader();
  const HeaderPlace place{3, 700};
  header.check = HeaderCheck(place, SealedHeader(header, place).bytes.data(), 55);
  EXPECT_TRUE(HeaderCheckHolds(header, place));
  EXPECT_FALSE(HeaderCheckHolds(header, HeaderPlace{3, 701}));
  EXPECT_FALSE(HeaderCheckHolds(header, HeaderPlace{2, 700}));
  RecordHeader changed = header;
  changed.size ^= 0x400;
  EXPECT_FALSE(HeaderCheckHolds(changed, place));

  RecordHeader end;
  EncodedHeader sealed_end = SealedEndRecord(place);
  for (int i = 3; i >= 0; --i) end.check = (end.check << 8) | sealed_end.bytes[45 + i];
  EXPECT_TRUE(HeaderCheckHolds(end, place));
  EXPECT_FALSE(HeaderCheckHolds(end, HeaderPlace{4, 700}));
}

}  // namespace
