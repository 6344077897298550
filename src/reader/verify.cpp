// Command t: lists a volume set and verifies every file without writing.
#include "reader/verify.h"

#include <cinttypes>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/console.h"
#include "platform/dos_time.h"
#include "platform/stream.h"
#include "reader/fetched_set.h"
#include "reader/read_through.h"
#include "reader/verify_json.h"
#include "reader/walk.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace {

// After the status of a file whose name s does not create.
constexpr const char* NOT_CREATED = "  Name cannot be created";

void ShowVerifyVolume() {
  std::string name = ShownVolumeName(cursor, 's', cursor.index);
  Print("%-12s %9" PRId64 " ---------------------------------- Sundra file\n", name.c_str(), cursor.length);
}

// With --spans, after the status: the volumes that hold the record, its
// header's first, as "  S04" or "  S04-S07", for a user who fetches only those.
std::string SpannedVolumes() {
  std::string spans = "  " + MemberSuffix('S', walk.data.volume).substr(1);
  if (cursor.index != walk.data.volume) spans += "-" + MemberSuffix('S', cursor.index).substr(1);
  return spans;
}

// `mark` follows the status: what s does not do with the record.
void ShowVerifyFile(const char* mark) {
  const RecordHeader& h = walk.header;
  const char* mode = ListedModeName(walk.mode);
  // The long form's host name follows the 8.3 alias whenever the two differ.
  std::string host_name;
  std::string_view host(h.host_name, h.host_name_size);
  if (walk.long_form && host != std::string_view(h.name)) host_name = "  " + ShownName(host);
  const DosFields f = UnpackDosFields(PackedTime{h.time, h.date});
  Print("%-12s %9" PRIu64 " %02" PRId32 ":%02" PRId32 ":%02" PRId32 " %02" PRId32 "/%02" PRId32 "/%02" PRId32
        " %4.2f    %08" PRIX32 " %s%s%s%s\n",
        ShownName(h.name).c_str(), h.size, f.hour, f.minute, f.second, f.month, f.day, f.year % 100,
        cursor.version / 100.0, h.crc, mode, host_name.c_str(), mark, options.spans ? SpannedVolumes().c_str() : "");
}

// A record checked: its file line where it passed and s would create its
// file. A file whose name s would not create is failed, as s fails it; a
// record passed over gets no line, and its failure is not counted; a
// failure is shown by the walk's next step.
void ShowVerifyRecord(RecordCheck check) {
  if (!walk.chosen) return;
  const bool creatable = check != RecordCheck::PASSED || RecordNameCreatable(walk, cursor);
  JsonNoteRecord(walk, check == RecordCheck::PASSED && creatable);
  if (!creatable) {
    ShowVerifyFile(NOT_CREATED);
    FailRecord(walk);
  } else if (check == RecordCheck::PASSED) {
    ShowVerifyFile("");
  }
}

// What t does at each event of the walk: its lines, and the notes of its
// document.
void TakeVerifyEvent(WalkEvent event) {
  switch (event) {
    case WalkEvent::READING_ON:
      CheckFetchedAhead(cursor, CodedRecordUnderWay(walk));
      break;
    case WalkEvent::GAP:
      JsonNoteGap(walk);
      break;
    case WalkEvent::VOLUME_ENTERED:
      ShowVerifyVolume();
      JsonNoteVolume();
      break;
    case WalkEvent::RECORD_REFUSED:
      if (walk.chosen) {
        JsonNoteRecordBegun();
        JsonNoteRecord(walk, false);
      }
      break;
    case WalkEvent::RECORD_STARTED:
      if (walk.chosen) JsonNoteRecordBegun();
      break;
    case WalkEvent::RECORD_CHECKED:
      ShowVerifyRecord(walk.check);
      break;
    default:
      break;
  }
}

}  // namespace

// Every record is decoded and checked; a version 1.0 record, which has no
// mode byte, is read as stored.
int Verify() {
  if (options.json) StartJsonDocument();
  StartWalk(walk, cursor, MODE_STORED);
  Print("FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n");
  StartReadThrough(cursor);
  for (;;) {
    const WalkEvent event = NextWalkEvent(walk, cursor, nullptr);
    if (event == WalkEvent::SET_ENDED) break;
    TakeVerifyEvent(event);
  }
  CheckFetchedRecovery(cursor);
  ShowWalkSummary(walk, cursor, "tested in");
  EndWalk(walk, cursor);
  const bool read_through_recovery = EndReadThroughRecovery(cursor, true);
  // A file that failed its check outweighs a set read through its recovery volumes.
  const int status = WalkExitCode(walk) != 0 ? 1 : read_through_recovery ? 2 : 0;
  return options.json ? EndJsonDocument(status) : status;
}
