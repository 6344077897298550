#include "chop/prepare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/progress.h"
#include "cli/spin.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "platform/clock.h"
#include "platform/dos_time.h"
#include "platform/page_buffer.h"
#include "platform/short_names.h"
#include "recovery/recovery_format.h"
#include "volume/sequence.h"

namespace {

// The labels of the passes before a record is written, as -p shows them.
constexpr const char* CRC_PASS = "CRC pass";
constexpr const char* CODING_PASS = "coding pass";

// An encoder of the pool notes its pass a MiB at a time, and wakes the
// writer, which shows it while it waits for the job.
constexpr int64_t NOTE_BYTES = 1 << 20;

void NotePass(PassShown& shown, const char* pass, int64_t started_ns, int64_t done) {
  std::lock_guard<std::mutex> hold(*shown.lock);
  shown.noted->pass = pass;
  shown.noted->started_ns = started_ns;
  shown.noted->done = done;
  shown.writer->notify_one();
}

void BeginPass(PassShown& shown, const char* pass, int64_t total) {
  if (shown.name == nullptr && shown.noted == nullptr) return;
  shown.started_ns = CalendarNanoseconds();
  if (shown.name != nullptr) StartProgressPass(*shown.name, pass, total, shown.started_ns);
  if (shown.noted == nullptr) return;
  NotePass(shown, pass, shown.started_ns, 0);
  shown.next_note = NOTE_BYTES;
}

void AdvancePass(PassShown& shown, const char* pass, int64_t done) {
  if (shown.name != nullptr) ShowProgress(done);
  if (shown.noted == nullptr || done < shown.next_note) return;
  NotePass(shown, pass, shown.started_ns, done);
  shown.next_note = done + NOTE_BYTES;
}

// A pass that read the whole file ends at 100 %; one that failed ends where
// it stopped, and its failure is raised later. The pool's writer ends the
// line it shows itself.
void EndPass(const PassShown& shown, bool whole) {
  if (shown.name == nullptr) return;
  if (whole)
    EndProgress();
  else
    AbandonProgress();
}

// Where the passes of a job show their progress.
PassShown ShownPasses(FileJob& job, const Encoder& encoder) {
  PassShown shown;
  if (encoder.on_program_thread) shown.name = &job.path;
  if (!encoder.on_program_thread && options.progress) {
    shown.lock = encoder.pool_lock;
    shown.writer = encoder.pool_writer;
    shown.noted = &job.noted;
  }
  return shown;
}

void Fail(FileJob& job, Encoder& encoder, FailedAt at, const char* format) {
  char message[1200];
  std::snprintf(message, sizeof message, format, job.path.c_str());
  job.failed_at = at;
  job.failure = message;
  job.reason = TakeSystemFailure();
  if (encoder.input.fd >= 0) CloseStream(&encoder.input);
  if (job.work.fd >= 0) CloseStream(&job.work);
}

// Standard input is read once: its CRCs run in the header's fields as it is
// coded. False, and nothing taken, once it passes what the header can hold.
bool TakePiped(FileJob& job, const uint8_t* bytes, int64_t count, int64_t total) {
  if (!options.long_form && total + count > LARGEST_STORABLE) {
    job.too_large = true;
    return false;
  }
  job.header.crc = UpdateCrc(static_cast<uint32_t>(count), job.header.crc, bytes);
  if (options.long_form) job.header.crc32c = UpdateCrc32c(static_cast<uint32_t>(count), job.header.crc32c, bytes);
  return true;
}

// The coder of each mode, over the encoder's state: the one place in chop
// that knows the modes. Mode 0 is standard input spooled as it is.
void StartCoder(uint8_t mode, Encoder& encoder) {
  if (mode == MODE_RLE8) encoder.rle = RleState{};
  if (mode == MODE_HUFFMAN) {
    HuffInitModel(encoder.model);
    encoder.bits = BitFile{};
  }
}

// False when the block could not be written; a coder's failure is kept in its
// state instead, for CodingFailure.
bool CodeBlock(uint8_t mode, Encoder& encoder, const uint8_t* bytes, int64_t count, Stream* work) {
  if (mode == MODE_STORED) return WriteBlock(work, bytes, count);
  if (mode == MODE_RLE8) RleEncodeBlock(encoder.rle, bytes, count, work);
  if (mode == MODE_HUFFMAN) HuffEncodeBlock(encoder.model, encoder.bits, bytes, count, work);
  return true;
}

void FinishCoder(uint8_t mode, Encoder& encoder, Stream* work) {
  if (mode == MODE_RLE8) RleFinish(encoder.rle, work);
  if (mode == MODE_HUFFMAN) {
    HuffEncode(encoder.model, encoder.bits, STOP_SYMBOL, work);
    CloseBitFile(encoder.bits, work);
  }
}

const char* CodingFailure(uint8_t mode, const Encoder& encoder) {
  if (mode == MODE_RLE8) return encoder.rle.failure;
  if (mode == MODE_HUFFMAN) return encoder.bits.failure;
  return nullptr;
}

// The input from its start into `work`; gives the number of bytes coded, or
// stops early, with the failure in the encoder's state, when a write fails.
int64_t Encode(Stream* input, Stream* work, uint8_t mode, Encoder& encoder, FileJob& job) {
  if (!input->sequential) RewindStream(input);
  int64_t total = 0;
  // The bytes are taken as the input's buffer holds them: the same bytes in
  // the same order as one at a time, and Spin counts each of them.
  StartCoder(mode, encoder);
  // Standard input's size is known only at its end: its coding has no progress.
  PassShown shown = job.piped ? PassShown{} : ShownPasses(job, encoder);
  BeginPass(shown, CODING_PASS, job.found.size);
  for (int64_t count; CodingFailure(mode, encoder) == nullptr && (count = BufferedBytes(input)) > 0;) {
    if (job.piped && !TakePiped(job, BufferCursor(input), count, total)) break;
    if (!CodeBlock(mode, encoder, BufferCursor(input), count, work)) break;
    AdvanceBuffer(input, count);
    total += count;
    if (encoder.on_program_thread) SpinCalls(static_cast<int32_t>(count));
    AdvancePass(shown, CODING_PASS, total);
  }
  FinishCoder(mode, encoder, work);
  EndPass(shown, CodingFailure(mode, encoder) == nullptr && total == job.found.size);
  job.spin_calls = encoder.on_program_thread ? 0 : total;
  return total;
}

// The signatures of the files a mask skips: every kind of volume a set has.
// A file that only begins like one (a text opening with "SUNDRA") is stored.
const VolumeSignature* const SKIPPED_SIGNATURES[] = {&SIGNATURE_V1,       &SIGNATURE_V2,       &SIGNATURE_LONG,
                                                     &SIGNATURE_LONG_201, &SIGNATURE_LONG_203, &RECOVERY_SIGNATURE};

bool BeginsLikeAVolume(const uint8_t* start) {
  for (const VolumeSignature* signature : SKIPPED_SIGNATURES) {
    if (std::equal(signature->begin(), signature->end(), start)) return true;
  }
  return false;
}

}  // namespace

