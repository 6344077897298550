#include "reader/stored_record.h"

#include "cli/fatal.h"
#include "cli/spin.h"
#include "codec/crc_workers.h"
#include "platform/mapped_file.h"
#include "platform/stream.h"
#include "reader/walk.h"
#include "volume/sequence.h"

void MoveMappedRecordData() {
  bool threads = !FloppyMode();
  if (threads) StartCrcWorkers();
  bool splicing = walk.kind == WalkKind::SPLICE;
  while (walk.produced < walk.header.size && TellStream(cursor.stream) < cursor.length) {
    Stream* volume = cursor.stream;
    int64_t position = TellStream(volume);
    int64_t count = static_cast<int64_t>(walk.header.size - walk.produced);
    if (count > cursor.length - position) count = cursor.length - position;
    if (count < RECORD_MAPPED_MIN) return;
    if (count > RECORD_WINDOW) count = RECORD_WINDOW;
    MappedWindow window;
    if (!MapWindow(window, volume, position, count)) return;

    CrcBlock block;
    BeginCrc(block, window.bytes, static_cast<uint32_t>(count), threads, walk.long_form);
    bool written = !splicing || WriteBlock(walk.output, window.bytes, count);
    CrcRegisters registers = FinishCrc(block, CrcRegisters{walk.running_crc, walk.running_crc32c});
    walk.running_crc = registers.crc;
    walk.running_crc32c = registers.crc32c;
    bool intact = WindowIntact(window, volume);
    UnmapWindow(window);
    // The volume became shorter than it measured while it was read.
    if (!intact) FatalError(1, "Fatal error in InputBit!\n");
    if (!written) FatalError(1, "\nError writing %s.\n", walk.header.name);

    SeekStream(volume, position + count);
    walk.produced += static_cast<uint64_t>(count);
    SpinCalls(static_cast<int32_t>(count));
  }
}
