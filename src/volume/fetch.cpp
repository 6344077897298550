#include "volume/fetch.h"

#include <map>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/command.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/spool.h"

namespace {

struct Fetched {
  Stream stream;
  uint8_t* buffer = nullptr;  // the stream's, STREAM_BUFFER_SIZE bytes
  std::string path;           // the member's path, as VolumePath or RecoveryVolumePath gives it
  bool held = false;          // its work file is open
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

void Release(Fetched& member) {
  if (!member.held) return;
  CloseStream(&member.stream);
  DeletePageBuffer(member.buffer);
  member.buffer = nullptr;
  member.held = false;
}

// Runs the command for the member into a new work file; false, and nothing
// kept, where the command fails.
bool RunInto(Fetched& member, const std::string& name) {
  member.buffer = NewPageBuffer(STREAM_BUFFER_SIZE);
  if (member.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  const std::string dir = TemporaryDirectory();
  if (!OpenScratchStreamIn(dir, member.stream, member.buffer, STREAM_BUFFER_SIZE)) {
    FatalSystemError(1, "\nUnable to create a work file in %s. Halted.\n", dir.c_str());
  }
  Command command;
  if (!StartCommand(command, options.from, name, CommandDirection::OUT_OF)) {
    FatalSystemError(1, "\nUnable to run the command for %s. Halted.\n", name.c_str());
  }
  // A work file that cannot be written (a full disk) stops the run.
  if (!SpoolCommandOutput(command, member.stream)) {
    FatalSystemError(1, "\nError writing a work file in %s.\n", dir.c_str());
  }
  const bool succeeded = CommandSucceeded(EndCommand(command));
  if (!TurnToReading(member.stream, member.buffer, STREAM_BUFFER_SIZE)) {
    FatalSystemError(1, "\nError writing a work file in %s.\n", dir.c_str());
  }
  member.held = true;
  if (succeeded) return true;
  Release(member);
  return false;
}

}  // namespace

bool FromCommand() { return !options.from.empty(); }

Stream* FetchMember(char kind, int32_t number, const std::string& path, const std::string& file) {
  Fetched& member = MembersOf(kind)[number];
  // A command that failed once is not run again: the member is missing.
  if (member.missing) return nullptr;
  if (!member.held) {
    member.path = path;
    member.missing = !RunInto(member, file);
    if (member.missing) return nullptr;
  }
  return &member.stream;
}

bool MemberHeld(char kind, int32_t number) {
  auto& members = MembersOf(kind);
  auto found = members.find(number);
  return found != members.end() && found->second.held;
}

bool MemberMissing(char kind, int32_t number) {
  auto& members = MembersOf(kind);
  auto found = members.find(number);
  return found != members.end() && !found->second.held && found->second.missing;
}

Stream* HeldMember(char kind, int32_t number) {
  auto& members = MembersOf(kind);
  auto found = members.find(number);
  return found != members.end() && found->second.held ? &found->second.stream : nullptr;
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
  std::vector<int32_t> numbers;
  for (const auto& [index, member] : fetch.data)
    if (member.held) numbers.push_back(index);
  return numbers;
}

void SetFetchedLastVolume(int32_t last) { fetch.last = last; }

int32_t FetchedLastVolume() { return fetch.last; }

namespace {

const Fetched* HeldByPath(const std::string& path) {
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
