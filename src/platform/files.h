// Whole-file services: deletion, identity, the directory search and the free
// space of a disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Stream;

// Deletes a file; the result is of no interest to the program.
void DeleteFile(std::string_view path);

// Which file a path or an open stream is, so that two names of one file can be
// told apart from two files.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};
FileIdentity IdentifyPath(std::string_view path);
FileIdentity IdentifyStream(const Stream* stream);
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// One match of a directory search.
struct FoundFile {
  char name[13] = {};   // 8.3 form, upper case, zero-terminated
  uint16_t time = 0;    // DOS packed last-write time
  uint16_t date = 0;    // DOS packed last-write date
  int64_t size = 0;
};

struct DirectorySearch {
  std::vector<FoundFile> matches;
  size_t next = 0;
};

// Searches for the ordinary files a mask matches, with DOS mask semantics over
// the 8.3 names: the name and the extension are compared as fields of 8 and 3
// characters; '*' matches the rest of its field, '?' one character or the
// padding. Only regular files (links followed) that are not hidden match.
// Matches come in ascending byte order of their 8.3 names. Gives false when
// nothing matches.
bool FindFirstFile(DirectorySearch& search, std::string_view mask);
bool FindNextFile(DirectorySearch& search, FoundFile& found);

// DOS packed time and date of a moment in local time, held within 1980-01-01
// 00:00:00 and 2107-12-31 23:59:58.
struct PackedTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
PackedTime PackDosTime(int64_t unix_seconds);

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
