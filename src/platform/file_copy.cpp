/*
 * Copies a byte range between two open files, first inside the kernel and then, for whatever is
 * left, through the caller's buffer. Both loops advance the same offsets and count, so the second
 * resumes exactly where the first stopped.
 */
#include "platform/file_copy.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/system_failure.h"
#include "platform/write_all.h"

CopyFailure CopyBetweenFiles(int from, int64_t from_offset, int to, int64_t to_offset, int64_t count,
                             uint8_t* buffer, int64_t size) {
  ForgetSystemFailure();
  bool in_kernel = true;
  while (count > 0 && in_kernel) {
    loff_t in = from_offset, out = to_offset;
    // One call asks for at most 1 GiB, so 3 GiB takes at least three rounds.
    const size_t wanted = static_cast<size_t>(count < (int64_t{1} << 30) ? count : int64_t{1} << 30);
    const ssize_t n = copy_file_range(from, &in, to, &out, wanted, 0);
    if (n < 0 && errno == EINTR) continue;
    // A failure, or a source that ends short, is met again below, where a
    // read and a write each tell of their own.
    if (n <= 0) {
      in_kernel = false;
      continue;
    }
    from_offset += n;
    to_offset += n;
    count -= n;
  }
  while (count > 0) {
    const int64_t wanted = count < size ? count : size;
    const ssize_t n = pread(from, buffer, static_cast<size_t>(wanted), from_offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes means the source ended early; errno holds nothing about that, so READING is
      // returned without a note.
      if (n < 0) NoteFileFailure(from);
      return CopyFailure::READING;
    }
    if (!WriteAll(to, buffer, n, to_offset)) {
      NoteFileFailure(to);
      return CopyFailure::WRITING;
    }
    from_offset += n;
    to_offset += n;
    count -= n;
  }
  ForgetSystemFailure();
  return CopyFailure::NONE;
}

void CloseDescriptor(int fd) { close(fd); }

int64_t AvailableBytes(const std::string& host_path) {
  const size_t slash = host_path.rfind('/');
  // "V.S00" gives ".", "/V.S00" gives "/" and "/a/V.S00" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host_path.substr(0, slash);
  struct statvfs disk;
  if (statvfs(dir.c_str(), &disk) != 0) return -1;
  // f_bavail counts in units of f_frsize, not f_bsize.
  const uint64_t bytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}
