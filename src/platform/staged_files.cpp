#include "platform/staged_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/held_signals.h"
#include "platform/paths.h"
#include "platform/replacement.h"
#include "platform/stream.h"
#include "platform/system_failure.h"

namespace {

// A long-form set's 65535 volumes, its recovery volumes and a stand-in, in
// blocks taken as they are needed. A block never moves once taken, so that a
// signal handler finds every entry where it was written.
constexpr int STAGED_BLOCK = 256;
constexpr int STAGED_BLOCKS = 257;
constexpr int MAX_STAGED_FILES = STAGED_BLOCK * STAGED_BLOCKS;

// A signal handler reads `temporary` of the first `staged_count` entries: an
// entry is written whole before the count takes it in.
struct StagedFile {
  char* temporary = nullptr;  // the host path the file is written under; the stand-in's own name
  std::string target;         // the host path it is to have; empty for a stand-in
  std::string path;           // the path as the caller gave it
};
StagedFile* staged_blocks[STAGED_BLOCKS] = {};
volatile sig_atomic_t staged_count = 0;

StagedFile& Staged(int i) { return staged_blocks[i / STAGED_BLOCK][i % STAGED_BLOCK]; }

void Stage(const std::string& temporary, const std::string& target, std::string_view path) {
  StagedFile*& block = staged_blocks[staged_count / STAGED_BLOCK];
  if (block == nullptr) block = new StagedFile[STAGED_BLOCK];
  StagedFile& entry = Staged(staged_count);
  delete[] entry.temporary;
  entry.temporary = new char[temporary.size() + 1];
  std::memcpy(entry.temporary, temporary.c_str(), temporary.size() + 1);
  entry.target = target;
  entry.path = std::string(path);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // orders the stores for a handler; no instruction
  staged_count = staged_count + 1;
}

// The temporary names stay apart from every name a mask matches (a leading
// dot) and from those of another run (the process id).
int CreateTemporary(const std::string& target, std::string& temporary) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    if (attempt == 0)
      std::snprintf(suffix, sizeof suffix, ".~%ld", static_cast<long>(getpid()));
    else
      std::snprintf(suffix, sizeof suffix, ".~%ld.%u", static_cast<long>(getpid()), attempt);
    temporary = dir + "." + name + suffix;
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Puts back what the first `done` renames of a commit changed: an exchanged
// pair is exchanged again, a file renamed onto a free name goes back.
void UndoRenames(int done, const std::vector<uint8_t>& exchanged) {
  for (int i = done - 1; i >= 0; --i) {
    const StagedFile& entry = Staged(i);
    if (entry.target.empty()) continue;
    if (exchanged[i])
      renameat2(AT_FDCWD, entry.temporary, AT_FDCWD, entry.target.c_str(), RENAME_EXCHANGE);
    else
      rename(entry.target.c_str(), entry.temporary);
  }
}

// The stand-in whose name holds `file` now is no longer removed. With the
// signals held.
void LeaveStandIn(const FileIdentity& file) {
  int count = staged_count;
  for (int i = 0; i < count; ++i) {
    if (!Staged(i).target.empty() || !SameFile(IdentifyHostPath(Staged(i).temporary), file)) continue;
    // The later entries move up, in their order.
    for (int j = i; j + 1 < count; ++j) std::swap(Staged(j), Staged(j + 1));
    staged_count = count - 1;
    return;
  }
}

}  // namespace

Stream* OpenStagedFile(std::string_view path, const std::string& target) {
  if (staged_count == MAX_STAGED_FILES) return nullptr;
  // A file the user made read-only is not replaced, as it would not be
  // written in place.
  struct stat existing;
  if (lstat(target.c_str(), &existing) == 0 &&
      ((!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) ||
       (S_ISREG(existing.st_mode) && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))) {
    return nullptr;
  }
  ForgetSystemFailure();
  std::string temporary;
  HeldSignals held = HoldSignals();
  int fd = CreateTemporary(target, temporary);
  if (fd >= 0) Stage(temporary, target, path);
  ReleaseSignals(held);
  if (fd < 0) {
    NoteSystemFailure(target);
    return nullptr;
  }
  Stream* stream = StreamOfFile(fd, StreamMode::WRITE);
  if (stream == nullptr) AbandonStagedFiles();
  if (stream != nullptr) ReportStreamAs(stream, target);
  return stream;
}

std::string StagedFileOf(std::string_view path) {
  for (int i = 0; i < staged_count; ++i) {
    if (!Staged(i).target.empty() && Staged(i).path == path) return Staged(i).temporary;
  }
  return "";
}

Stream* OpenStandIn(std::string_view path) {
  if (staged_count == MAX_STAGED_FILES) return nullptr;
  std::string name = HostPathToCreate(path);
  // No signal comes between the file and the note that removes it.
  HeldSignals held = HoldSignals();
  Stream* stream = nullptr;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) stream = StreamOfFile(fd, StreamMode::WRITE);
  if (fd >= 0 && stream == nullptr) unlink(name.c_str());
  // Another run may have opened the new file and locked it first: it is that
  // run's now.
  if (stream != nullptr && LockStream(stream)) Stage(name, "", path);
  ReleaseSignals(held);
  return stream;
}

std::string CommitStagedFiles() {
  HeldSignals held = HoldSignals();
  int count = staged_count;
  std::vector<uint8_t> exchanged(static_cast<size_t>(count));
  std::string failed;
  // Exchanging the names leaves no moment without a file of the name, and
  // ext4 does not force the new file's blocks out as it does when a file is
  // renamed over another.
  int done = 0;
  for (; done < count; ++done) {
    const StagedFile& entry = Staged(done);
    if (entry.target.empty()) continue;
    // Only a file or a symbolic link is ever replaced, as when it was staged.
    struct stat existing;
    bool exists = lstat(entry.target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) break;
    if (exists && renameat2(AT_FDCWD, entry.temporary, AT_FDCWD, entry.target.c_str(), RENAME_EXCHANGE) == 0) {
      exchanged[done] = 1;
      continue;
    }
    // No file of the name, or a file system that cannot exchange names.
    if (exists && errno != EINVAL && errno != ENOSYS) break;
    if (rename(entry.temporary, entry.target.c_str()) != 0) break;
  }
  if (done < count) {
    NoteSystemFailure(Staged(done).target);
    failed = Staged(done).path;
    UndoRenames(done, exchanged);
    AbandonStagedFiles();
  } else {
    // The files replaced now stand under the temporary names.
    for (int i = 0; i < count; ++i) {
      if (exchanged[i]) unlink(Staged(i).temporary);
    }
    staged_count = 0;
  }
  ReleaseSignals(held);
  return failed;
}

bool NameOverStandIn(Stream* stream) {
  HeldSignals held = HoldSignals();
  bool named = NameReplacement(stream);
  if (named) LeaveStandIn(IdentifyStream(stream));
  ReleaseSignals(held);
  return named;
}

void AbandonStagedFiles() {
  int count = staged_count;
  staged_count = 0;
  for (int i = 0; i < count; ++i) unlink(Staged(i).temporary);
}
