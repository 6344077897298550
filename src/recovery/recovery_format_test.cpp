#include "recovery/recovery_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct BlockSizeCase {
  std::vector<uint64_t> lengths;
  int k;
  uint32_t block_size;
};

std::vector<uint64_t> Same(int count, uint64_t length) { return std::vector<uint64_t>(count, length); }

TEST(RecoveryFormat, ChoosesTheSmallestBlockThatKeepsTheIndexBelowOnePercent) {
  const BlockSizeCase cases[] = {
      {{3 * 4096}, 1, 4096},              // 99 I = 8316 < 3 blocks of 4096
      {{20}, 1, 8192},                    // one block: 99 I = 6732 needs 8192
      {Same(10, 100 << 20), 2, 8192},     // 512 (n + k) = 6144
      {Same(100, 1 << 20), 100, 131072},  // 512 (n + k) = 102400
      {Same(100, 100), 100, 262144},      // one block of an index of 2048 bytes
  };
  for (const BlockSizeCase& c : cases) {
    EXPECT_EQ(RecoveryBlockSize(c.lengths, c.k, false), c.block_size) << c.lengths.size() << " " << c.k;
  }
}

// Past 100 data volumes (GF(2^16)) the index stays below 1 % of the data
// volumes' blocks together and within 4 MiB.
TEST(RecoveryFormat, ChoosesTheWideCodesBlockByTheSetsDataAndTheIndexBudget) {
  const BlockSizeCase cases[] = {
      {Same(101, 1024), 1, 4096},             // one block a volume: the index is most of a recovery volume
      {Same(1500, 20), 100, 4096},            // 99 I = 2.4 MB < 1500 blocks of 4096
      {Same(1500, 1 << 20), 5, 4096},         // I = 1.5 MB
      {Same(2000, 1ull << 30), 5, 2 << 20},   // 4096 would take an index of 2 GB; 2 MiB one of 4.1 MB
      {Same(65535, 1ull << 32), 1, 1 << 26},  // none keeps it within 4 MiB: the largest
      {Same(3, 100 << 20), 2, 4096},          // a streamed set: 99 I = 50.7 MB < 3 volumes of 100 MiB
  };
  for (const BlockSizeCase& c : cases) {
    EXPECT_EQ(RecoveryBlockSize(c.lengths, c.k, true), c.block_size) << c.lengths.size() << " " << c.k;
  }
}

RecoveryIndex SampleIndex() {
  RecoveryIndex index;
  index.n = 3;
  index.k = 2;
  index.row = 1;
  index.lengths = {9000, 12, 8192};
  index.volume_crcs = {0x11111111u, 0x22222222u, 0x33333333u};
  LayOutRecoveryIndex(index, false);
  index.data_block_crcs.resize(DataBlocks(index.lengths, index.block_size));
  for (size_t i = 0; i < index.data_block_crcs.size(); ++i) index.data_block_crcs[i] = 0xA0000000u + i;
  index.recovery_block_crcs.resize(index.k * index.blocks);
  for (size_t i = 0; i < index.recovery_block_crcs.size(); ++i) index.recovery_block_crcs[i] = 0xB0000000u + i;
  index.identity = RecoveryIdentity(index);
  return index;
}

TEST(RecoveryFormat, EncodesAndParsesTheIndex) {
  RecoveryIndex index = SampleIndex();
  EXPECT_EQ(index.block_size, 8192u);
  EXPECT_EQ(index.blocks, 2u);
  // Volumes 0 and 1 take 2 and 1 blocks of 8192, so volume 2 starts at entry 3.
  EXPECT_EQ(FirstDataBlock(index.lengths, index.block_size, 2), 3u);
  std::vector<uint8_t> bytes = EncodeRecoveryIndex(index);
  ASSERT_EQ(bytes.size(), 44u + 36 + 4 * 4 + 4 * 4 + 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
            std::vector<uint8_t>({'S', 'U', 'N', 'D', 'R', 'A', ' ', 'R', 'E', 'C', 0x1A, 0x00}));
  EXPECT_EQ(bytes[20], 3);
  EXPECT_EQ(bytes[22], 2);
  EXPECT_EQ(bytes[24], 1);
  EXPECT_EQ(bytes[40], bytes.size());

  RecoveryIndex parsed;
  ASSERT_TRUE(ParseRecoveryIndex(bytes.data(), bytes.size(), parsed));
  EXPECT_EQ(parsed.identity, index.identity);
  EXPECT_EQ(parsed.row, 1);
  EXPECT_EQ(parsed.lengths, index.lengths);
  EXPECT_EQ(parsed.volume_crcs, index.volume_crcs);
  EXPECT_EQ(parsed.data_block_crcs, index.data_block_crcs);
  EXPECT_EQ(parsed.recovery_block_crcs, index.recovery_block_crcs);
}

