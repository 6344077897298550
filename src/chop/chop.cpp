#include "chop/chop.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chop/encode_pool.h"
#include "chop/prepare.h"
#include "chop/stored_copy.h"
#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/progress.h"
#include "cli/screens.h"
#include "cli/spin.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/crc_workers.h"
#include "codec/header_check.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/processors.h"
#include "platform/search.h"
#include "platform/stream.h"
#include "platform/system_failure.h"
#include "platform/upper_case.h"
#include "recovery/gather_recovery.h"
#include "recovery/make_recovery.h"
#include "recovery/recovery_format.h"
#include "volume/format.h"
#include "volume/sequence.h"

namespace {

constexpr int64_t UNLIMITED = -1;

// A file already in the set, under its stored name.
struct StoredFile {
  std::string name;
  std::string path;
  FileIdentity identity;
};

struct ChopRun {
  // Floppy mode with -r: the recovery rows, gathered as each volume is
  // closed; with --filter, as its bytes go into the command.
  bool gathering = false;
  RecoveryGather gather;
  uint8_t* buffer = nullptr;
  int32_t files_added = 0;
  int64_t remaining = UNLIMITED;  // bytes the open volume may still take
  FileIdentity keep;              // the file being stored, which no volume may overwrite
  std::vector<StoredFile> stored;
  Encoder* encoder = nullptr;  // the program's own thread's
  // Modes 1 and 2 code several files at once where there are processors
  // for it, never in floppy mode, where a prompt waits.
  EncodePool* pool = nullptr;
  bool pool_tried = false;
  uint8_t* pooled_buffer = nullptr;  // reads a pooled job's work file
  int64_t start_ns = 0;              // when the run started: the time standard input is stored with
  uint8_t* piped_block = nullptr;    // standard input in one pass: the block being written
  // The files still to come: the rest of the mask being stored, from
  // `next_match` on, and the masks after it.
  const FileSpec* mask = nullptr;
  const std::vector<FoundFile>* matches = nullptr;
  size_t next_match = 0;
  // The volumes of the set's names that the directory held, looked up once.
  bool volumes_known = false;
  std::vector<FileIdentity> volumes;
};
ChopRun run;

bool Full(int64_t needed) { return run.remaining != UNLIMITED && run.remaining < needed; }

// A job's failure, met on whichever thread coded it, is raised here with what
// the system said then.
[[noreturn]] void RaiseFailure(const FileJob& job) {
  RestoreSystemFailure(job.reason);
  FatalSystemError(1, "%s", job.failure.c_str());
}

std::vector<FoundFile> SearchMask(const FileSpec& mask);

bool IsVolumeOfThisSet(const FoundFile& found);

// Whether a file found for storing is stored once its turn comes, rather
// than skipped as a volume.
bool WillBeStored(const FoundFile& found) {
  if (found.named && IsVolumeOfThisSet(found)) return false;
  Stream* input = OpenHostStream(found.host_path, StreamMode::READ);
  if (input == nullptr) return true;  // its turn stops the run
  bool stored = LookAtFile(input, found) != FirstLook::VOLUME;
  CloseStream(input);
  return stored;
}

// Whether `file` is one this run stores: the file being stored, one stored
// already, or one still to come.
bool StoredByRun(const FileIdentity& file) {
  if (!file.exists) return false;
  if (SameFile(file, run.keep)) return true;
  for (const StoredFile& stored : run.stored) {
    if (SameFile(stored.identity, file)) return true;
  }
  std::vector<FoundFile> coming;
  if (run.pool != nullptr) {
    for (int64_t number = run.pool->written; number < run.pool->submitted; ++number)
      coming.push_back(run.pool->jobs[number % MAX_JOBS].found);
  }
  if (run.matches != nullptr) coming.insert(coming.end(), run.matches->begin() + run.next_match, run.matches->end());
  for (const FileSpec* later = run.mask == nullptr ? nullptr : run.mask->next; later != nullptr; later = later->next) {
    if (IsStandardStream(*later)) continue;
    std::vector<FoundFile> found = SearchMask(*later);
    coming.insert(coming.end(), found.begin(), found.end());
  }
  for (const FoundFile& found : coming) {
    if (SameFile(found.identity, file) && WillBeStored(found)) return true;
  }
  return false;
}

// A volume never takes the place of a file the run stores: its bytes would be
// lost before or after their turn.
void OpenVolume() {
  FileIdentity target = IdentifyHostPath(VolumeHostPathToCreate(cursor, cursor.index));
  run.remaining = CreateVolume(cursor, StoredByRun(target) ? target : FileIdentity{});
  // A disk may hold the recovery volumes of an older set of the name, which
  // would take the new set for a damaged one once the disks are copied
  // together; the new set's own go onto disks of their own.
  if (FloppyMode(cursor)) RemoveRecoveryVolumesFrom(cursor, 0);
  if (run.gathering && Filtering()) {
    BeginGatheredVolume(run.gather);
    const VolumeSignature& signature = options.long_form ? SIGNATURE_LONG : SIGNATURE_V2;
    GatherBytes(run.gather, signature.data(), SIGNATURE_SIZE);
  }
  Print("Chopping %s :             ", cursor.path.c_str());
  StartNameField(static_cast<int64_t>(cursor.path.size()) + 12);
}

}  // namespace

