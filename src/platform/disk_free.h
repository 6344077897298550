// Free space of a disk in the clusters DOS reports.
#pragma once

#include <cstdint>
#include <string_view>

// Free space of the disk that holds the directory of `path`, in the four values
// DOS reports: 512 bytes per sector, the smallest sectors per cluster (a power
// of two from 1 to 64) for which the available clusters fit in 16 bits, and the
// available clusters capped at 65535. Sectors per cluster 0xFFFF when it cannot
// be asked.
struct DiskFree {
  uint16_t available_clusters = 0;
  uint16_t total_clusters = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t sectors_per_cluster = 0;
};
DiskFree GetDiskFree(std::string_view path);
DiskFree DiskFreeFromBytes(uint64_t available_bytes, uint64_t total_bytes);

// The largest file a file system holds, by its type (statfs's f_type): FAT
// keeps a file's size in 32 bits; every other kind takes more than a volume
// can be, and so does a file system that cannot be asked.
constexpr int64_t FAT_LARGEST_FILE = 4294967295;
int64_t LargestFileOfType(int64_t type);
// The same for the file system that holds the directory of `path`.
int64_t LargestFileOn(std::string_view path);
