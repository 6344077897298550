// Command s: rebuilds the stored files in the current directory.
#include "reader/splice.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/screens.h"
#include "platform/console.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "reader/read_through.h"
#include "reader/walk.h"
#include "volume/sequence.h"

namespace {

struct SpliceRun {
  Stream* output = nullptr;  // the file being re-created, or standard output
  // "s NAME -": every file's bytes go to standard output, one after the
  // other, and nothing is written in the current directory.
  bool to_standard_output = false;
  // The set's volumes as they stood when a stored name first met an existing
  // file, looked up once (VolumesInDirectory).
  bool volumes_known = false;
  std::vector<FileIdentity> volumes;
  // A failure's message ended the Splicing line: the next name begins a new one.
  bool line_ended = false;
};
SpliceRun splice;

// Stored names come from a file anyone may have written: a name is created
// only in the current directory, and never over a volume of the set being read.
bool NameIsSafe(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == ':' || c == '\\' || c == '/' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// A long-form record's host name is created as it stands: any byte but '/'
// and the control characters, and never "." or "..".
bool HostNameIsSafe(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool IsVolumeOfSet(const FileIdentity& target) {
  if (!target.exists) return false;
  if (SameFile(target, IdentifyStream(cursor.stream))) return true;
  if (!splice.volumes_known) {
    for (int32_t index : VolumesInDirectory(cursor)) splice.volumes.push_back(IdentifyPath(VolumePath(cursor, index)));
    splice.volumes_known = true;
  }
  for (const FileIdentity& volume : splice.volumes) {
    if (SameFile(target, volume)) return true;
  }
  return false;
}

void ShowSpliceVolume() {
  Print("Splicing %s%s%s :             ", cursor.set.dir.c_str(), cursor.set.name.c_str(),
        MemberSuffix('s', cursor.index).c_str());
  splice.line_ended = false;
}

// The 8.3 name in place of the one before on the Splicing line.
void ShowRecordName(const char* name) {
  if (splice.line_ended) ShowSpliceVolume();
  char shown[NAME_FIELD_SIZE];
  SafeName(name, shown);
  ShowFileName(shown);
}

// The long form's file is created under its host name exactly, in the
// current directory: only an entry of exactly that name is replaced.
void CreateLongSpliceOutput() {
  const std::string host_name(walk.header.host_name, walk.header.host_name_size);
  if (!HostNameIsSafe(host_name) || IsVolumeOfSet(IdentifyHostPath(host_name))) {
    FatalError(1, "\nUnable to create %s.", ShownName(host_name).c_str());
  }
  splice.output = OpenHostReplacement(host_name, PartialFile::KEEP);
  if (splice.output == nullptr) FatalSystemError(1, "\nUnable to create %s.", ShownName(host_name).c_str());
  ShowRecordName(walk.header.name);
}

void CreateSpliceOutput() {
  if (walk.long_form) {
    CreateLongSpliceOutput();
    return;
  }
  const char* name = walk.header.name;
  // The file replaced is the one of the stored name, never one whose made-up
  // 8.3 name it is (OpenReplacement names it by HostPathToCreate too).
  if (!NameIsSafe(name) || IsVolumeOfSet(IdentifyPathToCreate(name))) {
    char shown[NAME_FIELD_SIZE];
    SafeName(name, shown);
    FatalError(1, "\nUnable to create %s.", shown);
  }
  // A file of the name is replaced only once the new one is whole and has
  // passed its checks: a run cut short, or a file that fails, leaves it as it was.
  splice.output = OpenReplacement(name, PartialFile::KEEP);
  if (splice.output == nullptr) FatalSystemError(1, "\nUnable to create %s.", name);
  ShowRecordName(name);
}

// A file that passed every check of its record takes its name, its stored
// time and, in the long form, its permission bits.
void FinishSpliceOutput() {
  if (walk.long_form) {
    // The time to the nanosecond and the permission bits the long form keeps.
    if (!RestoreAttributes(splice.output, {walk.header.modified_ns, walk.header.permissions})) SinkWriteFailure(walk);
  } else {
    // The file gets the time it was stored with, as every archiver does; a time
    // and date that name no moment leave it with the time it was written.
    int64_t stored_time;
    if (UnpackDosTime(PackedTime{walk.header.time, walk.header.date}, stored_time) &&
        !SetStreamWriteTime(splice.output, stored_time)) {
      SinkWriteFailure(walk);
    }
  }
  bool closed = CommitReplacement(splice.output);
  splice.output = nullptr;
  if (!closed) SinkWriteFailure(walk);
}

// A file that failed a check never replaces one of its name, which stays as
// it was; where there was none, the failed bytes stand under the name with
// the time of the run and the default permission bits, so that nothing takes
// them for the stored file.
void AbandonSpliceOutput() {
  bool closed = CloseStream(splice.output);
  splice.output = nullptr;
  if (!closed) SinkWriteFailure(walk);
}

void StartStandardOutput() {
  splice.to_standard_output = true;
  walk.sink_name = "standard output";
  splice.output = OpenStandardOutput();
  if (splice.output == nullptr) SinkWriteFailure(walk);
}

// The bytes reach standard output before the summary says they are there.
void EndStandardOutput() {
  bool written = CloseStream(splice.output);
  splice.output = nullptr;
  if (!written) SinkWriteFailure(walk);
}

}  // namespace

int Splice() {
  StartWalk(walk, cursor, options.mode);
  splice = SpliceRun{};
  ReadThroughRecovery(cursor);
  if (StandardStreamsAfterSet() > 0) StartStandardOutput();
  while (!walk.set_ended) {
    if (cursor.stream == nullptr) {
      Print("\n");
      OpenNextVolume(cursor);
      ShowSpliceVolume();
      ReadVolumeSignature(cursor);
      if (PassVolumeWithoutHeader(walk, cursor)) {
        LeaveVolume(cursor);
        continue;
      }
    }
    if (!walk.in_record) {
      if (!ReadHeader(walk, cursor)) break;
      if (splice.to_standard_output) {
        ShowRecordName(walk.header.name);
      } else {
        CreateSpliceOutput();
      }
    }
    ProduceBytes(walk, cursor, splice.output);
    if (RecordDone(walk)) {
      // On standard output each file's bytes are out by the time they are checked.
      RecordCheck check = CheckRecord(walk, cursor);
      if (check == RecordCheck::PASSED) {
        if (!splice.to_standard_output) FinishSpliceOutput();
      } else {
        if (!splice.to_standard_output) AbandonSpliceOutput();
        GoOnAfterFailure(walk, check);
        splice.line_ended = true;
      }
      if (walk.set_ended) break;
    }
    if (VolumeUsedUp(cursor)) LeaveVolume(cursor);
  }
  if (splice.to_standard_output) EndStandardOutput();
  ShowWalkSummary(walk, cursor, "extracted from");
  EndWalk(walk, cursor);
  EndReadThroughRecovery(cursor, false);
  return walk.failed > 0 ? 1 : 0;
}
