#include "codec/crc_combine.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/crc.h"
#include "codec/crc_workers.h"

namespace {

std::vector<uint8_t> Bytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// A register moved over zero bytes one at a time, the rule the join stands for.
uint32_t ShiftedByteByByte(uint32_t crc, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) crc = UpdateCrcByte(crc, 0);
  return crc;
}

TEST(CrcJoin, MovesARegisterOverZeroBytesAsTheByteRuleDoes) {
  BuildCrcTable();
  const uint64_t counts[] = {0, 1, 2, 3, 15, 16, 17, 255, 256, 4096, 65537, 1000003};
  for (uint32_t crc : {0u, 1u, CRC_START, 0x80000000u, 0x12345678u}) {
    for (uint64_t count : counts) EXPECT_EQ(ShiftCrc(crc, count), ShiftedByteByByte(crc, count)) << crc << " " << count;
  }
}

TEST(CrcJoin, PiecesCheckedApartJoinToTheWholeRegister) {
  BuildCrcTable();
  std::vector<uint8_t> bytes = Bytes(300000, 7);
  uint32_t whole = UpdateCrc(static_cast<uint32_t>(bytes.size()), CRC_START, bytes.data());
  const size_t cuts[] = {0, 1, 16, 17, 4096, 150000, 299999, 300000};
  for (size_t cut : cuts) {
    uint32_t first = UpdateCrc(static_cast<uint32_t>(cut), CRC_START, bytes.data());
    uint32_t second = UpdateCrc(static_cast<uint32_t>(bytes.size() - cut), 0, bytes.data() + cut);
    EXPECT_EQ(JoinCrc(first, second, bytes.size() - cut), whole) << cut;
  }
}

// The pool's result must not depend on how the block was cut or who took
// which piece: with threads or without, for blocks below, at and above the
// size worth cutting, and of lengths that do not divide evenly.
TEST(CrcWorkers, GiveTheRegisterOfOneCall) {
  BuildCrcTable();
  StartCrcWorkers();
  std::vector<uint8_t> bytes = Bytes((4 << 20) + 5, 11);
  const uint32_t counts[] = {0, 1, 1000, 65536, 131071, 131072, 262147, 1 << 20, (4 << 20) + 5};
  for (uint32_t count : counts) {
    uint32_t expected = UpdateCrc(count, CRC_START, bytes.data());
    for (bool threads : {false, true}) {
      CrcBlock block;
      BeginCrc(block, bytes.data(), count, threads);
      EXPECT_EQ(FinishCrc(block, CRC_START), expected) << count << (threads ? " on threads" : " alone");
    }
  }
}

}  // namespace
