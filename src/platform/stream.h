// Buffered binary streams over POSIX files.
//
// A stream is opened either for reading or for writing; the codecs get and put
// single bytes in their inner loops, so those two operations and the position
// are inline reads of the buffer, and the file is only touched through pread
// and pwrite when the buffer is empty or full. A seek that lands inside the
// buffered bytes costs nothing, which is what lets the run-length encoder patch
// its control bytes cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t STREAM_BUFFER_SIZE = 65536;
// The buffer every command takes at its start, through which blocks pass
// between the coders and the streams.
constexpr int32_t IO_BUFFER_SIZE = 16384;
constexpr int STREAM_EOF = -1;

enum class StreamMode : uint8_t { READ, WRITE };

struct Stream {
  int fd = -1;
  StreamMode mode = StreamMode::READ;
  bool failed = false;      // a read or write of the file went wrong
  bool sequential = false;  // read or written in order, never at an offset: standard input or output, maybe a pipe
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  uint8_t* pos = nullptr;        // the cursor
  uint8_t* limit = nullptr;      // reading: end of the valid bytes; writing: end of the buffer
  uint8_t* dirty_end = nullptr;  // writing: end of the bytes not yet in the file (past pos after a seek back)
  int64_t buffer_offset = 0;     // file position of buffer[0]
  int64_t file_size = 0;         // writing: length of the file as far as this stream made it
};

// Opens a path as the program names it (drive prefix, '\' or '/', any case):
// READ finds the file as HostPath does, WRITE creates or truncates the file
// HostPathToCreate names, never one found by its 8.3 name; an existing
// symbolic link of that name is replaced, never written through. Gives nullptr
// when the file cannot be opened.
Stream* OpenStream(std::string_view path, StreamMode mode);
// The same for a Linux path, taken as it is.
Stream* OpenHostStream(const std::string& host_path, StreamMode mode);

// Streams of the caller's own, in a record and a buffer it holds, outside the
// pool CloseStreamPool closes: for a thread that must not share the pool. Each
// gives false when the file cannot be opened; CloseStream closes them.
// OpenOwnStream reads a Linux path, taken as it is.
bool OpenOwnStream(Stream& stream, const std::string& host_path, uint8_t* buffer, int32_t size);
// A private file without a name in the current directory, written and then
// read back (TurnToReading); it is gone once closed.
bool OpenScratchStream(Stream& stream, uint8_t* buffer, int32_t size);
// The same in the directory `dir`, a Linux path.
bool OpenScratchStreamIn(const std::string& dir, Stream& stream, uint8_t* buffer, int32_t size);
// Where a run that may not write its current directory keeps its work files:
// TMPDIR, else /tmp.
std::string TemporaryDirectory();
// Standard input, read in order through `buffer`: a pipe cannot be read at an
// offset, so it is never rewound or sought. Closing the stream leaves standard
// input open. False when it cannot be had.
bool OpenStandardInput(Stream& stream, uint8_t* buffer, int32_t size);
// Standard output, written in order, never sought; closing the stream leaves
// standard output open. nullptr when it cannot be had.
Stream* OpenStandardOutput();
// Writes out a scratch stream's pending bytes and turns it to reading from the
// start through `buffer`; false when a write failed, now or before.
bool TurnToReading(Stream& stream, uint8_t* buffer, int32_t size);

// Opens the file HostPathToCreate names for writing as it stands, without
// truncating it; with `create` a missing file is created empty. For a file
// whose lock must be held before anything in it changes.
Stream* OpenStreamKeeping(std::string_view path, bool create);

// A stream of the pool for a file the caller has opened itself; nullptr, and
// the file closed, when the pool is full.
Stream* StreamOfFile(int fd, StreamMode mode);

// The same for a pipe, read or written in order, never sought; a failure is
// reported under `name`.
Stream* StreamOfPipe(int fd, StreamMode mode, const std::string& name);

// Empties the file of a stream opened for writing; false on failure.
bool TruncateStream(Stream* stream);

// Takes an advisory lock on the stream's file without waiting: shared for a
// stream that reads, exclusive for one that writes. False when another
// process holds a lock that conflicts. The lock lasts until the stream is
// closed.
bool LockStream(Stream* stream);

// A failure of the stream's file is reported under `host_path`, the name the
// file is to take, rather than the temporary name it is written under.
void ReportStreamAs(Stream* stream, const std::string& host_path);

// A second descriptor of the stream's file, for writes at an offset from
// another thread while the stream goes on and after it is closed; -1 when
// none can be had. `report_as` is the name a failure of the file is reported
// under, "" for the descriptor's own.
int DuplicateStreamFile(const Stream* stream, std::string& report_as);

