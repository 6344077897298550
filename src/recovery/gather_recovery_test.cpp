#include "recovery/gather_recovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/crc32c.h"
#include "recovery/recovery_format.h"

namespace {

std::vector<uint8_t> Bytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

// Past their budget the pieces' CRCs are joined in pairs, never past the
// smallest block the set may take: the index's block CRCs are those of the
// blocks all the same. A budget of 8 pieces stands for the real one here;
// 30 rows keep every block of GF(2^8) at 512 (n + k) bytes or more.
TEST(GatherRecovery, JoinsPiecesPastTheirBudgetIntoTheBlocksCrcs) {
  const std::vector<size_t> lengths = {300001, 4096, 300000, 123457};
  RecoveryGather gather;
  StartRecoveryGather(gather, 30, false, true);
  gather.piece_budget = 8;
  std::vector<std::vector<uint8_t>> volumes;
  for (size_t c = 0; c < lengths.size(); ++c) {
    volumes.push_back(Bytes(lengths[c], static_cast<uint32_t>(c + 1)));
    BeginGatheredVolume(gather);
    // In uneven pieces, as a volume goes out.
    for (size_t at = 0; at < lengths[c];) {
      const size_t count = std::min<size_t>(lengths[c] - at, 1000 + 7 * at % 5000);
      GatherBytes(gather, volumes[c].data() + at, static_cast<int64_t>(count));
      at += count;
    }
    EndGatheredVolume(gather);
  }
  const RecoveryIndex index = GatheredIndex(gather);
  EXPECT_GT(gather.piece_size, GATHER_PIECE_SIZE);
  EXPECT_LE(gather.piece_size, index.block_size);
  std::vector<uint32_t> expected;
  for (const std::vector<uint8_t>& volume : volumes) {
    for (size_t at = 0; at < volume.size(); at += index.block_size) {
      const size_t count = std::min<size_t>(index.block_size, volume.size() - at);
      expected.push_back(~UpdateCrc32c(static_cast<uint32_t>(count), CRC32C_START, volume.data() + at));
    }
  }
  EXPECT_EQ(index.data_block_crcs, expected);
  EndRecoveryGather(gather);
}

}  // namespace
