// Whole-file services: deletion, syncing, telling files and their versions
// apart, and the time and permission bits that the long form keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Stream;

// Deletes a file; the result is of no interest to the program.
void DeleteFile(std::string_view path);

// What stands under the name that creating `path` would replace
// (HostPathToCreate): nothing, a file this process may write, a file it may
// not (its permission bits, as the process's effective user sees them), or
// something else (a directory, a FIFO, a socket, a device, a symbolic link).
enum class Occupant : uint8_t { NOTHING, WRITABLE_FILE, READ_ONLY_FILE, NO_FILE };
Occupant OccupantOf(std::string_view path);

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
// The length of the file a path names, links followed; -1 where there is none.
int64_t PathLength(std::string_view path);
// The file that creating `path` would replace (HostPathToCreate).
FileIdentity IdentifyPathToCreate(std::string_view path);
// The file a Linux path names, taken as it is.
FileIdentity IdentifyHostPath(const std::string& host_path);
FileIdentity IdentifyStream(const Stream* stream);
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Who may have written an open file, and how much of it the disk holds:
// whether its owner is the user who runs the program or root, and the bytes
// of its blocks (a sparse file holds fewer than its length).
struct FileHolding {
  bool owned_by_runner = false;
  int64_t allocated = 0;
};
FileHolding HoldingOfStream(const Stream* stream);

// The last-write time to the nanosecond and the permission bits of a file.
struct FileAttributes {
  int64_t modified_ns = 0;   // since 1970-01-01 UTC, held within what 64 bits count
  uint16_t permissions = 0;  // st_mode & 0777
};
FileAttributes AttributesOfStream(const Stream* stream);

// The process's umask, left as it is.
uint16_t CurrentUmask();

// Gives a file being written the time and the permission bits less the umask
// (never a set-id or sticky bit). The stream's pending bytes are written
// first, so that no later write moves the time; false when they cannot be or
// the time cannot be set. A file system without permission bits (FAT) still
// gets the file, so bits it refuses are no failure.
bool RestoreAttributes(Stream* stream, const FileAttributes& attributes);

// What tells that an open file was written or replaced since an earlier look:
// its identity, size, and last-write and change times to the nanosecond.
struct FileVersion {
  FileIdentity identity;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
};
FileVersion VersionOfStream(const Stream* stream);
inline bool SameVersion(const FileVersion& a, const FileVersion& b) {
  return SameFile(a.identity, b.identity) && a.size == b.size && a.modified_ns == b.modified_ns &&
         a.changed_ns == b.changed_ns;
}

// Lets the process hold at least `count` files open at once, as far as the
// hard limit allows, by raising its soft limit (often 1024) no further than
// it must: a set's recovery volumes are computed and checked with every
// volume of the set open. Gives the soft limit now in force, which is below
// `count` only where the hard limit is.
int64_t AllowOpenFiles(int64_t count);
