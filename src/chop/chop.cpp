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
#include "chop/mask_text.h"
#include "chop/prepare.h"
#include "chop/stored_by_run.h"
#include "chop/stored_copy.h"
#include "chop/volume_writer.h"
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
#include "volume/command_cursor.h"
#include "volume/format.h"
#include "volume/sequence.h"

namespace {

struct ChopRun {
  uint8_t* buffer = nullptr;
  int32_t files_added = 0;
  RunFiles files;              // the files no volume may take the place of
  Encoder* encoder = nullptr;  // the program's own thread's
  // Modes 1 and 2 code several files at once where there are processors
  // for it, never in floppy mode, where a prompt waits.
  EncodePool* pool = nullptr;
  bool pool_tried = false;
  uint8_t* pooled_buffer = nullptr;  // reads a pooled job's work file
  int64_t start_ns = 0;              // when the run started: the time standard input is stored with
  uint8_t* piped_block = nullptr;    // standard input in one pass: the block being written
  // The volumes of the set's names that the directory held, looked up once.
  bool volumes_known = false;
  std::vector<FileIdentity> volumes;
};
ChopRun run;

// A job's failure, met on whichever thread coded it, is raised here with what
// the system said then.
[[noreturn]] void RaiseFailure(const FileJob& job) {
  RestoreSystemFailure(job.reason);
  FatalSystemError(1, "%s", job.failure.c_str());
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
  RecoveryIndex index = GatheredIndex(volume_writer.gather);
  for (int r = 0; r < k; ++r) {
    index.row = r;
    Stream* out = OpenFilteredMember(cursor, RecoveryVolumePath(cursor, static_cast<int16_t>(r)));
    if (!WriteGatheredRow(volume_writer.gather, index, out)) FilteredMemberFailed(cursor, out);
    CloseFilteredMember(cursor, out);
  }
  EndRecoveryGather(volume_writer.gather);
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
      int64_t written = WriteIntoRoom(run.buffer, n);
      offset += written;
      ShowProgress(static_cast<int64_t>(static_cast<double>(offset) * share));
      Spin();
    } while (volume_writer.remaining != 0 && offset < data_length);
    Spin();
  }
}

