#include "codec/crc.h"

CrcTable crc_table;

namespace {

CrcSlices slices;
CrcJoins joins;  // over CRC_TABLE_LANE_BYTES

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
  slices[0] = crc_table;
  FillCrcSlices(slices);
  joins = MakeCrcJoins(crc_table, CRC_TABLE_LANE_BYTES);
}

uint32_t UpdateCrc(uint32_t count, uint32_t crc, const uint8_t* bytes) {
  return UpdateCrcByTables(slices, joins, count, crc, bytes);
}
