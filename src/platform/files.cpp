// Deleting files, syncing directories, telling files apart, their times and
// permission bits.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/system_failure.h"

namespace {

// Device and inode are kept together because an inode number is unique only within its own file
// system.
FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.exists = true;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  return identity;
}

}  // namespace

void DeleteFile(std::string_view path) { unlink(HostPath(path).c_str()); }

// Any lstat failure counts as NOTHING, not just a missing name. lstat does not follow a link in
// the last place, so a link is NO_FILE like a directory or device, even if it points to a regular
// file.
Occupant OccupantOf(std::string_view path) {
  std::string host = HostPathToCreate(path);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Occupant::NOTHING;
  if (!S_ISREG(st.st_mode)) return Occupant::NO_FILE;
  // AT_EACCESS tests with the effective ids, the ones an open would be judged by.
  return faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) == 0 ? Occupant::WRITABLE_FILE : Occupant::READ_ONLY_FILE;
}

bool SyncDirectoryOf(std::string_view path) {
  ForgetSystemFailure();
  const std::string dir = HostDirectoryOf(path);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int result = -1;
  if (fd >= 0) {
    do {
      result = fsync(fd);
    } while (result != 0 && errno == EINTR);
  }
  // Some file systems cannot sync a directory and answer EINVAL, which counts as done. The fd
  // check keeps an EINVAL from a failed open out of this.
  bool synced = result == 0 || (fd >= 0 && errno == EINVAL);
  // Comes before close, which may change errno.
  if (!synced) NoteSystemFailure(dir);
  if (fd >= 0) close(fd);
  return synced;
}

// Links are followed: a link read through is the file it points to.
FileIdentity IdentifyPath(std::string_view path) {
  struct stat status;
  if (stat(HostPath(path).c_str(), &status) != 0) return FileIdentity();
  return IdentityOf(status);
}

// An empty file gives 0, so -1 is left for a path that cannot be asked or is not a regular file.
int64_t PathLength(std::string_view path) {
  struct stat status;
  if (stat(HostPath(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_size);
}

FileIdentity IdentifyPathToCreate(std::string_view path) {
  struct stat status;
  if (stat(HostPathToCreate(path).c_str(), &status) != 0) return FileIdentity();
  return IdentityOf(status);
}

FileIdentity IdentifyHostPath(const std::string& host_path) {
  struct stat status;
  if (stat(host_path.c_str(), &status) != 0) return FileIdentity();
  return IdentityOf(status);
}

FileIdentity IdentifyStream(const Stream* stream) {
  struct stat status;
  if (stream == nullptr || stream->fd < 0 || fstat(stream->fd, &status) != 0) return FileIdentity();
  return IdentityOf(status);
}

FileHolding HoldingOfStream(const Stream* stream) {
  FileHolding holding;
  struct stat status;
  if (stream == nullptr || stream->fd < 0 || fstat(stream->fd, &status) != 0) return holding;
  // Files of root count as the runner's own too.
  holding.owned_by_runner = status.st_uid == geteuid() || status.st_uid == 0;
  // st_blocks is in units of 512 bytes whatever the file system's block size. A sparse file can
  // therefore hold less than its length.
  holding.allocated = static_cast<int64_t>(status.st_blocks) * 512;
  return holding;
}

FileAttributes AttributesOfStream(const Stream* stream) {
  FileAttributes attributes;
  struct stat status;
  if (stream == nullptr || stream->fd < 0 || fstat(stream->fd, &status) != 0) return attributes;
  // Nanoseconds in 64 bits reach from 1677 to 2262; a time beyond is held at the end.
  constexpr int64_t LIMIT_SECONDS = INT64_MAX / 1000000000 - 1;
  int64_t seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  // The limit is 9223372035, one second below the quotient, which leaves room to add up to
  // 999999999 nanoseconds without overflow.
  if (seconds > LIMIT_SECONDS) {
    attributes.modified_ns = INT64_MAX;
  } else if (seconds < -LIMIT_SECONDS) {
    attributes.modified_ns = INT64_MIN;
  } else {
    attributes.modified_ns = seconds * 1000000000 + static_cast<int64_t>(status.st_mtim.tv_nsec);
  }
  attributes.permissions = static_cast<uint16_t>(status.st_mode & 0777);
  return attributes;
}

// The mask can be read only by setting it, so the second call puts back what the first one
// returned.
uint16_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<uint16_t>(mask);
}

bool RestoreAttributes(Stream* stream, const FileAttributes& attributes) {
  // Buffered bytes must go out first, as a write after futimens would move the modification time
  // again.
  if (!FlushStream(stream)) return false;
  // Floor division, so that a time before 1970 keeps its nanoseconds in 0..999999999.
  int64_t seconds = attributes.modified_ns / 1000000000;
  int64_t nanoseconds = attributes.modified_ns % 1000000000;
  // For -1 the division gives 0 seconds and -1 nanoseconds, which becomes second -1 and 999999999
  // nanoseconds.
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    seconds -= 1;
  }
  struct timespec times[2];
  // UTIME_OMIT leaves the access time as it is, and tv_sec is then ignored.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<decltype(times[1].tv_nsec)>(nanoseconds);
  // The umask still applies: 0666 under a umask of 022 becomes 0644. Only the flush and the time
  // decide the result, not this call.
  fchmod(stream->fd, static_cast<mode_t>(attributes.permissions & 0777 & ~CurrentUmask()));
  return futimens(stream->fd, times) == 0;
}

FileVersion VersionOfStream(const Stream* stream) {
  struct stat status;
  FileVersion version;
  if (stream == nullptr || stream->fd < 0 || fstat(stream->fd, &status) != 0) return version;
  version.identity = IdentityOf(status);
  version.size = static_cast<int64_t>(status.st_size);
  version.modified_ns = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  // The change time also moves when attributes change, and futimens cannot set it, so an edit
  // whose modification time was put back still shows here.
  version.changed_ns = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return version;
}

// Raises the soft limit towards `count`, never lowers it, and returns the limit then in force, or
// 0 when it cannot be read. With a soft limit of 1024 and a hard limit of 4096, a count of 512
// returns 1024, 2000 returns 2000 and 8192 returns 4096.
int64_t AllowOpenFiles(int64_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Tested before the comparison, because RLIM_INFINITY has all bits set and would turn into -1 as
  // a signed number.
  if (limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
  if (static_cast<int64_t>(limit.rlim_cur) >= count) return static_cast<int64_t>(limit.rlim_cur);
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || static_cast<int64_t>(limit.rlim_max) > count
                       ? static_cast<rlim_t>(count)
                       : limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return static_cast<int64_t>(limit.rlim_cur);
  // The struct now holds the refused value, so the limit is read again.
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int64_t>(limit.rlim_cur) : 0;
}
