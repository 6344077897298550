/*
 * Builds recovery volumes in memory, slowly and plainly, as a reference for tests. LayOut first
 * settles the block size, on which the block counts, the CRC tables and the index length all
 * depend. RecoveryVolumes then computes each row as a sum of the data volumes times coefficients
 * in GF(2^8), and puts an index with its own CRC before it. RecoveryIndexClaiming writes the same
 * index for lengths alone, with no data behind them.
 */
#include "recovery_sets.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "volume_sets.h"

namespace {

// Shift and add: `a` doubles for each bit of `b`, and a bit shifted out is folded back as 0x1D,
// the low byte of the polynomial 0x11D. So 0x80 times 2 is 0x1D.
uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
  }
  return product;
}

// Tries every value; 0 has no inverse and gives 0.
uint8_t Inverse(uint8_t a) {
  for (int x = 1; x < 256; ++x)
    if (Multiply(a, static_cast<uint8_t>(x)) == 1) return static_cast<uint8_t>(x);
  return 0;
}

size_t Blocks(size_t length, size_t block_size) { return (length + block_size - 1) / block_size; }

struct Layout {
  size_t block_size = 0, blocks = 0, data_blocks = 0, index_size = 0;
};

Layout LayOut(const std::vector<std::string>& data, int k) {
  size_t n = data.size(), longest = 0;
  for (const std::string& v : data) longest = std::max(longest, v.size());
  Layout layout;
  layout.block_size = 4096;
  while (layout.block_size < 512 * (n + k)) layout.block_size *= 2;
  // Blocks double until the index is less than a 99th of the row, or the block reaches 64 MiB. One
  // volume of 1000 bytes with k = 1 has an index of 68 bytes: 99 * 68 = 6732 is too much for 4096,
  // so the block becomes 8192.
  for (;; layout.block_size *= 2) {
    layout.blocks = Blocks(longest, layout.block_size);
    layout.data_blocks = 0;
    for (const std::string& v : data) layout.data_blocks += Blocks(v.size(), layout.block_size);
    layout.index_size = 44 + 12 * n + 4 * layout.data_blocks + 4 * k * layout.blocks + 4;
    if (99 * layout.index_size < layout.blocks * layout.block_size || layout.block_size == (1u << 26)) break;
  }
  return layout;
}

}  // namespace

std::string RecoveryFile(const std::string& set, size_t row) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".R%02zu", row);
  return set + suffix;
}

size_t RecoveryBlockSize(const std::vector<std::string>& data, int k) { return LayOut(data, k).block_size; }
size_t RecoveryIndexSize(const std::vector<std::string>& data, int k) { return LayOut(data, k).index_size; }

std::vector<std::string> RecoveryVolumes(const std::vector<std::string>& data, int k) {
  const Layout layout = LayOut(data, k);
  const size_t n = data.size(), B = layout.block_size, m = layout.blocks;
  std::string volume_table, data_crcs;
  for (const std::string& v : data) {
    volume_table += Le64(v.size()) + Le32(Crc32c(v));
    for (size_t j = 0; j < Blocks(v.size(), B); ++j) data_crcs += Le32(Crc32c(v.substr(j * B, B)));
  }
  // Rows start as zeros and are as long as the longest volume in whole blocks. A shorter volume
  // counts as filled up with zeros, which add nothing, so the loop below can stop at its end.
  std::vector<std::string> rows(k, std::string(m * B, '\0'));
  std::string recovery_crcs;
  for (int r = 0; r < k; ++r) {
    for (size_t c = 0; c < n; ++c) {
      uint8_t table[256];
      // With r and c below 128 the XOR keeps its top bit, so it is not 0 and has an inverse. These
      // coefficients form a Cauchy matrix, whose square parts can all be inverted.
      uint8_t coef = Inverse(static_cast<uint8_t>((128 + r) ^ c));
      for (int x = 0; x < 256; ++x) table[x] = Multiply(coef, static_cast<uint8_t>(x));
      for (size_t i = 0; i < data[c].size(); ++i)
        rows[r][i] ^= static_cast<char>(table[static_cast<uint8_t>(data[c][i])]);
    }
    for (size_t j = 0; j < m; ++j) recovery_crcs += Le32(Crc32c(rows[r].substr(j * B, B)));
  }
  // Made from the data volumes' tables alone, so all rows of a set carry the same identity.
  uint64_t identity = Crc32c(volume_table) | static_cast<uint64_t>(Crc32c(data_crcs)) << 32;
  std::vector<std::string> volumes;
  for (int r = 0; r < k; ++r) {
    std::string index = std::string("SUNDRA REC\x1A", 11) + std::string(1, '\0') + Le64(identity) +
                        Le16(static_cast<uint16_t>(n)) + Le16(static_cast<uint16_t>(k)) +
                        Le16(static_cast<uint16_t>(r)) + Le16(0) + Le32(static_cast<uint32_t>(B)) + Le64(m) +
                        Le32(static_cast<uint32_t>(layout.index_size)) + volume_table + data_crcs + recovery_crcs;
    index += Le32(Crc32c(index));
    volumes.push_back(index + rows[r]);
  }
  return volumes;
}

std::string RecoveryIndexClaiming(const std::vector<uint64_t>& lengths, int k, int row, uint32_t block_size) {
  uint64_t longest = 0, data_blocks = 0;
  std::string volume_table, data_crcs;
  for (uint64_t length : lengths) {
    longest = std::max(longest, length);
    data_blocks += Blocks(length, block_size);
    volume_table += Le64(length) + Le32(0);
  }
  // Only the CRC tables take memory, four bytes a block, so the lengths can be far larger than any
  // real volume.
  data_crcs.assign(4 * data_blocks, '\0');
  const uint64_t m = Blocks(longest, block_size);
  const std::string recovery_crcs(4 * static_cast<size_t>(k) * m, '\0');
  const size_t index_size = 44 + volume_table.size() + data_crcs.size() + recovery_crcs.size() + 4;
  uint64_t identity = Crc32c(volume_table) | static_cast<uint64_t>(Crc32c(data_crcs)) << 32;
  std::string index = std::string("SUNDRA REC\x1A", 11) + std::string(1, '\0') + Le64(identity) +
                      Le16(static_cast<uint16_t>(lengths.size())) + Le16(static_cast<uint16_t>(k)) +
                      Le16(static_cast<uint16_t>(row)) + Le16(0) + Le32(block_size) + Le64(m) +
                      Le32(static_cast<uint32_t>(index_size)) + volume_table + data_crcs + recovery_crcs;
  return index + Le32(Crc32c(index));
}
