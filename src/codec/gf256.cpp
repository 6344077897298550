/*
 * Adds coef times one block of bytes to another in GF(2^8), where adding is xor, by one of four
 * kernels that give the same bytes. The processor is asked once, as the program starts, and the
 * answer in BEST_KERNEL steers each GfMulAdd through GfMulAddBy. Each kernel returns at once for a
 * coef of 0, then turns coef into its own form, a row of 256 products, two tables of 16 or a bit
 * matrix, and runs the blocks through that. The AVX2 kernel leaves its tail to the SSSE3 one and
 * that to the table, while the GFNI kernel finishes its own.
 */
#include "codec/gf256.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// A whole row of the product table: row[x] = coef * x.
struct GfRow {
  uint8_t bytes[256];
};

// Products come from adding logarithms. The sum is at most 254 + 254 = 508, inside the exp table,
// so no reduction is needed. For coef 2 and x 0x80 the logs are 1 and 7, and exp[8] is 0x1D.
void MakeRow(uint8_t coef, GfRow& row) {
  row.bytes[0] = 0;
  // Zero has no logarithm, so a zero coef, like row.bytes[0], is set without the tables.
  if (coef == 0) {
    for (int x = 1; x < 256; ++x) row.bytes[x] = 0;
    return;
  }
  const unsigned log_coef = gf_tables.log[coef];
  for (int x = 1; x < 256; ++x) row.bytes[x] = gf_tables.exp[log_coef + gf_tables.log[x]];
}

// The four products of the bytes of `word`, in the same places.
inline uint32_t MulWord(const GfRow& row, uint32_t word) {
  return static_cast<uint32_t>(row.bytes[word & 0xFF]) | static_cast<uint32_t>(row.bytes[(word >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(row.bytes[(word >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(row.bytes[word >> 24]) << 24;
}

void MulAddByTable(uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count) {
  if (coef == 0) return;
  GfRow row;
  MakeRow(coef, row);
  size_t i = 0;
  // Eight bytes a step, read and written as two words: a byte's product is
  // found in its own place of the word, whatever the byte order, and the
  // lookups of the two words overlap.
  for (; i + 8 <= count; i += 8) {
    uint32_t s0, s1, d0, d1;
    // memcpy lets src and dst lie at any address, with no alignment asked of the caller.
    std::memcpy(&s0, src + i, 4);
    std::memcpy(&s1, src + i + 4, 4);
    std::memcpy(&d0, dst + i, 4);
    std::memcpy(&d1, dst + i + 4, 4);
    d0 ^= MulWord(row, s0);
    d1 ^= MulWord(row, s1);
    std::memcpy(dst + i, &d0, 4);
    std::memcpy(dst + i + 4, &d1, 4);
  }
  // At most seven bytes are left here.
  for (; i < count; ++i) dst[i] ^= row.bytes[src[i]];
}

#if defined(__x86_64__)

// The split-nibble kernels: multiplication by coef is linear, so coef * x is
// the product of x's low nibble xor that of its high nibble, each a lookup
// into 16 bytes that one shuffle does for a whole register.
struct NibbleTables {
  // The aligned loads of the kernels fault on an address that is not a multiple of 16, hence the
  // alignas.
  alignas(16) uint8_t low[16];
  alignas(16) uint8_t high[16];
};

// high[x] holds the product of x << 4, so a high nibble is shifted down before it serves as index.
// For coef 2 and the byte 0x83, high[8] is 0x1D and low[3] is 0x06, and their xor 0x1B is the
// product.
void MakeNibbleTables(uint8_t coef, NibbleTables& tables) {
  for (int x = 0; x < 16; ++x) {
    tables.low[x] = GfMul(coef, static_cast<uint8_t>(x));
    tables.high[x] = GfMul(coef, static_cast<uint8_t>(x << 4));
  }
}

// The target attribute lets this one function use SSSE3 whatever the rest of the file is compiled
// for, so it may run only where ProcessorHas has said yes.
__attribute__((target("ssse3"))) void MulAddSsse3(uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count) {
  if (coef == 0) return;
  NibbleTables tables;
  MakeNibbleTables(coef, tables);
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.low));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.high));
  const __m128i mask = _mm_set1_epi8(0x0F);
  size_t i = 0;
  // Two registers a step, so that the two chains of shuffles overlap.
  for (; i + 32 <= count; i += 32) {
    __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 16));
    // There is no shift of single bytes, so the 64-bit shift brings bits of the neighbouring byte
    // into each high half; the mask clears them. It also keeps bit 7 of every index clear, since
    // the shuffle gives 0 for an index that has it set.
    __m128i p0 = _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(s0, mask)),
                               _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi64(s0, 4), mask)));
    __m128i p1 = _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(s1, mask)),
                               _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi64(s1, 4), mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d0, p0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), _mm_xor_si128(d1, p1));
  }
  for (; i + 16 <= count; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i p = _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(s, mask)),
                              _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi64(s, 4), mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d, p));
  }
  if (i < count) MulAddByTable(dst + i, src + i, coef, count - i);
}

