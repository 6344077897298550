#include "platform/spool.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/command.h"
#include "platform/stream.h"
#include "platform/system_failure.h"

namespace {

// A file system with less than this free to the program takes no more of a
// volume: the allocator keeps a little back, so a write may fail before the
// count reaches 0.
constexpr uint64_t FULL_BELOW = 1 << 20;

bool FileSystemFull(int fd) {
  struct statvfs disk;
  if (fstatvfs(fd, &disk) != 0) return false;
  const uint64_t blocks = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  return blocks * disk.f_frsize < FULL_BELOW;
}

}  // namespace

bool StartSpool(Command& command, const std::string& text, const std::string& file, Stream& into) {
  return StartCommandWritingFile(command, text, file, into.fd);
}

bool EndSpool(Command& command, Stream& into, uint8_t* buffer, int32_t size, CommandStatus& status) {
  status = EndCommand(command);
  ForgetSystemFailure();
  const bool full = !CommandSucceeded(status) && FileSystemFull(into.fd);
  TurnToReading(into, buffer, size);
  if (!full) return true;
  errno = ENOSPC;
  NoteFileFailure(into.fd);
  return false;
}
