#include "platform/stream.h"
#include "platform/stream_slots.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/aside.h"
#include "platform/late_close.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/system_failure.h"
#include "platform/write_all.h"

StreamSlots stream_slots;

namespace {

alignas(PAGE_ALIGNMENT) uint8_t own_buffers[MAX_STREAMS][STREAM_BUFFER_SIZE];

}  // namespace

void SetAbandonment(int slot, AbandonAction action, const std::string& path, const std::string& target) {
  Abandonment& a = stream_slots.abandonments[slot];
  a.action = ABANDON_NOTHING;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // orders the stores for a handler; no instruction
  std::snprintf(a.path, sizeof a.path, "%s", path.c_str());
  std::snprintf(a.target, sizeof a.target, "%s", target.c_str());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  a.action = action;
}

void ClearAbandonment(int slot) { stream_slots.abandonments[slot].action = ABANDON_NOTHING; }

bool MoveWithoutReplacing(const char* from, const char* to) {
  bool moved = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
  // A file system that cannot rename so refuses an existing name to a second link as well.
  if (!moved && (errno == EINVAL || errno == ENOSYS)) moved = link(from, to) == 0;
  unlink(from);
  return moved;
}

int SlotOf(const Stream* s) {
  for (int slot = 0; slot < MAX_STREAMS; ++slot) {
    if (s == &stream_slots.streams[slot]) return slot;
  }
  return -1;
}

int FreeSlot() {
  int slot = 0;
  while (slot < MAX_STREAMS && stream_slots.streams[slot].fd >= 0) ++slot;
  return slot;
}

namespace {

// Only what a signal handler may call.
void Abandon(int slot) {
  if (slot < 0) return;
  Abandonment& a = stream_slots.abandonments[slot];
  sig_atomic_t action = a.action;
  a.action = ABANDON_NOTHING;
  if (action == ABANDON_REMOVE) unlink(a.path);
  if (action == ABANDON_LINK) linkat(AT_FDCWD, a.path, AT_FDCWD, a.target, AT_SYMLINK_FOLLOW);
  if (action == ABANDON_MOVE) MoveWithoutReplacing(a.path, a.target);
}

// A file that is to replace another is known by the name it takes, not by
// the unnamed or temporary file it is until then; the standard streams by '-'.
void NoteStreamFailure(const Stream* s) {
  int slot = SlotOf(s);
  if (slot >= 0 && !stream_slots.replacements[slot].target.empty()) {
    NoteSystemFailure(stream_slots.replacements[slot].target);
  } else if (s->sequential) {
    NoteSystemFailure("-");  // standard input or output, as typed
  } else {
    NoteFileFailure(s->fd);
  }
}

// Opens a host path. Only a regular file is a stream's file: a FIFO, a device
// or a directory is refused before it is opened, and opened without waiting
// should one take the name meanwhile, so that no open can hang. A file is
// never written through a link: a symbolic link of the name, or a second name
// of a file that has others, is replaced when the file is to be created, and
// a symbolic link is refused otherwise.
int OpenFile(const std::string& host, int flags) {
  ForgetSystemFailure();
  struct stat st;
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  bool exists = (writing ? lstat(host.c_str(), &st) : stat(host.c_str(), &st)) == 0;
  if (exists && writing && (flags & O_CREAT) != 0 &&
      (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
    unlink(host.c_str());
  } else if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    NoteSystemFailure(host);
    return -1;
  }
  if (writing) flags |= O_NOFOLLOW;
  int fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    NoteSystemFailure(host);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    if (!S_ISREG(st.st_mode)) errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    NoteSystemFailure(host);
    close(fd);
    return -1;
  }
  return fd;
}

uint8_t* DirtyEnd(Stream* s) { return std::max(s->dirty_end, s->pos); }

