// Arithmetic in GF(2^8) over the polynomial x^8+x^4+x^3+x^2+1 (0x11D), the
// field of the recovery volumes' Reed-Solomon code, and its hot loop: adding
// a multiple of one block to another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr unsigned GF_POLYNOMIAL = 0x11D;

// exp[i] = 2^i for i below 510, so that exp[log a + log b] needs no reduction;
// log[0] is never read.
struct GfTables {
  std::array<uint8_t, 512> exp{};
  std::array<uint8_t, 256> log{};
};

constexpr GfTables MakeGfTables() {
  GfTables t{};
  unsigned x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(x);
    t.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= GF_POLYNOMIAL;
  }
  for (int i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  return t;
}
inline constexpr GfTables gf_tables = MakeGfTables();

inline uint8_t GfMul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return gf_tables.exp[gf_tables.log[a] + gf_tables.log[b]];
}

// The inverse of a nonzero element; 0 has none and gives 0.
inline uint8_t GfInv(uint8_t a) {
  if (a == 0) return 0;
  return gf_tables.exp[255 - gf_tables.log[a]];
}

// The ways GfMulAdd can run: plain tables everywhere, the vector kernels only
// in the native program on a processor that has them. GFNI is the affine
// instruction on AVX2 registers, so it needs both.
enum class GfKernel { TABLE, SSSE3, AVX2, GFNI };

// Every kernel, slowest first: the kernel used is the last of them the
// processor has.
inline constexpr GfKernel GF_KERNELS[] = {GfKernel::TABLE, GfKernel::SSSE3, GfKernel::AVX2, GfKernel::GFNI};

// A linear map of bytes as gf2p8affineqb takes it: columns[j] is the image of
// bit j, and the instruction finds output bit i's row in byte 7 - i. The
// columns as the bytes of one word are the transpose of the rows, done in
// three exchanges of bit blocks; the byte swap then puts the rows in order.
// It is worked out for each call of the kernel, so it has to be cheap.
constexpr uint64_t GfniMatrix(const uint8_t columns[8]) {
  uint64_t x = 0;
  for (int j = 0; j < 8; ++j) x |= uint64_t{columns[j]} << (8 * j);
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return __builtin_bswap64(x);
}

// dst[i] ^= coef * src[i] for i below count, by the fastest kernel the
// processor has. Every kernel gives the same bytes.
void GfMulAdd(uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count);

// The same by a kernel of the caller's choice, which must be available.
void GfMulAddBy(GfKernel kernel, uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count);
bool GfKernelAvailable(GfKernel kernel);
// The kernel GfMulAdd uses.
GfKernel GfKernelUsed();
