#include "reader/walk.h"

#include <cstdlib>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/spin.h"
#include "codec/bitio.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/huffman.h"
#include "codec/rle8.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "reader/splice.h"
#include "reader/stored_record.h"
#include "reader/verify.h"
#include "volume/sequence.h"

Walk walk;

namespace {

constexpr int32_t IO_BUFFER_SIZE = 16384;

bool Splicing() { return walk.kind == WalkKind::SPLICE; }

bool VolumeUsedUp() { return TellStream(cursor.stream) == cursor.length; }

void OpenStep() {
  if (Splicing()) Print("\n");
  OpenNextVolume(cursor);
  if (Splicing()) ShowSpliceVolume();
  ReadVolumeSignature(cursor);
  if (!Splicing()) ShowVerifyVolume();
}

void HeaderStep() {
  walk.record_in_progress = true;
  walk.header = ReadRecordHeader(cursor);
  if (IsEndRecord(walk.header)) {
    walk.done = true;
    return;
  }
  // A version 1.0 record has no mode byte: splice decodes it with the mode of
  // the command line, verify always as stored.
  if (!Splicing()) options.mode = MODE_STORED;
  if (cursor.version != VERSION_100) options.mode = walk.header.mode;
  walk.long_form = cursor.version == VERSION_201;
  if (Splicing()) CreateSpliceOutput();
  walk.produced = 0;
  walk.running_crc = CRC_START;
  walk.running_crc32c = CRC32C_START;
  if (options.mode == MODE_RLE8) RleReset();
  if (options.mode == MODE_HUFFMAN) {
    HuffInitModel(huffman);
    ResetBitFile();
  }
  ++walk.files;
}

// The next byte of a coded record; stored records move a block at a time.
int NextCodedByte() {
  switch (options.mode) {
    case MODE_RLE8:
      return RleDecodeByte(cursor);
    case MODE_HUFFMAN: {
      int symbol = HuffDecode(huffman, cursor);
      if (symbol == STOP_SYMBOL) FatalError(1, "Premature end of stream found.\n");
      return symbol;
    }
    default:
      FatalError(1, "\nUnknown compression type.\n");
  }
}

// A stored record's bytes are the volume's bytes: each step takes as many as
// the stream holds, without passing the end of the record or of the volume,
// which is what the byte-by-byte moves would take.
void StoredDataStep() {
  while (walk.produced < walk.header.size && TellStream(cursor.stream) < cursor.length) {
    Stream* volume = cursor.stream;
    int64_t count = BufferedBytes(volume);
    // The volume is shorter than it measured, or cannot be read.
    if (count == 0) FatalError(1, "Fatal error in InputBit!\n");
    int64_t left_in_record = static_cast<int64_t>(walk.header.size - walk.produced);
    int64_t left_in_volume = cursor.length - TellStream(volume);
    if (count > left_in_record) count = left_in_record;
    if (count > left_in_volume) count = left_in_volume;
    walk.running_crc = UpdateCrc(static_cast<uint32_t>(count), walk.running_crc, volume->pos);
    if (walk.long_form) {
      walk.running_crc32c = UpdateCrc32c(static_cast<uint32_t>(count), walk.running_crc32c, volume->pos);
    }
    if (Splicing() && !WriteBlock(walk.output, volume->pos, count)) {
      FatalError(1, "\nError writing %s.\n", walk.header.name);
    }
    volume->pos += count;
    walk.produced += static_cast<uint64_t>(count);
    SpinCalls(static_cast<int32_t>(count));
  }
}

// Huffman records move a block at a time while the volume's buffer holds the
// codes; the symbols the block leaves go one at a time, so every failure comes
// where the byte-by-byte decoder finds it, after the bytes before it are out.
void HuffmanDataStep() {
  while (walk.produced < walk.header.size && TellStream(cursor.stream) < cursor.length) {
    uint64_t left = walk.header.size - walk.produced;
    int32_t wanted = left < static_cast<uint64_t>(IO_BUFFER_SIZE) ? static_cast<int32_t>(left) : IO_BUFFER_SIZE;
    int32_t count = HuffDecodeBlock(huffman, cursor, walk.buffer, wanted);
    if (count == 0) {
      int byte = NextCodedByte();
      walk.buffer[0] = static_cast<uint8_t>(byte);
      HuffUpdate(huffman, byte);
      count = 1;
    }
    walk.running_crc = UpdateCrc(static_cast<uint32_t>(count), walk.running_crc, walk.buffer);
    if (walk.long_form)
      walk.running_crc32c = UpdateCrc32c(static_cast<uint32_t>(count), walk.running_crc32c, walk.buffer);
    if (Splicing() && !WriteBlock(walk.output, walk.buffer, count)) {
      FatalError(1, "\nError writing %s.\n", walk.header.name);
    }
    walk.produced += static_cast<uint64_t>(count);
    SpinCalls(count);
  }
}

void DataStep() {
  if (options.mode == MODE_STORED) {
    MoveMappedRecordData();
    StoredDataStep();
    return;
  }
  if (options.mode == MODE_HUFFMAN) {
    HuffmanDataStep();
    return;
  }
  while (walk.produced < walk.header.size && TellStream(cursor.stream) < cursor.length) {
    int byte = NextCodedByte();
    walk.running_crc = UpdateCrcByte(walk.running_crc, static_cast<uint8_t>(byte));
    if (walk.long_form) walk.running_crc32c = UpdateCrc32cByte(walk.running_crc32c, static_cast<uint8_t>(byte));
    if (Splicing() && PutByte(walk.output, static_cast<uint8_t>(byte)) == STREAM_EOF) {
      FatalError(1, "\nError writing %s.\n", walk.header.name);
    }
    ++walk.produced;
    Spin();
  }
}

// A rebuilt file takes its name once its last byte is written, before the
// checks: after "Failed CRC!" it stands there whole, and the message says
// that it failed.
void CompleteStep() {
  if (Splicing()) FinishSpliceOutput();
  if (options.mode == MODE_HUFFMAN && HuffDecode(huffman, cursor) != STOP_SYMBOL) {
    FatalError(1, "No end of stream found.\n");
  }
  if (~walk.running_crc != walk.header.crc) FatalError(1, "\nFailed CRC!\n");
  if (walk.long_form && ~walk.running_crc32c != walk.header.crc32c) FatalError(1, "\nFailed CRC!\n");
  walk.record_in_progress = false;
  if (!Splicing()) ShowVerifyFile();
  if (cursor.version == VERSION_100) walk.done = true;
}

void LeaveStep() {
  CloseVolume(cursor);
  ++cursor.index;
}

}  // namespace

