// CRC-32C (Castagnoli): reflected, constant 0x82F63B78, start 0xFFFFFFFF and a
// final complement. The long form checks every file with it beside the archive
// CRC, which cannot see bit 0 of a byte.
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t CRC32C_START = 0xFFFFFFFFu;
constexpr uint32_t CRC32C_POLYNOMIAL = 0x82F63B78u;

// Sixteen tables: slice k gives the effect of a byte followed by k zero bytes.
// They are fixed, so the compiler builds them and no start-up call is needed.
constexpr int CRC32C_SLICES = 16;
using Crc32cSlices = std::array<std::array<uint32_t, 256>, CRC32C_SLICES>;

constexpr Crc32cSlices MakeCrc32cSlices() {
  Crc32cSlices slices{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ CRC32C_POLYNOMIAL : v >> 1;
    slices[0][i] = v;
  }
  for (int k = 1; k < CRC32C_SLICES; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint32_t v = slices[k - 1][i];
      slices[k][i] = (v >> 8) ^ slices[0][v & 0xFF];
    }
  }
  return slices;
}
inline constexpr Crc32cSlices crc32c_slices = MakeCrc32cSlices();

// Runs `count` bytes through the register and gives its new value: with the
// processor's CRC32 instruction where it has one, else by the tables.
uint32_t UpdateCrc32c(uint32_t count, uint32_t crc, const uint8_t* bytes);

// The same by the tables alone, as the 32-bit program always computes it.
uint32_t UpdateCrc32cByTable(uint32_t count, uint32_t crc, const uint8_t* bytes);

// Whether UpdateCrc32c uses the instruction.
bool Crc32cInstructionUsed();

// One byte, for the readers that check each decoded byte as it comes.
inline uint32_t UpdateCrc32cByte(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ crc32c_slices[0][(crc ^ byte) & 0xFF];
}
