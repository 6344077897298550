// The table kernel of the two reflected 32-bit CRCs, the archive CRC and
// CRC-32C, which differ only in their byte table.
//
// Sixteen bytes per step instead of one: the update is linear over GF(2), so
// the effect of a byte followed by k zero bytes is a table of its own (slice
// k), derived from the byte table; the sixteen lookups of a step are
// independent. A step waits for the lookups of the register's four bytes, so
// one register leaves the processor mostly idle: long blocks run as
// CRC_TABLE_LANES registers over neighbouring pieces of CRC_TABLE_LANE_BYTES
// each, the later ones started at 0 and joined by the same linearity.
#pragma once

#include <array>
#include <cstdint>

using CrcTable = std::array<uint32_t, 256>;
constexpr int CRC_SLICES = 16;
using CrcSlices = std::array<CrcTable, CRC_SLICES>;
// Moves a register over a fixed number of zero bytes: joins[k] for byte k of it.
using CrcJoins = std::array<CrcTable, 4>;

constexpr int CRC_TABLE_LANES = 2;
constexpr uint32_t CRC_TABLE_LANE_BYTES = 256;

constexpr uint32_t CrcTableByte(const CrcTable& table, uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
}

// Slices 1 to 15 from slice 0, the byte table.
constexpr void FillCrcSlices(CrcSlices& slices) {
  for (int k = 1; k < CRC_SLICES; ++k) {
    for (int i = 0; i < 256; ++i) slices[k][i] = CrcTableByte(slices[0], slices[k - 1][i], 0);
  }
}

// Each register bit moved over the zero bytes, then every byte value as the
// sum of its bits.
constexpr CrcJoins MakeCrcJoins(const CrcTable& table, uint32_t zero_bytes) {
  uint32_t moved[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t v = 1u << bit;
    for (uint32_t n = 0; n < zero_bytes; ++n) v = CrcTableByte(table, v, 0);
    moved[bit] = v;
  }
  CrcJoins joins{};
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

inline uint32_t MoveCrc(const CrcJoins& joins, uint32_t crc) {
  return (joins[0][crc & 0xFF] ^ joins[1][(crc >> 8) & 0xFF]) ^ (joins[2][(crc >> 16) & 0xFF] ^ joins[3][crc >> 24]);
}

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t CrcStep16(const CrcSlices& s, uint32_t crc, const uint8_t* bytes) {
  uint32_t a = crc ^ LoadLittleEndian32(bytes);
  uint32_t b = LoadLittleEndian32(bytes + 4);
  uint32_t c = LoadLittleEndian32(bytes + 8);
  uint32_t d = LoadLittleEndian32(bytes + 12);
  // Grouped so that the register's own lookups come last, in a short tree.
  uint32_t rest = ((s[11][b & 0xFF] ^ s[10][(b >> 8) & 0xFF]) ^ (s[9][(b >> 16) & 0xFF] ^ s[8][b >> 24])) ^
                  ((s[7][c & 0xFF] ^ s[6][(c >> 8) & 0xFF]) ^ (s[5][(c >> 16) & 0xFF] ^ s[4][c >> 24])) ^
                  ((s[3][d & 0xFF] ^ s[2][(d >> 8) & 0xFF]) ^ (s[1][(d >> 16) & 0xFF] ^ s[0][d >> 24]));
  return ((s[15][a & 0xFF] ^ s[14][(a >> 8) & 0xFF]) ^ (s[13][(a >> 16) & 0xFF] ^ s[12][a >> 24])) ^ rest;
}

// Runs `count` bytes through the register; `joins` moves a register over
// CRC_TABLE_LANE_BYTES zero bytes.
inline uint32_t UpdateCrcByTables(const CrcSlices& slices, const CrcJoins& joins, uint32_t count, uint32_t crc,
                                  const uint8_t* bytes) {
  constexpr uint32_t BLOCK = CRC_TABLE_LANES * CRC_TABLE_LANE_BYTES;
  for (; count >= BLOCK; count -= BLOCK, bytes += BLOCK) {
    uint32_t lane[CRC_TABLE_LANES] = {crc};
    for (uint32_t at = 0; at < CRC_TABLE_LANE_BYTES; at += CRC_SLICES) {
      for (int k = 0; k < CRC_TABLE_LANES; ++k)
        lane[k] = CrcStep16(slices, lane[k], bytes + k * CRC_TABLE_LANE_BYTES + at);
    }
    crc = lane[0];
    for (int k = 1; k < CRC_TABLE_LANES; ++k) crc = MoveCrc(joins, crc) ^ lane[k];
  }
  for (; count >= CRC_SLICES; count -= CRC_SLICES, bytes += CRC_SLICES) crc = CrcStep16(slices, crc, bytes);
  for (uint32_t i = 0; i < count; ++i) crc = CrcTableByte(slices[0], crc, bytes[i]);
  return crc;
}
