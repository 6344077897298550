#include "reader/aside_walk.h"

#include <cstdlib>
#include <string>

#include "cli/fatal.h"
#include "platform/aside.h"
#include "reader/walk.h"
#include "volume/format.h"

namespace {

// What the child tells of its walk, a record of four bytes at a time: what,
// the volume's number (two bytes, which hold every volume's), and for an
// opened volume its form.
enum : uint8_t { OPENED = 'O', HEADER = 'H', CHECKED = 'C', FAILED = 'F' };
constexpr int RECORD = 4;

void Tell(const Aside& aside, uint8_t what, int32_t volume, uint8_t extra) {
  const uint8_t bytes[RECORD] = {what, static_cast<uint8_t>(volume), static_cast<uint8_t>(volume >> 8), extra};
  TellParent(aside, bytes, RECORD);
}

// The child's walk drives the steps itself, without t's lines: it comes to
// no gap and resumes past no record failed at its header, as t's walk
// (NextWalkEvent) does, so a volume missing or a mode byte refused ends it
// there, which the parent hears.
[[noreturn]] void WalkInChild(const Aside& aside, VolumeCursor cursor, uint8_t version_100_mode) {
  // A stop ends the child, never a jump back into the parent's run (t --json's escape).
  SetStopStep(nullptr);
  Walk reading;
  reading.version_100_mode = version_100_mode;
  reading.buffer = static_cast<uint8_t*>(std::malloc(IO_BUFFER_SIZE));
  if (reading.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  cursor.index = 0;
  cursor.stream = nullptr;
  while (!reading.set_ended) {
    if (cursor.stream == nullptr) {
      OpenNextVolume(cursor);
      ReadVolumeSignature(cursor);
      Tell(aside, OPENED, cursor.index, IsLongForm(cursor.version) ? 1 : 0);
      if (PassVolumeWithoutHeader(reading, cursor)) {
        LeaveVolume(cursor);
        continue;
      }
    }
    if (!reading.in_record) {
      Tell(aside, HEADER, cursor.index, 0);
      if (!ReadHeader(reading, cursor)) {
        // A record failed at its header (its mode byte) ends the walk here.
        if (!reading.set_ended) Tell(aside, FAILED, cursor.index, 0);
        break;
      }
    }
    ProduceBytes(reading, cursor, nullptr);
    if (RecordDone(reading)) {
      RecordCheck check = CheckRecord(reading, cursor);
      Tell(aside, check == RecordCheck::PASSED ? CHECKED : FAILED, cursor.index, 0);
      if (check != RecordCheck::PASSED) GoOnAfterFailure(reading, check);
      if (reading.set_ended) break;
    }
    if (VolumeUsedUp(cursor)) LeaveVolume(cursor);
  }
  EndAside(aside);
}

}  // namespace

VolumeVerdicts WalkSetAside(const VolumeCursor& cursor, uint8_t version_100_mode) {
  Aside aside;
  bool child = StartAside(aside);
  if (child) WalkInChild(aside, cursor, version_100_mode);
  if (aside.pid < 0) FatalSystemError(1, "\nUnable to start a process.\n");
  bool finished = false;
  std::string heard = HearAside(aside, finished);
  VolumeVerdicts verdicts;
  int opened = -1, record_start = -1;
  bool failures = false;
  for (size_t at = 0; at + RECORD <= heard.size(); at += RECORD) {
    auto what = static_cast<uint8_t>(heard[at]);
    int volume = static_cast<uint8_t>(heard[at + 1]) | static_cast<uint8_t>(heard[at + 2]) << 8;
    if (volume > LAST_LONG_VOLUME_INDEX) break;
    if (what == OPENED) {
      opened = volume;
      verdicts.reached[volume] = 1;
      verdicts.long_form[volume] = static_cast<uint8_t>(heard[at + 3]);
    } else if (what == HEADER) {
      record_start = volume;
    } else if (record_start >= 0) {
      if (what == FAILED) {
        for (int v = record_start; v <= volume; ++v) verdicts.failed[v] = 1;
        failures = true;
      }
      record_start = -1;
    }
  }
  // The walk stopped in the volume it had open, perhaps for the record that
  // began before it.
  if (!finished && opened >= 0) {
    for (int v = record_start >= 0 ? record_start : opened; v <= opened; ++v) verdicts.failed[v] = 1;
  }
  verdicts.finished = finished && !failures;
  return verdicts;
}
