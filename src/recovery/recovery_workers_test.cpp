/*
 * Checks the wide, 16-bit recovery rows that ComputeRecoveryRows produces against a plain
 * word-by-word sum, and the size limit on kept multiplier tables. Each case fills data and output
 * rows with repeatable pseudo-random bytes, works out the expected rows first, then runs the chunk
 * between StartRecoveryWorkers and StopRecoveryWorkers.
 */
#include "recovery/recovery_workers.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/reed_solomon16.h"

namespace {

// Steps a linear congruential generator modulo 2^32. The low bits of such a state repeat quickly,
// so the lowest eight are dropped.
uint32_t Next(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// The wide rows of a chunk held in memory, word by word by the field's
// multiplication, against the pool's: by multipliers kept for all the
// chunk's pieces, and by each piece's own.
struct WideChunkCase {
  int n, first_column, rows, first_row;
  size_t width;
  bool accumulate;
  bool kept;
};
// Widths must be even, since rows are compared as two-byte words.
const WideChunkCase kWideChunkCases[] = {
    {3, 200, 5, 7, 2 * RECOVERY_PIECE_WIDTH + 10, true, true},
    {3, 200, 5, 7, 2 * RECOVERY_PIECE_WIDTH + 10, true, false},
    {150, 0, 4, 0, 64, false, true},
    {150, 0, 4, 0, 64, false, false},
};

TEST(RecoveryWorkers, MultipliersAreKeptWithinTheirBound) {
  // The division rounds down: with room for 23 multipliers it gives 4 columns, so 4 * 5 = 20 fit
  // and 5 * 5 = 25 do not.
  const int columns = static_cast<int>(KEPT_MULTIPLIER_BYTES / sizeof(Gf16Multiplier) / 5);
  EXPECT_EQ(MakeChunkMultipliers(0, columns, 0, 5).size(), static_cast<size_t>(columns) * 5);
  EXPECT_TRUE(MakeChunkMultipliers(0, columns + 1, 0, 5).empty());
}

TEST(RecoveryWorkers, WideRowsAreTheSumsOfTheirColumns) {
  StartRecoveryWorkers();
  uint32_t state = 65521;
  for (const WideChunkCase& c : kWideChunkCases) {
    std::vector<std::vector<uint8_t>> data(c.n, std::vector<uint8_t>(c.width));
    std::vector<std::vector<uint8_t>> out(c.rows, std::vector<uint8_t>(c.width));
    for (auto& block : data)
      for (uint8_t& b : block) b = static_cast<uint8_t>(Next(state));
    // Filled even when the case does not accumulate, so that old bytes left in a row show up as a
    // mismatch.
    for (auto& row : out)
      for (uint8_t& b : row) b = static_cast<uint8_t>(Next(state));
    std::vector<std::vector<uint8_t>> expected = out;
    for (int i = 0; i < c.rows; ++i) {
      for (size_t w = 0; w < c.width / 2; ++w) {
        uint16_t sum = 0;
        // Words are little-endian: bytes 0x34, 0x12 make 0x1234.
        if (c.accumulate) sum = static_cast<uint16_t>(out[i][2 * w] | out[i][2 * w + 1] << 8);
        for (int col = 0; col < c.n; ++col) {
          const uint16_t x = static_cast<uint16_t>(data[col][2 * w] | data[col][2 * w + 1] << 8);
          // Addition in the field is XOR, so column order does not matter.
          sum ^= Gf16Mul(RecoveryCoefficient16(c.first_row + i, c.first_column + col), x);
        }
        expected[i][2 * w] = static_cast<uint8_t>(sum);
        expected[i][2 * w + 1] = static_cast<uint8_t>(sum >> 8);
      }
    }
    std::vector<const uint8_t*> data_at;
    for (auto& block : data) data_at.push_back(block.data());
    std::vector<uint8_t*> out_at;
    for (auto& row : out) out_at.push_back(row.data());
    RecoveryChunk chunk;
    chunk.wide = true;
    chunk.data = data_at.data();
    chunk.n = c.n;
    chunk.first_column = c.first_column;
    chunk.accumulate = c.accumulate;
    chunk.out = out_at.data();
    chunk.first_row = c.first_row;
    chunk.rows = c.rows;
    chunk.width = c.width;
    const std::vector<Gf16Multiplier> multipliers =
        c.kept ? MakeChunkMultipliers(c.first_column, c.n, c.first_row, c.rows) : std::vector<Gf16Multiplier>{};
    // An empty table in a kept case would leave the kept path untested.
    ASSERT_EQ(multipliers.empty(), !c.kept);
    chunk.multipliers = c.kept ? multipliers.data() : nullptr;
    ComputeRecoveryRows(chunk);
    for (int i = 0; i < c.rows; ++i) {
      EXPECT_EQ(out[i], expected[i]) << c.n << " columns, row " << i << (c.kept ? ", kept" : "");
    }
  }
  StopRecoveryWorkers();
}

}  // namespace
