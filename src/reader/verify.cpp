// Command t: lists a volume set and verifies every file without writing.
#include "reader/verify.h"

#include <cinttypes>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "reader/fetched_set.h"
#include "reader/read_through.h"
#include "reader/verify_json.h"
#include "reader/walk.h"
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
  char name[NAME_FIELD_SIZE];
  SafeName(h.name, name);
  const char* mode = ListedModeName(walk.mode);
  // The long form's host name follows the 8.3 alias whenever the two differ.
  std::string host_name;
  std::string_view host(h.host_name, h.host_name_size);
  if (walk.long_form && host != std::string_view(h.name)) host_name = "  " + ShownName(host);
  Print("%-12s %9" PRIu64 " %02d:%02d:%02d %02d/%02d/%02d %4.2f    %08" PRIX32 " %s%s%s%s\n", name, h.size,
        h.time >> 11, (h.time >> 5) & 0x3F, (h.time & 0x1F) * 2, (h.date >> 5) & 0x0F, h.date & 0x1F,
        ((h.date >> 9) + 1980) % 100, cursor.version / 100.0, h.crc, mode, host_name.c_str(), mark,
        options.spans ? SpannedVolumes().c_str() : "");
}

}  // namespace

// A zero-length record is never decoded, so its mode byte is never refused.
const char* ListedModeName(uint8_t mode) {
  constexpr const char* MODE_NAMES[LAST_MODE + 1] = {"Stored", "RLE8", "Huffman"};
  return mode <= LAST_MODE ? MODE_NAMES[mode] : "Unknown";
}

// Every record is decoded and checked; a version 1.0 record, which has no
// mode byte, is read as stored.
int Verify() {
  StartWalk(walk, cursor, MODE_STORED);
  Print("FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n");
  ReadThroughRecovery(cursor);
  while (!walk.set_ended) {
    CheckFetchedAhead(walk, cursor);
    if (cursor.stream == nullptr) {
      JsonNoteComing(walk, cursor);
      const bool came = ComeToVolume(walk, cursor);
      JsonNoteCame(walk);
      if (!came) break;
      OpenNextVolume(cursor);
      ReadVolumeSignature(cursor);
      ShowVerifyVolume();
      JsonNoteVolume(cursor);
      EnterVolume(cursor);
      if (PassVolumeWithoutHeader(walk, cursor)) {
        LeaveVolume(cursor);
        continue;
      }
    }
    if (!walk.in_record) {
      if (!ReachHeader(walk, cursor)) {
        if (!walk.set_ended) LeaveVolume(cursor);
        continue;
      }
      const int32_t failed = walk.failed;
      if (!ReadHeader(walk, cursor)) {  // the end record, or a record failed at its header
        if (walk.failed != failed) {
          JsonNoteRecordBegun(cursor);
          JsonNoteRecord(walk, cursor, false);
        }
        continue;
      }
      if (walk.chosen) JsonNoteRecordBegun(cursor);
    }
    CheckFetchedAhead(walk, cursor);
    ProduceBytes(walk, cursor, nullptr);
    if (RecordDone(walk)) {
      // A file that fails gets no file line.
      RecordCheck check = CheckRecord(walk, cursor);
      // A file whose name s would not create is failed, as s fails it.
      const bool creatable = check != RecordCheck::PASSED || !walk.chosen || RecordNameCreatable(walk, cursor);
      if (walk.chosen) JsonNoteRecord(walk, cursor, check == RecordCheck::PASSED && creatable);
      if (!walk.chosen) {
        // Passed over: no file line, and a failure is not counted.
        if (check != RecordCheck::PASSED) GoOnAfterFailure(walk, check);
      } else if (!creatable) {
        ShowVerifyFile(NOT_CREATED);
        FailRecord(walk);
      } else if (check == RecordCheck::PASSED) {
        ShowVerifyFile("");
      } else {
        GoOnAfterFailure(walk, check);  // a record cut by a gap fails as the walk comes to the next volume
      }
      if (walk.set_ended) break;
    }
    if (VolumeUsedUp(cursor)) LeaveVolume(cursor);
  }
  CheckFetchedRecovery(cursor);
  ShowWalkSummary(walk, cursor, "tested in");
  EndWalk(walk, cursor);
  const bool read_through_recovery = EndReadThroughRecovery(cursor, true);
  // A file that failed its check outweighs a set read through its recovery volumes.
  if (WalkExitCode(walk) != 0) return 1;
  return read_through_recovery ? 2 : 0;
}
