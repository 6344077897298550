#include "platform/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/held_signals.h"
#include "platform/late_close.h"
#include "platform/paths.h"
#include "platform/stream_slots.h"
#include "platform/system_failure.h"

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
// its blocks, is left to a child that may end after the program (late_close.h).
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
  const Abandonment& a = stream_slots.abandonments[slot];
  const Replacement& r = stream_slots.replacements[slot];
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
  stream_slots.replacements[slot] = {replaces, unnamed, target};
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
    if (!ok) NoteSystemFailure(stream_slots.abandonments[slot].target);
  } else if (!stream_slots.replacements[slot].unnamed) {
    unlink(stream_slots.abandonments[slot].path);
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
    if (!stream_slots.replacements[slot].unnamed) unlink(stream_slots.abandonments[slot].path);
    ClearAbandonment(slot);
  }
  close(s->fd);
  *s = Stream{};
  ReleaseSignals(held);
}
