#include "codec/crc.h"

uint32_t crc_table[256];

namespace {

// Sixteen bytes per step instead of one: the update is linear over GF(2), so
// the effect of a byte followed by k zero bytes is a table of its own, derived
// from the archive table; the sixteen lookups of a step are independent.
constexpr int SLICES = 16;
uint32_t slices[SLICES][256];

// A step waits for the lookups of the register's four bytes, so one register
// leaves the processor mostly idle: long blocks run as LANES registers over
// neighbouring pieces of LANE_BYTES each, started at 0 and joined by the same
// linearity. joins[k] moves a register over LANE_BYTES zero bytes, byte k of it at a time.
constexpr int LANES = 2;
constexpr uint32_t LANE_BYTES = 256;
uint32_t joins[4][256];

inline uint32_t LoadLittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t Step16(uint32_t crc, const uint8_t* bytes) {
  uint32_t a = crc ^ LoadLittleEndian(bytes);
  uint32_t b = LoadLittleEndian(bytes + 4);
  uint32_t c = LoadLittleEndian(bytes + 8);
  uint32_t d = LoadLittleEndian(bytes + 12);
  // Grouped so that the register's own lookups come last, in a short tree.
  uint32_t rest =
      ((slices[11][b & 0xFF] ^ slices[10][(b >> 8) & 0xFF]) ^ (slices[9][(b >> 16) & 0xFF] ^ slices[8][b >> 24])) ^
      ((slices[7][c & 0xFF] ^ slices[6][(c >> 8) & 0xFF]) ^ (slices[5][(c >> 16) & 0xFF] ^ slices[4][c >> 24])) ^
      ((slices[3][d & 0xFF] ^ slices[2][(d >> 8) & 0xFF]) ^ (slices[1][(d >> 16) & 0xFF] ^ slices[0][d >> 24]));
  return ((slices[15][a & 0xFF] ^ slices[14][(a >> 8) & 0xFF]) ^ (slices[13][(a >> 16) & 0xFF] ^ slices[12][a >> 24])) ^
         rest;
}

inline uint32_t Join(uint32_t crc) {
  return (joins[0][crc & 0xFF] ^ joins[1][(crc >> 8) & 0xFF]) ^ (joins[2][(crc >> 16) & 0xFF] ^ joins[3][crc >> 24]);
}

}  // namespace

void BuildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) {
      // The bit is tested after the shift, unlike the standard CRC-32 table:
      // every set of volumes ever written depends on this table.
      v >>= 1;
      if (v & 1) v ^= 0xEDB88320u;
    }
    crc_table[i] = v;
  }
  for (int i = 0; i < 256; ++i) slices[0][i] = crc_table[i];
  for (int k = 1; k < SLICES; ++k) {
    for (int i = 0; i < 256; ++i) slices[k][i] = UpdateCrcByte(slices[k - 1][i], 0);
  }
  // Each register bit moved over the zero bytes, then every byte value as the
  // sum of its bits.
  uint32_t moved[32];
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t v = 1u << bit;
    for (uint32_t n = 0; n < LANE_BYTES; ++n) v = UpdateCrcByte(v, 0);
    moved[bit] = v;
  }
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint32_t v = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (i & (1 << bit)) v ^= moved[8 * k + bit];
      }
      joins[k][i] = v;
    }
  }
}

uint32_t UpdateCrc(uint32_t count, uint32_t crc, const uint8_t* bytes) {
  for (; count >= LANES * LANE_BYTES; count -= LANES * LANE_BYTES, bytes += LANES * LANE_BYTES) {
    uint32_t lane[LANES] = {crc};
    for (uint32_t at = 0; at < LANE_BYTES; at += SLICES) {
      for (int k = 0; k < LANES; ++k) lane[k] = Step16(lane[k], bytes + k * LANE_BYTES + at);
    }
    crc = lane[0];
    for (int k = 1; k < LANES; ++k) crc = Join(crc) ^ lane[k];
  }
  for (; count >= SLICES; count -= SLICES, bytes += SLICES) crc = Step16(crc, bytes);
  for (uint32_t i = 0; i < count; ++i) crc = UpdateCrcByte(crc, bytes[i]);
  return crc;
}
