/*
 * Makes a stripe's recovery blocks and brings lost data blocks back over GF(2^8), where adding and
 * subtracting are both XOR. AddToRecoveryRows is the shared step: encoding runs it over the data
 * columns, and rebuilding runs it to cancel the surviving blocks. PlanErasureSolve must come
 * first, as RebuildStripe applies the inverse it leaves in the solve.
 */
#include "codec/reed_solomon.h"

#include <algorithm>
#include <cstring>

#include "cli/fatal.h"
#include "codec/gauss_jordan.h"

void AddToRecoveryRows(uint8_t* const* recovery, int first_row, int rows, const uint8_t* data, int column,
                       size_t count) {
  for (int i = 0; i < rows; ++i) GfMulAdd(recovery[i], data, RecoveryCoefficient(first_row + i, column), count);
}

void EncodeStripe(const uint8_t* const* data, int n, uint8_t* const* recovery, int k, size_t count) {
  for (int r = 0; r < k; ++r) std::memset(recovery[r], 0, count);
  for (int c = 0; c < n; ++c) AddToRecoveryRows(recovery, 0, k, data[c], c, count);
}

bool InvertGfMatrix(std::vector<uint8_t>& matrix, int size) {
  return InvertMatrixOver<uint8_t, GfMul, GfInv>(matrix, static_cast<int32_t>(size));
}

ErasureSolve PlanErasureSolve(const std::vector<int>& rows, const std::vector<int>& columns) {
  ErasureSolve solve;
  solve.rows = rows;
  solve.columns = columns;
  const int size = static_cast<int>(rows.size());
  solve.inverse.resize(rows.size() * rows.size());
  for (int i = 0; i < size; ++i) {
    // Rows {0, 2} and columns {1, 5} put 1 / (130 XOR 1) = 1 / 131 at index 2, for i = 1 and j =
    // 0.
    for (int j = 0; j < size; ++j) solve.inverse[i * size + j] = RecoveryCoefficient(rows[i], columns[j]);
  }
  // A Cauchy matrix of distinct rows and columns is never singular.
  if (rows.size() != columns.size() || !InvertGfMatrix(solve.inverse, size)) {
    FatalError(1, "\nInternal error: the recovery matrix cannot be inverted.\n");
  }
  return solve;
}

void RebuildStripe(ErasureSolve& solve, uint8_t* const* data, int n, const uint8_t* const* recovery, size_t count) {
  const size_t size = solve.rows.size();
  solve.syndromes.resize(size * count);
  // What the recovery rows hold of the lost blocks alone: each row less the
  // blocks that are there.
  for (size_t i = 0; i < size; ++i) {
    uint8_t* syndrome = solve.syndromes.data() + i * count;
    std::memcpy(syndrome, recovery[i], count);
    for (int c = 0; c < n; ++c) {
      if (std::find(solve.columns.begin(), solve.columns.end(), c) != solve.columns.end()) continue;
      // The syndrome pointer serves as a row array of one entry. Adding a block the row already
      // holds cancels it, as x XOR x is 0.
      AddToRecoveryRows(&syndrome, solve.rows[i], 1, data[c], c, count);
    }
  }
  for (size_t j = 0; j < size; ++j) {
    uint8_t* lost = data[solve.columns[j]];
    std::memset(lost, 0, count);
    // Inversion swaps the axes: row j of the inverse belongs to lost column j, and its entry i
    // weighs syndrome i.
    for (size_t i = 0; i < size; ++i)
      GfMulAdd(lost, solve.syndromes.data() + i * count, solve.inverse[j * size + i], count);
  }
}
