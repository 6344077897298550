/*
 * Spreads the set's bytes over its volumes: `volume_writer` holds the room left, the cursor the
 * open stream, its path and its index. Data takes RoomFor, PutIntoVolume, TakeRoom and CloseIfFull
 * in that order and may be cut at a volume's end, while a record gets its room from MakeRoomFor
 * and goes in whole. Closing a full volume advances the index but opens nothing; the next RoomFor
 * or MakeRoomFor does that. StartVolumeWriter has to come first, since OpenVolume reads the run's
 * files through the pointer it sets.
 */
#include "chop/volume_writer.h"

#include <algorithm>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/screens.h"
#include "codec/header_check.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "recovery/make_recovery.h"
#include "recovery/recovery_format.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

VolumeWriter volume_writer;

namespace {

// UNLIMITED is -1 and would compare as less than any size needed, so it is ruled out first.
bool Full(int64_t needed) { return volume_writer.remaining != UNLIMITED && volume_writer.remaining < needed; }

}  // namespace

void StartVolumeWriter(const RunFiles& files, bool wide_from_start) {
  volume_writer = VolumeWriter{};
  // Kept by pointer: the caller's RunFiles must outlive the writing, and OpenVolume sees its later
  // changes.
  volume_writer.files = &files;
  volume_writer.gathering = options.recovery > 0 && (FloppyMode(cursor) || Filtering());
  if (volume_writer.gathering) {
    StartRecoveryGather(volume_writer.gather, options.recovery, options.long_form, !wide_from_start);
  }
}

// A volume never takes the place of a file the run stores: its bytes would be
// lost before or after their turn.
void OpenVolume() {
  VolumeWriter& w = volume_writer;
  FileIdentity target = IdentifyHostPath(VolumeHostPathToCreate(cursor, cursor.index));
  w.remaining = CreateVolume(cursor, StoredByRun(*w.files, target) ? target : FileIdentity{});
  // A disk may hold the recovery volumes of an older set of the name, which
  // would take the new set for a damaged one once the disks are copied
  // together; the new set's own go onto disks of their own.
  if (FloppyMode(cursor)) RemoveRecoveryVolumesFrom(cursor, 0);
  // The signature does not pass through PutIntoVolume, so its bytes join the rows here, ahead of
  // the volume's first record.
  if (w.gathering && Filtering()) {
    BeginGatheredVolume(w.gather);
    const VolumeSignature& signature = SignatureOf(cursor.written_version);
    GatherBytes(w.gather, signature.data(), SIGNATURE_SIZE);
  }
  Print("Chopping %s :             ", cursor.path.c_str());
  // The 12 is "Chopping " (9) and " : " (3), so the field starts right behind them.
  StartNameField(static_cast<int64_t>(cursor.path.size()) + 12);
}

bool PutIntoVolume(const uint8_t* bytes, int64_t count) {
  if (!WriteBlock(cursor.stream, bytes, count)) {
    if (Filtering()) FilteredMemberFailed(cursor, cursor.stream);
    return false;
  }
  if (volume_writer.gathering && Filtering()) GatherBytes(volume_writer.gather, bytes, count);
  return true;
}

void CloseDataVolume() {
  // Closed before GatherVolume reads the volume back by its path; `cursor.path` still names it, as
  // the index moves on only afterwards.
  CloseVolume(cursor);
  if (!volume_writer.gathering) return;
  if (Filtering()) {
    EndGatheredVolume(volume_writer.gather);
  } else {
    GatherVolume(volume_writer.gather, cursor.path);
  }
}

// 99 in the 2.00 form, else the long form's last, or where k recovery
// volumes cover the set the last that leaves their code a point for each of
// them (n + k <= 65536).
int32_t LastAllowedVolume() {
  if (!options.long_form) return LAST_VOLUME_INDEX;
  // An index counted from 0, hence the 1 taken off: with 10 recovery volumes 65536 - 10 - 1 =
  // 65525, which is 65526 volumes and 65536 points in all.
  return std::min<int32_t>(LAST_LONG_VOLUME_INDEX, MAX_RECOVERY_POINTS - options.recovery - 1);
}

