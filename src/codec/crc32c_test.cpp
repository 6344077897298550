#include "codec/crc32c.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "codec/crc.h"

namespace {

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

uint32_t Checksum(std::string_view text) {
  return ~UpdateCrc32c(static_cast<uint32_t>(text.size()), CRC32C_START, Bytes(text));
}

uint32_t ArchiveChecksum(std::string_view text) {
  BuildCrcTable();
  return ~UpdateCrc(static_cast<uint32_t>(text.size()), CRC_START, Bytes(text));
}

TEST(Crc32c, GivesThePublishedCheckValue) {
  EXPECT_EQ(Checksum(""), 0x00000000u);
  EXPECT_EQ(Checksum("123456789"), 0xE3069283u);
  EXPECT_EQ(~UpdateCrc32cByTable(9, CRC32C_START, Bytes("123456789")), 0xE3069283u);
  // 32 bytes of zeros, a published test vector of the Castagnoli CRC.
  EXPECT_EQ(Checksum(std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32)),
            0x8A9136AAu);
}

// The archive CRC gives equal checksums when bit 0 of a byte flips; the
// CRC-32C that the long form adds tells them apart.
TEST(Crc32c, CatchesAFlippedBitZeroThatTheArchiveCrcPasses) {
  const std::string_view original = "123456789";
  for (size_t at = 0; at < original.size(); ++at) {
    std::string damaged(original);
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    EXPECT_EQ(ArchiveChecksum(damaged), ArchiveChecksum(original)) << at;
    EXPECT_NE(Checksum(damaged), Checksum(original)) << at;
  }
}

// The block paths (sixteen bytes a step by the tables in two lanes, three lanes of the
// instruction) must agree with the rule of one byte at a time for every
// length, start register and alignment, across the lanes' joins.
TEST(Crc32c, BlockUpdatesAgreeWithTheByteRule) {
  uint32_t state = 0x12345678u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::vector<uint8_t> bytes(16384 + 7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
  for (int trial = 0; trial < 3000; ++trial) {
    uint32_t offset = next() % 8;
    uint32_t count = trial < 200 ? static_cast<uint32_t>(trial) : next() % 16385;
    if (trial % 50 == 0) count = 16384;
    uint32_t start = trial % 3 == 0 ? CRC32C_START : next() * 0x9E3779B9u;
    uint32_t expected = start;
    for (uint32_t i = 0; i < count; ++i) expected = UpdateCrc32cByte(expected, bytes[offset + i]);
    ASSERT_EQ(UpdateCrc32c(count, start, bytes.data() + offset), expected) << count << " " << offset;
    ASSERT_EQ(UpdateCrc32cByTable(count, start, bytes.data() + offset), expected) << count << " " << offset;
  }
}

TEST(Crc32c, PiecesGiveTheSameRegisterAsOneCall) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  uint32_t whole = UpdateCrc32c(10000, CRC32C_START, bytes.data());
  uint32_t pieces = UpdateCrc32c(1, CRC32C_START, bytes.data());
  pieces = UpdateCrc32c(3071, pieces, bytes.data() + 1);
  pieces = UpdateCrc32c(5000, pieces, bytes.data() + 3072);
  for (size_t i = 8072; i < bytes.size(); ++i) pieces = UpdateCrc32cByte(pieces, bytes[i]);
  EXPECT_EQ(whole, pieces);
}

// A whole's CRC from its parts', for splits at every kind of place.
TEST(Crc32c, ShiftsJoinTheCrcsOfParts) {
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 5));
  const uint32_t whole = ~UpdateCrc32c(70000, CRC32C_START, bytes.data());
  for (uint32_t split : {0u, 1u, 7u, 4096u, 32768u, 65537u, 69999u, 70000u}) {
    SCOPED_TRACE(split);
    uint32_t a = ~UpdateCrc32c(split, CRC32C_START, bytes.data());
    uint32_t b = ~UpdateCrc32c(70000 - split, CRC32C_START, bytes.data() + split);
    EXPECT_EQ(ApplyCrc32cShift(MakeCrc32cShift(70000 - split), a) ^ b, whole);
  }
}

}  // namespace
