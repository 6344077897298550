// Deleting files, syncing directories and telling files apart.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/stream.h"

namespace {

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.exists = true;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  return identity;
}

}  // namespace

void DeleteFile(std::string_view path) {
  unlink(HostPath(path).c_str());
}

bool SyncDirectoryOf(std::string_view path) {
  int fd = open(HostDirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  bool synced = result == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

// Links are followed: a link read through is the file it points to.
FileIdentity IdentifyPath(std::string_view path) {
  struct stat status;
  if (stat(HostPath(path).c_str(), &status) != 0) return FileIdentity();
  return IdentityOf(status);
}

FileIdentity IdentifyPathToCreate(std::string_view path) {
  struct stat status;
  if (stat(HostPathToCreate(path).c_str(), &status) != 0) return FileIdentity();
  return IdentityOf(status);
}

FileIdentity IdentifyStream(const Stream* stream) {
  struct stat status;
  if (stream == nullptr || stream->fd < 0 || fstat(stream->fd, &status) != 0) return FileIdentity();
  return IdentityOf(status);
}
