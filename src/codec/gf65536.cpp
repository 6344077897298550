#include "codec/gf65536.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The table kernel reads two words as one 32-bit word; both programs run on
// little-endian processors.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "blocks of 16-bit words are read low byte first");

namespace {

constexpr Gf16Tables MakeGf16Tables() {
  Gf16Tables t{};
  uint32_t x = 1;
  for (uint32_t i = 0; i < GF16_ORDER; ++i) {
    t.exp[i] = static_cast<uint16_t>(x);
    t.log[x] = static_cast<uint16_t>(i);
    x <<= 1;
    if (x & 0x10000) x ^= GF16_POLYNOMIAL;
  }
  return t;
}

}  // namespace

constexpr Gf16Tables gf16_tables = MakeGf16Tables();

namespace {

// basis[i] = coef * 2^i: multiplication by coef is linear over the bits of
// the other factor, so every product is an xor of these.
void MakeBasis(uint16_t coef, uint16_t basis[16]) {
  uint32_t x = coef;
  for (int i = 0; i < 16; ++i) {
    basis[i] = static_cast<uint16_t>(x);
    x <<= 1;
    if (x & 0x10000) x ^= GF16_POLYNOMIAL;
  }
}

// The products of a word's low byte and of its high byte, by the same
// doubling as the basis: entries top to 2 top - 1 are those below top with
// one more bit set.
void MakeByteProducts(const uint16_t basis[16], uint16_t low[256], uint16_t high[256]) {
  low[0] = 0;
  high[0] = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int top = 1 << bit;
    for (int x = 0; x < top; ++x) {
      low[top + x] = static_cast<uint16_t>(low[x] ^ basis[bit]);
      high[top + x] = static_cast<uint16_t>(high[x] ^ basis[bit + 8]);
    }
  }
}

// The products of each byte of two words read as one 32-bit word, in the
// places of their word: bytes[b][x] for byte b holding x.
struct Gf16PairTables {
  uint32_t bytes[4][256];
};

void MakePairTables(uint16_t coef, Gf16PairTables& m) {
  uint16_t basis[16], low[256], high[256];
  MakeBasis(coef, basis);
  MakeByteProducts(basis, low, high);
  for (int x = 0; x < 256; ++x) {
    m.bytes[0][x] = low[x];
    m.bytes[1][x] = high[x];
    m.bytes[2][x] = uint32_t{low[x]} << 16;
    m.bytes[3][x] = uint32_t{high[x]} << 16;
  }
}

// The products of the two words of `pair`, in the same places: four lookups
// and no shifts of the products, as GF(2^8) takes for four bytes.
inline uint32_t MulPair(const Gf16PairTables& m, uint32_t pair) {
  return m.bytes[0][pair & 0xFF] ^ m.bytes[1][(pair >> 8) & 0xFF] ^ m.bytes[2][(pair >> 16) & 0xFF] ^
         m.bytes[3][pair >> 24];
}

// Not vectorized: without a gather, the compiler's vector lookups are slower.
// GCC is told so here; the build that uses clang (the fuzz targets) has no
// speed to keep.
#if defined(__clang__)
#define NOT_VECTORIZED
#else
#define NOT_VECTORIZED __attribute__((optimize("no-tree-vectorize")))
#endif
NOT_VECTORIZED void MulAddByTable(uint16_t coef, uint8_t* dst, const uint8_t* src, size_t words) {
  Gf16PairTables m;
  MakePairTables(coef, m);
  size_t i = 0;
  // Four words a step, read and written as two 32-bit words, so that the
  // lookups of the two overlap.
  for (; i + 4 <= words; i += 4) {
    uint32_t s0, s1, d0, d1;
    std::memcpy(&s0, src + 2 * i, 4);
    std::memcpy(&s1, src + 2 * i + 4, 4);
    std::memcpy(&d0, dst + 2 * i, 4);
    std::memcpy(&d1, dst + 2 * i + 4, 4);
    d0 ^= MulPair(m, s0);
    d1 ^= MulPair(m, s1);
    std::memcpy(dst + 2 * i, &d0, 4);
    std::memcpy(dst + 2 * i + 4, &d1, 4);
  }
  for (; i < words; ++i) {
    const uint32_t product = m.bytes[0][src[2 * i]] ^ m.bytes[1][src[2 * i + 1]];
    dst[2 * i] ^= static_cast<uint8_t>(product);
    dst[2 * i + 1] ^= static_cast<uint8_t>(product >> 8);
  }
}