FirstLook LookAtFile(Stream* input, const FoundFile& found) {
  uint8_t start[SIGNATURE_SIZE];
  if (!found.named && ReadBlock(input, start, SIGNATURE_SIZE) == SIGNATURE_SIZE && BeginsLikeAVolume(start)) {
    return FirstLook::VOLUME;
  }
  if (found.size > LARGEST_STORABLE && !options.long_form) return FirstLook::TOO_LARGE;
  return FirstLook::STORE;
}

bool Unchanged(const Stream* input, const FoundFile& found, const FileVersion& before) {
  return SameVersion(VersionOfStream(input), before) && SameFile(IdentifyHostPath(found.host_path), before.identity);
}

RecordHeader HeaderOf(const FoundFile& found, uint8_t mode, const Stream* input) {
  RecordHeader header;
  std::memcpy(header.name, found.name, sizeof header.name);
  header.time = found.time;
  header.date = found.date;
  header.size = static_cast<uint64_t>(found.size);
  header.mode = mode;
  if (options.long_form) {
    FileAttributes attributes = AttributesOfStream(input);
    header.modified_ns = attributes.modified_ns;
    header.permissions = attributes.permissions;
    // The name as it stands in its directory: the last part of the host path.
    std::string_view host_name = found.host_path;
    host_name.remove_prefix(host_name.rfind('/') + 1);
    if (host_name.size() > MAX_HOST_NAME_SIZE) host_name = host_name.substr(0, MAX_HOST_NAME_SIZE);
    header.host_name_size = static_cast<uint8_t>(host_name.size());
    std::memcpy(header.host_name, host_name.data(), host_name.size());
  }
  return header;
}

