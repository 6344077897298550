#include "chop/stored_copy.h"

#include "chop/volume_writer.h"
#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/progress.h"
#include "cli/spin.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/header_check.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace {

// Rounds up, so a partial chunk counts: 16385 bytes are 2 chunks, 0 bytes are none.
int64_t ChunksOf(int64_t count) { return (count + STORED_CHUNK - 1) / STORED_CHUNK; }

// Maps the window that follows the bytes checked so far and starts its CRC.
bool MapNextWindow(StoredCopy& copy, Stream* input) {
  int64_t count = copy.size - copy.checked < STORED_WINDOW ? copy.size - copy.checked : STORED_WINDOW;
  if (!MapWindow(copy.window, input, copy.checked, count)) return false;
  BeginCrc(copy.window_crc, copy.window.bytes, static_cast<uint32_t>(count), copy.threads, options.long_form);
  return true;
}

// The window's CRC joins the file's. False when the file was cut short while
// the window was mapped: then the window holds bytes that are not the file's.
bool LeaveWindow(StoredCopy& copy, Stream* input) {
  // The CRC must be finished before the window is unmapped, since it is computed from the mapped
  // bytes. The registers move on even when the result is false; the callers then give up on the
  // file.
  CrcRegisters registers = FinishCrc(copy.window_crc, CrcRegisters{copy.crc, copy.crc32c});
  copy.crc = registers.crc;
  copy.crc32c = registers.crc32c;
  copy.checked += copy.window.count;
  bool intact = WindowIntact(copy.window, input);
  UnmapWindow(copy.window);
  return intact;
}

RecordHeader HeaderWithCrc(StoredCopy& copy) {
  RecordHeader header = copy.header;
  // The registers run on uninverted from window to window; only the header gets their complement.
  header.crc = ~copy.crc;
  header.crc32c = ~copy.crc32c;
  return header;
}

void WriteCrcIntoHeader(StoredCopy& copy) {
  RewriteRecordHeader(HeaderWithCrc(copy), copy.header_volume, copy.header_position);
}

// A volume handed to a command is not there to take the CRC afterwards: the
// file's windows are mapped once for the CRC alone, before the header goes
// out, and then again for the copy.
bool TakeCrcFirst(StoredCopy& copy, Stream* input) {
  while (copy.checked < copy.size) {
    if (!MapNextWindow(copy, input) || !LeaveWindow(copy, input)) return false;
  }
  copy.crc_first = true;
  copy.header.crc = ~copy.crc;
  copy.header.crc32c = ~copy.crc32c;
  copy.crc = CRC_START;
  copy.crc32c = CRC32C_START;
  copy.checked = 0;
  return true;
}

}  // namespace

bool BeginStoredCopy(StoredCopy& copy, Stream* input, const std::string& path, int64_t size) {
  if (FloppyMode(cursor) || size < STORED_ONE_PASS_MIN || StreamLength(input) != size) return false;
  copy = StoredCopy{};
  copy.input = input;
  copy.path = path;
  copy.size = size;
  copy.threads = true;
  copy.crc = CRC_START;
  copy.crc32c = CRC32C_START;
  StartCrcWorkers();
  if (Filtering() && !TakeCrcFirst(copy, input)) return false;
  return MapNextWindow(copy, input);
}

void TakeStoredCrc(const StoredCopy& copy, RecordHeader& header) {
  if (!copy.crc_first) return;
  header.crc = copy.header.crc;
  header.crc32c = options.long_form ? copy.header.crc32c : 0;
}

void NoteStoredHeader(StoredCopy& copy, const RecordHeader& header, int32_t volume, int64_t position) {
  copy.header = header;
  copy.header_volume = volume;
  copy.header_position = position;
}

void WriteStoredPiece(StoredCopy& copy, int64_t offset, int64_t count) {
  int64_t spins = ChunksOf(count) - 1;
  int64_t done = 0;
  int64_t spun = 0;
  while (done < count) {
    if (copy.window.bytes == nullptr && !MapNextWindow(copy, copy.input)) {
      FatalSystemError(1, "\nError reading %s.\n", copy.path.c_str());
    }
    int64_t at = offset + done - copy.window.offset;
    int64_t n = copy.window.count - at;
    if (n > count - done) n = count - done;
    if (!PutIntoVolume(copy.window.bytes + at, n)) {
      // A write from a window whose file was cut short fails too.
      if (!WindowIntact(copy.window, copy.input)) FatalSystemError(1, "\nError reading %s.\n", copy.path.c_str());
      FatalSystemError(1, "Disk full.\n");
    }
    done += n;
    ShowProgress(offset + done);
    if (at + n == copy.window.count && !LeaveWindow(copy, copy.input)) {
      FatalSystemError(1, "\nError reading %s.\n", copy.path.c_str());
    }
    int64_t due = ChunksOf(done) < spins ? ChunksOf(done) : spins;
    SpinCalls(static_cast<int32_t>(due - spun));
    spun = due;
  }
  if (offset + count != copy.size) return;
  if (!copy.crc_first) return WriteCrcIntoHeader(copy);
  // The file changed between the two mappings.
  const RecordHeader copied = HeaderWithCrc(copy);
  if (copied.crc != copy.header.crc || (options.long_form && copied.crc32c != copy.header.crc32c)) {
    FatalError(1, "\n%s changed while it was being stored.\n", copy.path.c_str());
  }
}
