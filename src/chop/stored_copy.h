// Stored files in one pass: the file is mapped a window at a time, and each
// window is written straight from the mapping into the volumes while a few
// threads compute its CRC. The header goes out first with the CRC unknown;
// when the last byte is in, the CRC is written into it, in the volume where
// the record began, which is opened again if it has been closed since. A
// failure before then leaves no header to mend: the volumes are staged, and
// a stop removes them.
//
// Floppy mode keeps the two passes: by the time the CRC is known, the disk
// with the header may be gone. A chop whose volumes go to a command maps the
// file twice, once for its CRC before the header goes out, since a volume
// delivered takes nothing back, and once for the copy.
#pragma once

#include <cstdint>
#include <string>

#include "codec/crc_workers.h"
#include "platform/mapped_file.h"
#include "platform/stream.h"
#include "volume/format.h"

// At most this much of the file is mapped at a time, which bounds the memory
// a stored file takes, whatever its size.
constexpr int64_t STORED_WINDOW = 4 << 20;
// The chunk of the copy through a buffer, by which the spinner counts.
constexpr int64_t STORED_CHUNK = 16384;
// A smaller file is read once by the two passes as well: the input's buffer
// holds it whole. It costs no mapping, and its header no second write.
constexpr int64_t STORED_ONE_PASS_MIN = STREAM_BUFFER_SIZE;

struct StoredCopy {
  bool active = false;  // the file being stored goes in in one pass
  Stream* input = nullptr;
  std::string path;  // the file's path, for the read-error message
  int64_t size = 0;
  bool threads = false;
  MappedWindow window;  // the part of the file being written, if mapped
  CrcBlock window_crc;  // its CRC, under way
  uint32_t crc = 0;     // the register over the file's first `checked` bytes
  uint32_t crc32c = 0;  // the long form's CRC-32C register over the same bytes
  int64_t checked = 0;
  RecordHeader header;  // as written, but for its CRC
  int32_t header_volume = 0;
  int64_t header_position = 0;
  bool crc_first = false;  // the CRC was taken before the copy, and is in the header as written
};

// Whether the file goes into the volumes in one pass: a stored file of at
// least STORED_ONE_PASS_MIN bytes, outside floppy mode, that is as long as
// the search found it and can be mapped. Maps its first window and starts its
// CRC. `input` is the file open; `path` is its name in messages.
bool BeginStoredCopy(StoredCopy& copy, Stream* input, const std::string& path, int64_t size);

// The file's CRCs into its header where they were taken before the copy.
void TakeStoredCrc(const StoredCopy& copy, RecordHeader& header);

// Where the header is about to be written: volume and position in it.
void NoteStoredHeader(StoredCopy& copy, const RecordHeader& header, int32_t volume, int64_t position);

// Writes `count` bytes of the file from `offset` on into the open volume,
// which has room for them. The spinner turns as for the copy through a buffer
// of STORED_CHUNK bytes, but for the last chunk's call, which the caller makes
// once it has closed a volume that is full. When the file is complete, its
// CRC goes into its header.
void WriteStoredPiece(StoredCopy& copy, int64_t offset, int64_t count);
