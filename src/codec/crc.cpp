#include "codec/crc.h"

uint32_t crc_table[256];

namespace {

// Sixteen bytes per step instead of one: the update is linear over GF(2), so
// the effect of a byte followed by k zero bytes is a table of its own, derived
// from the archive table; the sixteen lookups of a step are independent.
constexpr int SLICES = 16;
uint32_t slices[SLICES][256];

inline uint32_t LoadLittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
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
}

uint32_t UpdateCrc(uint32_t count, uint32_t crc, const uint8_t* bytes) {
  for (; count >= SLICES; count -= SLICES, bytes += SLICES) {
    uint32_t a = crc ^ LoadLittleEndian(bytes);
    uint32_t b = LoadLittleEndian(bytes + 4);
    uint32_t c = LoadLittleEndian(bytes + 8);
    uint32_t d = LoadLittleEndian(bytes + 12);
    crc = slices[15][a & 0xFF] ^ slices[14][(a >> 8) & 0xFF] ^ slices[13][(a >> 16) & 0xFF] ^ slices[12][a >> 24] ^
          slices[11][b & 0xFF] ^ slices[10][(b >> 8) & 0xFF] ^ slices[9][(b >> 16) & 0xFF] ^ slices[8][b >> 24] ^
          slices[7][c & 0xFF] ^ slices[6][(c >> 8) & 0xFF] ^ slices[5][(c >> 16) & 0xFF] ^ slices[4][c >> 24] ^
          slices[3][d & 0xFF] ^ slices[2][(d >> 8) & 0xFF] ^ slices[1][(d >> 16) & 0xFF] ^ slices[0][d >> 24];
  }
  for (uint32_t i = 0; i < count; ++i) crc = UpdateCrcByte(crc, bytes[i]);
  return crc;
}