bool PutIntoVolume(const uint8_t* bytes, int64_t count) {
  if (!WriteBlock(cursor.stream, bytes, count)) {
    if (Filtering()) FilteredMemberFailed(cursor, cursor.stream);
    return false;
  }
  if (run.gathering && Filtering()) GatherBytes(run.gather, bytes, count);
  return true;
}

namespace {

// In floppy mode the volume is read back from its disk before the next
// prompt takes the disk away.
void CloseDataVolume() {
  CloseVolume(cursor);
  if (!run.gathering) return;
  if (Filtering()) {
    EndGatheredVolume(run.gather);
  } else {
    GatherVolume(run.gather, cursor.path);
  }
}

// With --filter: each recovery volume goes into a command of its own, after
// the last data volume, under the line that names them all.
void WriteFilteredRecovery() {
  const int k = options.recovery;
  const std::string first = RecoveryVolumePath(cursor, 0);
  if (k == 1) {
    Print("\nWriting recovery file %s : ", first.c_str());
  } else {
    Print("\nWriting recovery files %s to %s : ", first.c_str(),
          RecoveryVolumePath(cursor, static_cast<int16_t>(k - 1)).c_str());
  }
  RecoveryIndex index = GatheredIndex(run.gather);
  for (int r = 0; r < k; ++r) {
    index.row = r;
    Stream* out = OpenFilteredMember(cursor, RecoveryVolumePath(cursor, static_cast<int16_t>(r)));
    if (!WriteGatheredRow(run.gather, index, out)) FilteredMemberFailed(cursor, out);
    CloseFilteredMember(cursor, out);
  }
  EndRecoveryGather(run.gather);
}

// The last volume the set may have: 99 in the 2.00 form, else the long
// form's last, or where k recovery volumes cover the set the last that
// leaves their code a point for each of them (n + k <= 65536).
int32_t LastAllowedVolume() {
  if (!options.long_form) return LAST_VOLUME_INDEX;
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

// A header and the end record are never cut: a volume with less room left is
// closed and the record goes whole into the next one.
void MakeRoomFor(int64_t needed) {
  while (cursor.stream == nullptr || Full(needed)) {
    if (cursor.stream != nullptr) CloseAndAdvance();
    OpenVolume();
  }
}

void WriteRecordBytes(const uint8_t* bytes, int64_t count) {
  if (!PutIntoVolume(bytes, count)) FatalSystemError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
  if (run.remaining != UNLIMITED) run.remaining -= count;
}

// The header goes where the volume open has got to, which its check names.
void WriteHeaderHere(const RecordHeader& header) {
  EncodedHeader encoded = EncodeHeaderAt(header, cursor.index, TellStream(cursor.stream));
  WriteRecordBytes(encoded.bytes.data(), encoded.size);
}

int32_t EncodedHeaderSize(const RecordHeader& header) { return EncodeRecordHeaderAs(header, options.long_form).size; }

// The argument as typed, with its drive.
std::string TypedPath(const FileSpec& entry) {
  std::string drive = entry.drive == -1 ? "" : std::string(1, static_cast<char>('A' + entry.drive)) + ":";
  return drive + entry.dir + entry.name + entry.ext;
}

bool HasDosWildcards(const FileSpec& entry) {
  return (entry.name + entry.ext).find_first_of("*?") != std::string::npos;
}

// In the long form a mask is the shell's pattern too, whose classes [...] are
// wildcards as well.
bool HasWildcards(const FileSpec& entry) {
  return HasDosWildcards(entry) || (options.long_form && (entry.name + entry.ext).find('[') != std::string::npos);
}

// Writes the first bytes of `buffer` into the open volume, as many as `space`
// allows (-1: all of them), and gives their number.
int64_t WriteVolumeChunk(const uint8_t* buffer, int64_t count, int64_t space) {
  int64_t n = (space == UNLIMITED || space > count) ? count : space;
  if (!PutIntoVolume(buffer, n)) FatalSystemError(1, "Disk full.\n");
  return n;
}

// Progress counts the bytes of the file itself: a work file's coded bytes
// stand for their share of it.
void CopyIntoVolumes(Stream* source, int64_t data_length, const std::string& source_name) {
  const double share = data_length > 0 ? static_cast<double>(progress.total) / static_cast<double>(data_length) : 0;
  int64_t offset = 0;
  while (offset < data_length) {
    SeekStream(source, offset);
    if (cursor.stream == nullptr) OpenVolume();
    do {
      int64_t wanted = data_length - offset < IO_BUFFER_SIZE ? data_length - offset : IO_BUFFER_SIZE;
      int64_t n = ReadBlock(source, run.buffer, wanted);
      if (n <= 0) FatalSystemError(1, "\nError reading %s.\n", source_name.c_str());
      int64_t written = WriteVolumeChunk(run.buffer, n, run.remaining);
      if (run.remaining != UNLIMITED) {
        run.remaining -= written;
        if (run.remaining == 0) CloseAndAdvance();
      }
      offset += written;
      ShowProgress(static_cast<int64_t>(static_cast<double>(offset) * share));
      Spin();
    } while (run.remaining != 0 && offset < data_length);
    Spin();
  }
}

// The copy of a stored file in one pass, cut into volumes as the copy through
// the buffer cuts it.
void CopyStoredIntoVolumes(StoredCopy& copy) {
  for (int64_t offset = 0; offset < copy.size;) {
    if (cursor.stream == nullptr) OpenVolume();
    int64_t piece = copy.size - offset;
    if (run.remaining != UNLIMITED && run.remaining < piece) piece = run.remaining;
    WriteStoredPiece(copy, offset, piece);
    offset += piece;
    if (run.remaining != UNLIMITED) {
      run.remaining -= piece;
      if (run.remaining == 0) CloseAndAdvance();
    }
    // The two calls CopyIntoVolumes makes at the end of a piece, after a full
    // volume is closed: that of the piece's last chunk, which WriteStoredPiece
    // leaves out, and that of the pass. The spinner so turns at the same
    // moments in both copies.
    Spin();
    Spin();
  }
}

// Splice rebuilds every file under its stored name, so a set never holds two
// different files of one name: only the last would come back. The same file
// matched again by another mask is stored again, and rebuilds the same bytes.
void RefuseSecondFileOfName(const char* name, const std::string& path, const FileIdentity& identity) {
  for (const StoredFile& earlier : run.stored) {
    if (earlier.name == name && !SameFile(earlier.identity, identity)) {
      FatalError(1, "\nCannot store %s: %s is already stored as %s.\n", path.c_str(), earlier.path.c_str(), name);
    }
  }
  run.stored.push_back(StoredFile{name, path, identity});
}

void StoreStoredFile(const std::string& path, const FoundFile& found) {
  Stream* input = OpenHostStream(found.host_path, StreamMode::READ);
  if (input == nullptr) FatalSystemError(1, "\nError opening %s.\n", path.c_str());

  const FirstLook look = LookAtFile(input, found);
  if (look == FirstLook::VOLUME) {
    CloseStream(input);
    return;
  }
  if (look == FirstLook::TOO_LARGE) FatalError(1, TOO_LARGE, path.c_str());
  run.keep = IdentifyStream(input);
  RefuseSecondFileOfName(found.name, path, run.keep);
  ++run.files_added;

  RecordHeader header = HeaderOf(found, options.mode, input);
  const FileVersion before = VersionOfStream(input);
  StoredCopy copy;
  copy.active = options.mode == MODE_STORED && BeginStoredCopy(copy, input, path, found.size);
  PassShown shown{&path};
  if (!copy.active && !CrcPass(input, header, shown)) FatalSystemError(1, "\nError reading %s.\n", path.c_str());

  Stream* source = input;
  int64_t data_length = StreamLength(source);
  if (data_length != found.size) FatalSystemError(1, "\nError reading %s.\n", path.c_str());

  MakeRoomFor(EncodedHeaderSize(header));
  if (copy.active) {
    TakeStoredCrc(copy, header);
    NoteStoredHeader(copy, header, cursor.index, TellStream(cursor.stream));
  }
  WriteHeaderHere(header);
  ShowFileName(path.c_str());
  StartProgress(path, found.size);
  if (run.remaining == 0) CloseAndAdvance();

  if (copy.active) {
    CopyStoredIntoVolumes(copy);
  } else {
    CopyIntoVolumes(source, data_length, path);
  }
  EndProgress();
  if (!Unchanged(input, found, before)) FatalError(1, "\n%s changed while it was being stored.\n", path.c_str());
  CloseStream(source);
  run.keep = FileIdentity{};
}

// The record of a prepared file: its header and its data.
void WriteRecord(FileJob& job) {
  run.keep = job.identity;
  MakeRoomFor(EncodedHeaderSize(job.header));
  WriteHeaderHere(job.header);
  ShowFileName(job.path.c_str());
  StartProgress(job.path, static_cast<int64_t>(job.header.size));
  if (run.remaining == 0) CloseAndAdvance();

  CopyIntoVolumes(job.source, job.data_length, "work file");
  EndProgress();
  CloseStream(job.source);  // the work file goes with it
  run.keep = FileIdentity{};
}

// Standard input is read a block at a time: in mode 0 it goes into the
// volumes so, in one pass; the coders take it from a stream buffer of this
// size. A pipe read in large pieces wakes the program writing into it, which
// then takes the processor from this one, a few times a megabyte, not at
// every 64 KiB.
constexpr int64_t PIPED_BLOCK = 1 << 20;

uint8_t* PipedBlock() {
  if (run.piped_block == nullptr) run.piped_block = NewPageBuffer(PIPED_BLOCK);
  if (run.piped_block == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  return run.piped_block;
}

void WritePipedBlock(const uint8_t* bytes, int64_t count) {
  for (int64_t done = 0; done < count;) {
    if (cursor.stream == nullptr) OpenVolume();
    int64_t written = WriteVolumeChunk(bytes + done, count - done, run.remaining);
    done += written;
    if (run.remaining != UNLIMITED) {
      run.remaining -= written;
      if (run.remaining == 0) CloseAndAdvance();
    }
    SpinCalls(static_cast<int32_t>((written + STORED_CHUNK - 1) / STORED_CHUNK));
  }
}

// A segment's length goes wherever the bytes have got to, a volume's end
// between its bytes as anywhere in a segment.
void WriteSegmentLength(int64_t count) {
  uint8_t bytes[SEGMENT_LENGTH_SIZE];
  for (int i = 0; i < SEGMENT_LENGTH_SIZE; ++i) bytes[i] = static_cast<uint8_t>(count >> (8 * i));
  WritePipedBlock(bytes, SEGMENT_LENGTH_SIZE);
}

// The name standard input is stored under: the last part of the set's
// argument as typed, extension and all.
std::string PipedName() { return cursor.set.name + cursor.set.ext; }

// Mode 0 outside floppy mode: the header goes out first and gets the size
// and the CRCs once the input has ended. Until then it claims the largest
// size there is and a CRC of 0, so that a set cut short by a failure never
// passes for a whole one. With --filter (the long form alone) the header
// keeps that claim, SIZE_IN_TRAILER, and the size and CRCs follow the bytes.
void StorePipedInOnePass() {
  const bool long_form = options.long_form;
  Stream& input = run.encoder->input;
  if (!OpenStandardInput(input, run.encoder->input_buffer, STREAM_BUFFER_SIZE))
    FatalSystemError(1, "\nError opening -.\n");
  run.keep = IdentifyStream(&input);
  RecordHeader header = HeaderOfStandardInput(PipedName(), MODE_STORED, run.start_ns);
  RefuseSecondFileOfName(header.name, "-", run.keep);
  ++run.files_added;

  // A volume handed to a command is final: the size and the CRCs follow the
  // bytes, in a trailer.
  const bool trailer = Filtering();
  RecordHeader provisional = header;
  provisional.size = long_form ? LARGEST_LONG_SIZE : static_cast<uint64_t>(LARGEST_STORABLE);
  static_assert(SIZE_IN_TRAILER == LARGEST_LONG_SIZE, "the provisional header of the long form is the trailer's");
  MakeRoomFor(EncodedHeaderSize(provisional));
  const int32_t header_volume = cursor.index;
  const int64_t header_position = TellStream(cursor.stream);
  WriteHeaderHere(provisional);
  ShowFileName("-");
  if (run.remaining == 0) CloseAndAdvance();

  uint8_t* block = PipedBlock();
  StartCrcWorkers();
  CrcRegisters registers{CRC_START, CRC32C_START};
  int64_t total = 0;
  for (;;) {
    int64_t count = ReadBlock(&input, block, PIPED_BLOCK);
    if (input.failed) FatalSystemError(1, "\nError reading -.\n");
    if (count == 0) break;
    if (!long_form && total + count > LARGEST_STORABLE) {
      FatalError(1, TOO_LARGE, "-");
    }
    // The block's CRC is computed on the CRC threads while it is written.
    CrcBlock crc;
    BeginCrc(crc, block, static_cast<uint32_t>(count), true, long_form);
    if (trailer) WriteSegmentLength(count);
    WritePipedBlock(block, count);
    registers = FinishCrc(crc, registers);
    total += count;
  }
  header.size = static_cast<uint64_t>(total);
  header.crc = ~registers.crc;
  header.crc32c = long_form ? ~registers.crc32c : 0;
  if (trailer) {
    WriteSegmentLength(0);
    if (cursor.stream == nullptr) OpenVolume();
    const auto sealed =
        SealedTrailer({header.size, header.crc, header.crc32c}, HeaderPlace{cursor.index, TellStream(cursor.stream)});
    WritePipedBlock(sealed.data(), TRAILER_BYTES);
  } else {
    RewriteRecordHeader(header, header_volume, header_position);
  }
  CloseStream(&input);
  run.keep = FileIdentity{};
}

// Modes 1 and 2 code standard input into a work file as they code a file,
// reading it once; in floppy mode it is spooled there first in mode 0, since
// the disk with its header may be gone by the time its size is known.
void StorePipedThroughWorkFile() {
  FileJob job;
  job.path = "-";
  job.mode = options.mode;
  job.piped = true;
  job.header = HeaderOfStandardInput(PipedName(), options.mode, run.start_ns);
  if (!OpenStandardInputJob(job, *run.encoder, PipedBlock(), PIPED_BLOCK)) RaiseFailure(job);
  RefuseSecondFileOfName(job.header.name, job.path, job.identity);
  ++run.files_added;
  CodeFile(job, *run.encoder);
  if (job.failed_at != FailedAt::NOTHING) RaiseFailure(job);
  WriteRecord(job);
}

// The 2.00 form has no trailer: standard input of a chop whose volumes go
// to a command is spooled first, as in floppy mode, and its header then
// goes out with its size.
void StoreStandardInput() {
  const bool spooled = FloppyMode(cursor) || (Filtering() && !options.long_form);
  if (options.mode == MODE_STORED && !spooled) return StorePipedInOnePass();
  StorePipedThroughWorkFile();
}

// Standard input is refused before anything is written: with no name to be
// stored under, when it is a terminal, and in floppy mode, whose keys must
// then come from the terminal, when there is none.
void RefuseUnusableStandardInput() {
  bool piped = false;
  for (const FileSpec* entry = file_specs.first; entry != nullptr; entry = entry->next) {
    if (IsStandardStream(*entry)) piped = true;
  }
  if (!piped) return;
  if (PipedName().empty()) FatalError(1, "\nStandard input needs a set name to be stored under.\n");
  if (StandardInputIsTerminal()) FatalError(1, "\nStandard input is a terminal: pipe the data to store into sundra.\n");
  if (FloppyMode(cursor) && !TakeKeysFromTerminal()) {
    FatalError(1,
               "\nFloppy mode waits for keys from the terminal, and there is none: standard input holds the data.\n");
  }
}

// A file prepared and stored on the program's own thread.
void StoreFile(const std::string& path, const FoundFile& found) {
  if (options.mode == MODE_STORED) return StoreStoredFile(path, found);
  FileJob job;
  job.path = path;
  job.found = found;
  job.mode = options.mode;
  if (!OpenAndCheck(job, *run.encoder)) {
    if (job.skipped) return;
    RaiseFailure(job);
  }
  RefuseSecondFileOfName(found.name, path, job.identity);
  ++run.files_added;
  CodeFile(job, *run.encoder);
  if (job.failed_at != FailedAt::NOTHING) RaiseFailure(job);
  WriteRecord(job);
}

// A file whose preparing may depend on what this run has written so far: a
// volume of this set, by its name or as an existing volume's other name.
bool NeedsItsTurn(const FoundFile& found) {
  std::string set_name = UpperCased(cursor.set.name);
  std::string name = found.name;
  if (name.size() >= set_name.size() + 4 && name.compare(0, set_name.size(), set_name) == 0 &&
      name.compare(set_name.size(), 2, ".S") == 0) {
    return true;
  }
  // The pool runs outside floppy mode alone, where the volumes written are
  // staged: the volumes under the set's names stay as they were all run.
  if (!run.volumes_known) {
    for (int32_t index : VolumesInDirectory(cursor)) run.volumes.push_back(IdentifyPath(VolumePath(cursor, index)));
    run.volumes_known = true;
  }
  for (const FileIdentity& volume : run.volumes) {
    if (SameFile(found.identity, volume)) return true;
  }
  return false;
}

void StopPool() {
  if (run.pool == nullptr) return;
  StopEncodePool(*run.pool);
  delete run.pool;
  run.pool = nullptr;
}

// With -p, the oldest job's passes as its encoder notes them, until the job
// is prepared. Its path and size are the writer's own, filled in before the
// job went in.
FileJob& WaitShowingPasses(EncodePool& pool) {
  const FileJob& oldest = pool.jobs[pool.written % MAX_JOBS];
  const char* shown = nullptr;
  NotedPass noted;
  FileJob* job = nullptr;
  while ((job = WaitForOldestOrNote(pool, noted)) == nullptr) {
    if (noted.pass == nullptr) continue;
    if (noted.pass != shown) StartProgressPass(oldest.path, noted.pass, oldest.found.size, noted.started_ns);
    shown = noted.pass;
    ShowProgress(noted.done);
  }
  if (shown == nullptr) return *job;
  // A pass that failed ends where it was seen; its failure is raised next.
  if (job->failed_at == FailedAt::NOTHING)
    EndProgress();
  else
    AbandonProgress();
  return *job;
}

// The oldest pooled file, raised or written exactly where the program's own
// thread would have done so. A failed work file may come of the disk space the
// work files ahead of it take: from there on the files are prepared in turn,
// the failed one first, which fails again or goes on as it would have.
void WriteOldestPooled() {
  EncodePool& pool = *run.pool;
  FileJob& job = options.progress ? WaitShowingPasses(pool) : WaitForOldest(pool);
  if (job.skipped) return ReleaseOldest(pool);
  if (job.failed_at == FailedAt::OPENING) RaiseFailure(job);
  RefuseSecondFileOfName(job.found.name, job.path, job.identity);
  ++run.files_added;
  if (job.failed_at == FailedAt::INPUT) RaiseFailure(job);
  if (job.failed_at == FailedAt::CODING) {
    // Of the jobs ahead, only what the writer handed in: the encoders are
    // still filling in the rest until the pool stops.
    std::vector<std::pair<std::string, FoundFile>> again;
    for (int64_t number = pool.written; number < pool.submitted; ++number) {
      const FileJob& ahead = pool.jobs[number % MAX_JOBS];
      again.emplace_back(ahead.path, ahead.found);
    }
    StopPool();
    // The failed file's name is already among the stored ones.
    run.stored.pop_back();
    --run.files_added;
    for (const auto& [path, found] : again) StoreFile(path, found);
    return;
  }
  SpinForJob(job);
  if (job.failed_at != FailedAt::NOTHING) RaiseFailure(job);
  TurnToReading(job.work, run.pooled_buffer, IO_BUFFER_SIZE);
  WriteRecord(job);
  ReleaseOldest(pool);
}

void WriteAllPooled() {
  while (run.pool != nullptr && !PoolEmpty(*run.pool)) WriteOldestPooled();
}

bool StartPool() {
  run.pool_tried = true;
  if (options.mode == MODE_STORED || FloppyMode(cursor)) return false;
  int32_t processors = ProcessorCount();
  if (processors < 2) return false;
  run.pool = new EncodePool;
  if (!StartEncodePool(*run.pool, processors)) {
    delete run.pool;
    run.pool = nullptr;
    return false;
  }
  run.pooled_buffer = NewPageBuffer(IO_BUFFER_SIZE);
  if (run.pooled_buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  return true;
}

void StoreMatches(const FileSpec& mask, const std::vector<FoundFile>& matches) {
  if (!run.pool_tried && matches.size() >= 2) StartPool();
  run.matches = &matches;
  for (run.next_match = 0; run.next_match < matches.size(); ++run.next_match) {
    const FoundFile& found = matches[run.next_match];
    if (found.named && IsVolumeOfThisSet(found)) {
      // Told where one thread would have met it: after the files before it.
      WriteAllPooled();
      WriteErrorLine("sundra: " + TypedPath(mask) + ": a volume of the set being written; not stored\n");
      continue;
    }
    std::string path = WithDrive(mask, mask.dir + found.name);
    if (run.pool != nullptr && !NeedsItsTurn(found)) {
      if (PoolFull(*run.pool)) WriteOldestPooled();
      if (run.pool != nullptr) {
        SubmitFile(*run.pool, path, found, options.mode);
        continue;
      }
    }
    WriteAllPooled();
    StoreFile(path, found);
  }
  // The next mask is searched only once this one's records are in the volumes.
  WriteAllPooled();
  run.matches = nullptr;
}

// The matches of one mask, without a work file left by a failed run. A name
// without wildcards stores the file of that very name when there is one
// (report.docx, not the REPORT.DOC beside it), and so does a name whose
// brackets may be its own (photo[1].jpg); only then are the 8.3 names
// searched, and in the long form the Linux names by the mask as typed whole.
std::vector<FoundFile> SearchMask(const FileSpec& mask) {
  std::vector<FoundFile> matches;
  DirectorySearch search;
  const bool named = !HasDosWildcards(mask) && FindNamedFile(search, TypedPath(mask));
  const std::string host_pattern = options.long_form ? mask.name + mask.ext : "";
  if (named || FindFirstFile(search, MaskText(mask), host_pattern)) {
    FileIdentity work = IdentifyPathToCreate(LEFT_WORK_FILE);
    for (FoundFile found; FindNextFile(search, found);) {
      if (SameFile(found.identity, work) || SameFile(found.identity, cursor.stand_in)) continue;
      found.named = named || !HasWildcards(mask);
      matches.push_back(found);
    }
  }
  return matches;
}

std::vector<FoundFile> FindMatches(const FileSpec& mask, const std::string& mask_text) {
  std::vector<FoundFile> matches = SearchMask(mask);
  if (matches.empty() && !HasWildcards(mask) && NamesDirectory(TypedPath(mask))) {
    const std::string typed = TypedPath(mask);
    FatalErrorLine(1, "sundra: %s is a directory: store a tree with tar cf - %s | sundra c -l %s -\n", typed.c_str(),
                   typed.c_str(), TypedPath(cursor.set).c_str());
  }
  if (matches.empty()) FatalError(1, "\nCannot find %s.\n", mask_text.c_str());
  return matches;
}

// A volume of the set being written, or one of its recovery volumes, named on
// the command line: storing it would put the set into itself, and its name is
// the new set's. The shell's * names ALL.S00 to a second "sundra c all *".
// Only a file that begins like a volume is one; any other file of such a name
// is stored, as a named file always is.
bool IsVolumeOfThisSet(const FoundFile& found) {
  std::string_view name = found.host_path;
  name.remove_prefix(name.rfind('/') + 1);
  const std::string& set_name = cursor.set.name;
  if (name.size() < set_name.size() + 4 || !EqualIgnoringCase(name.substr(0, set_name.size()), set_name)) return false;
  std::string_view suffix = name.substr(set_name.size());
  const int32_t index = MemberNumber(suffix, 'S', LAST_LONG_VOLUME_INDEX);
  const int32_t row = MemberNumber(suffix, 'R', LAST_VOLUME_INDEX);
  if (index < 0 && row < 0) return false;
  const std::string path =
      index >= 0 ? VolumePath(cursor, index) : RecoveryVolumePath(cursor, static_cast<int16_t>(row));
  if (!SameFile(found.identity, IdentifyPath(path))) return false;
  FoundFile masked = found;
  masked.named = false;
  Stream* input = OpenHostStream(found.host_path, StreamMode::READ);
  if (input == nullptr) return false;
  const bool volume = LookAtFile(input, masked) == FirstLook::VOLUME;
  CloseStream(input);
  return volume;
}

int64_t SaturatedSum(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// The bytes of the set's stream that the files of the masks take at the
// least: their headers, and in mode 0 their bytes too, since coded data may
// shrink to almost nothing and standard input has no size beforehand. The
// count goes as far as the run would go: up to the first mask that matches
// nothing and the first file that stops the run at its turn, and past every
// volume a mask skips. `largest_headers` gives each file the largest header
// instead, without opening it: a bound above the true one, which the true one
// needs to be worked out only when it exceeds the room.
int64_t LeastStreamBytes(bool largest_headers) {
  const int64_t largest_header = options.long_form ? LONG_HEADER_SIZE + MAX_HOST_NAME_SIZE : HEADER_SIZE;
  int64_t least = 0;
  // The first file stored under each name: a second one stops the run.
  std::map<std::string, FileIdentity> names;
  for (const FileSpec* mask = file_specs.first->next; mask != nullptr; mask = mask->next) {
    if (IsStandardStream(*mask)) {
      names.emplace(HeaderOfStandardInput(PipedName(), options.mode, 0).name, FileIdentity{});
      continue;
    }
    const std::vector<FoundFile> matches = SearchMask(*mask);
    if (matches.empty()) return least;
    for (const FoundFile& found : matches) {
      const int64_t data = options.mode == MODE_STORED ? found.size : 0;
      if (largest_headers) {
        least = SaturatedSum(least, SaturatedSum(largest_header, data));
        continue;
      }
      if (found.named && IsVolumeOfThisSet(found)) continue;
      Stream* input = OpenHostStream(found.host_path, StreamMode::READ);
      if (input == nullptr) return least;
      const FirstLook look = LookAtFile(input, found);
      const FileIdentity identity = IdentifyStream(input);
      const int64_t header = EncodeRecordHeaderAs(HeaderOf(found, options.mode, input), options.long_form).size;
      CloseStream(input);
      if (look == FirstLook::VOLUME) continue;
      if (look == FirstLook::TOO_LARGE) return least;
      const auto [first, inserted] = names.emplace(found.name, identity);
      if (!inserted && !SameFile(first->second, identity)) return least;
      least = SaturatedSum(least, SaturatedSum(header, data));
    }
  }
  return SaturatedSum(least, options.long_form ? LONG_END_RECORD_SIZE : END_RECORD_SIZE);
}

// A set of files that cannot fit into the volumes the set may have, of the
// size given, is refused before anything is written, rather than once they
// are full.
void RefuseCertainOverflow() {
  const int64_t volumes = static_cast<int64_t>(LastAllowedVolume()) + 1;
  if (options.limit == UNLIMITED || FloppyMode(cursor) || options.limit - SIGNATURE_SIZE > INT64_MAX / volumes) return;
  const int64_t room = (options.limit - SIGNATURE_SIZE) * volumes;
  if (LeastStreamBytes(true) <= room || LeastStreamBytes(false) <= room) return;
  TooManyVolumes();
}

}  // namespace

void Chop() {
  TakeVolumeSet(cursor);
  if (Filtering() && FloppyMode(cursor)) {
    FatalError(1, "Do not specify --filter in floppy mode: the volumes go into the command, not onto disks.\n");
  }
  // A command takes the volumes wherever it puts them.
  if (!Filtering()) RefuseLimitAboveDisk(cursor, 0);
  run = ChopRun{};
  run.start_ns = CalendarNanoseconds();
  RefuseUnusableStandardInput();
  RefuseCertainOverflow();
  HoldVolumeSet(cursor, StreamMode::WRITE);
  run.buffer = NewPageBuffer(IO_BUFFER_SIZE);
  if (run.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  run.encoder = NewEncoder(true);
  run.gathering = options.recovery > 0 && (FloppyMode(cursor) || Filtering());
  if (run.gathering) StartRecoveryGather(run.gather, options.recovery, options.long_form);

  // The first entry names the set; the masks follow it.
  for (const FileSpec* mask = file_specs.first->next; mask != nullptr; mask = mask->next) {
    run.mask = mask;
    if (IsStandardStream(*mask)) {
      StoreStandardInput();
    } else {
      StoreMatches(*mask, FindMatches(*mask, MaskText(*mask)));
    }
  }

  StopPool();

  // The volume for the end record comes first, so that the summary states the
  // number of volumes the finished set really has.
  MakeRoomFor(options.long_form ? LONG_END_RECORD_SIZE : END_RECORD_SIZE);
  // The end record reaches the disk before the summary is printed, so that a
  // disk that fills here is never reported as a finished set.
  const HeaderPlace here{cursor.index, TellStream(cursor.stream)};
  EncodedHeader end_record = options.long_form ? SealedEndRecord(here) : EncodeEndRecordAs(false, 0);
  WriteRecordBytes(end_record.bytes.data(), end_record.size);
  CloseDataVolume();
  if (run.gathering && Filtering()) {
    WriteFilteredRecovery();
  } else if (run.gathering) {
    WriteGatheredRecovery(run.gather, cursor);
  }
  // From the staged volumes, staged beside them: the set takes its names
  // whole, recovery volumes included, or not at all.
  if (options.recovery > 0 && !run.gathering) WriteRecoveryVolumes(cursor, cursor.index + 1, options.recovery);
  std::vector<FileIdentity> stored;
  for (const StoredFile& file : run.stored) stored.push_back(file.identity);
  // An older set's recovery volumes would take the new set for a damaged one:
  // without recovery volumes of its own, the new set takes its names only
  // once they are gone; beyond the new set's own, they are ignored as
  // another set's until they go.
  if (cursor.staged && options.recovery == 0) RemoveRecoveryVolumesFrom(cursor, 0);
  CompleteVolumeSet(cursor, stored);
  if (cursor.staged && options.recovery > 0) RemoveRecoveryVolumesFrom(cursor, options.recovery);
  ReleaseVolumeSet(cursor);
  Print("\n%" PRId32 " files added to %" PRId32 " sundra file%s.\n", run.files_added, cursor.index + 1,
        cursor.index != 0 ? "s" : "");
  if (options.recovery > 0) Print("%d recovery file%s added.\n", options.recovery, options.recovery != 1 ? "s" : "");
  DeletePageBuffer(run.buffer);
  DeletePageBuffer(run.pooled_buffer);
  DeletePageBuffer(run.piped_block);
  DeleteEncoder(run.encoder);
  run = ChopRun{};
}
