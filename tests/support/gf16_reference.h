// GF(2^16) for the tests, apart from the program's kernels: multiplication
// by shift and add, reducing by x^16+x^12+x^3+x+1 as it goes.
#pragma once

#include <cstdint>

inline uint16_t ShiftAndAddMul16(uint16_t a, uint16_t b) {
  uint32_t product = 0, x = a;
  for (int bit = 0; bit < 16; ++bit) {
    if (b & (1u << bit)) product ^= x;
    x <<= 1;
    if (x & 0x10000) x ^= 0x1100B;
  }
  return static_cast<uint16_t>(product);
}
