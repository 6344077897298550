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
#include "platform/replacement.h"
#include "platform/stream.h"
#include "reader/fetched_set.h"
#include "reader/read_through.h"
#include "reader/walk.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace {

struct SpliceRun {
  Stream* output = nullptr;  // the file being re-created, or standard output
  // "s NAME -": every file's bytes go to standard output, one after the
  // other, and nothing is written in the current directory.
  bool to_standard_output = false;
  // The record's name cannot be created: its bytes are read and checked, and
  // the record is failed.
  bool passed_over = false;
  // A failure's message ended the Splicing line: the next name begins a new one.
  bool line_ended = false;
};
SpliceRun splice;

void ShowSpliceVolume() {
  Print("Splicing %s%s%s :             ", cursor.set.dir.c_str(), cursor.set.name.c_str(),
        MemberSuffix('s', cursor.index).c_str());
  splice.line_ended = false;
}

// The 8.3 name in place of the one before on the Splicing line.
void ShowRecordName(const char* name) {
  if (splice.line_ended) ShowSpliceVolume();
  ShowFileName(ShownName(name).c_str());
}

// The long form's file is created under its host name exactly, in the
// current directory: only an entry of exactly that name is replaced.
void CreateLongSpliceOutput() {
  const std::string host_name(walk.header.host_name, walk.header.host_name_size);
  splice.output = OpenHostReplacement(host_name, PartialFile::KEEP);
  if (splice.output == nullptr) FatalSystemError(1, "\nUnable to create %s.", ShownName(host_name).c_str());
  ShowRecordName(walk.header.name);
}

void CreateSpliceOutput() {
  // A name that is not created is passed over like a failed file.
  splice.passed_over = !RecordNameCreatable(walk, cursor);
  if (splice.passed_over) {
    Print("\nUnable to create %s.\n", ShownRecordName(walk).c_str());
    splice.line_ended = true;
    return;
  }
  if (walk.long_form) {
    CreateLongSpliceOutput();
    return;
  }
  const char* name = walk.header.name;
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
// them for the stored file. A record whose header was found by looking for
// one (`found`) may be no record at all: nothing of its file is kept.
void AbandonSpliceOutput(bool found) {
  if (splice.output == nullptr) return;
  if (found) {
    DiscardReplacement(splice.output);
    splice.output = nullptr;
    return;
  }
  bool closed = CloseStream(splice.output);
  splice.output = nullptr;
  if (!closed) SinkWriteFailure(walk);
}

// A gap in the set was named: the record it cut is no file, and the next
// name begins a new Splicing line.
void EndGap() {
  if (!walk.in_record && splice.output != nullptr && !splice.to_standard_output) AbandonSpliceOutput(walk.found);
  splice.line_ended = true;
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

// The record's file, once its header is read: none for a record passed
// over, whose name the Splicing line does not show.
void StartSpliceRecord() {
  if (!walk.chosen) return;
  if (splice.to_standard_output) {
    ShowRecordName(walk.header.name);
  } else {
    CreateSpliceOutput();
  }
}

// A record checked: its file takes its name, or is dropped. On standard
// output each file's bytes are out by the time they are checked. A failure
// is shown by the walk's next step, after the file is dropped.
void EndSpliceRecord(RecordCheck check) {
  if (check == RecordCheck::CUT) return;  // failed as the walk comes to the next volume
  if (!walk.chosen) return;
  if (splice.passed_over) {
    if (check == RecordCheck::PASSED) FailRecord(walk);
  } else if (check == RecordCheck::PASSED) {
    if (!splice.to_standard_output) FinishSpliceOutput();
  } else {
    if (!splice.to_standard_output) AbandonSpliceOutput(walk.found);
    splice.line_ended = true;
  }
}

// What s does at each event of the walk: its lines, and the files it
// rebuilds.
void TakeSpliceEvent(WalkEvent event) {
  switch (event) {
    case WalkEvent::READING_ON:
      CheckFetchedAhead(cursor, CodedRecordUnderWay(walk));
      break;
    case WalkEvent::GAP:
      if (walk.gap.named > 0) EndGap();
      break;
    case WalkEvent::VOLUME_NEXT:
      Print("\n");
      break;
    case WalkEvent::VOLUME_OPENED:
      ShowSpliceVolume();
      break;
    case WalkEvent::NO_HEADER:
      EndGap();
      break;
    case WalkEvent::RECORD_REFUSED:
      splice.line_ended = true;
      break;
    case WalkEvent::RECORD_STARTED:
      StartSpliceRecord();
      break;
    case WalkEvent::RECORD_CHECKED:
      EndSpliceRecord(walk.check);
      break;
    default:
      break;
  }
}

}  // namespace

int Splice() {
  StartWalk(walk, cursor, options.mode);
  splice = SpliceRun{};
  StartReadThrough(cursor);
  if (StandardStreamsAfterSet() > 0) StartStandardOutput();
  for (;;) {
    const WalkEvent event = NextWalkEvent(walk, cursor, splice.output);
    if (event == WalkEvent::SET_ENDED) break;
    TakeSpliceEvent(event);
  }
  if (splice.to_standard_output) EndStandardOutput();
  ShowWalkSummary(walk, cursor, "extracted from");
  EndWalk(walk, cursor);
  EndReadThroughRecovery(cursor, false);
  return WalkExitCode(walk);
}
