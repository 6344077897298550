#include "volume/fetch.h"

#include <map>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/command.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/spool.h"
#include "platform/stream.h"

namespace {

struct Fetched {
  Stream stream;
  uint8_t* buffer = nullptr;  // the stream's, STREAM_BUFFER_SIZE bytes
  std::string path;           // the member's path, as VolumePath or RecoveryVolumePath gives it
  Command command;            // the member's command while it runs
  bool running = false;       // its command writes the work file
  bool held = false;          // its work file is open and whole
  bool missing = false;       // its command failed
};

// The members asked for, by kind and number; a process-wide record, as the
// stream pool is, since every reader of the set shares what was fetched.
struct FetchState {
  std::map<int32_t, Fetched> data, recovery;
  int32_t last = -1;
};
FetchState fetch;

std::map<int32_t, Fetched>& MembersOf(char kind) { return kind == 'r' ? fetch.recovery : fetch.data; }

void EndFetch(Fetched& member);

void Release(Fetched& member) {
  if (member.running) EndFetch(member);
  if (!member.held) return;
  // Freeing a volume's pages takes some milliseconds, which the walk spends
  // on the next volume instead. An empty work file, a failed command's, has
  // nothing to free, and needs no closing thread.
  if (StreamLength(&member.stream) > 0) {
    CloseScratchStreamLater(&member.stream);
  } else {
    CloseStream(&member.stream);
  }
  DeletePageBuffer(member.buffer);
  member.buffer = nullptr;
  member.held = false;
}

// Starts the member's command writing a new work file.
void StartFetch(Fetched& member, const std::string& path, const std::string& name) {
  member.path = path;
  member.buffer = NewPageBuffer(STREAM_BUFFER_SIZE);
  if (member.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  const std::string dir = TemporaryDirectory();
  if (!OpenScratchStreamIn(dir, member.stream, member.buffer, STREAM_BUFFER_SIZE)) {
    FatalSystemError(1, "\nUnable to create a work file in %s. Halted.\n", dir.c_str());
  }
  if (!StartSpool(member.command, options.from, name, member.stream)) {
    FatalSystemError(1, "\nUnable to run the command for %s. Halted.\n", name.c_str());
  }
  member.running = true;
}

// Waits for the member's command: its work file is held where it succeeded,
// else the member is missing and nothing of it is kept.
void EndFetch(Fetched& member) {
  member.running = false;
  CommandStatus status;
  // A work file that cannot be written (a full disk) stops the run.
  if (!EndSpool(member.command, member.stream, member.buffer, STREAM_BUFFER_SIZE, status)) {
    FatalSystemError(1, "\nError writing a work file in %s.\n", TemporaryDirectory().c_str());
  }
  member.held = true;
  member.missing = !CommandSucceeded(status);
  if (member.missing) Release(member);
}

// A member whose command runs ahead is waited for before anything is said of
// it, so that it stands as if fetched when it was asked for.
Fetched* Settled(std::map<int32_t, Fetched>& members, int32_t number) {
  auto found = members.find(number);
  if (found == members.end()) return nullptr;
  if (found->second.running) EndFetch(found->second);
  return &found->second;
}

void SettleAll() {
  for (auto* members : {&fetch.data, &fetch.recovery}) {
    for (auto& [index, member] : *members)
      if (member.running) EndFetch(member);
  }
}

}  // namespace

bool FromCommand() { return !options.from.empty(); }

Stream* FetchMember(char kind, int32_t number, const std::string& path, const std::string& file) {
  Fetched& member = MembersOf(kind)[number];
  if (member.running) EndFetch(member);
  // A command that failed once is not run again: the member is missing.
  if (member.missing) return nullptr;
  if (!member.held) {
    StartFetch(member, path, file);
    EndFetch(member);
    if (member.missing) return nullptr;
  }
  return &member.stream;
}

void FetchMemberAhead(char kind, int32_t number, const std::string& path, const std::string& file) {
  Fetched& member = MembersOf(kind)[number];
  if (member.running || member.missing || member.held) return;
  StartFetch(member, path, file);
}

bool MemberHeld(char kind, int32_t number) {
  const Fetched* member = Settled(MembersOf(kind), number);
  return member != nullptr && member->held;
}

bool MemberMissing(char kind, int32_t number) {
  const Fetched* member = Settled(MembersOf(kind), number);
  return member != nullptr && !member->held && member->missing;
}

Stream* HeldMember(char kind, int32_t number) {
  Fetched* member = Settled(MembersOf(kind), number);
  return member != nullptr && member->held ? &member->stream : nullptr;
}

void ReleaseFetchedBefore(int32_t number, bool recovery) {
  for (auto& [index, member] : fetch.data)
    if (index < number) Release(member);
  if (!recovery) return;
  for (auto& [index, member] : fetch.recovery) Release(member);
}

void ReleaseFetched(int32_t number) {
  auto found = fetch.data.find(number);
  if (found != fetch.data.end()) Release(found->second);
}

std::vector<int32_t> HeldVolumes() {
  SettleAll();
  std::vector<int32_t> numbers;
  for (const auto& [index, member] : fetch.data)
    if (member.held) numbers.push_back(index);
  return numbers;
}

void SetFetchedLastVolume(int32_t last) { fetch.last = last; }

int32_t FetchedLastVolume() { return fetch.last; }

namespace {

const Fetched* HeldByPath(const std::string& path) {
  SettleAll();
  for (const auto* members : {&fetch.data, &fetch.recovery}) {
    for (const auto& [index, member] : *members)
      if (member.held && member.path == path) return &member;
  }
  return nullptr;
}

}  // namespace

std::string MemberHostPath(const std::string& path) {
  if (!FromCommand()) return HostPath(path);
  // A file of the member's name in the directory is no part of a set read
  // through a command.
  const Fetched* member = HeldByPath(path);
  return member != nullptr ? "/proc/self/fd/" + std::to_string(member->stream.fd) : std::string();
}

bool PathHeld(const std::string& path) { return HeldByPath(path) != nullptr; }
