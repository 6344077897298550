/*
 * Windows come in pairs of calls: MapRecordWindow begins a window's CRC, and EndRecordWindow
 * carries the registers of the window before across it, so windows must be ended in the order they
 * lie in the record.
 */
#include "reader/stored_record.h"

#include "cli/fatal.h"
#include "platform/stream.h"

void StartRecordWindows(const VolumeCursor& cursor) {
  if (!FloppyMode(cursor)) StartCrcWorkers();
}

bool MapRecordWindow(RecordWindow& window, const VolumeCursor& cursor, int64_t position, uint64_t left,
                     bool long_form) {
  if (left == 0 || position >= cursor.length) return false;
  int64_t count = cursor.length - position;
  if (left < static_cast<uint64_t>(count)) count = static_cast<int64_t>(left);
  if (count < RECORD_MAPPED_MIN) return false;
  // The minimum is tested before this cap: a record with 2 MiB and 100 KiB left gets a full
  // window, and the next call refuses the 100 KiB.
  if (count > RECORD_WINDOW) count = RECORD_WINDOW;
  if (!MapWindow(window.map, cursor.stream, position, count)) return false;
  window.threads = !FloppyMode(cursor);
  BeginCrc(window.crc, window.map.bytes, static_cast<uint32_t>(count), window.threads, long_form);
  return true;
}

CrcRegisters EndRecordWindow(RecordWindow& window, const VolumeCursor& cursor, CrcRegisters registers) {
  registers = FinishCrc(window.crc, registers);
  const bool intact = WindowIntact(window.map, cursor.stream);
  // Taken while the window is still mapped, for the seek below.
  const int64_t end = window.map.offset + window.map.count;
  UnmapWindow(window.map);
  // The volume became shorter than it measured while it was read.
  if (!intact) FatalError(1, "Fatal error in InputBit!\n");
  SeekStream(cursor.stream, end);
  return registers;
}
