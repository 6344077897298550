// Chop's volume writer: every byte of the set's stream goes into the open
// volume here. A volume is closed when its room reaches 0, and the next one is
// opened when the next byte comes; a header and the end record are never cut.
#pragma once

#include <cstdint>

#include "chop/stored_by_run.h"
#include "recovery/gather_recovery.h"
#include "volume/format.h"

// The room of a volume without a size, and a size not given.
constexpr int64_t UNLIMITED = -1;

struct VolumeWriter {
  int64_t remaining = UNLIMITED;  // bytes the open volume may still take
  // Floppy mode with -r: the recovery rows, gathered as each volume is
  // closed; with --filter, as its bytes go into the command.
  bool gathering = false;
  RecoveryGather gather;
  const RunFiles* files = nullptr;  // the files no volume may take the place of
};
extern VolumeWriter volume_writer;

// The writer of a run afresh: with -r, the rows are gathered as volumes are
// written where the finished set cannot be read back (floppy mode, --filter);
// `wide_from_start`: of the code over GF(2^16) alone, whatever the number of
// volumes (TakesWideCodeFromStart).
void StartVolumeWriter(const RunFiles& files, bool wide_from_start);

// Opens the next volume, with its signature, and starts its console line.
void OpenVolume();

// Every byte of a volume being written goes in here, through the open
// volume's stream, and with --filter and -r into the recovery rows as well.
// False when the write failed; a command that took the volume and failed
// stops the run.
bool PutIntoVolume(const uint8_t* bytes, int64_t count);

// In floppy mode the volume is read back from its disk before the next
// prompt takes the disk away.
void CloseDataVolume();
// Closes the open volume; the next one gets the next number.
void CloseAndAdvance();

// The last volume the set may have, and the stop for a set that needs more.
int32_t LastAllowedVolume();
[[noreturn]] void TooManyVolumes();

// Closes volumes until the open one has room for a record of `needed` bytes
// and opens the next, so that the record goes whole into one volume.
void MakeRoomFor(int64_t needed);
// A record written whole where MakeRoomFor made room for it.
void WriteRecordBytes(const uint8_t* bytes, int64_t count);
// The header goes where the volume open has got to, which its check names.
void WriteHeaderHere(const RecordHeader& header);
int32_t EncodedHeaderSize(const RecordHeader& header);

// Data bytes, which a volume's end may cut anywhere: RoomFor opens a volume
// if none is open and gives how many of `count` bytes it takes; TakeRoom
// counts bytes written; CloseIfFull closes a volume whose room is 0.
int64_t RoomFor(int64_t count);
void TakeRoom(int64_t count);
void CloseIfFull();
// The three for bytes in memory: as many as the open volume takes are
// written, and their number given.
int64_t WriteIntoRoom(const uint8_t* bytes, int64_t count);

// A record's header in the form the set is written in, for the place it goes
// to: in the long form its check is made for that place.
EncodedHeader EncodeHeaderAt(const RecordHeader& header, int32_t volume, int64_t position);

// Writes a record's header again, whole, where it was first written: into the
// open volume, or into volume `volume`, opened again, if that has been closed
// since. Its check is made anew, for the header's new fields.
void RewriteRecordHeader(const RecordHeader& header, int32_t volume, int64_t position);
