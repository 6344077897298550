// Gauss-Jordan inversion of a square matrix over a field of characteristic 2,
// written once for both fields of the recovery codes: `Element` is the
// field's word (uint8_t, uint16_t), `Mul` and `Inv` its product and inverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Inverts the size x size matrix in place, rows one after the other; false,
// the matrix left changed, when it is singular.
template <typename Element, Element (*Mul)(Element, Element), Element (*Inv)(Element)>
bool InvertMatrixOver(std::vector<Element>& matrix, int32_t size) {
  const size_t n = static_cast<size_t>(size);
  std::vector<Element> inverse(n * n, 0);
  for (size_t i = 0; i < n; ++i) inverse[i * n + i] = 1;
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    while (pivot < n && matrix[pivot * n + col] == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != col) {
      for (size_t j = 0; j < n; ++j) {
        std::swap(matrix[pivot * n + j], matrix[col * n + j]);
        std::swap(inverse[pivot * n + j], inverse[col * n + j]);
      }
    }
    const Element scale = Inv(matrix[col * n + col]);
    for (size_t j = 0; j < n; ++j) {
      matrix[col * n + j] = Mul(matrix[col * n + j], scale);
      inverse[col * n + j] = Mul(inverse[col * n + j], scale);
    }
    for (size_t row = 0; row < n; ++row) {
      const Element factor = matrix[row * n + col];
      if (row == col || factor == 0) continue;
      for (size_t j = 0; j < n; ++j) {
        matrix[row * n + j] ^= Mul(factor, matrix[col * n + j]);
        inverse[row * n + j] ^= Mul(factor, inverse[col * n + j]);
      }
    }
  }
  matrix.swap(inverse);
  return true;
}
