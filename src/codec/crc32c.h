// CRC-32C (Castagnoli): reflected, constant 0x82F63B78, start 0xFFFFFFFF and a
// final complement. The long form checks every file with it beside the archive
// CRC, which cannot see bit 0 of a byte.
#pragma once

#include <cstdint>

#include "codec/crc_tables.h"

constexpr uint32_t CRC32C_START = 0xFFFFFFFFu;
constexpr uint32_t CRC32C_POLYNOMIAL = 0x82F63B78u;

// The tables are fixed, so the compiler builds them and no start-up call is
// needed.
constexpr CrcSlices MakeCrc32cSlices() {
  CrcSlices slices{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ CRC32C_POLYNOMIAL : v >> 1;
    slices[0][i] = v;
  }
  FillCrcSlices(slices);
  return slices;
}
inline constexpr CrcSlices crc32c_slices = MakeCrc32cSlices();

// Runs `count` bytes through the register and gives its new value: with the
// processor's CRC32 instruction where it has one, else by the tables.
uint32_t UpdateCrc32c(uint32_t count, uint32_t crc, const uint8_t* bytes);

// The same by the tables alone, as the 32-bit program always computes it.
uint32_t UpdateCrc32cByTable(uint32_t count, uint32_t crc, const uint8_t* bytes);

// The linear map that appending `length` zero bytes makes of a finished
// CRC-32C, as the images of its 32 bits: with it, the CRC-32C of A followed
// by B is ApplyCrc32cShift(shift of B's length, CRC of A) ^ CRC of B.
struct Crc32cShift {
  uint32_t columns[32];
};
Crc32cShift MakeCrc32cShift(uint64_t length);
uint32_t ApplyCrc32cShift(const Crc32cShift& shift, uint32_t crc);

// Whether UpdateCrc32c uses the instruction.
bool Crc32cInstructionUsed();

// One byte, for the readers that check each decoded byte as it comes.
inline uint32_t UpdateCrc32cByte(uint32_t crc, uint8_t byte) { return CrcTableByte(crc32c_slices[0], crc, byte); }
