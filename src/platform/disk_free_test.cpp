/*
 * Runs a table of byte counts through the cluster arithmetic, which touches no disk and so gives
 * exact values, then asks the disk under a temporary directory, where only bounds can be checked.
 * The largest file size is tested the same way, first by type number and then by path.
 */
#include "platform/disk_free.h"

#include <gtest/gtest.h>

#include "support/temp_dir_test.h"

namespace {

// The two byte counts go in and the other three are expected back. Bytes per sector has no column
// because it is 512 in each row.
struct DiskFreeCase {
  uint64_t available_bytes;
  uint64_t total_bytes;
  uint16_t available_clusters;
  uint16_t total_clusters;
  uint16_t sectors_per_cluster;
};
// With 3 * 65535 sectors free, one sector per cluster gives 196605 clusters and two give 98302,
// both past 65535, so the loop stops at four with 49151. UINT64_C keeps 65536 * 32768, which is
// 2^31, from overflowing int.
const DiskFreeCase kDiskFreeCases[] = {
    {0, 0, 0, 0, 1},
    {511, 1023, 0, 1, 1},
    {1474560, 1474560, 2880, 2880, 1},  // an empty 1.44 MB floppy
    {65535 * 512, 65535 * 512, 65535, 65535, 1},
    {65535 * 512 + 511, 65536 * 512, 65535, 65535, 1},  // the total alone never grows the cluster
    {65536 * 512, 65536 * 512, 32768, 32768, 2},
    {3 * 65535 * 512, 3 * 65535 * 512, 49151, 49151, 4},
    {1000 * 512, UINT64_C(1) << 40, 1000, 65535, 1},
    {UINT64_C(65535) * 32768, UINT64_C(65535) * 32768, 65535, 65535, 64},
    {UINT64_C(65535) * 32768 - 1, UINT64_C(65535) * 32768, 65534, 65535, 64},
    {UINT64_C(65536) * 32768, UINT64_C(65536) * 32768, 65535, 65535, 64},
    {UINT64_MAX, UINT64_MAX, 65535, 65535, 64},
};

TEST(DiskFreeFromBytes, ReportsClustersAsDosWould) {
  for (const auto& c : kDiskFreeCases) {
    DiskFree free = DiskFreeFromBytes(c.available_bytes, c.total_bytes);
    EXPECT_EQ(free.bytes_per_sector, 512) << c.available_bytes;
    EXPECT_EQ(free.sectors_per_cluster, c.sectors_per_cluster) << c.available_bytes;
    EXPECT_EQ(free.available_clusters, c.available_clusters) << c.available_bytes;
    EXPECT_EQ(free.total_clusters, c.total_clusters) << c.available_bytes;
  }
}

using GetDiskFreeTest = InTempDir;

TEST_F(GetDiskFreeTest, AsksTheDiskOfTheDirectory) {
  DiskFree here = GetDiskFree("A:WORK.S00");
  EXPECT_EQ(here.bytes_per_sector, 512);
  EXPECT_NE(here.sectors_per_cluster, 0xFFFF);
  EXPECT_GT(here.total_clusters, 0);
  EXPECT_NE(GetDiskFree(ProgramSpelling(dir) + "\\WORK.S00").sectors_per_cluster, 0xFFFF);
  EXPECT_EQ(GetDiskFree(ProgramSpelling(dir) + "\\MISSING\\WORK.S00").sectors_per_cluster, 0xFFFF);
  WriteTestFile("FILE");
  // FILE exists, so stat succeeds; it is the directory check that refuses it.
  EXPECT_EQ(GetDiskFree("FILE\\WORK.S00").sectors_per_cluster, 0xFFFF);
}

// FAT's sizes are 32 bits; ext4, tmpfs and exFAT hold larger files.
TEST(LargestFileOfType, OnlyFatStopsAtFourGigabytes) {
  EXPECT_EQ(LargestFileOfType(0x4d44), INT64_C(4294967295));
  for (int64_t type : {INT64_C(0xEF53), INT64_C(0x01021994), INT64_C(0x2011BAB0), INT64_C(0)}) {
    EXPECT_EQ(LargestFileOfType(type), INT64_MAX) << type;
  }
}

TEST(LargestFileOn, ADiskThatIsNotFatTakesAnySize) {
  TempDir dir;
  // SET.S00 is not created, since only its directory is asked.
  EXPECT_EQ(LargestFileOn(dir / "SET.S00"), INT64_MAX);
}

}  // namespace
