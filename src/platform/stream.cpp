#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace {

// A command has at most a volume, an input file and the work file open, and a
// second look at a file for the skip test; the pool leaves room to spare.
constexpr int MAX_STREAMS = 8;

Stream streams[MAX_STREAMS];
uint8_t own_buffers[MAX_STREAMS][STREAM_BUFFER_SIZE];

uint8_t* DirtyEnd(Stream* s) { return std::max(s->dirty_end, s->pos); }

bool WriteAll(int fd, const uint8_t* bytes, int64_t count, int64_t offset) {
  while (count > 0) {
    ssize_t n = pwrite(fd, bytes, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= n;
    offset += n;
  }
  return true;
}

int64_t ReadSome(int fd, uint8_t* bytes, int64_t count, int64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, bytes, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)), offset);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Writing: puts the pending bytes into the file and starts the buffer afresh
// at the cursor's position.
bool FlushWrite(Stream* s) {
  uint8_t* dirty = DirtyEnd(s);
  int64_t position = TellStream(s);
  bool ok = true;
  if (dirty > s->buffer) {
    ok = WriteAll(s->fd, s->buffer, dirty - s->buffer, s->buffer_offset);
    if (ok) s->file_size = std::max(s->file_size, s->buffer_offset + (dirty - s->buffer));
    else s->failed = true;
  }
  s->buffer_offset = position;
  s->pos = s->dirty_end = s->buffer;
  return ok;
}

// Reading: drops the buffered bytes and fills the buffer from the cursor's position.
int64_t Refill(Stream* s) {
  s->buffer_offset = TellStream(s);
  s->pos = s->limit = s->buffer;
  int64_t n = ReadSome(s->fd, s->buffer, s->capacity, s->buffer_offset);
  if (n < 0) {
    s->failed = true;
    return 0;
  }
  s->limit = s->buffer + n;
  return n;
}

int OpenFile(const std::string& host, StreamMode mode) {
  int fd;
  if (mode == StreamMode::READ) {
    fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    struct stat st;
    if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(host.c_str());
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void StartStream(Stream& s, int fd, StreamMode mode, uint8_t* buffer, int32_t size) {
  s = Stream{};
  s.fd = fd;
  s.mode = mode;
  s.buffer = buffer;
  s.capacity = size;
  s.pos = s.dirty_end = s.buffer;
  s.limit = mode == StreamMode::READ ? s.buffer : s.buffer + s.capacity;
}

}  // namespace

Stream* OpenStream(std::string_view path, StreamMode mode) {
  return OpenHostStream(mode == StreamMode::READ ? HostPath(path) : HostPathToCreate(path), mode);
}

Stream* OpenHostStream(const std::string& host, StreamMode mode) {
  int slot = 0;
  while (slot < MAX_STREAMS && streams[slot].fd >= 0) ++slot;
  if (slot == MAX_STREAMS) return nullptr;
  int fd = OpenFile(host, mode);
  if (fd < 0) return nullptr;
  StartStream(streams[slot], fd, mode, own_buffers[slot], STREAM_BUFFER_SIZE);
  return &streams[slot];
}

bool OpenOwnStream(Stream& stream, const std::string& host_path, uint8_t* buffer, int32_t size) {
  int fd = OpenFile(host_path, StreamMode::READ);
  if (fd < 0) return false;
  StartStream(stream, fd, StreamMode::READ, buffer, size);
  return true;
}

bool OpenScratchStream(Stream& stream, uint8_t* buffer, int32_t size) {
  int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A file system without unnamed files gets a name made for this file
  // alone, taken away again at once.
  for (uint32_t attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".~~sw%u-%u.tmp", static_cast<uint32_t>(getpid()), attempt);
    fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) unlink(name);
    else if (errno != EEXIST) break;
  }
  if (fd < 0) return false;
  StartStream(stream, fd, StreamMode::WRITE, buffer, size);
  return true;
}

bool TurnToReading(Stream& s, uint8_t* buffer, int32_t size) {
  bool ok = FlushStream(&s);
  s.mode = StreamMode::READ;
  s.buffer = buffer;
  s.capacity = size;
  s.buffer_offset = 0;
  s.pos = s.limit = s.dirty_end = buffer;
  return ok;
}

void SetStreamBuffer(Stream* s, uint8_t* buffer, int32_t size) {
  s->buffer = buffer;
  s->capacity = size;
  s->pos = s->dirty_end = s->buffer;
  s->limit = s->mode == StreamMode::READ ? s->buffer : s->buffer + s->capacity;
}

