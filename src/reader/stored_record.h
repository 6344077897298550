// The bytes of a stored record straight from the volume, mapped a window at a
// time: splice writes each window to the file being rebuilt while other
// threads compute its CRC; verify computes it on a few threads. The threads
// run outside floppy mode only: none runs while the program waits at a prompt.
#pragma once

#include <cstdint>

#include "codec/crc_workers.h"
#include "platform/mapped_file.h"
#include "volume/sequence.h"

// At most two windows of this much of a volume are mapped at a time, which
// bounds the memory a stored record takes, whatever its size: the next
// window's CRCs wait in line while the threads check the one before, so that
// a thread done with its piece goes on with the next window's.
constexpr int64_t RECORD_WINDOW = 2 << 20;
// Less than this is taken through the volume's buffer, which costs no mapping.
constexpr int64_t RECORD_MAPPED_MIN = 256 << 10;

// One window of the record in the open volume, its CRCs under way.
struct RecordWindow {
  MappedWindow map;  // map.bytes, map.count: the window's bytes
  CrcBlock crc;
  bool threads = false;  // the CRC pool takes part
};

// Before a record's windows: starts the CRC pool outside floppy mode.
void StartRecordWindows(const VolumeCursor& cursor);
// Maps the next window of the record's `left` bytes from `position` of the
// open volume and begins its CRCs, the CRC-32C too in the `long_form`:
// false where less than RECORD_MAPPED_MIN of the record lies in the volume,
// or the window cannot be mapped.
bool MapRecordWindow(RecordWindow& window, const VolumeCursor& cursor, int64_t position, uint64_t left, bool long_form);
// Once the window's bytes are out: the registers moved over the window, the
// window unmapped and the volume's read position past it. Stops the run
// where the volume became shorter than it measured while it was read.
CrcRegisters EndRecordWindow(RecordWindow& window, const VolumeCursor& cursor, CrcRegisters registers);