// Flushes and closes; false when a pending byte could not be written or the
// close failed. The stream is gone either way. A file of OpenReplacement is
// dealt with as for a run that ends.
bool CloseStream(Stream* stream);
// Closes a stream of the caller's own that reads a file without a name
// (OpenScratchStreamIn, turned to reading): its last descriptor frees the
// file's pages, which goes on on the closing thread (late_close.h) while the
// program goes on.
void CloseScratchStreamLater(Stream* stream);

// The pool's part of the end of a stopped run (run_end.h). CloseStreamPool
// closes every stream of the pool still open, flushing them and ignoring
// errors. AbandonStreamPool does with their files what CloseStreamPool does,
// without writing out or closing anything; only what a signal handler may
// call.
void CloseStreamPool();
void AbandonStreamPool();

// Gives the stream a caller-owned buffer; only before the first transfer.
void SetStreamBuffer(Stream* stream, uint8_t* buffer, int32_t size);

// Writes out pending bytes; false on failure.
bool FlushStream(Stream* stream);

// Writing: writes out pending bytes and sets the file's last-write time, in
// seconds since 1970 UTC; false when either fails.
bool SetStreamWriteTime(Stream* stream, int64_t unix_seconds);

// Writes out pending bytes and waits until the file's data is on the disk;
// false on failure.
bool SyncStream(Stream* stream);

// Block transfers. ReadBlock gives the number of bytes read (short at end of
// file or on error); WriteBlock gives true when every byte was taken.
int64_t ReadBlock(Stream* stream, void* destination, int64_t count);
// Reads `count` bytes at `position` of a stream's file (not a pipe) and gives
// the number read, short at end of file or on error; the stream is left as it
// is, so threads may read one file through one stream at once.
int64_t ReadBlockAt(const Stream* stream, int64_t position, void* destination, int64_t count);
bool WriteBlock(Stream* stream, const void* source, int64_t count);
// Writes `count` bytes at `position` of a stream's file (not a pipe) past
// its buffer, which must hold no bytes to write; the stream is left as it
// is, so threads may write apart parts of one file through one stream at once.
bool WriteBlockAt(const Stream* stream, int64_t position, const void* source, int64_t count);

bool SeekStream(Stream* stream, int64_t position);
bool SeekStreamEnd(Stream* stream);
void RewindStream(Stream* stream);

// Length of the underlying file, pending bytes included.
int64_t StreamLength(Stream* stream);

// Reading: the number of bytes the buffer holds at the cursor, filling it
// first when it is used up; 0 at end of file or on a read error. Lets a loop
// take the bytes straight from the buffer, a block at a time.
int64_t BufferedBytes(Stream* stream);

int GetByteSlow(Stream* stream);
int PutByteSlow(Stream* stream, uint8_t byte);

inline int64_t TellStream(const Stream* stream) { return stream->buffer_offset + (stream->pos - stream->buffer); }

// The few moves on a stream's buffer that the codecs and the block loops make
// themselves, a block at a time where GetByte and PutByte go a byte at a time.
//
// Reading: the bytes the buffer holds from the cursor on; writing: the room
// it has from the cursor on.
inline int64_t BufferLeft(const Stream* stream) { return stream->limit - stream->pos; }
// The cursor, and the end of BufferLeft, as pointers into the buffer.
inline uint8_t* BufferCursor(const Stream* stream) { return stream->pos; }
inline uint8_t* BufferLimit(const Stream* stream) { return stream->limit; }
// Moves the cursor on past `count` bytes of BufferLeft, taken from the buffer
// or put into it directly.
inline void AdvanceBuffer(Stream* stream, int64_t count) { stream->pos += count; }
// Puts the cursor where a loop that worked on a copy of it left it, between
// the start of the buffer and BufferLimit.
inline void SetBufferCursor(Stream* stream, uint8_t* at) { stream->pos = at; }
// Writing: changes the byte put at file position `position` while it is still
// in the buffer; false when it is not.
inline bool PatchBuffered(Stream* stream, int64_t position, uint8_t byte) {
  if (position < stream->buffer_offset || position >= TellStream(stream)) return false;
  stream->buffer[position - stream->buffer_offset] = byte;
  return true;
}

// The next byte, or STREAM_EOF at end of file or on a read error.
inline int GetByte(Stream* stream) {
  if (stream->pos < stream->limit) return *stream->pos++;
  return GetByteSlow(stream);
}

// The byte written, or STREAM_EOF when it could not be written.
inline int PutByte(Stream* stream, uint8_t byte) {
  if (stream->pos < stream->limit) {
    *stream->pos++ = byte;
    return byte;
  }
  return PutByteSlow(stream, byte);
}
