#include "platform/stream.h"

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
#include "platform/held_signals.h"
#include "platform/late_close.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/system_failure.h"
#include "platform/write_all.h"

namespace {

// A command has at most a volume, an input file and the work file open, and a
// second look at a file for the skip test; the pool leaves room to spare.
constexpr int MAX_STREAMS = 8;

Stream streams[MAX_STREAMS];
alignas(PAGE_ALIGNMENT) uint8_t own_buffers[MAX_STREAMS][STREAM_BUFFER_SIZE];

// What becomes of a stream's file when the run is abandoned before the file
// is finished, by a fatal stop or by a signal. A signal handler reads these,
// so the paths are written before the action is set, and the action is
// cleared before anything else changes.
// REMOVE deletes the file at `path`. LINK gives the unnamed file that `path`
// reaches (/proc/self/fd/N, while the file is open) the name `target`; MOVE
// gives the file at `path` that name. Neither ever takes a name that exists.
enum AbandonAction : sig_atomic_t { ABANDON_NOTHING, ABANDON_REMOVE, ABANDON_LINK, ABANDON_MOVE };
constexpr size_t HOST_PATH_SIZE = 4096;
struct Abandonment {
  volatile sig_atomic_t action = ABANDON_NOTHING;
  char path[HOST_PATH_SIZE] = {};
  char target[HOST_PATH_SIZE] = {};
};
Abandonment abandonments[MAX_STREAMS];

// A file of OpenReplacement: whether a file of its name was there when it
// was opened, and whether the new one is unnamed until it takes the name.
struct Replacement {
  bool replaces = false;
  bool unnamed = false;
  std::string target;  // the name it takes; "" for a stream that is no replacement
};
Replacement replacements[MAX_STREAMS];

void SetAbandonment(int slot, AbandonAction action, const std::string& path, const std::string& target = "") {
  Abandonment& a = abandonments[slot];
  a.action = ABANDON_NOTHING;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // orders the stores for a handler; no instruction
  std::snprintf(a.path, sizeof a.path, "%s", path.c_str());
  std::snprintf(a.target, sizeof a.target, "%s", target.c_str());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  a.action = action;
}

void ClearAbandonment(int slot) { abandonments[slot].action = ABANDON_NOTHING; }

// Gives the file at `from` the name `to` where no file of that name exists,
// and removes `from` either way. Only what a signal handler may call.
bool MoveWithoutReplacing(const char* from, const char* to) {
  bool moved = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
  // A file system that cannot rename so refuses an existing name to a second link as well.
  if (!moved && (errno == EINVAL || errno == ENOSYS)) moved = link(from, to) == 0;
  unlink(from);
  return moved;
}

// Only what a signal handler may call.
void Abandon(int slot) {
  if (slot < 0) return;
  Abandonment& a = abandonments[slot];
  sig_atomic_t action = a.action;
  a.action = ABANDON_NOTHING;
  if (action == ABANDON_REMOVE) unlink(a.path);
  if (action == ABANDON_LINK) linkat(AT_FDCWD, a.path, AT_FDCWD, a.target, AT_SYMLINK_FOLLOW);
  if (action == ABANDON_MOVE) MoveWithoutReplacing(a.path, a.target);
}

// -1 for a stream of the caller's own, outside the table.
int SlotOf(const Stream* s) {
  for (int slot = 0; slot < MAX_STREAMS; ++slot) {
    if (s == &streams[slot]) return slot;
  }
  return -1;
}

// A file that is to replace another is known by the name it takes, not by
// the unnamed or temporary file it is until then; the standard streams by '-'.
void NoteStreamFailure(const Stream* s) {
  int slot = SlotOf(s);
  if (slot >= 0 && !replacements[slot].target.empty()) {
    NoteSystemFailure(replacements[slot].target);
  } else if (s->sequential) {
    NoteSystemFailure("-");  // standard input or output, as typed
  } else {
    NoteFileFailure(s->fd);
  }
}

int FreeSlot() {
  int slot = 0;
  while (slot < MAX_STREAMS && streams[slot].fd >= 0) ++slot;
  return slot;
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

Stream* StartSlot(int slot, int fd, StreamMode mode) {
  replacements[slot] = Replacement{};
  StartStream(streams[slot], fd, mode, own_buffers[slot], STREAM_BUFFER_SIZE);
  return &streams[slot];
}

}  // namespace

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
  if (slot >= 0) replacements[slot].target = host_path;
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

// The new file lies in the directory of the one it replaces, so that it can
// take the name within one file system. It is unnamed (O_TMPFILE) until it is
// whole, so that nothing of it stays behind whatever ends the run, SIGKILL
// included; a name it takes on the way begins with a dot, so that no mask
// matches it.
Stream* OpenReplacement(std::string_view path, PartialFile partial) {
  return OpenHostReplacement(HostPathToCreate(path), partial);
}

namespace {

std::string DirectoryOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string TemporaryName(const std::string& dir, uint32_t attempt) {
  char name[64];
  std::snprintf(name, sizeof name, "/.~SUNDRA~.%ld.%u", static_cast<long>(getpid()), attempt);
  return dir + name;
}

// An unnamed file in `dir`, and the path through which it is linked in:
// -1 where the file system makes no unnamed files or /proc does not reach
// them.
int OpenUnnamed(const std::string& dir, std::string& self) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  self = "/proc/self/fd/" + std::to_string(fd);
  struct stat by_fd, by_path;
  if (fstat(fd, &by_fd) != 0 || stat(self.c_str(), &by_path) != 0 || by_fd.st_dev != by_path.st_dev ||
      by_fd.st_ino != by_path.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

// Where there are no unnamed files: a name made for this file alone, which
// the file leaves again when it takes its own name or the run ends; `leave`
// removes it then, else it moves to `target`.
int OpenNamed(int slot, const std::string& dir, bool leave, const std::string& target) {
  for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
    std::string temporary = TemporaryName(dir, attempt);
    SetAbandonment(slot, leave ? ABANDON_REMOVE : ABANDON_MOVE, temporary, target);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    ClearAbandonment(slot);
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The new file, at `temporary`, takes the name of the file it replaces, which
// is then removed. An exchange of the two names does it without the wait that
// a rename over an existing name costs on ext4, which writes the new file's
// blocks out first; a file system that cannot exchange names renames. The old
// file loses its name at once, held by a descriptor whose close, which frees
// its blocks, goes on while the program does (late_close.h).
bool ExchangeInto(const std::string& temporary, const std::string& target) {
  const char* from = temporary.c_str();
  const char* to = target.c_str();
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    struct stat old;
    if (lstat(from, &old) == 0 && S_ISDIR(old.st_mode)) {
      // A directory took the name while the file was written: it keeps it.
      renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
      unlink(from);
      return false;
    }
    int held = open(from, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    unlink(from);
    if (held >= 0) CloseLater(held);
    return true;
  }
  int held = open(to, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  bool renamed = rename(from, to) == 0;
  if (!renamed) unlink(from);
  if (held >= 0 && renamed) CloseLater(held);
  if (held >= 0 && !renamed) close(held);
  return renamed;
}

// Gives the finished file of `slot` its name; nothing of it stays where that
// fails.
bool TakeName(int slot) {
  const Abandonment& a = abandonments[slot];
  const Replacement& r = replacements[slot];
  if (!r.replaces) {
    if (!r.unnamed) return MoveWithoutReplacing(a.path, a.target);
    return linkat(AT_FDCWD, a.path, AT_FDCWD, a.target, AT_SYMLINK_FOLLOW) == 0;
  }
  std::string temporary = a.path;
  if (r.unnamed) {
    std::string dir = DirectoryOf(a.target);
    bool linked = false;
    for (uint32_t attempt = 0; !linked && attempt < 1000; ++attempt) {
      temporary = TemporaryName(dir, attempt);
      linked = linkat(AT_FDCWD, a.path, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!linked && errno != EEXIST) return false;
    }
    if (!linked) return false;
  }
  return ExchangeInto(temporary, a.target);
}

}  // namespace

Stream* OpenHostReplacement(const std::string& target, PartialFile partial) {
  int slot = FreeSlot();
  if (slot == MAX_STREAMS) return nullptr;
  struct stat existing;
  ForgetSystemFailure();
  bool replaces = lstat(target.c_str(), &existing) == 0;
  if (replaces && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    NoteSystemFailure(target);
    return nullptr;
  }
  std::string dir = DirectoryOf(target);
  // No signal comes between the file and the note of what becomes of it.
  HeldSignals held = HoldSignals();
  std::string self;
  int fd = OpenUnnamed(dir, self);
  bool unnamed = fd >= 0;
  // A file that was there stays as it was, and so does the lack of one
  // where no part of the new file is to take the name.
  bool leave = replaces || partial == PartialFile::DROP;
  if (unnamed) {
    SetAbandonment(slot, leave ? ABANDON_NOTHING : ABANDON_LINK, self, target);
  } else {
    fd = OpenNamed(slot, dir, leave, target);
  }
  if (fd < 0) NoteSystemFailure(target);
  ReleaseSignals(held);
  if (fd < 0) return nullptr;
  // A file it replaces passes on its permission bits, never a set-id, set-gid
  // or sticky bit; a new file has the default bits.
  if (replaces && S_ISREG(existing.st_mode)) fchmod(fd, existing.st_mode & 0777);
  Stream* stream = StartSlot(slot, fd, StreamMode::WRITE);
  replacements[slot] = {replaces, unnamed, target};
  return stream;
}

bool NameReplacement(Stream* s) {
  int slot = SlotOf(s);
  if (slot < 0) return false;
  bool ok = FlushStream(s) && !s->failed;
  // The names change with no signal between them; a file that cannot take
  // its name leaves nothing behind.
  HeldSignals held = HoldSignals();
  if (ok) {
    ForgetSystemFailure();
    ok = TakeName(slot);
    if (!ok) NoteSystemFailure(abandonments[slot].target);
  } else if (!replacements[slot].unnamed) {
    unlink(abandonments[slot].path);
  }
  ClearAbandonment(slot);
  ReleaseSignals(held);
  return ok;
}

bool CommitReplacement(Stream* s) {
  if (SlotOf(s) < 0) return false;
  bool ok = NameReplacement(s);
  if (close(s->fd) != 0) ok = false;
  *s = Stream{};
  return ok;
}

void DiscardReplacement(Stream* s) {
  int slot = SlotOf(s);
  HeldSignals held = HoldSignals();
  if (slot >= 0) {
    if (!replacements[slot].unnamed) unlink(abandonments[slot].path);
    ClearAbandonment(slot);
  }
  close(s->fd);
  *s = Stream{};
  ReleaseSignals(held);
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

void CloseStreamPool() {
  for (Stream& s : streams) {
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
