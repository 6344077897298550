#include "codec/crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr CrcJoins TABLE_JOINS = MakeCrcJoins(crc32c_slices[0], CRC_TABLE_LANE_BYTES);

#if defined(__x86_64__)

// The instruction takes 8 bytes a cycle but gives its result only after three,
// so long blocks run as three registers over neighbouring lanes, the later two
// started at 0 and joined by linearity: JOINS moves a register over
// LANE_BYTES zero bytes.
constexpr int LANES = 3;
constexpr uint32_t LANE_BYTES = 1024;
constexpr CrcJoins JOINS = MakeCrcJoins(crc32c_slices[0], LANE_BYTES);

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
    crc =
        MoveCrc(JOINS, MoveCrc(JOINS, static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(c);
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
  return UpdateCrcByTables(crc32c_slices, TABLE_JOINS, count, crc, bytes);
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

uint32_t ApplyCrc32cShift(const Crc32cShift& shift, uint32_t crc) {
  uint32_t sum = 0;
  for (int bit = 0; crc != 0; ++bit, crc >>= 1) {
    if (crc & 1) sum ^= shift.columns[bit];
  }
  return sum;
}

Crc32cShift MakeCrc32cShift(uint64_t length) {
  // One zero bit, then squared to two, four, ... bits: the powers of two of
  // bytes that make up `length` are composed into the result.
  Crc32cShift power;
  power.columns[0] = 0x82F63B78u;
  for (int bit = 1; bit < 32; ++bit) power.columns[bit] = 1u << (bit - 1);
  for (int squares = 0; squares < 3; ++squares) {
    Crc32cShift square;
    for (int bit = 0; bit < 32; ++bit) square.columns[bit] = ApplyCrc32cShift(power, power.columns[bit]);
    power = square;
  }
  Crc32cShift result;
  for (int bit = 0; bit < 32; ++bit) result.columns[bit] = 1u << bit;
  for (; length != 0; length >>= 1) {
    if (length & 1) {
      for (int bit = 0; bit < 32; ++bit) result.columns[bit] = ApplyCrc32cShift(power, result.columns[bit]);
    }
    if (length > 1) {
      Crc32cShift square;
      for (int bit = 0; bit < 32; ++bit) square.columns[bit] = ApplyCrc32cShift(power, power.columns[bit]);
      power = square;
    }
  }
  return result;
}
