/*
 * Moves pointer, count and any explicit offset on by what each call took, so a short write resumes
 * there.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool WriteAll(int fd, const void* bytes, int64_t count, int64_t offset) {
  auto* next = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    size_t piece = static_cast<size_t>(std::min<int64_t>(count, 1 << 30));
    ssize_t n = offset == AT_CURRENT_POSITION ? write(fd, next, piece) : pwrite(fd, next, piece, offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero fails too: retrying without progress could loop forever.
    if (n <= 0) return false;
    next += n;
    count -= n;
    if (offset != AT_CURRENT_POSITION) offset += n;
  }
  return true;
}