__attribute__((target("avx2"))) void MulAddAvx2(uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count) {
  if (coef == 0) return;
  NibbleTables tables;
  MakeNibbleTables(coef, tables);
  // The AVX2 shuffle looks up within each 128-bit half separately, so both halves need a copy of
  // the table.
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.low)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.high)));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  // Two registers a step, so that the two chains of shuffles overlap.
  for (; i + 64 <= count; i += 64) {
    __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i + 32));
    __m256i p0 = _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(s0, mask)),
                                  _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi64(s0, 4), mask)));
    __m256i p1 = _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(s1, mask)),
                                  _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi64(s1, 4), mask)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(d0, p0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), _mm256_xor_si256(d1, p1));
  }
  // Up to 63 bytes go on: 63 are done as 32 and 16 by the SSSE3 loops and 15 by the table.
  if (i < count) MulAddSsse3(dst + i, src + i, coef, count - i);
}

// Multiplication by coef as one bit matrix, each byte of a register mapped
// by it in one instruction.
__attribute__((target("gfni,avx2"))) void MulAddGfni(uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count) {
  if (coef == 0) return;
  uint8_t columns[8];
  // A linear map is fixed by the images of the eight single bits. For coef 2 they are 0x02, 0x04
  // and so on to 0x80, then 0x1D for bit 7.
  for (int j = 0; j < 8; ++j) columns[j] = GfMul(coef, static_cast<uint8_t>(1 << j));
  const __m256i matrix = _mm256_set1_epi64x(static_cast<long long>(GfniMatrix(columns)));
  size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    __m256i p[4];
    for (int k = 0; k < 4; ++k) {
      // The last argument is a constant xored into every result byte; it must be 0 for a plain
      // product.
      p[k] = _mm256_gf2p8affine_epi64_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32 * k)),
                                           matrix, 0);
    }
    for (int k = 0; k < 4; ++k) {
      __m256i* d = reinterpret_cast<__m256i*>(dst + i + 32 * k);
      _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), p[k]));
    }
  }
  for (; i + 32 <= count; i += 32) {
    __m256i* d = reinterpret_cast<__m256i*>(dst + i);
    __m256i p = _mm256_gf2p8affine_epi64_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), matrix, 0);
    _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), p));
  }
  // The last bytes by way of a register's worth on the stack.
  if (i < count) {
    // Loading 32 bytes straight from the blocks would reach past their ends. The zero filling maps
    // to zero, and only the count - i real bytes are copied back.
    alignas(32) uint8_t s[32] = {}, d[32] = {};
    std::memcpy(s, src + i, count - i);
    std::memcpy(d, dst + i, count - i);
    __m256i p = _mm256_gf2p8affine_epi64_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(s)), matrix, 0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d),
                       _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(d)), p));
    std::memcpy(dst + i, d, count - i);
  }
}

bool ProcessorHas(GfKernel kernel) {
  // DetectKernel comes here during static initialization, so the processor's features are read
  // before they are asked for.
  __builtin_cpu_init();
  switch (kernel) {
    case GfKernel::TABLE:
      return true;
    case GfKernel::SSSE3:
      return __builtin_cpu_supports("ssse3");
    case GfKernel::AVX2:
      return __builtin_cpu_supports("avx2");
    case GfKernel::GFNI:
      return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2");
  }
  return false;
}

#else

bool ProcessorHas(GfKernel kernel) { return kernel == GfKernel::TABLE; }

#endif

// The scan goes on past a kernel that is missing, and the last one present wins: with SSSE3 and
// AVX2 but no GFNI it gives AVX2.
GfKernel DetectKernel() {
  GfKernel best = GfKernel::TABLE;
  for (GfKernel kernel : GF_KERNELS) {
    if (ProcessorHas(kernel)) best = kernel;
  }
  return best;
}
// Until this initializer has run the value is zero, which is TABLE, so a call from another file's
// static initializer still gets the right bytes, only more slowly.
const GfKernel BEST_KERNEL = DetectKernel();

}  // namespace

bool GfKernelAvailable(GfKernel kernel) { return ProcessorHas(kernel); }

GfKernel GfKernelUsed() { return BEST_KERNEL; }

// The choice is not checked here: a vector kernel the processor lacks would stop the program on an
// illegal instruction. Off x86-64 every choice ends in the table.
void GfMulAddBy(GfKernel kernel, uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count) {
#if defined(__x86_64__)
  if (kernel == GfKernel::GFNI) return MulAddGfni(dst, src, coef, count);
  if (kernel == GfKernel::AVX2) return MulAddAvx2(dst, src, coef, count);
  if (kernel == GfKernel::SSSE3) return MulAddSsse3(dst, src, coef, count);
#endif
  MulAddByTable(dst, src, coef, count);
}

void GfMulAdd(uint8_t* dst, const uint8_t* src, uint8_t coef, size_t count) {
  GfMulAddBy(BEST_KERNEL, dst, src, coef, count);
}
