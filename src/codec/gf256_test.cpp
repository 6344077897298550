#include "codec/gf256.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Multiplication by shift and add, reducing by the polynomial as it goes.
uint8_t SlowMul(uint8_t a, uint8_t b) {
  unsigned product = 0, x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1 << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= GF_POLYNOMIAL;
  }
  return static_cast<uint8_t>(product);
}

TEST(Gf256, MultipliesAndInvertsAsTheField) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(GfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                SlowMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)))
          << a << " " << b;
    }
    if (a != 0) {
      EXPECT_EQ(GfMul(static_cast<uint8_t>(a), GfInv(static_cast<uint8_t>(a))), 1) << a;
    }
  }
  // 2 generates the field: x^8 = x^4+x^3+x^2+1.
  EXPECT_EQ(GfMul(0x80, 2), 0x1D);
}

// Every kernel the processor has gives the bytes of the rule, for every
// coefficient, length and alignment, the vector kernels' tails included.
TEST(Gf256, EveryKernelAgreesWithTheRule) {
  uint32_t state = 0x2468ACE1u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::vector<uint8_t> src(4096 + 64), dst(src.size());
  for (uint8_t& b : src) b = static_cast<uint8_t>(next());
  for (uint8_t& b : dst) b = static_cast<uint8_t>(next());
  for (GfKernel kernel : GF_KERNELS) {
    if (!GfKernelAvailable(kernel)) continue;
    for (int trial = 0; trial < 1500; ++trial) {
      uint8_t coef = static_cast<uint8_t>(trial < 256 ? trial : next());
      size_t offset = next() % 32;
      size_t count = trial < 300 ? static_cast<size_t>(trial % 150) : next() % 4097;
      std::vector<uint8_t> got(dst);
      GfMulAddBy(kernel, got.data() + offset, src.data() + (trial % 7), coef, count);
      for (size_t i = 0; i < got.size(); ++i) {
        uint8_t expected = dst[i];
        if (i >= offset && i < offset + count) expected ^= SlowMul(coef, src[i - offset + (trial % 7)]);
        ASSERT_EQ(got[i], expected) << static_cast<int>(kernel) << " coef " << int(coef) << " count " << count;
      }
    }
  }
  EXPECT_TRUE(GfKernelAvailable(GfKernelUsed()));
}

// The kernel used is the last of the list that the processor has; the
// tables are there on every processor.
TEST(Gf256, UsesTheLastKernelTheProcessorHas) {
  GfKernel last = GfKernel::TABLE;
  for (GfKernel kernel : GF_KERNELS) {
    if (GfKernelAvailable(kernel)) last = kernel;
  }
  EXPECT_EQ(GfKernelUsed(), last);
  EXPECT_TRUE(GfKernelAvailable(GfKernel::TABLE));
}

// The affine instruction's matrices: the identity, which its documentation
// gives as 0x0102040810204080, and a byte's bits reversed.
TEST(Gf256, BuildsTheAffineInstructionsMatrices) {
  const uint8_t identity[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  EXPECT_EQ(GfniMatrix(identity), 0x0102040810204080u);
  const uint8_t reversed[8] = {128, 64, 32, 16, 8, 4, 2, 1};
  EXPECT_EQ(GfniMatrix(reversed), 0x8040201008040201u);
}

}  // namespace
