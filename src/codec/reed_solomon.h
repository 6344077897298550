// The recovery volumes' code: a systematic Reed-Solomon code over GF(2^8)
// with a Cauchy matrix. Recovery row r of a stripe is the sum over the data
// volumes c of RecoveryCoefficient(r, c) times block c. The coefficients do
// not depend on the number of volumes, so a row can be gathered one volume at
// a time before the set's end is known, and any square submatrix is
// invertible, so any k lost blocks of a stripe come back from k recovery rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/gf256.h"

constexpr int MAX_DATA_VOLUMES = 100;
constexpr int MAX_RECOVERY_VOLUMES = 100;

// 1 / ((128 + r) XOR c): the rows' points from 128 up and the columns' below
// 128 never meet, so the sum is never 0.
inline uint8_t RecoveryCoefficient(int r, int c) { return GfInv(static_cast<uint8_t>((128 + r) ^ c)); }

// The row kernel, the one sum every recovery block is made by: adds data
// block `column` of a stripe, times each row's coefficient, into `rows`
// recovery blocks, recovery[i] of row first_row + i, `count` bytes each. It
// speaks of rows, columns and bytes alone, so that a code over another field
// can keep the same shape beside it.
void AddToRecoveryRows(uint8_t* const* recovery, int first_row, int rows, const uint8_t* data, int column,
                       size_t count);

// The recovery blocks of one stripe of n data blocks, `count` bytes each.
void EncodeStripe(const uint8_t* const* data, int n, uint8_t* const* recovery, int k, size_t count);

// Inverts the size × size matrix, row by row in `matrix`, by Gauss-Jordan
// elimination; gives false, leaving the matrix spoiled, when it is singular.
bool InvertGfMatrix(std::vector<uint8_t>& matrix, int size);

// How the lost data blocks of a stripe come back: `columns` are the lost data
// volumes, `rows` as many good recovery rows, `inverse` the inverse of the
// Cauchy submatrix coef(rows[i], columns[j]); `syndromes` is work space of
// one block per row.
struct ErasureSolve {
  std::vector<int> rows;
  std::vector<int> columns;
  std::vector<uint8_t> inverse;
  std::vector<uint8_t> syndromes;
};

// The solve for these lost columns from these recovery rows (as many of each,
// all distinct).
ErasureSolve PlanErasureSolve(const std::vector<int>& rows, const std::vector<int>& columns);

// Rebuilds the lost blocks of one stripe of n data blocks of `count` bytes:
// data[c] for every lost column c is overwritten, the others are read;
// recovery[i] is the block of recovery row solve.rows[i].
void RebuildStripe(ErasureSolve& solve, uint8_t* const* data, int n, const uint8_t* const* recovery, size_t count);
