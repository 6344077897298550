/*
 * Turns a program path into a Linux path, cuts the byte count to what fits before the file's end,
 * and writes that with pwrite until nothing is left.
 */
#include "platform/file_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "platform/system_failure.h"

bool PatchFile(std::string_view path, int64_t position, const void* bytes, int64_t count) {
  return PatchHostFile(HostPath(path), position, bytes, count);
}

bool PatchHostFile(const std::string& host, int64_t position, const void* bytes, int64_t count) {
  ForgetSystemFailure();
  int fd = open(host.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    NoteSystemFailure(host);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    NoteSystemFailure(host);
    close(fd);
    return false;
  }
  // In a file of 8 bytes, 4 bytes at position 6 are cut to 2; at position 8 the count becomes 0,
  // the loop is skipped and the call still succeeds.
  if (position + count > status.st_size) count = status.st_size > position ? status.st_size - position : 0;
  auto* next = static_cast<const uint8_t*>(bytes);
  bool ok = true;
  while (ok && count > 0) {
    ssize_t n = pwrite(fd, next, static_cast<size_t>(count), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes ends the loop as a failure, since repeating it might never finish.
    ok = n > 0;
    if (!ok) NoteSystemFailure(host);
    if (ok) {
      next += n;
      count -= n;
      position += n;
    }
  }
  if (close(fd) != 0) ok = false;
  return ok;
}
