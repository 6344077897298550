// Free space in the clusters DOS reports.
#include "platform/disk_free.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>

#include "platform/paths.h"

namespace {

constexpr uint32_t BYTES_PER_SECTOR = 512;
constexpr uint32_t MOST_SECTORS_PER_CLUSTER = 64;
constexpr uint64_t MOST_CLUSTERS = 65535;
// The kernel's type of FAT12, FAT16 and FAT32 alike (msdos and vfat).
constexpr int64_t MSDOS_SUPER_MAGIC = 0x4d44;

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

// Clusters are a power of two sectors, as on a FAT disk; past 64 sectors the
// count is held at 65535, so no disk seems larger than 2,147,450,880 bytes.
DiskFree DiskFreeFromBytes(uint64_t available_bytes, uint64_t total_bytes) {
  uint32_t sectors_per_cluster = 1;
  while (sectors_per_cluster < MOST_SECTORS_PER_CLUSTER &&
         available_bytes / (BYTES_PER_SECTOR * sectors_per_cluster) > MOST_CLUSTERS) {
    sectors_per_cluster *= 2;
  }
  uint64_t cluster_bytes = BYTES_PER_SECTOR * sectors_per_cluster;
  DiskFree free;
  free.available_clusters = static_cast<uint16_t>(std::min(available_bytes / cluster_bytes, MOST_CLUSTERS));
  free.total_clusters = static_cast<uint16_t>(std::min(total_bytes / cluster_bytes, MOST_CLUSTERS));
  free.bytes_per_sector = static_cast<uint16_t>(BYTES_PER_SECTOR);
  free.sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
  return free;
}

DiskFree GetDiskFree(std::string_view path) {
  std::string dir = HostDirectoryOf(path);
  struct stat status;
  struct statvfs disk;
  if (stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || statvfs(dir.c_str(), &disk) != 0) {
    DiskFree unusable;
    unusable.sectors_per_cluster = 0xFFFF;
    return unusable;
  }
  uint64_t block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
  return DiskFreeFromBytes(SaturatingProduct(disk.f_bavail, block), SaturatingProduct(disk.f_blocks, block));
}

int64_t LargestFileOfType(int64_t type) { return type == MSDOS_SUPER_MAGIC ? FAT_LARGEST_FILE : INT64_MAX; }

int64_t LargestFileOn(std::string_view path) {
  struct statfs disk;
  if (statfs(HostDirectoryOf(path).c_str(), &disk) != 0) return INT64_MAX;
  return LargestFileOfType(static_cast<int64_t>(disk.f_type));
}
