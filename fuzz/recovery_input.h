// The input of the recovery fuzz target: a flags byte, then the files of a
// set F separated by VOLUME_SEPARATOR: its data volumes F.S00 ... (bits 0-1
// of the flags, plus one: one to three, three at most), then its recovery
// volumes F.R00 and F.R01. An empty data volume is one that is missing.
// Bit 2: each recovery volume's index is given the identity and the CRC its
// own fields make, so that a changed count or length is read, not refused
// for its CRC; with bit 4 too, it is first given the m and I its block size
// and volume lengths make. Bit 3: the damaged recovery volumes are rebuilt
// too, as command r rebuilds them. The test suite replays fuzz/regressions
// in the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "walk_input.h"

struct RecoveryInput {
  bool with_recovery = false;         // rebuild the damaged recovery volumes too
  std::vector<std::string> data;      // F.S00 ...; "" is a missing volume
  std::vector<std::string> recovery;  // F.R00, F.R01
};

namespace recovery_input {

inline uint64_t GetLe(const std::string& bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

inline void PutLe(std::string& bytes, size_t at, int count, uint64_t value) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// CRC-32C, complete, bit by bit: the inputs are a few KiB.
inline uint32_t Crc32c(const std::string& bytes, size_t from, size_t to) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < to; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
  }
  return ~crc;
}

// With `lay_out`, m and I are first made from the block size and the volume
// table as the writer makes them, where the index they give fits in the
// volume. The identity is the CRC of the volume table (12 bytes a data
// volume, from byte 44) and, above it, that of the data block table, which
// lies between the volume table and the k m recovery block CRCs; the index's
// own CRC takes its last 4 bytes. An index whose sizes do not fit is left
// alone.
inline void SealIndex(std::string& volume, bool lay_out) {
  if (volume.size() < 48 || volume.compare(0, 10, "SUNDRA REC") != 0) return;
  const uint64_t n = GetLe(volume, 20, 2), k = GetLe(volume, 22, 2), block_size = GetLe(volume, 28, 4);
  const uint64_t data_table = 44 + 12 * n;
  if (lay_out && data_table <= volume.size() && block_size >= 4096 && block_size <= (1u << 26) &&
      (block_size & (block_size - 1)) == 0) {
    uint64_t blocks = 0, data_blocks = 0;
    for (uint64_t c = 0; c < n; ++c) {
      uint64_t length = GetLe(volume, 44 + 12 * c, 8);
      uint64_t of_volume = length / block_size + (length % block_size != 0);
      blocks = of_volume > blocks ? of_volume : blocks;
      data_blocks += of_volume > volume.size() ? volume.size() : of_volume;
    }
    uint64_t index_size = data_table + 4 * data_blocks + 4 * k * blocks + 4;
    if (blocks >= 1 && blocks <= volume.size() && index_size <= volume.size()) {
      PutLe(volume, 32, 8, blocks);
      PutLe(volume, 40, 4, index_size);
    }
  }
  const uint64_t blocks = GetLe(volume, 32, 8), index_size = GetLe(volume, 40, 4);
  if (index_size > volume.size() || blocks > index_size || data_table + 4 * k * blocks + 4 > index_size) return;
  const uint64_t recovery_table = index_size - 4 - 4 * k * blocks;
  uint64_t identity = Crc32c(volume, 44, data_table) | static_cast<uint64_t>(Crc32c(volume, data_table, recovery_table))
                                                           << 32;
  PutLe(volume, 12, 8, identity);
  PutLe(volume, index_size - 4, 4, Crc32c(volume, 0, index_size - 4));
}

}  // namespace recovery_input

inline RecoveryInput SplitRecoveryInput(const uint8_t* data, size_t size) {
  RecoveryInput input;
  if (size == 0) return input;
  const uint8_t flags = data[0];
  const size_t data_volumes = (flags & 3) == 3 ? 3 : (flags & 3) + 1;
  input.with_recovery = (flags & 8) != 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string separator = VOLUME_SEPARATOR;
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < data_volumes + 2) {
    size_t at = rest.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(rest.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(rest.substr(start));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i < data_volumes) {
      input.data.push_back(parts[i]);
      continue;
    }
    if ((flags & 4) != 0) recovery_input::SealIndex(parts[i], (flags & 16) != 0);
    input.recovery.push_back(parts[i]);
  }
  return input;
}