// The split-nibble kernels: coef * x is the xor of the products of x's four
// nibbles, each a lookup into 16 entries. A shuffle looks up 16 bytes at
// once, so each nibble has two tables, of its products' low bytes and of
// their high bytes, and the words of a block are first split into a register
// of their low bytes and one of their high bytes.
void MakeNibbleTables(const uint16_t basis[16], Gf16Multiplier& m) {
  for (int nibble = 0; nibble < 4; ++nibble) {
    uint16_t products[16];
    products[0] = 0;
    for (int bit = 0; bit < 4; ++bit) {
      const int top = 1 << bit;
      for (int x = 0; x < top; ++x) products[top + x] = static_cast<uint16_t>(products[x] ^ basis[4 * nibble + bit]);
    }
    for (int x = 0; x < 16; ++x) {
      m.nibbles[0][nibble][x] = static_cast<uint8_t>(products[x]);
      m.nibbles[1][nibble][x] = static_cast<uint8_t>(products[x] >> 8);
    }
  }
}

// Multiplication by coef as four 8x8 bit matrices, from the low and high
// bytes of a word to the low and high bytes of its product.
void MakeGfniMatrices(const uint16_t basis[16], Gf16Multiplier& m) {
  uint8_t columns[4][8];
  for (int j = 0; j < 8; ++j) {
    columns[0][j] = static_cast<uint8_t>(basis[j]);
    columns[1][j] = static_cast<uint8_t>(basis[j + 8]);
    columns[2][j] = static_cast<uint8_t>(basis[j] >> 8);
    columns[3][j] = static_cast<uint8_t>(basis[j + 8] >> 8);
  }
  for (int t = 0; t < 4; ++t) m.matrices[t] = GfniMatrix(columns[t]);
}

#if defined(__x86_64__)

struct Gf16Ssse3Tables {
  __m128i low[4], high[4];
};

// dst[0..31] ^= coef * src[0..31].
__attribute__((target("ssse3"))) inline void MulAdd32Ssse3(const Gf16Ssse3Tables& t, uint8_t* dst, const uint8_t* src) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i byte = _mm_set1_epi16(0x00FF);
  __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  // Sixteen words as their low bytes and their high bytes, in order.
  __m128i lo = _mm_packus_epi16(_mm_and_si128(s0, byte), _mm_and_si128(s1, byte));
  __m128i hi = _mm_packus_epi16(_mm_srli_epi16(s0, 8), _mm_srli_epi16(s1, 8));
  __m128i n0 = _mm_and_si128(lo, nibble);
  __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), nibble);
  __m128i n2 = _mm_and_si128(hi, nibble);
  __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), nibble);
  __m128i p_lo = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.low[0], n0), _mm_shuffle_epi8(t.low[1], n1)),
                               _mm_xor_si128(_mm_shuffle_epi8(t.low[2], n2), _mm_shuffle_epi8(t.low[3], n3)));
  __m128i p_hi = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.high[0], n0), _mm_shuffle_epi8(t.high[1], n1)),
                               _mm_xor_si128(_mm_shuffle_epi8(t.high[2], n2), _mm_shuffle_epi8(t.high[3], n3)));
  __m128i* d = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(p_lo, p_hi)));
  _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(p_lo, p_hi)));
}

__attribute__((target("ssse3"))) void MulAddSsse3(const Gf16Multiplier& m, uint8_t* dst, const uint8_t* src,
                                                  size_t words) {
  Gf16Ssse3Tables t;
  for (int n = 0; n < 4; ++n) {
    t.low[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.nibbles[0][n]));
    t.high[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.nibbles[1][n]));
  }
  size_t i = 0;
  for (; i + 16 <= words; i += 16) MulAdd32Ssse3(t, dst + 2 * i, src + 2 * i);
  // The last words by way of 32 bytes on the stack.
  if (i < words) {
    alignas(16) uint8_t s[32] = {}, d[32] = {};
    std::memcpy(s, src + 2 * i, 2 * (words - i));
    std::memcpy(d, dst + 2 * i, 2 * (words - i));
    MulAdd32Ssse3(t, d, s);
    std::memcpy(dst + 2 * i, d, 2 * (words - i));
  }
}

__attribute__((target("avx2"))) void MulAddAvx2(const Gf16Multiplier& m, uint8_t* dst, const uint8_t* src,
                                                size_t words) {
  __m256i low[4], high[4];
  for (int n = 0; n < 4; ++n) {
    low[n] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.nibbles[0][n])));
    high[n] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.nibbles[1][n])));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i byte = _mm256_set1_epi16(0x00FF);
  size_t i = 0;
  // The pack works within each 128-bit half, and so does the unpack that
  // undoes it: the words come back in their places.
  for (; i + 32 <= words; i += 32) {
    __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
    __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i + 32));
    __m256i lo = _mm256_packus_epi16(_mm256_and_si256(s0, byte), _mm256_and_si256(s1, byte));
    __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(s0, 8), _mm256_srli_epi16(s1, 8));
    __m256i n0 = _mm256_and_si256(lo, nibble);
    __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble);
    __m256i n2 = _mm256_and_si256(hi, nibble);
    __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble);
    __m256i p_lo = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(low[0], n0), _mm256_shuffle_epi8(low[1], n1)),
                                    _mm256_xor_si256(_mm256_shuffle_epi8(low[2], n2), _mm256_shuffle_epi8(low[3], n3)));
    __m256i p_hi =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(high[0], n0), _mm256_shuffle_epi8(high[1], n1)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(high[2], n2), _mm256_shuffle_epi8(high[3], n3)));
    __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 2 * i));
    __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 2 * i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i),
                        _mm256_xor_si256(d0, _mm256_unpacklo_epi8(p_lo, p_hi)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i + 32),
                        _mm256_xor_si256(d1, _mm256_unpackhi_epi8(p_lo, p_hi)));
  }
  if (i < words) MulAddSsse3(m, dst + 2 * i, src + 2 * i, words - i);
}

