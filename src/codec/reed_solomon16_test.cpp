#include "codec/reed_solomon16.h"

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

TEST(ReedSolomon16, CoefficientsAreTheCauchyMatrix) {
  EXPECT_EQ(RecoveryCoefficient16(0, 0), Gf16Inv(0xFFFF));
  EXPECT_EQ(Gf16Mul(RecoveryCoefficient16(5, 1017), static_cast<uint16_t>((0xFFFF - 5) ^ 1017)), 1);
  // The rows' points and the columns' never meet while n + k <= 65536: the
  // first 100 rows against every column they allow, and the last row of the
  // widest set against its one column.
  for (int32_t r = 0; r < 100; ++r) {
    for (int32_t c = 0; c < MAX_VOLUMES_16 - 100; ++c) ASSERT_NE(RecoveryCoefficient16(r, c), 0) << r << " " << c;
  }
  EXPECT_NE(RecoveryCoefficient16(MAX_VOLUMES_16 - 2, 0), 0);
}

TEST(ReedSolomon16, InvertsAMatrixAndRefusesASingularOne) {
  std::vector<uint16_t> matrix = {1, 2, 0x1234, 0xFFFF};
  std::vector<uint16_t> original = matrix;
  ASSERT_TRUE(InvertGf16Matrix(matrix, 2));
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      uint16_t sum = 0;
      for (int t = 0; t < 2; ++t) sum ^= Gf16Mul(original[i * 2 + t], matrix[t * 2 + j]);
      EXPECT_EQ(sum, i == j ? 1 : 0);
    }
  }
  std::vector<uint16_t> singular = {3, 0x100B, 6, Gf16Mul(2, 0x100B)};
  EXPECT_FALSE(InvertGf16Matrix(singular, 2));
}

// A stripe of n random data blocks and its k recovery blocks.
struct Stripe {
  std::vector<Block> data;
  std::vector<Block> recovery;
  size_t words = 0;
};

Stripe EncodedStripe(int32_t n, int32_t k, size_t words, std::mt19937& random) {
  Stripe stripe;
  stripe.words = words;
  stripe.data.assign(n, Block(2 * words));
  stripe.recovery.assign(k, Block(2 * words));
  for (Block& b : stripe.data)
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
  std::vector<uint8_t*> in = Pointers(stripe.data), out = Pointers(stripe.recovery);
  EncodeStripe16(in.data(), n, out.data(), k, words);
  return stripe;
}

// Loses the given data and recovery volumes, rebuilds the data from the
// recovery rows left and the recovery blocks from the rebuilt data, and
// checks that every block is as it was.
void LoseAndRebuild(const Stripe& stripe, const std::vector<int32_t>& lost_columns,
                    const std::vector<int32_t>& lost_rows) {
  const int32_t n = static_cast<int32_t>(stripe.data.size());
  const int32_t k = static_cast<int32_t>(stripe.recovery.size());
  std::vector<Block> data = stripe.data;
  for (int32_t c : lost_columns) std::fill(data[c].begin(), data[c].end(), 0xA5);
  if (!lost_columns.empty()) {
    std::vector<int32_t> rows;
    std::vector<const uint8_t*> good;
    for (int32_t r = 0; r < k && rows.size() < lost_columns.size(); ++r) {
      if (std::find(lost_rows.begin(), lost_rows.end(), r) != lost_rows.end()) continue;
      rows.push_back(r);
      good.push_back(stripe.recovery[r].data());
    }
    ASSERT_EQ(rows.size(), lost_columns.size());
    ErasureSolve16 solve = PlanErasureSolve16(rows, lost_columns);
    std::vector<uint8_t*> pointers = Pointers(data);
    RebuildStripe16(solve, pointers.data(), n, good.data(), stripe.words);
  }
  ASSERT_TRUE(data == stripe.data) << "n " << n << " k " << k << " lost columns " << lost_columns.size()
                                   << " lost rows " << lost_rows.size();
  for (int32_t r : lost_rows) {
    Block row(2 * stripe.words, 0);
    for (int32_t c = 0; c < n; ++c) Gf16MulAdd(row.data(), data[c].data(), RecoveryCoefficient16(r, c), stripe.words);
    ASSERT_TRUE(row == stripe.recovery[r]) << "row " << r;
  }
}