void WalkVolumeSet(WalkKind kind) {
  TakeVolumeSet(cursor);
  HoldVolumeSet(cursor, StreamMode::READ);
  walk = Walk{};
  walk.kind = kind;
  walk.buffer = static_cast<uint8_t*>(std::malloc(IO_BUFFER_SIZE));
  if (walk.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  if (!Splicing()) Print("FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n");

  while (!walk.done) {
    if (cursor.stream == nullptr) {
      OpenStep();
      // A volume that holds nothing after its signature carries no header;
      // the next one does.
      if (!walk.record_in_progress && VolumeUsedUp()) {
        LeaveStep();
        continue;
      }
    }
    if (!walk.record_in_progress) {
      HeaderStep();
      if (walk.done) break;
    }
    DataStep();
    if (walk.produced == walk.header.size) {
      CompleteStep();
      if (walk.done) break;
    }
    if (VolumeUsedUp()) LeaveStep();
  }

  const char* verb = Splicing() ? "extracted from" : "tested in";
  int volumes = cursor.index + 1;
  Print("\n%d files %s %d sundra file%s.\n", walk.files, verb, volumes, volumes > 1 ? "s" : "");
  CloseVolume(cursor);
  ReleaseVolumeSet(cursor);
  std::free(walk.buffer);
  walk.buffer = nullptr;
}

void SafeName(const char* name, char* shown) {
  int i = 0;
  for (; name[i] != '\0'; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    shown[i] = (c < 0x20 || c == 0x7F) ? '?' : name[i];
  }
  shown[i] = '\0';
}

std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}
