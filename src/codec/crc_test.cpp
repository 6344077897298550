/*
 * Holds the archive CRC to fixed table rows and checksums, then to itself: split and block updates
 * must match one byte at a time. The table is a global that starts zeroed, so each test builds it
 * first, directly or through Checksum. UpdateCrc takes and returns the raw register, so pieces
 * chain; only Checksum complements it.
 */
#include "codec/crc.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

uint32_t Checksum(std::string_view text) {
  BuildCrcTable();
  return ~UpdateCrc(static_cast<uint32_t>(text.size()), CRC_START, reinterpret_cast<const uint8_t*>(text.data()));
}

TEST(ArchiveCrc, TableHasItsTellingRows) {
  BuildCrcTable();
  const std::pair<int, uint32_t> rows[] = {
      {0, 0x00000000}, {1, 0x00000000},  {2, 0x3AB551CE},   {3, 0x3AB551CE},   {4, 0x756AA39C},   {6, 0x4FDFF252},
      {8, 0xEAD54739}, {16, 0x0EDB8832}, {128, 0x76DC4190}, {129, 0x76DC4190}, {254, 0xFBD44C65}, {255, 0xFBD44C65},
  };
  for (auto [index, entry] : rows) EXPECT_EQ(crc_table[index], entry) << index;
  // The first shift drops bit 0 before any test, so 2 and 3 both become 1 and end in the same
  // entry.
  for (int k = 0; k < 128; ++k) EXPECT_EQ(crc_table[2 * k], crc_table[2 * k + 1]) << k;
}

TEST(ArchiveCrc, GivesTheWorkedValues) {
  EXPECT_EQ(Checksum(""), 0x00000000u);
  EXPECT_EQ(Checksum("abc"), 0xC6BC4EC4u);
  EXPECT_EQ(Checksum("123456789"), 0xDB22621Cu);
}

TEST(ArchiveCrc, PiecesGiveTheSameRegisterAsOneCall) {
  BuildCrcTable();
  uint8_t bytes[1000];
  for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  uint32_t whole = UpdateCrc(1000, CRC_START, bytes);
  uint32_t pieces = UpdateCrc(0, CRC_START, bytes);
  pieces = UpdateCrc(1, pieces, bytes);
  pieces = UpdateCrc(500, pieces, bytes + 1);
  for (int i = 501; i < 1000; ++i) pieces = UpdateCrcByte(pieces, bytes[i]);
  EXPECT_EQ(whole, pieces);
}

// The block update takes sixteen bytes per step; it must agree with the rule
// of one byte at a time for every length, start register and alignment.
TEST(ArchiveCrc, BlockUpdateAgreesWithTheByteRule) {
  BuildCrcTable();
  uint32_t state = 0x12345678u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    // The low bits of this generator repeat after short periods, so they are dropped.
    return state >> 8;
  };
  std::vector<uint8_t> bytes(4096 + 3);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
  for (int trial = 0; trial < 2000; ++trial) {
    uint32_t offset = next() % 4;
    // Lengths 0 to 99 cover every remainder of a 16-byte step; the random ones, up to 4095, also
    // reach the 512-byte two-lane blocks.
    uint32_t count = trial < 100 ? static_cast<uint32_t>(trial) : next() % 4096;
    uint32_t start = trial % 3 == 0 ? CRC_START : next() * 0x9E3779B9u;
    uint32_t expected = start;
    for (uint32_t i = 0; i < count; ++i) expected = UpdateCrcByte(expected, bytes[offset + i]);
    ASSERT_EQ(UpdateCrc(count, start, bytes.data() + offset), expected) << count << " " << offset;
  }
}

}  // namespace