int64_t ReadSome(const Stream* s, uint8_t* bytes, int64_t count, int64_t offset) {
  ForgetSystemFailure();
  for (;;) {
    size_t wanted = static_cast<size_t>(std::min<int64_t>(count, 1 << 30));
    ssize_t n = s->sequential ? read(s->fd, bytes, wanted) : pread(s->fd, bytes, wanted, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) NoteStreamFailure(s);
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
    ForgetSystemFailure();
    ok = WriteAll(s->fd, s->buffer, dirty - s->buffer, s->sequential ? AT_CURRENT_POSITION : s->buffer_offset);
    if (ok) {
      s->file_size = std::max(s->file_size, s->buffer_offset + (dirty - s->buffer));
    } else {
      NoteStreamFailure(s);
      s->failed = true;
    }
  }
  s->buffer_offset = position;
  s->pos = s->dirty_end = s->buffer;
  return ok;
}

// Reading: drops the buffered bytes and fills the buffer from the cursor's position.
int64_t Refill(Stream* s) {
  s->buffer_offset = TellStream(s);
  s->pos = s->limit = s->buffer;
  int64_t n = ReadSome(s, s->buffer, s->capacity, s->buffer_offset);
  if (n < 0) {
    s->failed = true;
    return 0;
  }
  s->limit = s->buffer + n;
  return n;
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

Stream* StartSlot(int slot, int fd, StreamMode mode) {
  stream_slots.replacements[slot] = Replacement{};
  StartStream(stream_slots.streams[slot], fd, mode, own_buffers[slot], STREAM_BUFFER_SIZE);
  return &stream_slots.streams[slot];
}

Stream* OpenStream(std::string_view path, StreamMode mode) {
  return OpenHostStream(mode == StreamMode::READ ? HostPath(path) : HostPathToCreate(path), mode);
}

Stream* OpenHostStream(const std::string& host, StreamMode mode) {
  int slot = FreeSlot();
  if (slot == MAX_STREAMS) return nullptr;
  int fd = OpenFile(host, mode == StreamMode::READ ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  return StartSlot(slot, fd, mode);
}

void ReportStreamAs(Stream* s, const std::string& host_path) {
  int slot = SlotOf(s);
  if (slot >= 0) stream_slots.replacements[slot].target = host_path;
}

Stream* StreamOfFile(int fd, StreamMode mode) {
  int slot = FreeSlot();
  if (slot == MAX_STREAMS) {
    close(fd);
    return nullptr;
  }
  return StartSlot(slot, fd, mode);
}

Stream* StreamOfPipe(int fd, StreamMode mode, const std::string& name) {
  Stream* stream = StreamOfFile(fd, mode);
  if (stream == nullptr) return nullptr;
  stream->sequential = true;
  ReportStreamAs(stream, name);
  return stream;
}

Stream* OpenStreamKeeping(std::string_view path, bool create) {
  int slot = FreeSlot();
  if (slot == MAX_STREAMS) return nullptr;
  int fd = OpenFile(HostPathToCreate(path), O_WRONLY | (create ? O_CREAT : 0));
  if (fd < 0) return nullptr;
  return StartSlot(slot, fd, StreamMode::WRITE);
}

int DuplicateStreamFile(const Stream* s, std::string& report_as) {
  ForgetSystemFailure();
  const int slot = SlotOf(s);
  report_as = slot >= 0 ? stream_slots.replacements[slot].target : "";
  const int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) NoteStreamFailure(s);
  return fd;
}

bool TruncateStream(Stream* s) {
  ForgetSystemFailure();
  if (s->mode != StreamMode::WRITE) return false;
  if (ftruncate(s->fd, 0) != 0) {
    NoteStreamFailure(s);
    return false;
  }
  s->failed = false;
  s->buffer_offset = s->file_size = 0;
  s->pos = s->dirty_end = s->buffer;
  return true;
}

bool LockStream(Stream* s) {
  // The parent of a look aside has the set locked for it.
  if (InAside()) return true;
  int result;
  do {
    result = flock(s->fd, (s->mode == StreamMode::READ ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  // A file system without locks cannot tell of another run either.
  if (result == 0 || errno != EWOULDBLOCK) return true;
  NoteStreamFailure(s);
  return false;
}

bool OpenOwnStream(Stream& stream, const std::string& host_path, uint8_t* buffer, int32_t size) {
  int fd = OpenFile(host_path, O_RDONLY);
  if (fd < 0) return false;
  StartStream(stream, fd, StreamMode::READ, buffer, size);
  return true;
}

bool OpenScratchStream(Stream& stream, uint8_t* buffer, int32_t size) {
  return OpenScratchStreamIn(".", stream, buffer, size);
}

bool OpenScratchStreamIn(const std::string& dir, Stream& stream, uint8_t* buffer, int32_t size) {
  ForgetSystemFailure();
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A file system without unnamed files gets a name made for this file
  // alone, taken away again at once.
  for (uint32_t attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.~~sw%u-%u.tmp", static_cast<uint32_t>(getpid()), attempt);
    std::string path = dir + name;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
      unlink(path.c_str());
    else if (errno != EEXIST)
      break;
  }
  if (fd < 0) {
    NoteSystemFailure(dir);
    return false;
  }
  StartStream(stream, fd, StreamMode::WRITE, buffer, size);
  return true;
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

bool OpenStandardInput(Stream& stream, uint8_t* buffer, int32_t size) {
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  // A pipe of a megabyte lets the writer run ahead while a block goes into the
  // volumes, with fewer switches between the two; anything else refuses.
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  StartStream(stream, fd, StreamMode::READ, buffer, size);
  stream.sequential = true;
  return true;
}

Stream* OpenStandardOutput() {
  int slot = FreeSlot();
  if (slot == MAX_STREAMS) return nullptr;
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  Stream* stream = StartSlot(slot, fd, StreamMode::WRITE);
  stream->sequential = true;
  return stream;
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
  ForgetSystemFailure();
  int result;
  do {
    result = fsync(s->fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) NoteStreamFailure(s);
  return result == 0;
}

bool CloseStream(Stream* s) {
  bool ok = FlushStream(s) && !s->failed;
  // Before the close: an unnamed file is linked in through its descriptor.
  Abandon(SlotOf(s));
  if (close(s->fd) != 0) ok = false;
  *s = Stream{};
  return ok;
}

void CloseScratchStreamLater(Stream* s) {
  const int fd = s->fd;
  *s = Stream{};
  CloseLater(fd);
}

void CloseStreamPool() {
  for (Stream& s : stream_slots.streams) {
    if (s.fd >= 0) CloseStream(&s);
  }
}

void AbandonStreamPool() {
  for (int slot = 0; slot < MAX_STREAMS; ++slot) Abandon(slot);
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
      int64_t n = ReadSome(s, out + done, count - done, position);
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

int64_t ReadBlockAt(const Stream* s, int64_t position, void* destination, int64_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  int64_t done = 0;
  while (done < count) {
    int64_t n = ReadSome(s, out + done, count - done, position + done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool WriteBlockAt(const Stream* s, int64_t position, const void* source, int64_t count) {
  ForgetSystemFailure();
  if (WriteAll(s->fd, source, count, position)) return true;
  NoteStreamFailure(s);
  return false;
}

bool WriteBlock(Stream* s, const void* source, int64_t count) {
  if (s->mode != StreamMode::WRITE) return count == 0;
  auto* in = static_cast<const uint8_t*>(source);
  if (count >= s->capacity) {
    // Large writes bypass the buffer.
    if (!FlushWrite(s)) return false;
    int64_t position = TellStream(s);
    ForgetSystemFailure();
    if (!WriteAll(s->fd, in, count, s->sequential ? AT_CURRENT_POSITION : position)) {
      NoteStreamFailure(s);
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
