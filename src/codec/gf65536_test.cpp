#include "codec/gf65536.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/gf16_reference.h"

namespace {

uint32_t Next(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

TEST(Gf65536, MultipliesAndInvertsAsTheField) {
  uint32_t state = 65537;
  std::vector<uint16_t> others = {0, 1, 2, 3, 0x0100, 0x100B, 0x8000, 0xFFFF};
  for (int i = 0; i < 24; ++i) others.push_back(static_cast<uint16_t>(Next(state)));
  for (uint32_t a = 0; a <= 0xFFFF; ++a) {
    const uint16_t x = static_cast<uint16_t>(a);
    for (uint16_t b : others) ASSERT_EQ(Gf16Mul(x, b), ShiftAndAddMul16(x, b)) << a << " " << b;
    if (a != 0) {
      ASSERT_EQ(ShiftAndAddMul16(x, Gf16Inv(x)), 1) << a;
    }
  }
  EXPECT_EQ(Gf16Inv(0), 0);
  // x^16 = x^12+x^3+x+1, and 2 generates the field: its powers are every
  // nonzero element once.
  EXPECT_EQ(Gf16Mul(0x8000, 2), 0x100B);
  std::vector<bool> seen(65536, false);
  for (uint32_t i = 0; i < GF16_ORDER; ++i) {
    const uint16_t power = gf16_tables.exp[i];
    ASSERT_FALSE(seen[power]) << i;
    seen[power] = true;
    ASSERT_EQ(gf16_tables.log[power], i);
  }
  EXPECT_FALSE(seen[0]);
}

// One call of a kernel on a window of random bytes, against the rule applied
// word by word, low byte first; the bytes around the destination stay.
void CheckKernel(GfKernel kernel, uint16_t coef, size_t src_offset, size_t dst_offset, size_t words, uint32_t& state) {
  std::vector<uint8_t> src(src_offset + 2 * words + 8), dst(dst_offset + 2 * words + 8);
  for (uint8_t& b : src) b = static_cast<uint8_t>(Next(state));
  for (uint8_t& b : dst) b = static_cast<uint8_t>(Next(state));
  std::vector<uint8_t> expected = dst;
  for (size_t i = 0; i < words; ++i) {
    const uint8_t* s = src.data() + src_offset + 2 * i;
    const uint16_t product = ShiftAndAddMul16(coef, static_cast<uint16_t>(s[0] | s[1] << 8));
    expected[dst_offset + 2 * i] ^= static_cast<uint8_t>(product);
    expected[dst_offset + 2 * i + 1] ^= static_cast<uint8_t>(product >> 8);
  }
  Gf16MulAddBy(kernel, dst.data() + dst_offset, src.data() + src_offset, coef, words);
  ASSERT_EQ(dst, expected) << "kernel " << static_cast<int>(kernel) << " coef " << coef << " words " << words
                           << " src +" << src_offset << " dst +" << dst_offset;
}

std::vector<GfKernel> AvailableKernels() {
  std::vector<GfKernel> kernels;
  for (GfKernel kernel : GF_KERNELS) {
    if (GfKernelAvailable(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

// Zero, one, small, one byte set (low or high), large, and random.
std::vector<uint16_t> CoefficientClasses(uint32_t& state) {
  std::vector<uint16_t> coefs = {0, 1, 2, 3, 0x0F, 0xFF, 0x0100, 0xAB00, 0x8000, 0xFFFE, 0xFFFF};
  for (int i = 0; i < 5; ++i) coefs.push_back(static_cast<uint16_t>(Next(state)));
  return coefs;
}

// Every length up to several vector steps with their tails, and large ones.
TEST(Gf65536, EveryKernelAgreesWithTheRuleAtEveryLength) {
  uint32_t state = 0x1100B;
  for (GfKernel kernel : AvailableKernels()) {
    for (uint16_t coef : CoefficientClasses(state)) {
      for (size_t words = 0; words <= 300; ++words)
        ASSERT_NO_FATAL_FAILURE(CheckKernel(kernel, coef, 0, 0, words, state));
      for (size_t words : {4096, 65536 + 37}) ASSERT_NO_FATAL_FAILURE(CheckKernel(kernel, coef, 3, 1, words, state));
    }
  }
}

// Every alignment of source and destination, odd ones too, each apart.
TEST(Gf65536, EveryKernelAgreesWithTheRuleAtEveryAlignment) {
  uint32_t state = 386;
  for (GfKernel kernel : AvailableKernels()) {
    for (size_t src_offset = 0; src_offset < 64; ++src_offset) {
      for (size_t dst_offset = 0; dst_offset < 64; ++dst_offset) {
        const uint16_t coef = static_cast<uint16_t>(Next(state) | 1);
        for (size_t words : {7, 69, 100}) {
          ASSERT_NO_FATAL_FAILURE(CheckKernel(kernel, coef, src_offset, dst_offset, words, state));
        }
      }
    }
  }
}

// The chosen kernel is the GF(2^8) code's, and gives the same bytes.
TEST(Gf65536, TheChosenKernelIsOneOfThem) {
  uint32_t state = 1993;
  ASSERT_TRUE(GfKernelAvailable(GfKernelUsed()));
  std::vector<uint8_t> src(2 * 1000 + 1), by_choice(2 * 1000 + 1), by_table;
  for (uint8_t& b : src) b = static_cast<uint8_t>(Next(state));
  for (uint8_t& b : by_choice) b = static_cast<uint8_t>(Next(state));
  by_table = by_choice;
  Gf16MulAdd(by_choice.data() + 1, src.data(), 0xC0DE, 1000);
  Gf16MulAddBy(GfKernel::TABLE, by_table.data() + 1, src.data(), 0xC0DE, 1000);
  EXPECT_EQ(by_choice, by_table);
}

}  // namespace
