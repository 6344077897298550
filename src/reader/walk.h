// The walk over a volume set, which every reader drives one event at a time:
// NextWalkEvent takes the steps (come to the next volume and name a gap
// before it, open the volume and read its signature, reach and read a
// header, produce the record's bytes into a sink, check the record, leave a
// volume that is used up) and comes back to the reader between them with
// what it reached. The steps print only the walk's own messages (a gap
// named, a record failed) and know nothing of the reader that drives them;
// the reader prints its own lines and opens and commits its own files
// between them.
//
// A reader's loop (splice.cpp and verify.cpp are two):
//
//   StartWalk(walk, cursor, mode_of_version_100_records);
//   for (;;) {
//     const WalkEvent event = NextWalkEvent(walk, cursor, sink);
//     if (event == WalkEvent::SET_ENDED) break;
//     switch (event) {
//       case WalkEvent::READING_ON:      // the volumes ahead made ready (CheckFetchedAhead)
//       case WalkEvent::VOLUME_ENTERED:  // the volume's line
//       case WalkEvent::RECORD_STARTED:  // the record's file, the sink from the next call on
//       case WalkEvent::RECORD_CHECKED:  // its line (walk.check); its file committed or dropped
//       ...
//     }
//   }
//   ShowWalkSummary(walk, cursor, "tested in");
//   EndWalk(walk, cursor);
//   return WalkExitCode(walk);
//
// The sink is where the bytes go: the file being rebuilt, standard output, or
// nullptr for none; it is read at each call, so the file a reader opens at
// RECORD_STARTED takes the record's bytes. A volume may be read from a stream
// other than its file (VolumeCursor::substitutes). While a record is
// produced, walk.produced of walk.header.size bytes are done.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "codec/bitio.h"
#include "codec/header_check.h"
#include "codec/huffman.h"
#include "codec/rle8.h"
#include "reader/trailer_record.h"
#include "volume/format.h"
#include "volume/sequence.h"

struct Stream;

// The outcome of a record's checks, in the order they are made.
enum class RecordCheck : uint8_t {
  PASSED,
  NO_END_OF_STREAM,  // a Huffman record's bytes are not followed by the end symbol
  FAILED_CRC,        // its CRC, or in the long form its CRC-32C, is not the one stored
  // A record of mode 0 or 1 of a form without header checks that fails its
  // CRCs, but passes them at another length, where a record may end: its size
  // field is what was damaged, so the next header is not where the size says.
  CHANGED_SIZE,
  // The Huffman end symbol lies past a gap in the set: the record is failed
  // as the walk comes to the next volume.
  CUT,
};

// What NextWalkEvent reached, in the order a volume and a record give them.
enum class WalkEvent : uint8_t {
  // The walk reads on next, in the open volume or the one it comes to, and
  // in a coded record perhaps in the one after: the reader makes them ready
  // now (a set read through a command fetches and checks them,
  // CheckFetchedAhead), before the walk reads a byte of them.
  READING_ON,
  // Coming to the next volume, the walk found the set's stream broken before
  // it: it named volumes cut short or missing, or failed the record the gap
  // cut, or both (walk.gap).
  GAP,
  VOLUME_NEXT,     // the walk opens volume cursor.index next (a floppy prompt may come first)
  VOLUME_OPENED,   // it is open, its signature not yet read
  VOLUME_ENTERED,  // its signature is read
  // The open volume holds no header where the walk stands (it lies within a
  // failed record, ends inside a header, or holds none that looks whole):
  // the walk leaves it.
  NO_HEADER,
  // A header whose mode byte names no mode: its record failed at once, and
  // was shown and counted when walk.chosen.
  RECORD_REFUSED,
  RECORD_STARTED,  // a header is read and its record begun, the reader's when walk.chosen
  // The record's bytes are all produced and checked (walk.check). A failure
  // is dealt with at the next call (GoOnAfterFailure), once the reader has
  // shown the record and dropped its file.
  RECORD_CHECKED,
  SET_ENDED,  // the end record was read, a version 1.0 set's one record checked, or nothing follows a gap
};

// Where the next call of NextWalkEvent goes on.
enum class WalkStep : uint8_t {
  LOOP,
  GO_ON,
  CAME,
  OPEN,
  SIGNATURE,
  ENTERED,
  HEADER,
  NO_HEADER,
  PRODUCE,
  PRODUCING,
  CHECKED
};

