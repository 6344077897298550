// The GF(2^16) field, kernel and wide recovery code against the GF-Complete
// library, set to the same polynomial: the native program only, in a test
// program of its own, since the library is neither in the programs nor built
// for the 80386.
#include <gtest/gtest.h>

extern "C" {
#include <gf_complete.h>
}

#include <random>
#include <vector>

#include "codec/reed_solomon16.h"

namespace {

using Block = std::vector<uint8_t>;

struct Library {
  gf_t gf;
  Library() {
    if (gf_init_hard(&gf, 16, GF_MULT_DEFAULT, GF_REGION_DEFAULT, GF_DIVIDE_DEFAULT, GF16_POLYNOMIAL, 0, 0, nullptr,
                     nullptr) == 0) {
      std::abort();
    }
  }
  ~Library() { gf_free(&gf, 0); }
  uint16_t Mul(uint32_t a, uint32_t b) { return static_cast<uint16_t>(gf.multiply.w32(&gf, a, b)); }
  uint16_t Inv(uint32_t a) { return static_cast<uint16_t>(gf.inverse.w32(&gf, a)); }
  // dst ^= coef * src over `bytes` bytes of 16-bit words.
  void MulAdd(uint8_t* dst, uint8_t* src, uint32_t coef, size_t bytes) {
    gf.multiply_region.w32(&gf, src, dst, coef, static_cast<int>(bytes), 1);
  }
};

TEST(Gf65536AgainstGfComplete, MultipliesAndInvertsAsTheLibrary) {
  Library library;
  std::mt19937 random(0x1100B);
  for (uint32_t a = 1; a <= 0xFFFF; ++a) ASSERT_EQ(Gf16Inv(static_cast<uint16_t>(a)), library.Inv(a)) << a;
  for (int i = 0; i < 1000000; ++i) {
    const uint16_t a = static_cast<uint16_t>(random()), b = static_cast<uint16_t>(random());
    ASSERT_EQ(Gf16Mul(a, b), library.Mul(a, b)) << a << " " << b;
  }
}

// The library's region multiply is given blocks of their own, at the start
// of an allocation: started off a 16-byte boundary, it writes past a short
// region's end. The kernels get the same words at every alignment of source
// and destination.
TEST(Gf65536AgainstGfComplete, EveryKernelGivesTheLibrarysBytes) {
  Library library;
  std::mt19937 random(2026);
  for (GfKernel kernel : GF_KERNELS) {
    if (!GfKernelAvailable(kernel)) continue;
    for (int trial = 0; trial < 2000; ++trial) {
      const uint16_t coef = static_cast<uint16_t>(trial < 4 ? trial : random());
      const size_t src_offset = random() % 32, dst_offset = random() % 32;
      const size_t words = trial % 2 == 0 ? random() % 300 : random() % 20000;
      Block src(2 * words), dst(2 * words);
      for (uint8_t& b : src) b = static_cast<uint8_t>(random());
      for (uint8_t& b : dst) b = static_cast<uint8_t>(random());
      Block expected = dst;
      library.MulAdd(expected.data(), src.data(), coef, 2 * words);
      Block src_at(src_offset), dst_at(dst_offset);
      src_at.insert(src_at.end(), src.begin(), src.end());
      dst_at.insert(dst_at.end(), dst.begin(), dst.end());
      Gf16MulAddBy(kernel, dst_at.data() + dst_offset, src_at.data() + src_offset, coef, words);
      ASSERT_EQ(Block(dst_at.begin() + static_cast<std::ptrdiff_t>(dst_offset), dst_at.end()), expected)
          << static_cast<int>(kernel) << " coef " << coef << " words " << words;
    }
  }
}

// The recovery blocks of random stripes, the library computing the same
// Cauchy matrix by its own inverse and region multiply.
TEST(ReedSolomon16AgainstGfComplete, GivesTheLibrarysRecoveryBlocks) {
  Library library;
  std::mt19937 random(1500);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(random() % (trial % 4 == 0 ? 1500 : 300));
    const int32_t k = 1 + static_cast<int32_t>(random() % (trial % 3 == 0 ? 100 : 5));
    const size_t words = 1 + random() % 200;
    std::vector<Block> data(n, Block(2 * words)), recovery(k, Block(2 * words)), expected(k, Block(2 * words, 0));
    for (Block& b : data)
      for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    for (int32_t r = 0; r < k; ++r) {
      for (int32_t c = 0; c < n; ++c) {
        const uint32_t coef = library.Inv(static_cast<uint32_t>((0xFFFF - r) ^ c));
        library.MulAdd(expected[r].data(), data[c].data(), coef, 2 * words);
      }
    }
    std::vector<const uint8_t*> in;
    std::vector<uint8_t*> out;
    for (Block& b : data) in.push_back(b.data());
    for (Block& b : recovery) out.push_back(b.data());
    EncodeStripe16(in.data(), n, out.data(), k, words);
    ASSERT_EQ(recovery, expected) << "n " << n << " k " << k << " words " << words;
  }
}

}  // namespace