[[noreturn]] void TooManyVolumes() {
  if (!options.long_form) FatalError(1, "\nToo many sundra files. Choose a larger size.\n");
  if (LastAllowedVolume() < LAST_LONG_VOLUME_INDEX) {
    FatalError(1,
               "\nToo many sundra files for %d recovery files, which cover at most %d. Choose a larger size or "
               "write fewer recovery files.\n",
               static_cast<int>(options.recovery), static_cast<int>(LastAllowedVolume() + 1));
  }
  FatalError(1, "\nToo many sundra files: a set holds at most 65535. Choose a larger size.\n");
}

void CloseAndAdvance() {
  CloseDataVolume();
  ++cursor.index;
  if (cursor.index > LastAllowedVolume()) TooManyVolumes();
}

void MakeRoomFor(int64_t needed) {
  // A volume just opened is tested too, so `needed` must fit an empty one; otherwise the loop ends
  // only in TooManyVolumes.
  while (cursor.stream == nullptr || Full(needed)) {
    if (cursor.stream != nullptr) CloseAndAdvance();
    OpenVolume();
  }
}

void WriteRecordBytes(const uint8_t* bytes, int64_t count) {
  if (!PutIntoVolume(bytes, count)) FatalSystemError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
  TakeRoom(count);
}

void WriteHeaderHere(const RecordHeader& header) {
  EncodedHeader encoded = EncodeHeaderAt(header, cursor.index, TellStream(cursor.stream));
  WriteRecordBytes(encoded.bytes.data(), encoded.size);
}

int32_t EncodedHeaderSize(const RecordHeader& header) { return EncodeRecordHeaderAs(header, options.long_form).size; }

int64_t RoomFor(int64_t count) {
  if (cursor.stream == nullptr) OpenVolume();
  const int64_t room = volume_writer.remaining;
  // With room for 100 of 250 bytes this gives 100; the caller comes again for the other 150.
  return (room == UNLIMITED || room > count) ? count : room;
}

void TakeRoom(int64_t count) {
  if (volume_writer.remaining != UNLIMITED) volume_writer.remaining -= count;
}

void CloseIfFull() {
  if (volume_writer.remaining == 0) CloseAndAdvance();
}

int64_t WriteIntoRoom(const uint8_t* bytes, int64_t count) {
  const int64_t n = RoomFor(count);
  if (!PutIntoVolume(bytes, n)) FatalSystemError(1, "Disk full.\n");
  TakeRoom(n);
  CloseIfFull();
  return n;
}

EncodedHeader EncodeHeaderAt(const RecordHeader& header, int32_t volume, int64_t position) {
  if (!options.long_form) return EncodeRecordHeaderAs(header, false);
  return SealedHeader(header, HeaderPlace{volume, position});
}

void RewriteRecordHeader(const RecordHeader& header, int32_t volume, int64_t position) {
  EncodedHeader encoded = EncodeHeaderAt(header, volume, position);
  const uint8_t* bytes = encoded.bytes.data();
  bool written;
  // Written past PutIntoVolume, since these bytes were counted against the room the first time.
  // The new header must be as long as the old one, and the stream returns to its end so that the
  // next write follows on.
  if (cursor.stream != nullptr && cursor.index == volume) {
    int64_t end = TellStream(cursor.stream);
    written = SeekStream(cursor.stream, position) && WriteBlock(cursor.stream, bytes, encoded.size) &&
              SeekStream(cursor.stream, end);
  } else {
    written = PatchVolume(cursor, volume, position, bytes, encoded.size);
  }
  if (!written) FatalSystemError(1, "\nError writing sundra file %s.\n", VolumePath(cursor, volume).c_str());
}