RecordHeader HeaderOfStandardInput(std::string_view name, uint8_t mode, int64_t start_ns) {
  RecordHeader header;
  std::string short_name = ShortNameOf(name);
  std::memcpy(header.name, short_name.data(), std::min(short_name.size(), sizeof header.name - 1));
  PackedTime packed = PackDosTime(start_ns / 1000000000 - (start_ns % 1000000000 < 0 ? 1 : 0));
  header.time = packed.time;
  header.date = packed.date;
  header.mode = mode;
  if (options.long_form) {
    header.modified_ns = start_ns;
    header.permissions = static_cast<uint16_t>(0644 & ~CurrentUmask());
    if (name.size() > MAX_HOST_NAME_SIZE) name = name.substr(0, MAX_HOST_NAME_SIZE);
    header.host_name_size = static_cast<uint8_t>(name.size());
    std::memcpy(header.host_name, name.data(), name.size());
  }
  return header;
}

bool CrcPass(Stream* input, RecordHeader& header, PassShown& shown) {
  RewindStream(input);
  BeginPass(shown, CRC_PASS, static_cast<int64_t>(header.size));
  uint32_t value = CRC_START;
  uint32_t castagnoli = CRC32C_START;
  int64_t total = 0;
  for (int64_t count; (count = BufferedBytes(input)) > 0;) {
    value = UpdateCrc(static_cast<uint32_t>(count), value, BufferCursor(input));
    if (options.long_form) castagnoli = UpdateCrc32c(static_cast<uint32_t>(count), castagnoli, BufferCursor(input));
    AdvanceBuffer(input, count);
    total += count;
    AdvancePass(shown, CRC_PASS, total);
  }
  header.crc = ~value;
  if (options.long_form) header.crc32c = ~castagnoli;
  const bool whole = !input->failed && static_cast<uint64_t>(total) == header.size;
  EndPass(shown, whole);
  return whole;
}

Encoder* NewEncoder(bool on_program_thread) {
  auto* encoder = new (std::nothrow) Encoder;
  if (encoder != nullptr) {
    encoder->input_buffer = NewPageBuffer(STREAM_BUFFER_SIZE);
    encoder->work_buffer = NewPageBuffer(IO_BUFFER_SIZE);
  }
  if (encoder == nullptr || encoder->input_buffer == nullptr || encoder->work_buffer == nullptr) {
    FatalError(1, "Unable to allocate I/O buffer.\n");
  }
  encoder->on_program_thread = on_program_thread;
  return encoder;
}

void DeleteEncoder(Encoder* encoder) {
  if (encoder == nullptr) return;
  DeletePageBuffer(encoder->input_buffer);
  DeletePageBuffer(encoder->work_buffer);
  delete encoder;
}

bool OpenAndCheck(FileJob& job, Encoder& encoder) {
  Stream* input = &encoder.input;
  if (!OpenOwnStream(*input, job.found.host_path, encoder.input_buffer, STREAM_BUFFER_SIZE)) {
    Fail(job, encoder, FailedAt::OPENING, "\nError opening %s.\n");
    return false;
  }
  const FirstLook look = LookAtFile(input, job.found);
  if (look == FirstLook::VOLUME) {
    CloseStream(input);
    job.skipped = true;
    return false;
  }
  if (look == FirstLook::TOO_LARGE) {
    Fail(job, encoder, FailedAt::OPENING, TOO_LARGE);
    return false;
  }
  job.identity = IdentifyStream(input);
  return true;
}