// k losses drawn from the n + k volumes, data and recovery alike.
void LoseSample(const Stripe& stripe, int32_t losses, std::mt19937& random) {
  const int32_t n = static_cast<int32_t>(stripe.data.size());
  const int32_t k = static_cast<int32_t>(stripe.recovery.size());
  std::vector<int32_t> volumes(n + k);
  std::iota(volumes.begin(), volumes.end(), 0);
  std::shuffle(volumes.begin(), volumes.end(), random);
  std::vector<int32_t> columns, rows;
  for (int32_t i = 0; i < losses; ++i) {
    if (volumes[i] < n) {
      columns.push_back(volumes[i]);
    } else {
      rows.push_back(volumes[i] - n);
    }
  }
  ASSERT_NO_FATAL_FAILURE(LoseAndRebuild(stripe, columns, rows));
}

struct WideCase {
  int32_t n, k;
};
const WideCase kWideCases[] = {{300, 1}, {300, 3}, {300, 100}, {1500, 1}, {1500, 3}, {1500, 100}};

// One recovery volume and one loss: every volume of the set in turn.
TEST(ReedSolomon16, RebuildsEveryOneLoss) {
  std::mt19937 random(16);
  for (const WideCase& c : kWideCases) {
    if (c.k != 1) continue;
    Stripe stripe = EncodedStripe(c.n, c.k, 3, random);
    for (int32_t column = 0; column < c.n; ++column) ASSERT_NO_FATAL_FAILURE(LoseAndRebuild(stripe, {column}, {}));
    for (int32_t row = 0; row < c.k; ++row) ASSERT_NO_FATAL_FAILURE(LoseAndRebuild(stripe, {}, {row}));
  }
}

// k losses, data and recovery mixed: seeded samples, as every combination of
// 3 or 100 out of 1 600 is far too many. Blocks of 37 words take the vector
// kernels' steps and their tails.
TEST(ReedSolomon16, RebuildsSamplesOfKLosses) {
  std::mt19937 random(65536);
  for (const WideCase& c : kWideCases) {
    Stripe stripe = EncodedStripe(c.n, c.k, 37, random);
    const int samples = c.k <= 3 ? 200 : 6;
    for (int s = 0; s < samples; ++s) ASSERT_NO_FATAL_FAILURE(LoseSample(stripe, c.k, random));
    // The k losses all of data, the last columns, the hardest solve.
    std::vector<int32_t> last(c.k);
    std::iota(last.begin(), last.end(), c.n - c.k);
    ASSERT_NO_FATAL_FAILURE(LoseAndRebuild(stripe, last, {}));
  }
}

// Every loss of 3 of a smaller set, each its own solve.
TEST(ReedSolomon16, RebuildsEveryThreeLossesOfASmallSet) {
  std::mt19937 random(1100);
  const int32_t n = 20, k = 3;
  Stripe stripe = EncodedStripe(n, k, 5, random);
  for (int32_t a = 0; a < n + k; ++a) {
    for (int32_t b = a + 1; b < n + k; ++b) {
      for (int32_t d = b + 1; d < n + k; ++d) {
        std::vector<int32_t> columns, rows;
        for (int32_t v : {a, b, d}) (v < n ? columns : rows).push_back(v < n ? v : v - n);
        ASSERT_NO_FATAL_FAILURE(LoseAndRebuild(stripe, columns, rows));
      }
    }
  }
}

// The widest set: the rows at the top of the field and the last columns meet
// nowhere, and any lost block still comes back.
TEST(ReedSolomon16, RebuildsAtTheLimitOfTheField) {
  std::mt19937 random(0xFFFF);
  const std::vector<int32_t> rows = {0, 1, 2};
  const std::vector<int32_t> columns = {MAX_VOLUMES_16 - 6, MAX_VOLUMES_16 - 5, MAX_VOLUMES_16 - 4};
  const size_t words = 9;
  // The stripe's other columns add into the syndromes as any block does, so a
  // few of them stand for the rest.
  std::vector<Block> data(MAX_VOLUMES_16 - 3, Block(2 * words, 0)), recovery(3, Block(2 * words));
  for (int32_t c : {0, 1, MAX_VOLUMES_16 - 7, columns[0], columns[1], columns[2]}) {
    for (uint8_t& x : data[c]) x = static_cast<uint8_t>(random());
  }
  std::vector<uint8_t*> in = Pointers(data), out = Pointers(recovery);
  EncodeStripe16(in.data(), MAX_VOLUMES_16 - 3, out.data(), 3, words);
  std::vector<Block> damaged = data;
  for (int32_t c : columns) damaged[c].assign(2 * words, 0x5A);
  std::vector<const uint8_t*> good = {recovery[0].data(), recovery[1].data(), recovery[2].data()};
  ErasureSolve16 solve = PlanErasureSolve16(rows, columns);
  std::vector<uint8_t*> pointers = Pointers(damaged);
  RebuildStripe16(solve, pointers.data(), MAX_VOLUMES_16 - 3, good.data(), words);
  EXPECT_TRUE(damaged == data);
}

}  // namespace
