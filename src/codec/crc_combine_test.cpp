#include "codec/crc_combine.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/crc.h"
#include "codec/crc32c.h"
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

// The two CRCs share the join; each is held to its own byte rule.
struct Polynomial {
  const char* name;
  uint32_t start;
  uint32_t (*byte)(uint32_t crc, uint8_t byte);
  uint32_t (*update)(uint32_t count, uint32_t crc, const uint8_t* bytes);
  uint32_t (*shift)(uint32_t crc, uint64_t count);
  uint32_t (*join)(uint32_t before, uint32_t piece, uint64_t piece_count);
};
const Polynomial POLYNOMIALS[] = {
    {"archive CRC", CRC_START, UpdateCrcByte, UpdateCrc, ShiftCrc, JoinCrc},
    {"CRC-32C", CRC32C_START, UpdateCrc32cByte, UpdateCrc32c, ShiftCrc32c, JoinCrc32c},
    {"CRC-32C by the tables", CRC32C_START, UpdateCrc32cByte, UpdateCrc32cByTable, ShiftCrc32c, JoinCrc32c},
};

TEST(CrcJoin, MovesARegisterOverZeroBytesAsTheByteRuleDoes) {
  BuildCrcTable();
  const uint64_t counts[] = {0, 1, 2, 3, 15, 16, 17, 255, 256, 4096, 65537, 1000003};
  for (const Polynomial& p : POLYNOMIALS) {
    for (uint32_t crc : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x12345678u}) {
      for (uint64_t count : counts) {
        uint32_t expected = crc;
        for (uint64_t i = 0; i < count; ++i) expected = p.byte(expected, 0);
        EXPECT_EQ(p.shift(crc, count), expected) << p.name << " " << crc << " " << count;
      }
    }
  }
}

TEST(CrcJoin, PiecesCheckedApartJoinToTheWholeRegister) {
  BuildCrcTable();
  std::vector<uint8_t> bytes = Bytes(300000, 7);
  const size_t cuts[] = {0, 1, 16, 17, 3072, 3073, 4096, 150000, 299999, 300000};
  for (const Polynomial& p : POLYNOMIALS) {
    uint32_t whole = p.start;
    for (uint8_t b : bytes) whole = p.byte(whole, b);
    for (size_t cut : cuts) {
      uint32_t first = p.update(static_cast<uint32_t>(cut), p.start, bytes.data());
      uint32_t second = p.update(static_cast<uint32_t>(bytes.size() - cut), 0, bytes.data() + cut);
      EXPECT_EQ(p.join(first, second, bytes.size() - cut), whole) << p.name << " " << cut;
    }
  }
}

// The pool's result must not depend on how the block was cut or who took
// which piece: with threads or without, for blocks below, at and above the
// size worth cutting, and of lengths that do not divide evenly; the long
// form's CRC-32C comes out as one call gives it, and a block of the 2.0 form
// leaves the CRC-32C register as it was.
TEST(CrcWorkers, GiveTheRegistersOfOneCall) {
  BuildCrcTable();
  StartCrcWorkers();
  std::vector<uint8_t> bytes = Bytes((4 << 20) + 5, 11);
  const uint32_t counts[] = {0, 1, 1000, 16385, 65536, 131071, 131072, 262147, 1 << 20, (4 << 20) + 5};
  const CrcRegisters starts[] = {{CRC_START, CRC32C_START}, {0x12345678u, 0x9ABCDEF0u}};
  for (uint32_t count : counts) {
    for (const CrcRegisters& start : starts) {
      uint32_t crc = UpdateCrc(count, start.crc, bytes.data());
      uint32_t crc32c = UpdateCrc32cByTable(count, start.crc32c, bytes.data());
      for (bool threads : {false, true}) {
        for (bool long_form : {false, true}) {
          CrcBlock block;
          BeginCrc(block, bytes.data(), count, threads, long_form);
          CrcRegisters found = FinishCrc(block, start);
          const char* how = threads ? " on threads" : " alone";
          EXPECT_EQ(found.crc, crc) << count << how << (long_form ? ", long form" : "");
          EXPECT_EQ(found.crc32c, long_form ? crc32c : start.crc32c) << count << how;
        }
      }
    }
  }
}

}  // namespace
