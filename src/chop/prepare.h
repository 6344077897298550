// Everything chop does with a file of mode 1 or 2 before its header goes out:
// the checks, the CRC pass and the coding into a work file. The same
// function serves the program's own thread and the encoders of the pool, so
// it never raises a failure itself: it notes it for the caller to raise at
// the point where the file's turn comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "codec/bitio.h"
#include "codec/huffman.h"
#include "codec/rle8.h"
#include "platform/files.h"
#include "platform/search.h"
#include "platform/stream.h"
#include "platform/system_failure.h"
#include "volume/format.h"

// A work file of this name, left behind by a failed run, holds nothing of the
// user's: chop never stores it. The work files this program makes, the
// program's own thread's too, are private files without a name.
constexpr const char* LEFT_WORK_FILE = "~~SWORK~~.TMP";
constexpr int64_t LARGEST_STORABLE = 0xFFFFFFFFLL;  // the size field of the 2.0 form is 32 bits

// What the first look at a file opened for storing finds: a volume, of this
// set or another, which a mask never stores again (a file named without
// wildcards is always stored), or a file too large for the set's form, which
// stops the run with TOO_LARGE.
enum class FirstLook : uint8_t { STORE, VOLUME, TOO_LARGE };
FirstLook LookAtFile(Stream* input, const FoundFile& found);
constexpr const char* TOO_LARGE = "\n%s is too large: a file of 4 GB or more needs the -l switch.\n";

// The header of a file as the search found it, in `mode`; for the long form
// with the file's host name, time and permission bits. The CRCs come later.
RecordHeader HeaderOf(const FoundFile& found, uint8_t mode, const Stream* input);

// The header of standard input, stored as one file under `name`, the last
// part of the set's argument as typed: its 8.3 form, and in the long form the
// name itself; the time the run started; in the long form the permission bits
// 0644 less the umask. Its size and CRCs come once the input has ended.
RecordHeader HeaderOfStandardInput(std::string_view name, uint8_t mode, int64_t start_ns);

// How far an encoder of the pool has got with its job's passes, for -p: the
// encoder notes it under the pool's lock, and the writer, waiting for the
// job, shows it.
struct NotedPass {
  const char* pass = nullptr;  // the pass under way; nullptr before the first
  int64_t started_ns = 0;      // when it began (CalendarNanoseconds)
  int64_t done = 0;
};

// Where a pass over a file before its record (the CRC pass, the coding)
// shows how far it has got, with -p: on the program's own thread on standard
// error, under the file's name; on an encoder of the pool, noted in its job
// under the pool's lock; neither when both are nullptr.
struct PassShown {
  const std::string* name = nullptr;
  std::mutex* lock = nullptr;
  std::condition_variable* writer = nullptr;
  NotedPass* noted = nullptr;
  int64_t started_ns = 0;  // when the pass under way began
  int64_t next_note = 0;   // the pool's: done at which the next note is due
};

// The header's CRC, and for the long form its CRC-32C too, over the input
// from its start. False when it could not be read whole, or is not as long as
// the header says: that is the size the search reported, and a file that
// changed since would give a record that can never be verified.
bool CrcPass(Stream* input, RecordHeader& header, PassShown& shown);

// A file that another process writes while it is stored would give a record
// whose CRC fits neither version of it: after its last read it must be the
// same file, unchanged, as `before` it was first read for its CRC, and still
// the file of its name.
bool Unchanged(const Stream* input, const FoundFile& found, const FileVersion& before);

// The state of one encoder, used again file after file; nothing in it is
// shared with another encoder.
struct Encoder {
  uint8_t* input_buffer = nullptr;  // STREAM_BUFFER_SIZE bytes
  uint8_t* work_buffer = nullptr;   // IO_BUFFER_SIZE bytes
  Stream input;
  HuffmanModel model;
  BitFile bits;
  RleState rle;
  // The program's own thread turns the spinner as it codes; an encoder of the
  // pool counts the spinner's calls.
  bool on_program_thread = false;
  // An encoder of the pool: the lock its job's noted pass is kept under, and
  // the writer's wait, woken at each note.
  std::mutex* pool_lock = nullptr;
  std::condition_variable* pool_writer = nullptr;
};

// Allocated once for the run; the allocation is fatal when it fails, so only
// the program's own thread calls these.
Encoder* NewEncoder(bool on_program_thread);
void DeleteEncoder(Encoder* encoder);

// How far a file got before it failed, which decides where its failure is
// raised.
enum class FailedAt : uint8_t {
  NOTHING,
  OPENING,    // opening the file or its size: before its name is checked against the set's
  INPUT,      // the CRC pass: before any work file
  CODING,     // creating or writing the work file
  LAST_READ,  // the input changed while it was coded, or the work file would not open again
};

struct FileJob {
  std::string path;  // as the program names it
  FoundFile found;
  uint8_t mode = 0;

  // Standard input: read once, its CRCs taken as it is coded and its size
  // where it ends; job.header comes from HeaderOfStandardInput.
  bool piped = false;
  bool too_large = false;  // it passed what the 2.0 form's size field holds
  bool skipped = false;    // a volume: never stored again
  FileIdentity identity;
  RecordHeader header;
  FileVersion before;        // the input as it was before its CRC pass
  Stream* source = nullptr;  // the work file, to be read
  int64_t data_length = 0;
  Stream work;             // its work file; of the pool's encoders, without a buffer until it is read
  int64_t spin_calls = 0;  // an encoder of the pool: the spinner calls the program's thread owes for it
  NotedPass noted;         // an encoder of the pool, with -p: under the pool's lock
  FailedAt failed_at = FailedAt::NOTHING;
  std::string failure;   // the message to stop with
  SystemFailure reason;  // what the system said, when a call on a file failed
};

// Takes job.path, job.found and job.mode and fills in the rest, in two steps
// between which the program's own thread checks the name against the set's:
// the opening and the checks of the file, false when the file is skipped or
// failed; then the CRC pass and the coding. On a failure the job's streams are
// closed again.
bool OpenAndCheck(FileJob& job, Encoder& encoder);
void CodeFile(FileJob& job, Encoder& encoder);
// The first step for standard input, read through `buffer` in place of the
// encoder's: false when it cannot be read.
bool OpenStandardInputJob(FileJob& job, Encoder& encoder, uint8_t* buffer, int32_t size);
// Both steps, for an encoder of the pool.
void PrepareFile(FileJob& job, Encoder& encoder);

// Spin called as the program's own thread would have called it while coding
// the job: per buffer of input.
void SpinForJob(const FileJob& job);