// The copy of a stored file in one pass, cut into volumes as the copy through
// the buffer cuts it.
void CopyStoredIntoVolumes(StoredCopy& copy) {
  for (int64_t offset = 0; offset < copy.size;) {
    const int64_t piece = RoomFor(copy.size - offset);
    WriteStoredPiece(copy, offset, piece);
    offset += piece;
    TakeRoom(piece);
    CloseIfFull();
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
  for (const StoredFile& earlier : run.files.stored) {
    if (earlier.name == name && !SameFile(earlier.identity, identity)) {
      FatalError(1, "\nCannot store %s: %s is already stored as %s.\n", path.c_str(), earlier.path.c_str(), name);
    }
  }
  run.files.stored.push_back(StoredFile{name, path, identity});
}

// A stored file's header, whose place a one-pass copy notes (NoteStoredHeader)
// for the CRCs it may only know once the last byte is in.
void WriteStoredHeader(StoredCopy& copy, RecordHeader& header, const std::string& path, int64_t size) {
  MakeRoomFor(EncodedHeaderSize(header));
  if (copy.active) {
    TakeStoredCrc(copy, header);
    NoteStoredHeader(copy, header, cursor.index, TellStream(cursor.stream));
  }
  WriteHeaderHere(header);
  ShowFileName(path.c_str());
  StartProgress(path, size);
  CloseIfFull();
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
  run.files.keep = IdentifyStream(input);
  RefuseSecondFileOfName(found.name, path, run.files.keep);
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

  WriteStoredHeader(copy, header, path, found.size);
  if (copy.active) {
    CopyStoredIntoVolumes(copy);
  } else {
    CopyIntoVolumes(source, data_length, path);
  }
  EndProgress();
  if (!Unchanged(input, found, before)) FatalError(1, "\n%s changed while it was being stored.\n", path.c_str());
  CloseStream(source);
  run.files.keep = FileIdentity{};
}

// A prepared file's header, its file kept from the volumes from now on.
void WriteJobHeader(const FileJob& job) {
  run.files.keep = job.identity;
  MakeRoomFor(EncodedHeaderSize(job.header));
  WriteHeaderHere(job.header);
  ShowFileName(job.path.c_str());
  StartProgress(job.path, static_cast<int64_t>(job.header.size));
  CloseIfFull();
}

// The record of a prepared file: its header and its data.
void WriteRecord(FileJob& job) {
  WriteJobHeader(job);

  CopyIntoVolumes(job.source, job.data_length, "work file");
  EndProgress();
  CloseStream(job.source);  // the work file goes with it
  run.files.keep = FileIdentity{};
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
    const int64_t written = WriteIntoRoom(bytes + done, count - done);
    done += written;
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

// The header of standard input in mode 0, before its bytes: it claims the
// largest size, which in the long form is SIZE_IN_TRAILER. Gives where it lies.
HeaderPlace WriteProvisionalHeader(const RecordHeader& header) {
  RecordHeader provisional = header;
  provisional.size = options.long_form ? LARGEST_LONG_SIZE : static_cast<uint64_t>(LARGEST_STORABLE);
  static_assert(SIZE_IN_TRAILER == LARGEST_LONG_SIZE, "the provisional header of the long form is the trailer's");
  MakeRoomFor(EncodedHeaderSize(provisional));
  const HeaderPlace place{cursor.index, TellStream(cursor.stream)};
  WriteHeaderHere(provisional);
  ShowFileName("-");
  CloseIfFull();
  return place;
}

// Standard input's bytes a block at a time, each behind its length where a
// trailer follows; `header` takes their size and CRCs.
void CopyPipedBlocks(Stream& input, RecordHeader& header, bool trailer) {
  const bool long_form = options.long_form;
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
}

// Mode 0 outside floppy mode: the header goes out first and gets the size
// and the CRCs once the input has ended. Until then it claims the largest
// size there is and a CRC of 0, so that a set cut short by a failure never
// passes for a whole one. With --filter (the long form alone) the header
// keeps that claim, SIZE_IN_TRAILER, and the size and CRCs follow the bytes.
void StorePipedInOnePass() {
  Stream& input = run.encoder->input;
  if (!OpenStandardInput(input, run.encoder->input_buffer, STREAM_BUFFER_SIZE))
    FatalSystemError(1, "\nError opening -.\n");
  run.files.keep = IdentifyStream(&input);
  RecordHeader header = HeaderOfStandardInput(PipedName(), MODE_STORED, run.start_ns);
  RefuseSecondFileOfName(header.name, "-", run.files.keep);
  ++run.files_added;

  // A volume handed to a command is final: the size and the CRCs follow the
  // bytes, in a trailer.
  const bool trailer = cursor.written_version == VERSION_203;
  const HeaderPlace header_place = WriteProvisionalHeader(header);
  CopyPipedBlocks(input, header, trailer);
  if (trailer) {
    WriteSegmentLength(0);
    if (cursor.stream == nullptr) OpenVolume();
    const auto sealed =
        SealedTrailer({header.size, header.crc, header.crc32c}, HeaderPlace{cursor.index, TellStream(cursor.stream)});
    WritePipedBlock(sealed.data(), TRAILER_BYTES);
  } else {
    RewriteRecordHeader(header, header_place.volume, header_place.offset);
  }
  CloseStream(&input);
  run.files.keep = FileIdentity{};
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
  run.files.pool = nullptr;
}

// With -p, the oldest job's passes as its encoder notes them, until the job
// is prepared. Its path and size are the writer's own, filled in before the
// job went in.
FileJob& WaitShowingPasses(EncodePool& pool) {
  const FileJob& oldest = pool.jobs[pool.placed % MAX_JOBS];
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

// The copy of the oldest record laid out, once it is done: its failure is
// raised as the writer's own copy would have raised it.
void ReleaseOldestCopied() {
  EncodePool& pool = *run.pool;
  const WorkCopy& copy = WaitForOldestCopy(pool);
  if (copy.failure != CopyFailure::NONE) {
    RestoreSystemFailure(copy.reason);
    if (copy.failure == CopyFailure::WRITING) FatalSystemError(1, "Disk full.\n");
    FatalSystemError(1, "\nError reading %s.\n", "work file");
  }
  ReleaseOldest(pool);
}

// The jobs whose copies are done, oldest first, up to one still copying.
void ReleaseCopied() {
  EncodePool& pool = *run.pool;
  while (pool.written < pool.placed && OldestCopied(pool)) ReleaseOldestCopied();
}

// Every record laid out is copied: a failure of a file after them is raised
// only once theirs would have been.
void FinishCopies() {
  while (run.pool->written < run.pool->placed) ReleaseOldestCopied();
}

// A job's work file is copied by the encoders where its bytes can go in any
// order: not into a command, which takes them as they come, and not with -p,
// which shows the copy as it goes.
bool CopiedByPool() { return !Filtering() && !options.progress; }

// Copies in any order fill a disk in another order than the writer's copy,
// and a disk that fills would stop the run at another record: the encoders
// copy only while the volumes' disk has room to spare for every byte of the
// copies in flight and the job's own, twice over and a MiB, and the writer
// copies in turn, after the copies in flight, once it has not.
bool RoomForCopies(const FileJob& job) {
  const EncodePool& pool = *run.pool;
  int64_t pending = job.data_length;
  for (int64_t number = pool.written; number < pool.placed; ++number) {
    for (const CopyRange& range : pool.copies[number % MAX_JOBS].ranges) pending += range.count;
  }
  const int64_t available = AvailableBytes(VolumeHostPathToCreate(cursor, cursor.index));
  return available >= 0 && pending <= (available - (int64_t{1} << 20)) / 2;
}

// A pooled job's record laid out as the writer would write it: the header in
// its volume, then the work file's bytes across the volumes, each volume
// opened and closed where its room says. The bytes themselves are left to
// the pool (`ranges`); the spinner turns as for the writer's copy.
void LayOutRecord(FileJob& job, WorkCopy& copy) {
  WriteJobHeader(job);
  for (int64_t offset = 0; offset < job.data_length;) {
    const int64_t piece = RoomFor(job.data_length - offset);
    CopyRange range;
    range.fd = DuplicateStreamFile(cursor.stream, range.report_as);
    range.position = TellStream(cursor.stream);
    range.from = offset;
    range.count = piece;
    if (range.fd < 0 || !SeekStream(cursor.stream, range.position + piece)) {
      if (range.fd >= 0) CloseDescriptor(range.fd);
      FatalSystemError(1, "Disk full.\n");
    }
    copy.ranges.push_back(range);
    offset += piece;
    TakeRoom(piece);
    CloseIfFull();
    SpinCalls(static_cast<int32_t>((piece + IO_BUFFER_SIZE - 1) / IO_BUFFER_SIZE));
    Spin();
  }
  EndProgress();
  run.files.keep = FileIdentity{};
}

// The oldest pooled file, raised or written exactly where the program's own
// thread would have done so. A failed work file may come of the disk space the
// work files ahead of it take: from there on the files are prepared in turn,
// the failed one first, which fails again or goes on as it would have. With
// every record laid out, the oldest copy is waited for.
void WriteOldestPooled() {
  EncodePool& pool = *run.pool;
  if (AllPlaced(pool)) return ReleaseOldestCopied();
  FileJob& job = options.progress ? WaitShowingPasses(pool) : WaitForOldest(pool);
  if (job.skipped) {
    QueueCopy(pool);
    return ReleaseCopied();
  }
  if (job.failed_at != FailedAt::NOTHING) FinishCopies();
  if (job.failed_at == FailedAt::OPENING) RaiseFailure(job);
  RefuseSecondFileOfName(job.found.name, job.path, job.identity);
  ++run.files_added;
  if (job.failed_at == FailedAt::INPUT) RaiseFailure(job);
  if (job.failed_at == FailedAt::CODING) {
    // Of the jobs ahead, only what the writer handed in: the encoders are
    // still filling in the rest until the pool stops.
    std::vector<std::pair<std::string, FoundFile>> again;
    for (int64_t number = pool.placed; number < pool.submitted; ++number) {
      const FileJob& ahead = pool.jobs[number % MAX_JOBS];
      again.emplace_back(ahead.path, ahead.found);
    }
    StopPool();
    // The failed file's name is already among the stored ones.
    run.files.stored.pop_back();
    --run.files_added;
    for (const auto& [path, found] : again) StoreFile(path, found);
    return;
  }
  SpinForJob(job);
  if (job.failed_at != FailedAt::NOTHING) RaiseFailure(job);
  if (CopiedByPool() && RoomForCopies(job)) {
    LayOutRecord(job, pool.copies[pool.placed % MAX_JOBS]);
  } else {
    FinishCopies();
    TurnToReading(job.work, run.pooled_buffer, IO_BUFFER_SIZE);
    WriteRecord(job);
  }
  QueueCopy(pool);
  ReleaseCopied();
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
  run.files.pool = run.pool;
  run.pooled_buffer = NewPageBuffer(IO_BUFFER_SIZE);
  if (run.pooled_buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  return true;
}

void StoreMatches(const FileSpec& mask, const std::vector<FoundFile>& matches) {
  if (!run.pool_tried && matches.size() >= 2) StartPool();
  run.files.matches = &matches;
  for (run.files.next_match = 0; run.files.next_match < matches.size(); ++run.files.next_match) {
    const FoundFile& found = matches[run.files.next_match];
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
  run.files.matches = nullptr;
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

// Whether the set's stream cannot fit into `volumes` volumes of the size
// given (never outside a size of volume, nor in floppy mode).
bool CannotFitInto(int64_t volumes) {
  if (options.limit == UNLIMITED || FloppyMode(cursor) || options.limit - SIGNATURE_SIZE > INT64_MAX / volumes) {
    return false;
  }
  const int64_t room = (options.limit - SIGNATURE_SIZE) * volumes;
  return LeastStreamBytes(true) > room && LeastStreamBytes(false) > room;
}

// A set of files that cannot fit into the volumes the set may have, of the
// size given, is refused before anything is written, rather than once they
// are full.
void RefuseCertainOverflow() {
  if (CannotFitInto(static_cast<int64_t>(LastAllowedVolume()) + 1)) TooManyVolumes();
}

// Standard input stored in the long form into a command gives its record's
// size after its bytes, in a trailer (StorePipedInOnePass), which version
// 203 says in every volume's signature.
int16_t WrittenVersion() {
  if (!options.long_form) return VERSION_200;
  for (const FileSpec* mask = file_specs.first->next; mask != nullptr; mask = mask->next) {
    if (IsStandardStream(*mask) && options.mode == MODE_STORED && Filtering()) return VERSION_203;
  }
  return VERSION_202;
}

// A set with a trailer has a number of volumes known only once the first
// have gone: it takes the code over GF(2^16) from the start, as one of files
// that cannot fit into 100 volumes does, and only the rows of that code are
// summed.
bool TakesWideCodeFromStart() {
  return cursor.written_version == VERSION_203 || (options.long_form && CannotFitInto(MAX_RECOVERY_SET_VOLUMES));
}

// Everything a run refuses is refused before the set is locked and anything written.
void StartChopRun() {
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
  cursor.written_version = WrittenVersion();
  LockVolumeSet(cursor, StreamMode::WRITE);
  run.buffer = NewPageBuffer(IO_BUFFER_SIZE);
  if (run.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  run.encoder = NewEncoder(true);
  StartVolumeWriter(run.files, options.recovery > 0 && Filtering() && TakesWideCodeFromStart());
}

void StoreEveryMask() {
  // The first entry names the set; the masks follow it.
  for (const FileSpec* mask = file_specs.first->next; mask != nullptr; mask = mask->next) {
    run.files.mask = mask;
    if (IsStandardStream(*mask)) {
      StoreStandardInput();
    } else {
      StoreMatches(*mask, FindMatches(*mask, MaskText(*mask)));
    }
  }
}

// The end record, then the recovery volumes, which are computed from the data volumes as written.
void EndDataVolumes() {
  // The volume for the end record comes first, so that the summary states the
  // number of volumes the finished set really has.
  MakeRoomFor(options.long_form ? LONG_END_RECORD_SIZE : END_RECORD_SIZE);
  // The end record reaches the disk before the summary is printed, so that a
  // disk that fills here is never reported as a finished set.
  const HeaderPlace here{cursor.index, TellStream(cursor.stream)};
  EncodedHeader end_record = options.long_form ? SealedEndRecord(here) : EncodeEndRecordAs(false, 0);
  WriteRecordBytes(end_record.bytes.data(), end_record.size);
  CloseDataVolume();
  if (volume_writer.gathering && Filtering()) {
    WriteFilteredRecovery();
  } else if (volume_writer.gathering) {
    WriteGatheredRecovery(volume_writer.gather, cursor);
  }
  // From the staged volumes, staged beside them: the set takes its names
  // whole, recovery volumes included, or not at all.
  if (options.recovery > 0 && !volume_writer.gathering)
    WriteRecoveryVolumes(cursor, cursor.index + 1, options.recovery, false);
}

void NameVolumeSet() {
  std::vector<FileIdentity> stored;
  for (const StoredFile& file : run.files.stored) stored.push_back(file.identity);
  // An older set's recovery volumes would take the new set for a damaged one:
  // without recovery volumes of its own, the new set takes its names only
  // once they are gone; beyond the new set's own, they are ignored as
  // another set's until they go.
  if (cursor.staged && options.recovery == 0) RemoveRecoveryVolumesFrom(cursor, 0);
  CompleteVolumeSet(cursor, stored);
  if (cursor.staged && options.recovery > 0) RemoveRecoveryVolumesFrom(cursor, options.recovery);
  ReleaseVolumeSet(cursor);
}

void EndChopRun() {
  Print("\n%" PRId32 " files added to %" PRId32 " sundra file%s.\n", run.files_added, cursor.index + 1,
        cursor.index != 0 ? "s" : "");
  if (options.recovery > 0) Print("%d recovery file%s added.\n", options.recovery, options.recovery != 1 ? "s" : "");
  DeletePageBuffer(run.buffer);
  DeletePageBuffer(run.pooled_buffer);
  DeletePageBuffer(run.piped_block);
  DeleteEncoder(run.encoder);
  run = ChopRun{};
  volume_writer = VolumeWriter{};
}

}  // namespace

void Chop() {
  StartChopRun();
  StoreEveryMask();
  StopPool();
  EndDataVolumes();
  NameVolumeSet();
  EndChopRun();
}