struct Walk {
  // The IO_BUFFER_SIZE bytes every command takes at its start: the decoders'
  // blocks pass through it on their way to the CRCs and the sink. Stored
  // records are taken straight out of the volume's own stream buffer.
  uint8_t* buffer = nullptr;
  // A version 1.0 record has no mode byte: it is decoded in this mode.
  uint8_t version_100_mode = MODE_STORED;
  bool in_record = false;      // a header is read and its record is not yet checked
  bool set_ended = false;      // the end record was read, or a version 1.0 set's one record checked
  RecordHeader header;         // name, time, date, size and stored crc of the record
  uint8_t mode = MODE_STORED;  // the mode the record is decoded in
  bool long_form = false;      // the record's header is of the long form: its CRC-32C is checked too
  uint64_t produced = 0;       // bytes of the record produced so far, of header.size
  uint32_t running_crc = 0;
  uint32_t running_crc32c = 0;
  // The decoders' state, started afresh for each record, never at a volume change.
  HuffmanModel huffman;
  BitFile bits;
  RleState rle;
  int32_t files = 0;  // records begun
  // The sink's name in a message when it is not the record's own file.
  const char* sink_name = nullptr;
  // Where the record's bytes in the open volume begin, and the running CRCs
  // and the run-length state there: a record of mode 0 or 1 that fails is
  // read again from here (CheckRecord).
  struct {
    int32_t volume = -1;
    int64_t position = 0;
    uint32_t crc = 0, crc32c = 0;
    RleState rle;
  } mark;
  // The record before failed its check: where the next header was read may
  // not be where that record truly ends, so in a form without header checks
  // the header is taken only where it looks whole.
  bool header_in_doubt = false;
  int32_t failed = 0;        // records that failed their check
  std::string failed_names;  // their names as shown, ", " between them
  // Where the set's stream breaks, at a volume missing or cut short (outside
  // floppy mode), the volumes are named and the record cut is failed.
  int32_t gaps = 0;
  int32_t cut_named = -1;  // the volume last named cut short, which is not named again
  // The set's volumes as they stood when a stored name was first checked,
  // looked up once (VolumesInDirectory).
  bool volume_files_known = false;
  std::vector<FileIdentity> volume_files;
  // Where the walk resumes after a record it failed without knowing where
  // the record ends: the next header the set's layout gives (volume -1:
  // none), else the first that looks whole from here on (ReachHeader).
  HeaderPlace resume{-1, 0};
  bool searching = false;
  HeaderPlace data{-1, 0};  // where the record's bytes begin
  // The record's header was found by looking for one: in a form without
  // header checks only the record's CRCs tell that it is one.
  bool found = false;
  // The names after the set (s SET NAME...): only the records they match are
  // produced, listed and counted; without names, every record is.
  struct ChosenName {
    const FileSpec* mask = nullptr;
    bool matched = false;
  };
  std::vector<ChosenName> names;
  // The record is one the names match. One they do not match is passed over:
  // nothing goes into the sink, a stored record's bytes are not read, and a
  // coded record is decoded only to find where it ends.
  bool chosen = true;
  // A record whose size and CRCs come in a trailer after its bytes.
  TrailerRead trailer;
  WalkStep step = WalkStep::LOOP;
  RecordCheck check = RecordCheck::PASSED;  // of the record last checked
  // What the walk named coming to the volume after `left` (WalkEvent::GAP):
  // how many volumes cut short or missing, and whether it failed the record
  // in progress.
  struct {
    int32_t left = -1;
    int32_t named = 0;
    bool record_failed = false;
  } gap;
};
// The walk of the running reader, which passes it to every step.
extern Walk walk;

// Takes the set named on the command line and holds it for reading, and
// starts `reading` afresh.
void StartWalk(Walk& reading, VolumeCursor& cursor, uint8_t version_100_mode);
// Closes the open volume and lets go of the set.
void EndWalk(Walk& reading, VolumeCursor& cursor);

// Takes the walk's steps up to the next event a reader acts on.
WalkEvent NextWalkEvent(Walk& reading, VolumeCursor& cursor, Stream* sink);
// A coded record is begun and not yet checked: the decoders read on into the
// next volume by themselves, from inside a block.
bool CodedRecordUnderWay(const Walk& reading);

