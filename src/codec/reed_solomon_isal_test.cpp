// The recovery code against Intel's erasure code library, given the same
// Cauchy matrix: the native program only, in a test program of its own, since
// the library is neither in the programs nor built for the 80386.
#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "codec/reed_solomon.h"

namespace {

using Block = std::vector<uint8_t>;

// The k recovery blocks of n data blocks as the library computes them.
std::vector<Block> LibraryRecovery(std::vector<Block>& data, int k) {
  const int n = static_cast<int>(data.size());
  std::vector<unsigned char> matrix(static_cast<size_t>(n) * k);
  for (int r = 0; r < k; ++r) {
    for (int c = 0; c < n; ++c) matrix[r * n + c] = gf_inv(static_cast<unsigned char>((128 + r) ^ c));
  }
  std::vector<unsigned char> tables(32 * matrix.size());
  ec_init_tables(n, k, matrix.data(), tables.data());
  std::vector<Block> recovery(k, Block(data[0].size()));
  std::vector<unsigned char*> in, out;
  for (Block& b : data) in.push_back(b.data());
  for (Block& b : recovery) out.push_back(b.data());
  ec_encode_data(static_cast<int>(data[0].size()), n, k, tables.data(), in.data(), out.data());
  return recovery;
}

// Random n, k and block sizes; each data volume of a random length, read as
// padded with zeros to the stripe's length, as the recovery volumes read them.
TEST(ReedSolomonAgainstIsal, GivesTheLibrarysBytesAndRebuildsFromThem) {
  std::mt19937 random(0x15A1);
  for (int trial = 0; trial < 120; ++trial) {
    const int n = 1 + static_cast<int>(random() % MAX_DATA_VOLUMES);
    const int k = 1 + static_cast<int>(random() % (trial % 4 == 0 ? MAX_RECOVERY_VOLUMES : 8));
    const size_t block = size_t{4096} << (random() % 3);
    const size_t blocks = 1 + random() % 3;
    const size_t stripe = block * blocks;
    std::vector<Block> data(n, Block(stripe, 0));
    for (Block& b : data) {
      size_t length = random() % (stripe + 1);
      for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(random());
    }
    std::vector<Block> expected = LibraryRecovery(data, k);

    std::vector<Block> recovery(k, Block(stripe));
    for (size_t at = 0; at < stripe; at += block) {
      std::vector<const uint8_t*> in;
      std::vector<uint8_t*> out;
      for (Block& b : data) in.push_back(b.data() + at);
      for (Block& b : recovery) out.push_back(b.data() + at);
      EncodeStripe(in.data(), n, out.data(), k, block);
    }
    ASSERT_EQ(recovery, expected) << "n " << n << " k " << k << " B " << block;

    std::vector<int> columns(n), rows(k);
    std::iota(columns.begin(), columns.end(), 0);
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(columns.begin(), columns.end(), random);
    std::shuffle(rows.begin(), rows.end(), random);
    const int lost = 1 + static_cast<int>(random() % std::min(n, k));
    columns.resize(lost);
    rows.resize(lost);
    std::vector<Block> damaged = data;
    for (int c : columns) damaged[c].assign(stripe, 0xEE);
    std::vector<uint8_t*> pointers;
    for (Block& b : damaged) pointers.push_back(b.data());
    std::vector<const uint8_t*> good_rows;
    for (int r : rows) good_rows.push_back(expected[r].data());
    ErasureSolve solve = PlanErasureSolve(rows, columns);
    RebuildStripe(solve, pointers.data(), n, good_rows.data(), stripe);
    ASSERT_EQ(damaged, data) << "n " << n << " k " << k << " lost " << lost;
  }
}

}  // namespace
