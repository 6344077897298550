#include "platform/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/command.h"
#include "platform/page_buffer.h"
#include "platform/stream.h"
#include "platform/system_failure.h"
#include "platform/write_all.h"

namespace {

constexpr size_t SPOOL_STEP = 1 << 20;

// The same by read and write, through a buffer of the step's size.
bool CopyRest(int from, int to, int64_t& offset) {
  uint8_t* buffer = NewPageBuffer(SPOOL_STEP);
  if (buffer == nullptr) return false;
  bool copied = true;
  for (;;) {
    const ssize_t count = read(from, buffer, SPOOL_STEP);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      copied = count == 0;
      break;
    }
    if (!WriteAll(to, buffer, count, offset)) {
      copied = false;
      break;
    }
    offset += count;
  }
  DeletePageBuffer(buffer);
  return copied;
}

}  // namespace

bool SpoolCommandOutput(Command& command, Stream& into) {
  ForgetSystemFailure();
  int64_t offset = 0;
  bool moved = true;
  for (;;) {
    loff_t at = offset;
    const ssize_t count = splice(command.fd, nullptr, into.fd, &at, SPOOL_STEP, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && offset == 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = CopyRest(command.fd, into.fd, offset);
      break;
    }
    if (count <= 0) {
      moved = count == 0;
      break;
    }
    offset += count;
  }
  if (!moved) NoteFileFailure(into.fd);
  close(command.fd);
  command.fd = -1;
  // The stream goes on after the bytes the kernel put there.
  into.buffer_offset = offset;
  into.file_size = offset;
  into.pos = into.dirty_end = into.buffer;
  return moved;
}
