// The wide recovery code: a systematic Reed-Solomon code over GF(2^16)
// (codec/gf65536) with a Cauchy matrix, for n data and k recovery volumes
// with n + k up to 65 536, past the 256 points of GF(2^8). Blocks are runs of
// 16-bit words stored low byte first, their lengths counted in words.
//
// Recovery row r of a stripe is the sum over the data volumes c of
// RecoveryCoefficient16(r, c) times block c, with
//
//   RecoveryCoefficient16(r, c) = 1 / ((65535 - r) XOR c)
//
// the rows' points counting down from 65535 and the columns' up from 0. They
// never meet while r + c < 65535, which n + k <= 65 536 keeps, so the sum is
// never 0; every square submatrix of a Cauchy matrix is invertible, so any k
// lost blocks of a stripe, data or recovery, come back from the k blocks
// left of the rows (Gauss-Jordan elimination over GF(2^16)). The
// coefficients depend on neither n nor k, so a row can be gathered one volume
// at a time before the set's end is known, and a set given more recovery
// volumes keeps the rows it had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/gf65536.h"

// The most data and recovery volumes of one set together.
constexpr int32_t MAX_VOLUMES_16 = 65536;

inline uint16_t RecoveryCoefficient16(int32_t r, int32_t c) { return Gf16Inv(static_cast<uint16_t>((0xFFFF - r) ^ c)); }

// Adds data block `column` of a stripe, times each row's coefficient, into
// `rows` recovery blocks, recovery[i] of row first_row + i, `words` words
// each: the shape of the GF(2^8) row kernel.
void AddToRecoveryRows16(uint8_t* const* recovery, int32_t first_row, int32_t rows, const uint8_t* data, int32_t column,
                         size_t words);

// The multipliers of that sum, multipliers[i] of row first_row + i, by the
// kernel Gf16MulAdd uses: made once, they serve every block of the column.
void MakeRecoveryMultipliers16(int32_t first_row, int32_t rows, int32_t column, Gf16Multiplier* multipliers);

// AddToRecoveryRows16 by the column's multipliers.
void AddToRecoveryRowsWith16(uint8_t* const* recovery, int32_t rows, const Gf16Multiplier* multipliers,
                             const uint8_t* data, size_t words);

// The recovery blocks of one stripe of n data blocks, `words` words each.
void EncodeStripe16(const uint8_t* const* data, int32_t n, uint8_t* const* recovery, int32_t k, size_t words);

// Inverts the size × size matrix, row by row in `matrix`, by Gauss-Jordan
// elimination; gives false, leaving the matrix spoiled, when it is singular.
bool InvertGf16Matrix(std::vector<uint16_t>& matrix, int32_t size);

// How the lost data blocks of a stripe come back: `columns` are the lost data
// volumes, `rows` as many good recovery rows, `inverse` the inverse of the
// Cauchy submatrix coef(rows[i], columns[j]); `syndromes` is work space of
// one block per row.
struct ErasureSolve16 {
  std::vector<int32_t> rows;
  std::vector<int32_t> columns;
  std::vector<uint16_t> inverse;
  std::vector<uint8_t> syndromes;
};

// The solve for these lost columns from these recovery rows (as many of each,
// all distinct, every row and column summing below 65535).
ErasureSolve16 PlanErasureSolve16(const std::vector<int32_t>& rows, const std::vector<int32_t>& columns);

// Rebuilds the lost blocks of one stripe of n data blocks of `words` words:
// data[c] for every lost column c is overwritten, the others are read;
// recovery[i] is the block of recovery row solve.rows[i].
void RebuildStripe16(ErasureSolve16& solve, uint8_t* const* data, int32_t n, const uint8_t* const* recovery,
                     size_t words);
