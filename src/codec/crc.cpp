#include "codec/crc.h"

uint32_t crc_table[256];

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
}

uint32_t UpdateCrc(uint32_t count, uint32_t crc, const uint8_t* bytes) {
  for (uint32_t i = 0; i < count; ++i) crc = UpdateCrcByte(crc, bytes[i]);
  return crc;
}
