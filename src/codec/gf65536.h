// Arithmetic in GF(2^16) over the polynomial x^16+x^12+x^3+x+1 (0x1100B),
// in which 2 generates every nonzero element, and its hot loop: adding a
// multiple of one block to another. It is the field of the wide recovery
// code (codec/reed_solomon16), for sets past what GF(2^8) can pair.
//
// A block is a run of 16-bit words, each stored low byte first whatever the
// processor, so that both programs give the same bytes; a block's length is
// counted in words. Block pointers need no alignment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/gf256.h"

constexpr uint32_t GF16_POLYNOMIAL = 0x1100B;
// The number of nonzero elements, the order of the multiplicative group.
constexpr uint32_t GF16_ORDER = 65535;

// exp[i] = 2^i for i below GF16_ORDER; log[0] is never read. They are
// computed by the compiler (codec/gf65536.cpp) and sit in read-only data, so
// a program that never multiplies in this field never touches their pages.
struct Gf16Tables {
  std::array<uint16_t, GF16_ORDER> exp{};
  std::array<uint16_t, GF16_ORDER + 1> log{};
};
extern const Gf16Tables gf16_tables;

inline uint16_t Gf16Mul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  uint32_t sum = uint32_t{gf16_tables.log[a]} + gf16_tables.log[b];
  if (sum >= GF16_ORDER) sum -= GF16_ORDER;
  return gf16_tables.exp[sum];
}

// The inverse of a nonzero element; 0 has none and gives 0.
inline uint16_t Gf16Inv(uint16_t a) {
  if (a == 0) return 0;
  const uint32_t log = gf16_tables.log[a];
  return gf16_tables.exp[log == 0 ? 0 : GF16_ORDER - log];
}

// Multiplication by one coefficient as one kernel does it, its tables worked
// out once: a caller that multiplies many blocks by the same coefficient
// makes it once and keeps it. Only the kernel's own tables are filled. It is
// small, so that a caller can keep one for every row and column of a chunk;
// the table kernel's 4 KiB of products are worked out on each call, which
// costs it about a tenth at a block of 16 KiB.
struct Gf16Multiplier {
  GfKernel kernel = GfKernel::TABLE;
  uint16_t coef = 0;
  // SSSE3 and AVX2: the products of each nibble of a word, [0] their low
  // bytes and [1] their high bytes, nibble 0 the lowest.
  alignas(32) uint8_t nibbles[2][4][16];
  // GFNI: the bit matrices from the low and high bytes of a word to the low
  // and high bytes of its product: low to low, high to low, low to high,
  // high to high.
  uint64_t matrices[4];
};

// The multiplier by coef for a kernel that is available (GfKernelAvailable).
Gf16Multiplier MakeGf16Multiplier(GfKernel kernel, uint16_t coef);

// dst[i] ^= coef * src[i] for the `words` words of each block, by the
// multiplier's kernel. Every kernel gives the same bytes.
void Gf16MulAddWith(const Gf16Multiplier& multiplier, uint8_t* dst, const uint8_t* src, size_t words);

// The same with the multiplier made for this call, by the kernel GfMulAdd
// uses (GfKernelUsed): the same processor features pick both.
void Gf16MulAdd(uint8_t* dst, const uint8_t* src, uint16_t coef, size_t words);

// The same by a kernel of the caller's choice, which must be available.
void Gf16MulAddBy(GfKernel kernel, uint8_t* dst, const uint8_t* src, uint16_t coef, size_t words);