// The affine instruction takes a matrix for each 64-bit lane, so a shuffle
// gathers the low bytes of a 128-bit lane's words into one 64-bit half and
// the high bytes into the other, and the two halves swapped give the other
// pairing: then two instructions give all four products, each half by its
// own matrix.
struct Gf16GfniMatrices {
  __m256i same_half;   // low to low in the low half, high to high in the high
  __m256i other_half;  // high to low in the low half, low to high in the high
};

// dst[0..31] ^= coef * src[0..31].
__attribute__((target("gfni,avx2"))) inline void MulAdd32Gfni(const Gf16GfniMatrices& m, uint8_t* dst,
                                                              const uint8_t* src) {
  const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                          0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i s = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), gather);
  const __m256i swapped = _mm256_shuffle_epi32(s, 0x4E);
  const __m256i p = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(s, m.same_half, 0),
                                     _mm256_gf2p8affine_epi64_epi8(swapped, m.other_half, 0));
  __m256i* d = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_shuffle_epi8(p, interleave)));
}

__attribute__((target("gfni,avx2"))) void MulAddGfni(const Gf16Multiplier& multiplier, uint8_t* dst, const uint8_t* src,
                                                     size_t words) {
  const auto low_to_low = static_cast<long long>(multiplier.matrices[0]);
  const auto high_to_low = static_cast<long long>(multiplier.matrices[1]);
  const auto low_to_high = static_cast<long long>(multiplier.matrices[2]);
  const auto high_to_high = static_cast<long long>(multiplier.matrices[3]);
  const Gf16GfniMatrices m = {_mm256_set_epi64x(high_to_high, low_to_low, high_to_high, low_to_low),
                              _mm256_set_epi64x(low_to_high, high_to_low, low_to_high, high_to_low)};
  size_t i = 0;
  for (; i + 64 <= words; i += 64) {
    for (size_t k = 0; k < 4; ++k) MulAdd32Gfni(m, dst + 2 * i + 32 * k, src + 2 * i + 32 * k);
  }
  for (; i + 16 <= words; i += 16) MulAdd32Gfni(m, dst + 2 * i, src + 2 * i);
  // The last words by way of a register's worth on the stack.
  if (i < words) {
    alignas(32) uint8_t s[32] = {}, d[32] = {};
    std::memcpy(s, src + 2 * i, 2 * (words - i));
    std::memcpy(d, dst + 2 * i, 2 * (words - i));
    MulAdd32Gfni(m, d, s);
    std::memcpy(dst + 2 * i, d, 2 * (words - i));
  }
}

#endif

}  // namespace

Gf16Multiplier MakeGf16Multiplier(GfKernel kernel, uint16_t coef) {
  Gf16Multiplier m{};
  m.kernel = kernel;
  m.coef = coef;
  if (kernel == GfKernel::TABLE) return m;  // its tables are made on each call
  uint16_t basis[16];
  MakeBasis(coef, basis);
  if (kernel == GfKernel::GFNI) {
    MakeGfniMatrices(basis, m);
  } else {
    MakeNibbleTables(basis, m);
  }
  return m;
}

void Gf16MulAddWith(const Gf16Multiplier& multiplier, uint8_t* dst, const uint8_t* src, size_t words) {
  if (multiplier.coef == 0) return;
#if defined(__x86_64__)
  if (multiplier.kernel == GfKernel::GFNI) return MulAddGfni(multiplier, dst, src, words);
  if (multiplier.kernel == GfKernel::AVX2) return MulAddAvx2(multiplier, dst, src, words);
  if (multiplier.kernel == GfKernel::SSSE3) return MulAddSsse3(multiplier, dst, src, words);
#endif
  MulAddByTable(multiplier.coef, dst, src, words);
}

void Gf16MulAddBy(GfKernel kernel, uint8_t* dst, const uint8_t* src, uint16_t coef, size_t words) {
  if (coef == 0) return;
  Gf16MulAddWith(MakeGf16Multiplier(kernel, coef), dst, src, words);
}

void Gf16MulAdd(uint8_t* dst, const uint8_t* src, uint16_t coef, size_t words) {
  Gf16MulAddBy(GfKernelUsed(), dst, src, coef, words);
}
