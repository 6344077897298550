/*
 * Checks the recovery code's arithmetic and its round trip on data from fixed seeds. The matrix
 * tests cover the coefficients and the inversion that solving for lost blocks depends on. The
 * stripe tests encode data blocks with EncodeStripe, then either compare the rows with ones summed
 * in groups or destroy some data blocks and rebuild them. The block vectors own the bytes and
 * Pointers only views them, so a vector must outlive its pointer list.
 */
#include "codec/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Block = std::vector<uint8_t>;

std::vector<uint8_t*> Pointers(std::vector<Block>& blocks) {
  std::vector<uint8_t*> pointers;
  for (Block& b : blocks) pointers.push_back(b.data());
  return pointers;
}

TEST(ReedSolomon, CoefficientsAreTheCauchyMatrix) {
  EXPECT_EQ(RecoveryCoefficient(0, 0), GfInv(128));
  // A product of 1 proves the coefficient is the inverse of (128 + 5) ^ 17 = 148.
  EXPECT_EQ(GfMul(RecoveryCoefficient(5, 17), static_cast<uint8_t>((128 + 5) ^ 17)), 1);
  for (int r = 0; r < MAX_RECOVERY_VOLUMES; ++r) {
    for (int c = 0; c < MAX_DATA_VOLUMES; ++c) ASSERT_NE(RecoveryCoefficient(r, c), 0);
  }
}

TEST(ReedSolomon, InvertsAMatrixAndRefusesASingularOne) {
  std::vector<uint8_t> matrix = {1, 2, 3, 4};
  std::vector<uint8_t> original = matrix;
  ASSERT_TRUE(InvertGfMatrix(matrix, 2));
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      uint8_t sum = 0;
      // Addition in the field is XOR, so original times inverse must give the identity. The copy
      // is needed because the inversion overwrites its argument.
      for (int t = 0; t < 2; ++t) sum ^= GfMul(original[i * 2 + t], matrix[t * 2 + j]);
      EXPECT_EQ(sum, i == j ? 1 : 0);
    }
  }
  // The second row is twice the first, so the determinant 1*4 ^ 2*2 is 0.
  std::vector<uint8_t> singular = {1, 2, 2, 4};
  EXPECT_FALSE(InvertGfMatrix(singular, 2));
}

// The rows of a stripe come out the same however they are grouped: summed in
// groups from any first row, a column at a time, as the pool sums them, they
// are the rows EncodeStripe gives.
TEST(ReedSolomon, RowsSummedInGroupsAreTheStripesRows) {
  std::mt19937 random(25);
  const int n = 7, k = 11;
  const size_t count = 100;
  std::vector<Block> data(n, Block(count)), whole(k, Block(count)), grouped(k, Block(count, 0));
  for (Block& b : data)
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
  std::vector<uint8_t*> data_pointers = Pointers(data), whole_pointers = Pointers(whole);
  EncodeStripe(data_pointers.data(), n, whole_pointers.data(), k, count);
  std::vector<uint8_t*> grouped_pointers = Pointers(grouped);
  const int firsts[] = {0, 1, 5, 10};  // groups of rows 0, 1-4, 5-9 and 10
  for (size_t g = 0; g < std::size(firsts); ++g) {
    // The last group has no successor and runs to k: rows 10 to 11, one row. The group before it
    // has 10 - 5 = 5 rows.
    const int first = firsts[g], rows = (g + 1 < std::size(firsts) ? firsts[g + 1] : k) - first;
    for (int c = 0; c < n; ++c)
      AddToRecoveryRows(grouped_pointers.data() + first, first, rows, data[c].data(), c, count);
  }
  EXPECT_EQ(grouped, whole);
}

// Encodes random stripes, loses up to k data blocks and as many recovery
// blocks as k allows besides, and rebuilds the lost data from what is left.
TEST(ReedSolomon, RebuildsAnyLossesUpToTheRecoveryRows) {
  std::mt19937 random(18);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(random() % (trial < 200 ? 12 : MAX_DATA_VOLUMES));
    const int k = 1 + static_cast<int>(random() % (trial < 200 ? 6 : 20));
    const size_t count = 1 + random() % 300;
    std::vector<Block> data(n, Block(count)), recovery(k, Block(count));
    for (Block& b : data)
      for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    std::vector<uint8_t*> data_pointers = Pointers(data), recovery_pointers = Pointers(recovery);
    EncodeStripe(data_pointers.data(), n, recovery_pointers.data(), k, count);

    std::vector<int> columns(n), rows(k);
    std::iota(columns.begin(), columns.end(), 0);
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(columns.begin(), columns.end(), random);
    std::shuffle(rows.begin(), rows.end(), random);
    // Each lost block needs one recovery row, so the loss is capped at the smaller of n and k:
    // with n 12 and k 6, from 1 to 6 blocks.
    const int lost = 1 + static_cast<int>(random() % std::min(n, k));
    columns.resize(lost);
    rows.resize(lost);
    std::vector<Block> damaged = data;
    for (int c : columns) std::fill(damaged[c].begin(), damaged[c].end(), 0x5A);
    std::vector<const uint8_t*> good_rows;
    // The blocks are listed in the order of rows, the same order the plan is made from.
    for (int r : rows) good_rows.push_back(recovery[r].data());

    ErasureSolve solve = PlanErasureSolve(rows, columns);
    std::vector<uint8_t*> damaged_pointers = Pointers(damaged);
    RebuildStripe(solve, damaged_pointers.data(), n, good_rows.data(), count);
    ASSERT_EQ(damaged, data) << "n " << n << " k " << k << " lost " << lost;
  }
}

}  // namespace