// The steps NextWalkEvent takes. The aside walk (reader/aside_walk.cpp)
// drives a few of them itself.

// Whether a volume is open and read to its end.
bool VolumeUsedUp(const VolumeCursor& cursor);
// Before the reader opens the volume cursor.index: where the set's stream
// does not go on at its start (StreamGoesOn), the volume left is named cut
// short or the volumes missing up to the next one there are, and the record
// in progress is failed. The walk resumes at the next volume there
// (cursor.index), at the header where the failed record's bytes stored end
// by the set's layout, else at the first that looks whole (ReachHeader).
// With no volume after the gap the walk ends there: false, with
// cursor.index the last volume opened.
bool ComeToVolume(Walk& reading, VolumeCursor& cursor);
// After the reader has read the signature of the volume it opened: volume 00
// gives the set's volume size, which a longer volume takes back.
void EnterVolume(VolumeCursor& cursor);
// Before the reader reads a header: where the walk resumes, it goes to the
// next header, or to the end of the open volume when that holds none: false,
// and the reader leaves it unless the walk has ended. A header is never cut,
// so a volume that ends inside one is cut short there: it is named, and read
// to its end.
bool ReachHeader(Walk& reading, VolumeCursor& cursor);
// A volume, just opened between two records, that holds nothing after its
// signature. In floppy mode a disk too full for a header gives one, and it
// is passed: true, and the reader leaves it. Elsewhere chop opens a volume
// there only for the next header or the end record, so this one has lost its
// bytes, and with them maybe whole files: ReachHeader names it cut short.
bool PassVolumeWithoutHeader(const Walk& reading, const VolumeCursor& cursor);
// Closes the open volume; the next one to open is the one after it.
void LeaveVolume(VolumeCursor& cursor);

// Reads the next header and starts its record; false at the end record, and
// where the header's mode byte names no mode (in a form without header
// checks): the record is failed with "\nUnknown compression type.\n" and the
// walk resumes after it. Sets walk.chosen by the names after the set.
bool ReadHeader(Walk& reading, VolumeCursor& cursor);
// Produces the record's bytes that lie in the open volume into `sink`
// (nullptr: none), up to the end of the record or of the volume. A record
// passed over goes into no sink, and a stored one is sought past.
void ProduceBytes(Walk& reading, VolumeCursor& cursor, Stream* sink);
bool RecordDone(const Walk& reading);
// Stops the run when a write into the sink fails.
[[noreturn]] void SinkWriteFailure(const Walk& reading);
// Checks a record whose bytes are all produced: the end of its coded stream,
// its CRCs and, for a record of mode 0 or 1 that fails them in a set without
// header checks, its size field. The record is over either way.
RecordCheck CheckRecord(Walk& reading, VolumeCursor& cursor);
// The message a reader stops with for a record that failed its check.
const char* CheckFailureText(RecordCheck check);
// For a record that failed its check: the run goes on with the next record
// where the failed one's end is known, which is where its coded stream ended
// as it should and only a CRC failed (and its size field is not found
// changed); the message is printed and the record counted among the failed
// ones; a record passed over is neither shown nor counted. Anything else
// stops the run with the message.
void GoOnAfterFailure(Walk& reading, RecordCheck check);
// A record that is not given back: counted, and named after the summary.
void FailRecord(Walk& reading);
// Whether s creates the record's file under its stored name in the current
// directory: a name of the current directory alone, without control
// characters, never "." or "..", and never one of the set's volumes. A
// record whose name it does not create is failed, by t as by s.
bool RecordNameCreatable(Walk& reading, const VolumeCursor& cursor);
// The summary ("N files VERB M sundra files."), then the line that names the
// records that failed their check, when any did, and a line for each name
// after the set that matched no record.
void ShowWalkSummary(const Walk& reading, const VolumeCursor& cursor, const char* verb);
// 1 where a record failed, the set's stream broke or a name matched no
// record, else 0.
int WalkExitCode(const Walk& reading);

// The record's name as messages show it: the long form's host name, or the
// 8.3 name, with control characters as '?'.
std::string ShownRecordName(const Walk& reading);

// The stored name as it may be shown on a terminal: control characters as '?'.
std::string ShownName(std::string_view name);
