#include "reader/walk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/progress.h"
#include "cli/spin.h"
#include "codec/bitio.h"
#include "codec/crc.h"
#include "codec/crc32c.h"
#include "codec/header_check.h"
#include "codec/huffman.h"
#include "codec/rle8.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "reader/stored_record.h"
#include "volume/sequence.h"

Walk walk;

namespace {

// What a header must look like to be taken after a failed record, whose end
// may be misplaced: a name that DOS could have written (8.3, upper case, no
// character DOS refuses), a time and a date that name a moment, a known mode,
// and in the long form a host name splice could create and permission bits
// alone. Bytes of coded data seldom pass.
bool NameLooksWhole(const char* name) {
  int base = 0, extension = -1;
  for (const char* c = name; *c != '\0'; ++c) {
    auto u = static_cast<unsigned char>(*c);
    if (u == '.') {
      if (extension >= 0 || base == 0) return false;
      extension = 0;
      continue;
    }
    bool allowed =
        (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u >= 0x80 || std::strchr("!#$%&'()-@^_`{}~", u) != nullptr;
    if (!allowed) return false;
    if (extension >= 0)
      ++extension;
    else
      ++base;
  }
  return base >= 1 && base <= 8 && extension <= 3 && extension != 0;
}

bool StampLooksWhole(uint16_t time, uint16_t date) {
  int hours = time >> 11, minutes = (time >> 5) & 0x3F, seconds = (time & 0x1F) * 2;
  int month = (date >> 5) & 0x0F, day = date & 0x1F;
  return hours <= 23 && minutes <= 59 && seconds <= 59 && month >= 1 && month <= 12 && day >= 1;
}

bool HeaderLooksWhole(const RecordHeader& h, const VolumeCursor& volumes) {
  if (!NameLooksWhole(h.name) || !StampLooksWhole(h.time, h.date)) return false;
  if (volumes.version == VERSION_100) return true;
  if (h.mode > LAST_MODE) return false;
  if (!IsLongForm(volumes.version)) return true;
  std::string_view host(h.host_name, h.host_name_size);
  if (h.permissions > 0777 || host == "." || host == "..") return false;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// An end record after a failed record: every field zero, and the volume ends
// with it. Version 202 has read it whole; the others leave its bytes after the
// archive CRC unread.
int32_t EndRecordLeftUnread(int16_t version) {
  if (version == VERSION_200) return END_RECORD_SIZE - HEADER_V1_SIZE;
  if (version == VERSION_201) return UNCHECKED_END_RECORD_SIZE - HEADER_V1_SIZE;
  return 0;
}

bool EndRecordLooksWhole(const RecordHeader& h, const VolumeCursor& volumes) {
  const char zeros[NAME_FIELD_SIZE] = {};
  int32_t rest = EndRecordLeftUnread(volumes.version);
  return std::memcmp(h.name, zeros, sizeof zeros) == 0 && h.time == 0 && h.date == 0 && h.size == 0 && h.crc == 0 &&
         TellStream(volumes.stream) + rest == volumes.length;
}

// The next byte of a coded record; stored records move a block at a time.
int NextCodedByte(Walk& reading, VolumeCursor& volumes) {
  switch (reading.mode) {
    case MODE_RLE8:
      return RleDecodeByte(reading.rle, volumes);
    case MODE_HUFFMAN: {
      int symbol = HuffDecode(reading.huffman, reading.bits, volumes);
      if (symbol == STOP_SYMBOL) FatalError(1, "Premature end of stream found.\n");
      return symbol;
    }
    default:
      FatalError(1, "\nUnknown compression type.\n");
  }
}

bool MoreInVolume(const Walk& reading, const VolumeCursor& volumes) {
  return reading.produced < reading.header.size && TellStream(volumes.stream) < volumes.length;
}

// The bytes into the running CRCs and the sink, counted as produced.
void TakeBytes(Walk& reading, Stream* sink, const uint8_t* bytes, int64_t count) {
  reading.running_crc = UpdateCrc(static_cast<uint32_t>(count), reading.running_crc, bytes);
  if (reading.long_form)
    reading.running_crc32c = UpdateCrc32c(static_cast<uint32_t>(count), reading.running_crc32c, bytes);
  if (!WriteToSink(sink, bytes, count)) SinkWriteFailure(reading);
  CountProduced(reading, count);
}

// The most bytes one block may take: the rest of the record, as far as the
// buffer holds.
int32_t WantedBlock(const Walk& reading) {
  uint64_t left = reading.header.size - reading.produced;
  return left < static_cast<uint64_t>(IO_BUFFER_SIZE) ? static_cast<int32_t>(left) : IO_BUFFER_SIZE;
}

// A stored record's bytes are the volume's bytes: each step takes as many as
// the stream holds, without passing the end of the record or of the volume,
// which is what the byte-by-byte moves would take.
void ProduceStoredBlocks(Walk& reading, VolumeCursor& volumes, Stream* sink) {
  while (MoreInVolume(reading, volumes)) {
    Stream* volume = volumes.stream;
    int64_t count = BufferedBytes(volume);
    // The volume is shorter than it measured, or cannot be read.
    if (count == 0) FatalError(1, "Fatal error in InputBit!\n");
    int64_t left_in_record = static_cast<int64_t>(reading.header.size - reading.produced);
    int64_t left_in_volume = volumes.length - TellStream(volume);
    if (count > left_in_record) count = left_in_record;
    if (count > left_in_volume) count = left_in_volume;
    TakeBytes(reading, sink, BufferCursor(volume), count);
    AdvanceBuffer(volume, count);
  }
}

// Huffman records move a block at a time while the volume's buffer holds the
// codes; the symbols the block leaves go one at a time, so every failure comes
// where the byte-by-byte decoder finds it, after the bytes before it are out.
void ProduceHuffmanBlocks(Walk& reading, VolumeCursor& volumes, Stream* sink) {
  while (MoreInVolume(reading, volumes)) {
    int32_t count = HuffDecodeBlock(reading.huffman, reading.bits, volumes, reading.buffer, WantedBlock(reading));
    if (count == 0) {
      int byte = NextCodedByte(reading, volumes);
      reading.buffer[0] = static_cast<uint8_t>(byte);
      HuffUpdate(reading.huffman, byte);
      count = 1;
    }
    TakeBytes(reading, sink, reading.buffer, count);
  }
}

// RLE8 records too move a block at a time: a byte needs at most two bytes of
// input, so while the volume's buffer and the volume each hold two, no read
// can fail or change volumes. The byte after such a block is decoded alone,
// once the block's bytes are out.
void ProduceRleBlocks(Walk& reading, VolumeCursor& volumes, Stream* sink) {
  while (MoreInVolume(reading, volumes)) {
    Stream* volume = volumes.stream;
    int32_t wanted = WantedBlock(reading);
    int32_t count = 0;
    while (count < wanted && BufferLeft(volume) >= 2 && volumes.length - TellStream(volume) >= 2) {
      reading.buffer[count++] = static_cast<uint8_t>(RleDecodeByte(reading.rle, volumes));
    }
    if (count == 0) reading.buffer[count++] = static_cast<uint8_t>(NextCodedByte(reading, volumes));
    TakeBytes(reading, sink, reading.buffer, count);
  }
}

bool CrcsMatch(const Walk& reading, uint32_t crc, uint32_t crc32c) {
  return ~crc == reading.header.crc && (!reading.long_form || ~crc32c == reading.header.crc32c);
}

// Whether a record may end at `position` of the open volume: the volume ends
// there, or the 2.0 fields of a header that looks whole follow, or those of an
// end record. A header lies whole in one volume, and a 1.0 set, whose headers
// are shorter, ends after one record, so it never comes here.
bool RecordMayEndAt(const VolumeCursor& volumes, int64_t position) {
  if (position == volumes.length) return true;
  uint8_t bytes[HEADER_SIZE];
  if (ReadBlockAt(volumes.stream, position, bytes, HEADER_SIZE) != HEADER_SIZE) return false;
  char name[NAME_FIELD_SIZE];
  std::memcpy(name, bytes, NAME_FIELD_SIZE);
  if (std::memchr(name, 0, NAME_FIELD_SIZE) == nullptr) return false;
  const uint8_t zeros[HEADER_V1_SIZE] = {};
  if (std::memcmp(bytes, zeros, HEADER_V1_SIZE) == 0) return true;
  auto time = static_cast<uint16_t>(bytes[HEADER_TIME.offset] | bytes[HEADER_TIME.offset + 1] << 8);
  auto date = static_cast<uint16_t>(bytes[HEADER_DATE.offset] | bytes[HEADER_DATE.offset + 1] << 8);
  return NameLooksWhole(name) && StampLooksWhole(time, date) && bytes[HEADER_MODE.offset] <= LAST_MODE;
}

// Whether a record of mode 0 or 1 that failed its CRCs passes them at a
// length other than its stored size, ending where a record may end, in the
// volume open: then its size field is what was damaged.
//
// In a form without header checks (2.0, and the long form's first revision)
// nothing but the failed record's size field says where the next header
// lies. Mode 0 puts a file's bytes into the volume as they are, and RLE8 its
// literal runs; they may hold a genuine header of another set (a copy of a
// volume, an image of a disk that holds one), and a changed size field that
// ended the record at such a header would make its file, which the set never
// held. Against one damage in the record this check closes the way, for a
// record whose true end lies in the volume open: where the damage is in the
// size field, however many of its bits changed, the coded bytes and the CRCs
// are whole, so the CRCs pass at the true length, which is among the lengths
// tried (every one whose end the volume holds, from where the record's bytes
// in it begin), and the run ends; where it is not, the size is whole and the
// next header is the one chop wrote after the record. Bytes that pass by
// chance (1 in 2^32 for each length) and are followed by what looks like a
// header end the run too: the check errs only towards stopping. What it
// cannot see: a record damaged in its size field and in its bytes at once,
// and a true end in another volume than the open one. There a file's bytes
// can still be taken for a header; only the long form's header checks
// exclude that.
bool SizeFieldChanged(Walk& reading, VolumeCursor& volumes) {
  uint32_t crc = reading.mark.crc, crc32c = reading.mark.crc32c;
  auto passes_at = [&](int64_t position) {
    return CrcsMatch(reading, crc, crc32c) && RecordMayEndAt(volumes, position);
  };
  int64_t position = reading.mark.position;
  if (passes_at(position)) return true;
  if (reading.mode == MODE_RLE8) {
    // Decoded again from the mark, never up to the volume's end, where the
    // next byte would open the next volume. A record ends where a run does.
    const int64_t end = TellStream(volumes.stream);
    RleState rle = reading.mark.rle;
    SeekStream(volumes.stream, position);
    bool changed = false;
    for (;;) {
      int needed = rle.counter == 0 ? 2 : rle.counter > 128 ? 1 : 0;
      if (changed || TellStream(volumes.stream) + needed > volumes.length) break;
      auto byte = static_cast<uint8_t>(RleDecodeByte(rle, volumes));
      crc = UpdateCrcByte(crc, byte);
      if (reading.long_form) crc32c = UpdateCrc32cByte(crc32c, byte);
      changed = rle.counter == 0 && passes_at(TellStream(volumes.stream));
    }
    SeekStream(volumes.stream, end);
    return changed;
  }
  while (position < volumes.length) {
    int64_t count = volumes.length - position < IO_BUFFER_SIZE ? volumes.length - position : IO_BUFFER_SIZE;
    if (ReadBlockAt(volumes.stream, position, reading.buffer, count) != count) {
      FatalError(1, "Fatal error in InputBit!\n");
    }
    for (int64_t i = 0; i < count; ++i) {
      crc = UpdateCrcByte(crc, reading.buffer[i]);
      if (reading.long_form) crc32c = UpdateCrc32cByte(crc32c, reading.buffer[i]);
      if (passes_at(++position)) return true;
    }
  }
  return false;
}

}  // namespace

void SinkWriteFailure(const Walk& reading) {
  const std::string shown = reading.sink_name != nullptr ? reading.sink_name : ShownRecordName(reading);
  FatalSystemError(1, "\nError writing %s.\n", shown.c_str());
}

void StartWalk(Walk& reading, VolumeCursor& volumes, uint8_t version_100_mode) {
  TakeVolumeSet(volumes);
  HoldVolumeSet(volumes, StreamMode::READ);
  reading = Walk{};
  reading.version_100_mode = version_100_mode;
  reading.buffer = static_cast<uint8_t*>(std::malloc(IO_BUFFER_SIZE));
  if (reading.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
}

void EndWalk(Walk& reading, VolumeCursor& volumes) {
  CloseVolume(volumes);
  ReleaseVolumeSet(volumes);
  std::free(reading.buffer);
  reading.buffer = nullptr;
}

bool VolumeUsedUp(const VolumeCursor& volumes) { return TellStream(volumes.stream) == volumes.length; }

bool PassVolumeWithoutHeader(const Walk& reading, const VolumeCursor& volumes) {
  if (reading.in_record || !VolumeUsedUp(volumes)) return false;
  if (FloppyMode(volumes)) return true;
  FatalError(1, "\nDamaged record header in %s.\n", volumes.path.c_str());
}

void LeaveVolume(VolumeCursor& volumes) {
  HideProgress();
  CloseVolume(volumes);
  ++volumes.index;
}

bool ReadHeader(Walk& reading, VolumeCursor& volumes) {
  reading.in_record = true;
  const HeaderPlace place{volumes.index, TellStream(volumes.stream)};
  reading.header = ReadRecordHeader(volumes);
  // A header that holds its check is the one chop wrote at this place, even
  // after a failed record: the size that led here was checked with its own.
  bool whole = true;
  if (HeadersChecked(volumes.version)) {
    whole = HeaderCheckHolds(reading.header, place);
  } else if (reading.header_in_doubt) {
    whole = IsEndRecord(reading.header) ? EndRecordLooksWhole(reading.header, volumes)
                                        : HeaderLooksWhole(reading.header, volumes);
  }
  if (!whole) FatalError(1, "\nDamaged record header in %s.\n", volumes.path.c_str());
  reading.header_in_doubt = false;
  if (IsEndRecord(reading.header)) {
    reading.set_ended = true;
    return false;
  }
  reading.mode = volumes.version == VERSION_100 ? reading.version_100_mode : reading.header.mode;
  reading.long_form = IsLongForm(volumes.version);
  reading.produced = 0;
  reading.running_crc = CRC_START;
  reading.running_crc32c = CRC32C_START;
  if (reading.mode == MODE_RLE8) reading.rle = RleState{};
  if (reading.mode == MODE_HUFFMAN) {
    HuffInitModel(reading.huffman);
    reading.bits = BitFile{};
  }
  ++reading.files;
  reading.mark = {volumes.index, TellStream(volumes.stream), CRC_START, CRC32C_START, reading.rle};
  StartProgress(ShownRecordName(reading), static_cast<int64_t>(reading.header.size));
  return true;
}

void ProduceBytes(Walk& reading, VolumeCursor& volumes, Stream* sink) {
  if (reading.mark.volume != volumes.index) {
    reading.mark = {volumes.index, TellStream(volumes.stream), reading.running_crc, reading.running_crc32c,
                    reading.rle};
  }
  switch (reading.mode) {
    case MODE_STORED:
      MoveMappedRecordData(reading, volumes, sink);
      ProduceStoredBlocks(reading, volumes, sink);
      return;
    case MODE_HUFFMAN:
      ProduceHuffmanBlocks(reading, volumes, sink);
      return;
    case MODE_RLE8:
      ProduceRleBlocks(reading, volumes, sink);
      return;
    default:
      // A record of no length is never decoded, so its mode is never refused.
      if (MoreInVolume(reading, volumes)) NextCodedByte(reading, volumes);
  }
}

bool RecordDone(const Walk& reading) { return reading.produced == reading.header.size; }

RecordCheck CheckRecord(Walk& reading, VolumeCursor& volumes) {
  EndProgress();
  reading.in_record = false;
  if (volumes.version == VERSION_100) reading.set_ended = true;
  if (reading.mode == MODE_HUFFMAN && HuffDecode(reading.huffman, reading.bits, volumes) != STOP_SYMBOL) {
    return RecordCheck::NO_END_OF_STREAM;
  }
  if (CrcsMatch(reading, reading.running_crc, reading.running_crc32c)) return RecordCheck::PASSED;
  const bool verbatim = reading.mode == MODE_STORED || reading.mode == MODE_RLE8;
  if (verbatim && !HeadersChecked(volumes.version) && volumes.version != VERSION_100 &&
      SizeFieldChanged(reading, volumes)) {
    return RecordCheck::CHANGED_SIZE;
  }
  return RecordCheck::FAILED_CRC;
}

const char* CheckFailureText(RecordCheck check) {
  return check == RecordCheck::NO_END_OF_STREAM ? "No end of stream found.\n" : "\nFailed CRC!\n";
}

// A Huffman record whose end symbol is not where its size says ends nowhere
// known: its code was read out of step, and so would the next header be; nor
// does a record whose size field is found changed.
void GoOnAfterFailure(Walk& reading, RecordCheck check) {
  if (check != RecordCheck::FAILED_CRC) FatalError(1, "%s", CheckFailureText(check));
  Print("%s", CheckFailureText(check));
  reading.header_in_doubt = true;
  ++reading.failed;
  // The line stays a line: names past its first few thousand bytes are counted only.
  constexpr size_t NAMES_SHOWN = 4096;
  if (reading.failed_names.size() < NAMES_SHOWN) {
    if (!reading.failed_names.empty()) reading.failed_names += ", ";
    reading.failed_names += ShownRecordName(reading);
    reading.failed_names.resize(std::min(reading.failed_names.size(), NAMES_SHOWN));
    if (reading.failed_names.size() == NAMES_SHOWN) reading.failed_names += "...";
  }
}

void ShowWalkSummary(const Walk& reading, const VolumeCursor& volumes, const char* verb) {
  int count = volumes.index + 1;
  Print("\n%d files %s %d sundra file%s.\n", reading.files, verb, count, count > 1 ? "s" : "");
  if (reading.failed == 0) return;
  Print("%d file%s failed: %s\n", reading.failed, reading.failed > 1 ? "s" : "", reading.failed_names.c_str());
}

std::string ShownRecordName(const Walk& reading) {
  if (reading.long_form) return ShownName({reading.header.host_name, reading.header.host_name_size});
  return ShownName(reading.header.name);
}

bool WriteToSink(Stream* sink, const uint8_t* bytes, int64_t count) {
  return sink == nullptr || WriteBlock(sink, bytes, count);
}

void CountProduced(Walk& reading, int64_t count) {
  reading.produced += static_cast<uint64_t>(count);
  ShowProgress(static_cast<int64_t>(reading.produced));
  SpinCalls(static_cast<int32_t>(count));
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
