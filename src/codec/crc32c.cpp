#include "codec/crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

inline uint32_t LoadLittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t Step16(uint32_t crc, const uint8_t* bytes) {
  const Crc32cSlices& s = crc32c_slices;
  uint32_t a = crc ^ LoadLittleEndian(bytes);
  uint32_t b = LoadLittleEndian(bytes + 4);
  uint32_t c = LoadLittleEndian(bytes + 8);
  uint32_t d = LoadLittleEndian(bytes + 12);
  // Grouped so that the register's own lookups come last, in a short tree.
  uint32_t rest = ((s[11][b & 0xFF] ^ s[10][(b >> 8) & 0xFF]) ^ (s[9][(b >> 16) & 0xFF] ^ s[8][b >> 24])) ^
                  ((s[7][c & 0xFF] ^ s[6][(c >> 8) & 0xFF]) ^ (s[5][(c >> 16) & 0xFF] ^ s[4][c >> 24])) ^
                  ((s[3][d & 0xFF] ^ s[2][(d >> 8) & 0xFF]) ^ (s[1][(d >> 16) & 0xFF] ^ s[0][d >> 24]));
  return ((s[15][a & 0xFF] ^ s[14][(a >> 8) & 0xFF]) ^ (s[13][(a >> 16) & 0xFF] ^ s[12][a >> 24])) ^ rest;
}

#if defined(__x86_64__)

// The instruction takes 8 bytes a cycle but gives its result only after three,
// so long blocks run as three registers over neighbouring lanes, the later two
// started at 0 and joined by linearity: joins[k] moves a register over
// LANE_BYTES zero bytes, byte k of it at a time.
constexpr int LANES = 3;
constexpr uint32_t LANE_BYTES = 1024;
using Joins = std::array<std::array<uint32_t, 256>, 4>;

constexpr Joins MakeJoins() {
  uint32_t moved[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t v = 1u << bit;
    for (uint32_t n = 0; n < LANE_BYTES; ++n) v = (v >> 8) ^ crc32c_slices[0][v & 0xFF];
    moved[bit] = v;
  }
  Joins joins{};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint32_t v = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (i & (1 << bit)) v ^= moved[8 * k + bit];
      }
      joins[k][i] = v;
    }
  }
  return joins;
}
constexpr Joins JOINS = MakeJoins();

inline uint32_t Join(uint32_t crc) {
  return (JOINS[0][crc & 0xFF] ^ JOINS[1][(crc >> 8) & 0xFF]) ^ (JOINS[2][(crc >> 16) & 0xFF] ^ JOINS[3][crc >> 24]);
}

__attribute__((target("sse4.2"))) uint32_t UpdateByInstruction(uint32_t count, uint32_t crc, const uint8_t* bytes) {
  for (; count >= LANES * LANE_BYTES; count -= LANES * LANE_BYTES, bytes += LANES * LANE_BYTES) {
    uint64_t a = crc, b = 0, c = 0;
    for (uint32_t at = 0; at < LANE_BYTES; at += 8) {
      uint64_t x, y, z;
      std::memcpy(&x, bytes + at, 8);
      std::memcpy(&y, bytes + LANE_BYTES + at, 8);
      std::memcpy(&z, bytes + 2 * LANE_BYTES + at, 8);
      a = _mm_crc32_u64(a, x);
      b = _mm_crc32_u64(b, y);
      c = _mm_crc32_u64(c, z);
    }
    crc = Join(Join(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(c);
  }
  uint64_t wide = crc;
  for (; count >= 8; count -= 8, bytes += 8) {
    uint64_t x;
    std::memcpy(&x, bytes, 8);
    wide = _mm_crc32_u64(wide, x);
  }
  crc = static_cast<uint32_t>(wide);
  for (; count > 0; --count, ++bytes) crc = _mm_crc32_u8(crc, *bytes);
  return crc;
}

bool DetectInstruction() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}
const bool HAS_INSTRUCTION = DetectInstruction();

#endif

}  // namespace

uint32_t UpdateCrc32cByTable(uint32_t count, uint32_t crc, const uint8_t* bytes) {
  for (; count >= CRC32C_SLICES; count -= CRC32C_SLICES, bytes += CRC32C_SLICES) crc = Step16(crc, bytes);
  for (; count > 0; --count, ++bytes) crc = UpdateCrc32cByte(crc, *bytes);
  return crc;
}

bool Crc32cInstructionUsed() {
#if defined(__x86_64__)
  return HAS_INSTRUCTION;
#else
  return false;
#endif
}

uint32_t UpdateCrc32c(uint32_t count, uint32_t crc, const uint8_t* bytes) {
#if defined(__x86_64__)
  if (HAS_INSTRUCTION) return UpdateByInstruction(count, crc, bytes);
#endif
  return UpdateCrc32cByTable(count, crc, bytes);
}
