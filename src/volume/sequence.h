// Volume sequencing: naming, prompting for, creating and opening the volumes
// of a set. Every function works on the cursor it is given: the commands own
// the process-wide `cursor` and pass it down, to these functions and to the
// decoders, whose input moves it on to the next volume.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/stream.h"

// The 2.00 form numbers its volumes 00 to 99. The long form goes on past
// them, NAME.S100 ... NAME.S65534, so that a volume's number fits 16 bits.
constexpr int32_t LAST_VOLUME_INDEX = 99;
constexpr int32_t LAST_LONG_VOLUME_INDEX = 65534;

struct VolumeCursor {
  FileSpec set;              // the set's name: the first entry of the FileSpecList
  int16_t drive = -1;        // floppy mode's drive (0 for A:, ...): -f, else the set's own A: or B:; -1 none
  Stream* stream = nullptr;  // the volume open for writing or reading
  int32_t index = 0;         // number of the current volume
  int64_t length = 0;        // reading: length of the open volume
  int16_t version = 0;       // reading: 100, 200, 201, 202 or 203
  // Writing: the version of the volumes, 200, 202, or 203 where standard
  // input's record gives its size after its bytes.
  int16_t written_version = 200;
  std::string path;          // path of the current volume, as last built
  // Outside floppy mode a command keeps volume 00 open for its whole run, so
  // that the volume's lock keeps the set from other runs.
  bool keep_first_volume = false;
  Stream* first_volume = nullptr;  // volume 00, open while the command runs
  // Reading: volumes read from a stream already open instead of from their
  // files (a volume rebuilt from the recovery volumes), by number, as far as
  // the last one set (SetSubstitute). OpenNextVolume takes such a stream
  // from its start, without a prompt or a lock; CloseVolume leaves it open
  // for whoever put it there.
  std::vector<Stream*> substitutes;
  // Reading outside floppy mode: the set's volume size, which every volume
  // but the last holds (the length of volume 00), or -1 where the lengths
  // say nothing (floppy mode, a volume longer than volume 00).
  int64_t volume_size = -1;
  bool volume_size_checked = false;  // no volume there is longer (StreamGoesOn looks once)
  // Reading: how many data volumes the set has as the recovery index read
  // through counts them, which tells the walk the set's last volume; -1
  // where no index is taken.
  int32_t indexed_volumes = -1;
  // Reading: while a record is decoded (`watch_gap`), the decoders' input
  // does not go into the next volume where the set's stream does not go on
  // there (StreamGoesOn); it notes the gap and gives zeros, which the walk
  // never lets out.
  bool watch_gap = false;
  bool gap_reached = false;
  // Writing outside floppy mode, the volumes are staged (staged_files.h) and
  // take their names when the set is complete; until then the volume 00 that
  // was there, or a stand-in for it, stays locked too.
  bool staged = false;
  Stream* older = nullptr;
  FileIdentity stand_in;  // `older` when it is a stand-in, which no mask matches
  // Writing a staged set: the entries of the set's directory that have a
  // volume's name, by number, as one listing found them once volume 00 was
  // locked. No entry of a volume's name comes or goes before the set is
  // complete, so a new volume's file is found here, not by a listing of the
  // directory for each volume of a set that may have thousands.
  bool listed = false;
  std::string host_prefix;                    // the Linux path of the set's directory, with its '/', or ""
  std::map<int32_t, std::string> host_names;  // of any case, the first in byte order
  // Writing with --filter: the volume open, or the recovery volume, is the
  // standard input of this command; nothing of it is on disk, and nothing of
  // the set is held, staged or listed.
  Command filter;
};

// Takes the set named first on the command line, and the floppy drive, and
// starts at volume 0; the command line's records are left as they are.
void TakeVolumeSet(VolumeCursor& cursor);

// A command locks its set for the whole run through an advisory lock on
// volume 00, exclusive for the writer and shared by readers; a set locked by
// another run that conflicts stops the program before anything is changed.
// In floppy mode each volume is locked while it is open, since the disks
// change. The writer locks volume 00 at once: the older set's, or an empty
// stand-in where there is none; a new volume 00 it puts in place is locked
// before it takes the name and stays open (`first_volume`), so that the set
// stays locked whatever file has the name.
void LockVolumeSet(VolumeCursor& cursor, StreamMode mode);
// Writing outside floppy mode: gives the complete set's volumes their names,
// then removes the volumes of an older set of the name that follow the new
// set's last, `index` (files in `stored`, which the run stored, stay). A
// failure is fatal and leaves the older set as it was.
void CompleteVolumeSet(VolumeCursor& cursor, const std::vector<FileIdentity>& stored);
// Lets go of the set; a failed close of a volume written is fatal.
void ReleaseVolumeSet(VolumeCursor& cursor);

// The stream read in place of volume `index`, or nullptr: the volumes past
// 99, which no recovery volume covers, never have one.
Stream* SubstituteOf(const VolumeCursor& cursor, int32_t index);
// Reads volume `index` from `stream` (nullptr: from its file again).
void SetSubstitute(VolumeCursor& cursor, int32_t index, Stream* stream);

// The last volume a set of the form may have: LAST_VOLUME_INDEX or LAST_LONG_VOLUME_INDEX.
int32_t LastVolumeIndex(bool long_form);

