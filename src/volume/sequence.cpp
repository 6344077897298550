#include "volume/sequence.h"

#include <cstdio>
#include <cstring>

#include "cli/fatal.h"
#include "platform/console.h"
#include "platform/disk_free.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "volume/format.h"

VolumeCursor cursor;

namespace {
char DriveLetter(int16_t drive) { return static_cast<char>('A' + drive); }
}  // namespace

bool FloppyMode() { return options.drive != -1; }

void TakeVolumeSet() {
  FileSpec* entry = file_specs.first;
  file_specs.first = entry->next;
  --file_specs.count;
  cursor.set = *entry;
  cursor.set.next = nullptr;
  delete entry;
  cursor.index = 0;
  cursor.stream = nullptr;
  // Naming a set on A: or B: switches floppy mode on; a -f drive names the volumes.
  if (options.drive == -1 && (cursor.set.drive == 0 || cursor.set.drive == 1)) {
    options.drive = cursor.set.drive;
  } else if (options.drive != -1) {
    cursor.set.drive = options.drive;
  }
}

std::string VolumePath(int16_t index) {
  char number[16];
  std::snprintf(number, sizeof number, ".s%02d", index);
  std::string path;
  if (cursor.set.drive != -1) {
    path += DriveLetter(cursor.set.drive);
    path += ':';
  }
  path += cursor.set.dir + cursor.set.name + number;
  UpperCase(path);
  return path;
}

void VolumeName() { cursor.path = VolumePath(cursor.index); }

void PromptForDisk() {
  char prompt[128];
  int length = std::snprintf(prompt, sizeof prompt, "Insert disk for %s.s%02d into drive %c: and press a key...",
                             cursor.set.name.c_str(), cursor.index, DriveLetter(options.drive));
  ConsoleWrite(prompt, static_cast<size_t>(length));
  WaitForKey();
  for (int i = 0; i < length; ++i) ConsoleWrite("\b \b", 3);
}

int64_t CreateVolume(const FileIdentity& keep) {
  Print("\n");
  VolumeName();
  int64_t capacity = options.limit;
  if (FloppyMode()) {
    PromptForDisk();
    DiskFree free = GetDiskFree(cursor.path);
    if (free.sectors_per_cluster == 0xFFFF) FatalError(1, "\nError in getdfree() call. Halted.\n");
    capacity = static_cast<int64_t>(static_cast<uint32_t>(free.available_clusters) * free.bytes_per_sector *
                                    free.sectors_per_cluster);
    if (options.limit != -1) capacity = options.limit;
  }
  // Creating the volume truncates it: it must not be the file being stored.
  if (SameFile(IdentifyPath(cursor.path), keep)) {
    FatalError(1, "\nSundra file %s would overwrite the file being stored. Halted.\n", cursor.path.c_str());
  }
  cursor.stream = OpenStream(cursor.path, StreamMode::WRITE);
  if (cursor.stream == nullptr) FatalError(1, "\nUnable to create sundra file %s. Halted.\n", cursor.path.c_str());
  // The signature must reach the file now: a mask like *.* may match this
  // volume while it is open, and the skip test reads its first bytes through a
  // second stream.
  if (!WriteBlock(cursor.stream, SIGNATURE_V2.data(), SIGNATURE_SIZE) || !FlushStream(cursor.stream)) {
    FatalError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
  }
  // A disk with no room beyond the signature gives a volume that is closed at
  // once; a negative count would move the writer backwards.
  if (capacity == -1) return -1;
  return capacity > SIGNATURE_SIZE ? capacity - SIGNATURE_SIZE : 0;
}

void OpenNextVolume() {
  VolumeName();
  // A set ends at volume 99: a file named like a 101st volume is not part of it.
  if (cursor.index > LAST_VOLUME_INDEX) FatalError(1, "Unable to open sundra file %s. Halted.\n", cursor.path.c_str());
  if (FloppyMode()) PromptForDisk();
  cursor.stream = OpenStream(cursor.path, StreamMode::READ);
  if (cursor.stream == nullptr) FatalError(1, "Unable to open sundra file %s. Halted.\n", cursor.path.c_str());
  cursor.length = FileLength(cursor.stream);
}

void ReadVolumeSignature() {
  uint8_t bytes[SIGNATURE_SIZE];
  int16_t version = 0;
  if (ReadBlock(cursor.stream, bytes, SIGNATURE_SIZE) == SIGNATURE_SIZE) version = SignatureVersion(bytes);
  if (version == 0) FatalError(1, "\nNot a sundra file or wrong version.\n");
  cursor.version = version;
}

int64_t FileLength(Stream* stream) { return StreamLength(stream); }

void CloseVolume() {
  if (cursor.stream == nullptr) return;
  bool writing = cursor.stream->mode == StreamMode::WRITE;
  bool closed = CloseStream(cursor.stream);
  cursor.stream = nullptr;
  if (writing && !closed) FatalError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
}
