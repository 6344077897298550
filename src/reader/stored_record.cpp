/*
 * Takes a stored record's bytes from a mapped view of the volume to the CRC block and the sink,
 * one window per pass. Each pass ends with the stream position and the walk's counts just past its
 * window, so the caller's block step resumes exactly there.
 */
#include "reader/stored_record.h"

#include "cli/fatal.h"
#include "cli/spin.h"
#include "codec/crc_workers.h"
#include "platform/mapped_file.h"
#include "platform/stream.h"
#include "reader/walk.h"
#include "volume/sequence.h"

void MoveMappedRecordData(Walk& reading, VolumeCursor& volumes, Stream* sink) {
  bool threads = !FloppyMode(volumes);
  if (threads) StartCrcWorkers();
  while (reading.produced < reading.header.size && TellStream(volumes.stream) < volumes.length) {
    Stream* volume = volumes.stream;
    int64_t position = TellStream(volume);
    int64_t count = static_cast<int64_t>(reading.header.size - reading.produced);
    if (count > volumes.length - position) count = volumes.length - position;
    // A rest of 9 MiB goes as windows of 4, 4 and 1 MiB; of 8 MiB and 100 KiB, the last 100 KiB
    // are left.
    if (count < RECORD_MAPPED_MIN) return;
    if (count > RECORD_WINDOW) count = RECORD_WINDOW;
    MappedWindow window;
    if (!MapWindow(window, volume, position, count)) return;

    CrcBlock block;
    BeginCrc(block, window.bytes, static_cast<uint32_t>(count), threads, reading.long_form);
    bool written = WriteToSink(sink, window.bytes, count);
    // This has to come before UnmapWindow, as the CRC is computed from the mapped bytes.
    CrcRegisters registers = FinishCrc(block, CrcRegisters{reading.running_crc, reading.running_crc32c});
    reading.running_crc = registers.crc;
    reading.running_crc32c = registers.crc32c;
    bool intact = WindowIntact(window, volume);
    UnmapWindow(window);
    // The volume became shorter than it measured while it was read.
    if (!intact) FatalError(1, "Fatal error in InputBit!\n");
    if (!written) SinkWriteFailure(reading);

    SeekStream(volume, position + count);
    CountProduced(reading, count);
  }
}