// The one way a member of a set is named after the set's name: a dot, `kind`
// ('S' or 's' for a volume, 'R' or 'r' for a recovery volume) and the number
// in at least two digits, ".S07", ".S99", ".S100".
std::string MemberSuffix(char kind, int32_t number);
// The number a suffix names in either case, as MemberSuffix writes it for
// `kind`, to `last`: ".S07" is 7, ".s100" 100; -1 for any other text
// (".S7", ".S007", ".S099", ".S1x", a number past `last`).
int32_t MemberNumber(std::string_view suffix, char kind, int32_t last);

// The path of volume `index` of the set, upper-cased.
std::string VolumePath(const VolumeCursor& cursor, int32_t index);
// The Linux path of volume `index` of the set being written, as
// HostPathToCreate gives it.
std::string VolumeHostPathToCreate(const VolumeCursor& cursor, int32_t index);
// The numbers of the volumes of the set that its directory holds, ascending:
// the entries named as VolumePath names them (of any case, or by the 8.3
// name of an entry for a name that is itself one), read from one listing of
// the directory, since a look-up of a missing name lists it every time.
std::vector<int32_t> VolumesInDirectory(const VolumeCursor& cursor);
// The path of recovery volume `row` of the set (NAME.R00 ...), named as the volumes are.
std::string RecoveryVolumePath(const VolumeCursor& cursor, int16_t row);
// Member `number` of the set read through a command (volume/fetch.h): 's'
// for a data volume, 'r' for a recovery volume; nullptr where its command
// failed. FILE is the member's name as it would be on disk: the set's
// directory as typed, the name upper-cased.
Stream* FetchSetMember(const VolumeCursor& cursor, char kind, int32_t number);
// Through a command, starts fetching data volume `index` without waiting
// (FetchMemberAhead), where the set may have it and it was not rebuilt.
void FetchVolumeAhead(const VolumeCursor& cursor, int32_t index);
// Sets `path` for the current index.
void VolumeName(VolumeCursor& cursor);
void PromptForDisk(const VolumeCursor& cursor);
// The same prompt for recovery volume `row` (NAME.r00 ...).
void PromptForRecoveryDisk(const VolumeCursor& cursor, int16_t row);
bool FloppyMode(const VolumeCursor& cursor);

// Stops the run before anything is written when the size limit is larger
// than the file system of the set's directory takes a file (FAT: 4 GiB - 1).
// In floppy mode every disk is asked, once it is in.
void RefuseLimitAboveDisk(const VolumeCursor& cursor, int32_t index);

// Creates the volume `index` for writing and gives its capacity less the
// signature, or -1 when it is unlimited. Refuses to create it over `keep`, a
// file the run stores (the caller's to find), and over anything of its name
// that is not a file or a symbolic link. Outside floppy mode the volume is
// staged; in floppy mode it is written under its name, which a link of that
// name, symbolic or a second name of another file, gives up to it.
int64_t CreateVolume(VolumeCursor& cursor, const FileIdentity& keep);

// Writing with --filter (options.filter): whether the volumes go to the command.
bool Filtering();
// The name a member of the set at `path` has in the command's FILE: the
// directory as typed and the upper-case name of the member.
std::string FilterName(const VolumeCursor& cursor, const std::string& path);
// Starts the command for the member at `path` (a volume or a recovery volume)
// and gives the stream into its standard input; a command that cannot start
// stops the run.
Stream* OpenFilteredMember(VolumeCursor& cursor, const std::string& path);
// Closes the stream and waits for the command: the member is delivered when
// the command has read it all and exits 0. Anything else stops the run with a
// message that names the member and how its command ended.
void CloseFilteredMember(VolumeCursor& cursor, Stream* stream);
// A write into the command's stream failed: the command is waited for, and the
// run stops as CloseFilteredMember stops it.
[[noreturn]] void FilteredMemberFailed(VolumeCursor& cursor, Stream* stream);

// Opens the volume `index` for reading, or takes its substitute, and measures
// it; the caller has closed the previous one and advanced the index.
void OpenNextVolume(VolumeCursor& cursor);
void ReadVolumeSignature(VolumeCursor& cursor);

// Reading outside floppy mode: whether volume `index` is there, as a file or
// a substitute.
bool VolumeThere(const VolumeCursor& cursor, int32_t index);
// Reading: the last volume the set's form may have (LastVolumeIndex).
int32_t LastVolumeOf(const VolumeCursor& cursor);
// Reading outside floppy mode: the first volume there from `index` on, as a
// file (from one listing of the directory) or a substitute, or
// LastVolumeOf + 1 where there is none.
int32_t NextVolumeThere(const VolumeCursor& cursor, int32_t index);
// Reading: whether the set's stream goes on at the start of volume `from` + 1
// once volume `from`, `from_length` bytes long, is used up: always in floppy
// mode and past the last volume, where opening the volume tells; otherwise
// only where that volume is there, and volume `from` holds the set's volume
// size, or between records (`in_record` false) falls short of it by less than
// a header, where the writer closed it. The first time a length falls short,
// the set's volume size is checked against every volume there: where one is
// longer, or fewer than half of those before the last hold it (a set of
// disks copied into a directory), the lengths say nothing.
bool StreamGoesOn(VolumeCursor& cursor, int32_t from, int64_t from_length, bool in_record);

// Overwrites `count` bytes at `position` of a volume of the set being written
// that is no longer open, as PatchFile does: a staged volume under its
// temporary name, and none once the staged volumes are gone. False when the
// bytes cannot be written.
bool PatchVolume(const VolumeCursor& cursor, int32_t index, int64_t position, const void* bytes, int64_t count);

// Closes the open volume, if any; a failed close of a volume being written is
// fatal, since its bytes may not have reached the disk.
void CloseVolume(VolumeCursor& cursor);
