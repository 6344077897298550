/*
 * Encodes and rebuilds stripes over GF(2^16), with block lengths given in words of two bytes. A
 * column is added to the recovery rows either straight from its coefficients or through
 * multipliers prepared beforehand. For lost data, PlanErasureSolve16 checks and inverts the
 * submatrix, then RebuildStripe16 strips the surviving blocks from the recovery rows and solves
 * for the lost ones, taking the rows in the plan's order.
 */
#include "codec/reed_solomon16.h"

#include <algorithm>
#include <cstring>

#include "cli/fatal.h"
#include "codec/gauss_jordan.h"

void AddToRecoveryRows16(uint8_t* const* recovery, int32_t first_row, int32_t rows, const uint8_t* data, int32_t column,
                         size_t words) {
  for (int32_t i = 0; i < rows; ++i) {
    Gf16MulAdd(recovery[i], data, RecoveryCoefficient16(first_row + i, column), words);
  }
}

void MakeRecoveryMultipliers16(int32_t first_row, int32_t rows, int32_t column, Gf16Multiplier* multipliers) {
  for (int32_t i = 0; i < rows; ++i) {
    multipliers[i] = MakeGf16Multiplier(GfKernelUsed(), RecoveryCoefficient16(first_row + i, column));
  }
}

// Entry i of the multipliers must have been made for the row held in recovery[i] and for this data
// block's column; nothing here can tell if they differ.
void AddToRecoveryRowsWith16(uint8_t* const* recovery, int32_t rows, const Gf16Multiplier* multipliers,
                             const uint8_t* data, size_t words) {
  for (int32_t i = 0; i < rows; ++i) Gf16MulAddWith(multipliers[i], recovery[i], data, words);
}

void EncodeStripe16(const uint8_t* const* data, int32_t n, uint8_t* const* recovery, int32_t k, size_t words) {
  // The kernel adds into its target, so old bytes would end up in the sum.
  for (int32_t r = 0; r < k; ++r) std::memset(recovery[r], 0, 2 * words);
  for (int32_t c = 0; c < n; ++c) AddToRecoveryRows16(recovery, 0, k, data[c], c, words);
}

bool InvertGf16Matrix(std::vector<uint16_t>& matrix, int32_t size) {
  return InvertMatrixOver<uint16_t, Gf16Mul, Gf16Inv>(matrix, static_cast<int32_t>(size));
}

ErasureSolve16 PlanErasureSolve16(const std::vector<int32_t>& rows, const std::vector<int32_t>& columns) {
  ErasureSolve16 solve;
  solve.rows = rows;
  solve.columns = columns;
  const size_t size = rows.size();
  bool cauchy = rows.size() == columns.size();
  solve.inverse.resize(size * size);
  // The flag is tested before the body, so with lists of unequal length columns[j] is not read at
  // all.
  for (size_t i = 0; i < size && cauchy; ++i) {
    for (size_t j = 0; j < size; ++j) {
      // Past 65535 a row's point could meet a column's.
      if (rows[i] < 0 || columns[j] < 0 || rows[i] + columns[j] >= 0xFFFF) cauchy = false;
      // Row 65534 passes with column 0, giving 1 / (1 XOR 0); with column 1 the sum is 65535 and 1
      // XOR 1 = 0 has no inverse.
      solve.inverse[i * size + j] = RecoveryCoefficient16(rows[i], columns[j]);
    }
  }
  // A Cauchy matrix of distinct rows and columns is never singular.
  if (!cauchy || !InvertGf16Matrix(solve.inverse, static_cast<int32_t>(size))) {
    FatalError(1, "\nInternal error: the recovery matrix cannot be inverted.\n");
  }
  return solve;
}

void RebuildStripe16(ErasureSolve16& solve, uint8_t* const* data, int32_t n, const uint8_t* const* recovery,
                     size_t words) {
  const size_t size = solve.rows.size();
  const size_t bytes = 2 * words;
  solve.syndromes.resize(size * bytes);
  // One flag per column makes the test below a single lookup however many blocks are lost. Each
  // lost column must lie from 0 to n - 1 to index it.
  std::vector<bool> lost(static_cast<size_t>(n), false);
  for (int32_t c : solve.columns) lost[static_cast<size_t>(c)] = true;
  // What the recovery rows hold of the lost blocks alone: each row less the
  // blocks that are there.
  for (size_t i = 0; i < size; ++i) {
    uint8_t* syndrome = solve.syndromes.data() + i * bytes;
    std::memcpy(syndrome, recovery[i], bytes);
    for (int32_t c = 0; c < n; ++c) {
      if (!lost[static_cast<size_t>(c)]) Gf16MulAdd(syndrome, data[c], RecoveryCoefficient16(solve.rows[i], c), words);
    }
  }
  // The syndromes are complete by now and took nothing from the lost columns, so the old contents
  // of those blocks do not matter.
  for (size_t j = 0; j < size; ++j) {
    uint8_t* block = data[solve.columns[j]];
    std::memset(block, 0, bytes);
    for (size_t i = 0; i < size; ++i)
      Gf16MulAdd(block, solve.syndromes.data() + i * bytes, solve.inverse[j * size + i], words);
  }
}