TEST(RecoveryFormat, IdentityFollowsTheDataVolumes) {
  RecoveryIndex index = SampleIndex();
  RecoveryIndex other = SampleIndex();
  // The row is no part of the identity, so recovery volumes of one set share it.
  other.row = 0;
  EXPECT_EQ(RecoveryIdentity(other), index.identity);
  other.volume_crcs[2] ^= 1;
  EXPECT_NE(RecoveryIdentity(other), index.identity);
  other = SampleIndex();
  other.data_block_crcs[3] ^= 1;
  EXPECT_NE(RecoveryIdentity(other), index.identity);
  // A changed block CRC touches the high half alone; the low half covers the volume table.
  EXPECT_EQ(RecoveryIdentity(other) & 0xFFFFFFFFu, index.identity & 0xFFFFFFFFu);
}

// F = 1 marks the code over GF(2^16), that of every set past 100 data
// volumes and of a streamed set of any size; F = 0 past 100 is refused.
TEST(RecoveryFormat, MarksTheWideCodeInTheHeader) {
  RecoveryIndex index;
  index.n = 101;
  index.k = 3;
  index.lengths = Same(101, 5000);
  index.lengths.back() = 7;
  index.volume_crcs.assign(101, 0x5u);
  LayOutRecoveryIndex(index, false);
  EXPECT_TRUE(index.wide);
  EXPECT_EQ(index.block_size, 4096u);
  index.data_block_crcs.assign(DataBlocks(index.lengths, index.block_size), 0x7u);
  index.recovery_block_crcs.assign(index.k * index.blocks, 0x9u);
  index.identity = RecoveryIdentity(index);
  const std::vector<uint8_t> bytes = EncodeRecoveryIndex(index);
  EXPECT_EQ(bytes[26], 1);
  RecoveryIndex parsed;
  ASSERT_TRUE(ParseRecoveryIndex(bytes.data(), bytes.size(), parsed));
  EXPECT_TRUE(parsed.wide);
  EXPECT_EQ(parsed.n, 101);
  std::vector<uint8_t> narrow = bytes;
  narrow[26] = 0;
  EXPECT_FALSE(ParseRecoveryHeader(narrow.data(), narrow.size(), parsed));
  // n + k past the 65536 points of the field.
  std::vector<uint8_t> crowded = bytes;
  crowded[20] = 0xFF, crowded[21] = 0xFF, crowded[22] = 2;
  EXPECT_FALSE(ParseRecoveryHeader(crowded.data(), crowded.size(), parsed));
  EXPECT_FALSE(SampleIndex().wide);
  EXPECT_EQ(EncodeRecoveryIndex(SampleIndex())[26], 0);
  RecoveryIndex streamed = SampleIndex();
  LayOutRecoveryIndex(streamed, true);
  streamed.data_block_crcs.assign(DataBlocks(streamed.lengths, streamed.block_size), 0x7u);
  streamed.recovery_block_crcs.assign(streamed.k * streamed.blocks, 0x9u);
  streamed.identity = RecoveryIdentity(streamed);
  const std::vector<uint8_t> streamed_bytes = EncodeRecoveryIndex(streamed);
  EXPECT_EQ(streamed_bytes[26], 1);
  ASSERT_TRUE(ParseRecoveryIndex(streamed_bytes.data(), streamed_bytes.size(), parsed));
  EXPECT_TRUE(parsed.wide);
  EXPECT_EQ(parsed.n, 3);
}

// Every byte of the index is under its CRC; a header's counts that cannot
// fit together are refused before the rest is read.
TEST(RecoveryFormat, RefusesADamagedOrInconsistentIndex) {
  const std::vector<uint8_t> good = EncodeRecoveryIndex(SampleIndex());
  RecoveryIndex parsed;
  for (size_t at = 0; at < good.size(); ++at) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0x04;
    EXPECT_FALSE(ParseRecoveryIndex(bad.data(), bad.size(), parsed)) << at;
  }
  EXPECT_FALSE(ParseRecoveryIndex(good.data(), good.size() - 1, parsed));
  EXPECT_FALSE(ParseRecoveryHeader(good.data(), RECOVERY_HEADER_SIZE - 1, parsed));

  struct HeaderChange {
    size_t at;
    uint8_t value;
  };
  const HeaderChange changes[] = {
      {20, 0},     // n = 0
      {22, 0},     // k = 0
      {22, 101},   // k above 100
      {24, 2},     // row not below k
      {26, 2},     // no such code
      {29, 0x30},  // B not a power of two
      {29, 0x08},  // B = 2048
      {32, 0},     // m = 0
      {40, 20},    // I too small for its counts
  };
  for (const HeaderChange& change : changes) {
    std::vector<uint8_t> bad = good;
    bad[change.at] = change.value;
    EXPECT_FALSE(ParseRecoveryHeader(bad.data(), bad.size(), parsed)) << change.at;
  }
  EXPECT_TRUE(ParseRecoveryHeader(good.data(), RECOVERY_HEADER_SIZE, parsed));
  EXPECT_EQ(parsed.index_size, good.size());
}

}  // namespace
