// Whole-file services: deletion and telling files apart.
#pragma once

#include <cstdint>
#include <string_view>

struct Stream;

// Deletes a file; the result is of no interest to the program.
void DeleteFile(std::string_view path);

// Waits until the directory entries of the directory that holds `path` are on
// the disk; false when that fails. A file system that cannot sync a directory
// counts as having done it.
bool SyncDirectoryOf(std::string_view path);

// Which file a path or an open stream is, so that two names of one file can be
// told apart from two files.
struct FileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};
FileIdentity IdentifyPath(std::string_view path);
// The file that creating `path` would replace (HostPathToCreate).
FileIdentity IdentifyPathToCreate(std::string_view path);
FileIdentity IdentifyStream(const Stream* stream);
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}