bool OpenStandardInputJob(FileJob& job, Encoder& encoder, uint8_t* buffer, int32_t size) {
  if (!OpenStandardInput(encoder.input, buffer, size)) {
    Fail(job, encoder, FailedAt::OPENING, "\nError opening %s.\n");
    return false;
  }
  job.identity = IdentifyStream(&encoder.input);
  job.header.crc = CRC_START;
  job.header.crc32c = CRC32C_START;
  return true;
}

namespace {

// Once the input is coded, `total` bytes of it: the coder, the work file and
// the input are checked, and the work file becomes the record's data.
void EndCoding(FileJob& job, Encoder& encoder, int64_t total) {
  Stream* input = &encoder.input;
  const char* coding_failure = CodingFailure(job.mode, encoder);
  if (coding_failure != nullptr) return Fail(job, encoder, FailedAt::CODING, coding_failure);
  if (!FlushStream(&job.work)) return Fail(job, encoder, FailedAt::CODING, "\nError writing work file.\n");
  if (input->failed || total != job.found.size) return Fail(job, encoder, FailedAt::LAST_READ, "\nError reading %s.\n");
  if (!job.piped && !Unchanged(input, job.found, job.before)) {
    return Fail(job, encoder, FailedAt::LAST_READ, "\n%s changed while it was being stored.\n");
  }
  CloseStream(input);

  // The program's own thread reads its work file back at once, through the
  // buffer it was written through; a pooled one is read back when its turn
  // comes, since the encoder goes on with the next file.
  if (encoder.on_program_thread && !TurnToReading(job.work, encoder.work_buffer, IO_BUFFER_SIZE)) {
    return Fail(job, encoder, FailedAt::LAST_READ, "\nError opening work file.\n");
  }
  job.source = &job.work;
  job.data_length = StreamLength(job.source);
}

}  // namespace

void CodeFile(FileJob& job, Encoder& encoder) {
  Stream* input = &encoder.input;

  if (!job.piped) {
    job.header = HeaderOf(job.found, job.mode, input);
    job.before = VersionOfStream(input);
    PassShown shown = ShownPasses(job, encoder);
    if (!CrcPass(input, job.header, shown)) return Fail(job, encoder, FailedAt::INPUT, "\nError reading %s.\n");
  }

  // The work file is this run's and this file's alone: two runs in one
  // directory never share one, and none is left behind, however a run ends.
  Stream* work = &job.work;
  if (!OpenScratchStream(job.work, encoder.work_buffer, IO_BUFFER_SIZE)) {
    return Fail(job, encoder, FailedAt::CODING, "\nUnable to open work file.\n");
  }

  int64_t total = Encode(input, work, job.mode, encoder, job);
  if (job.piped) {
    if (job.too_large) return Fail(job, encoder, FailedAt::INPUT, TOO_LARGE);
    if (input->failed) return Fail(job, encoder, FailedAt::INPUT, "\nError reading %s.\n");
    job.header.crc = ~job.header.crc;
    job.header.crc32c = options.long_form ? ~job.header.crc32c : 0;
    job.header.size = static_cast<uint64_t>(total);
    job.found.size = total;
  }
  EndCoding(job, encoder, total);
}

void PrepareFile(FileJob& job, Encoder& encoder) {
  if (OpenAndCheck(job, encoder)) CodeFile(job, encoder);
}

void SpinForJob(const FileJob& job) {
  for (int64_t left = job.spin_calls; left > 0;) {
    int64_t calls = left < STREAM_BUFFER_SIZE ? left : STREAM_BUFFER_SIZE;
    SpinCalls(static_cast<int32_t>(calls));
    left -= calls;
  }
}