bool FlushStream(Stream* s) {
  if (s->mode != StreamMode::WRITE) return true;
  return FlushWrite(s) && !s->failed;
}

bool SetStreamWriteTime(Stream* s, int64_t unix_seconds) {
  // Pending bytes go first: a write after the time is set would move it again.
  if (!FlushStream(s)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix_seconds);
  times[1].tv_nsec = 0;
  return futimens(s->fd, times) == 0;
}

bool SyncStream(Stream* s) {
  if (!FlushStream(s)) return false;
  int result;
  do {
    result = fsync(s->fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool CloseStream(Stream* s) {
  bool ok = FlushStream(s) && !s->failed;
  if (close(s->fd) != 0) ok = false;
  *s = Stream{};
  return ok;
}

void CloseAllStreams() {
  for (Stream& s : streams) {
    if (s.fd >= 0) CloseStream(&s);
  }
}

int64_t BufferedBytes(Stream* s) {
  if (s->mode != StreamMode::READ) return 0;
  if (s->pos == s->limit) Refill(s);
  return s->limit - s->pos;
}

int GetByteSlow(Stream* s) {
  if (s->mode != StreamMode::READ || Refill(s) == 0) return STREAM_EOF;
  return *s->pos++;
}

int PutByteSlow(Stream* s, uint8_t byte) {
  if (s->mode != StreamMode::WRITE || !FlushWrite(s)) return STREAM_EOF;
  *s->pos++ = byte;
  return byte;
}

int64_t ReadBlock(Stream* s, void* destination, int64_t count) {
  if (s->mode != StreamMode::READ) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  int64_t done = 0;
  while (done < count) {
    int64_t buffered = s->limit - s->pos;
    if (buffered > 0) {
      int64_t n = std::min(buffered, count - done);
      std::memcpy(out + done, s->pos, static_cast<size_t>(n));
      s->pos += n;
      done += n;
      continue;
    }
    if (count - done >= s->capacity) {
      // Large reads bypass the buffer.
      int64_t position = TellStream(s);
      int64_t n = ReadSome(s->fd, out + done, count - done, position);
      if (n < 0) s->failed = true;
      if (n <= 0) break;
      done += n;
      s->buffer_offset = position + n;
      s->pos = s->limit = s->buffer;
      continue;
    }
    if (Refill(s) == 0) break;
  }
  return done;
}

bool WriteBlock(Stream* s, const void* source, int64_t count) {
  if (s->mode != StreamMode::WRITE) return count == 0;
  auto* in = static_cast<const uint8_t*>(source);
  if (count >= s->capacity) {
    // Large writes bypass the buffer.
    if (!FlushWrite(s)) return false;
    int64_t position = TellStream(s);
    if (!WriteAll(s->fd, in, count, position)) {
      s->failed = true;
      return false;
    }
    s->file_size = std::max(s->file_size, position + count);
    s->buffer_offset = position + count;
    return true;
  }
  while (count > 0) {
    if (s->pos == s->limit && !FlushWrite(s)) return false;
    int64_t n = std::min<int64_t>(s->limit - s->pos, count);
    std::memcpy(s->pos, in, static_cast<size_t>(n));
    s->pos += n;
    in += n;
    count -= n;
  }
  return true;
}

bool SeekStream(Stream* s, int64_t position) {
  if (position < 0) return false;
  if (s->mode == StreamMode::READ) {
    if (position >= s->buffer_offset && position <= s->buffer_offset + (s->limit - s->buffer)) {
      s->pos = s->buffer + (position - s->buffer_offset);
    } else {
      s->buffer_offset = position;
      s->pos = s->limit = s->buffer;
    }
    return true;
  }
  s->dirty_end = DirtyEnd(s);
  if (position >= s->buffer_offset && position <= s->buffer_offset + (s->dirty_end - s->buffer)) {
    s->pos = s->buffer + (position - s->buffer_offset);
    return true;
  }
  bool ok = FlushWrite(s);
  s->buffer_offset = position;
  return ok;
}

int64_t StreamLength(Stream* s) {
  if (s->mode == StreamMode::WRITE) {
    return std::max(s->file_size, s->buffer_offset + (DirtyEnd(s) - s->buffer));
  }
  struct stat st;
  if (fstat(s->fd, &st) != 0) return -1;
  return st.st_size;
}

bool SeekStreamEnd(Stream* s) {
  int64_t end = StreamLength(s);
  return end >= 0 && SeekStream(s, end);
}

void RewindStream(Stream* s) { SeekStream(s, 0); }
