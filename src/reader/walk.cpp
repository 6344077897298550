#include "reader/walk.h"

#include <algorithm>
#include <cinttypes>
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
#include "platform/dos_time.h"
#include "platform/search.h"
#include "platform/stream.h"
#include "reader/stored_record.h"
#include "reader/trailer_record.h"
#include "volume/fetch.h"
#include "volume/sequence.h"

Walk walk;

namespace {

// A long-form record's host name is created as it stands: any byte but '/'
// and the control characters, and never "." or "..".
bool HostNameIsSafe(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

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

bool StampLooksWhole(uint16_t time, uint16_t date) { return DosFieldsInRange(UnpackDosFields(PackedTime{time, date})); }

bool HeaderLooksWhole(const RecordHeader& h, const VolumeCursor& cursor) {
  if (!NameLooksWhole(h.name) || !StampLooksWhole(h.time, h.date)) return false;
  if (cursor.version == VERSION_100) return true;
  if (h.mode > LAST_MODE) return false;
  if (!IsLongForm(cursor.version)) return true;
  // An empty host name is left to RecordNameCreatable, which fails its record.
  const std::string_view host(h.host_name, h.host_name_size);
  return h.permissions <= 0777 && (host.empty() || HostNameIsSafe(host));
}

// An end record after a failed record: every field zero, and the volume ends
// with it. Version 202 has read it whole; the others leave its bytes after the
// archive CRC unread.
int32_t EndRecordLeftUnread(int16_t version) {
  if (version == VERSION_200) return END_RECORD_SIZE - HEADER_V1_SIZE;
  if (version == VERSION_201) return UNCHECKED_END_RECORD_SIZE - HEADER_V1_SIZE;
  return 0;
}

bool EndRecordLooksWhole(const RecordHeader& h, const VolumeCursor& cursor) {
  const char zeros[NAME_FIELD_SIZE] = {};
  int32_t rest = EndRecordLeftUnread(cursor.version);
  return std::memcmp(h.name, zeros, sizeof zeros) == 0 && h.time == 0 && h.date == 0 && h.size == 0 && h.crc == 0 &&
         TellStream(cursor.stream) + rest == cursor.length;
}

// The next byte of a coded record; stored records move a block at a time.
int NextCodedByte(Walk& reading, VolumeCursor& cursor) {
  switch (reading.mode) {
    case MODE_RLE8:
      return RleDecodeByte(reading.rle, cursor);
    case MODE_HUFFMAN: {
      int symbol = HuffDecode(reading.huffman, reading.bits, cursor);
      if (symbol == STOP_SYMBOL && !cursor.gap_reached) FatalError(1, "Premature end of stream found.\n");
      return symbol;
    }
    default:
      FatalError(1, "\nUnknown compression type.\n");
  }
}

bool MoreInVolume(const Walk& reading, const VolumeCursor& cursor) {
  return reading.produced < reading.header.size && TellStream(cursor.stream) < cursor.length;
}

// How every way of producing a record's bytes ends: the bytes go into the
// sink, count as produced and turn the spinner.
bool WriteToSink(Stream* sink, const uint8_t* bytes, int64_t count) {
  return sink == nullptr || WriteBlock(sink, bytes, count);
}

void CountProduced(Walk& reading, int64_t count) {
  reading.produced += static_cast<uint64_t>(count);
  ShowProgress(static_cast<int64_t>(reading.produced));
  SpinCalls(static_cast<int32_t>(count));
}

// The bytes into the running CRCs and the sink, counted as produced.
void TakeBytes(Walk& reading, Stream* sink, const uint8_t* bytes, int64_t count) {
  reading.running_crc = UpdateCrc(static_cast<uint32_t>(count), reading.running_crc, bytes);
  if (reading.long_form)
    reading.running_crc32c = UpdateCrc32c(static_cast<uint32_t>(count), reading.running_crc32c, bytes);
  if (!WriteToSink(sink, bytes, count)) SinkWriteFailure(reading);
  CountProduced(reading, count);
}

// A record with a trailer (trailer_record.h): the bytes of its segments, and
// their lengths and the trailer a byte at a time, which may run on into the
// next volume, up to the end of the trailer or of the open volume.
void ProduceTrailerRecordBytes(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  while (!RecordDone(reading) && TellStream(cursor.stream) < cursor.length) {
    Stream* volume = cursor.stream;
    if (reading.trailer.segment_left > 0) {
      int64_t count = BufferedBytes(volume);
      // The volume is shorter than it measured, or cannot be read.
      if (count == 0) FatalError(1, "Fatal error in InputBit!\n");
      count = std::min<int64_t>(
          {count, static_cast<int64_t>(reading.trailer.segment_left), cursor.length - TellStream(volume)});
      TakeBytes(reading, sink, BufferCursor(volume), count);
      AdvanceBuffer(volume, count);
      reading.trailer.segment_left -= static_cast<uint64_t>(count);
      continue;
    }
    const int64_t position = TellStream(volume);
    const int byte = GetByte(volume);
    if (byte == STREAM_EOF) FatalError(1, "Fatal error in InputBit!\n");
    TakeTrailerByte(reading.trailer, reading.header, reading.produced, cursor, position, static_cast<uint8_t>(byte));
  }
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
void ProduceStoredBlocks(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  while (MoreInVolume(reading, cursor)) {
    Stream* volume = cursor.stream;
    int64_t count = BufferedBytes(volume);
    // The volume is shorter than it measured, or cannot be read.
    if (count == 0) FatalError(1, "Fatal error in InputBit!\n");
    int64_t left_in_record = static_cast<int64_t>(reading.header.size - reading.produced);
    int64_t left_in_volume = cursor.length - TellStream(volume);
    if (count > left_in_record) count = left_in_record;
    if (count > left_in_volume) count = left_in_volume;
    TakeBytes(reading, sink, BufferCursor(volume), count);
    AdvanceBuffer(volume, count);
  }
}

// Huffman records move a block at a time while the volume's buffer holds the
// codes; the symbols the block leaves go one at a time, so every failure comes
// where the byte-by-byte decoder finds it, after the bytes before it are out.
void ProduceHuffmanBlocks(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  while (MoreInVolume(reading, cursor)) {
    int32_t count = HuffDecodeBlock(reading.huffman, reading.bits, cursor, reading.buffer, WantedBlock(reading));
    if (cursor.gap_reached) return;
    if (count == 0) {
      int byte = NextCodedByte(reading, cursor);
      if (cursor.gap_reached) return;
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
void ProduceRleBlocks(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  while (MoreInVolume(reading, cursor)) {
    Stream* volume = cursor.stream;
    int32_t wanted = WantedBlock(reading);
    int32_t count = 0;
    while (count < wanted && BufferLeft(volume) >= 2 && cursor.length - TellStream(volume) >= 2) {
      reading.buffer[count++] = static_cast<uint8_t>(RleDecodeByte(reading.rle, cursor));
    }
    if (count == 0) {
      const int byte = NextCodedByte(reading, cursor);
      if (cursor.gap_reached) return;
      reading.buffer[count++] = static_cast<uint8_t>(byte);
    }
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
bool RecordMayEndAt(const VolumeCursor& cursor, int64_t position) {
  if (position == cursor.length) return true;
  uint8_t bytes[HEADER_SIZE];
  if (ReadBlockAt(cursor.stream, position, bytes, HEADER_SIZE) != HEADER_SIZE) return false;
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
bool SizeFieldChanged(Walk& reading, VolumeCursor& cursor) {
  uint32_t crc = reading.mark.crc, crc32c = reading.mark.crc32c;
  auto passes_at = [&](int64_t position) {
    return CrcsMatch(reading, crc, crc32c) && RecordMayEndAt(cursor, position);
  };
  int64_t position = reading.mark.position;
  if (passes_at(position)) return true;
  if (reading.mode == MODE_RLE8) {
    // Decoded again from the mark, never up to the volume's end, where the
    // next byte would open the next volume. A record ends where a run does.
    const int64_t end = TellStream(cursor.stream);
    RleState rle = reading.mark.rle;
    SeekStream(cursor.stream, position);
    bool changed = false;
    for (;;) {
      int needed = rle.counter == 0 ? 2 : rle.counter > 128 ? 1 : 0;
      if (changed || TellStream(cursor.stream) + needed > cursor.length) break;
      auto byte = static_cast<uint8_t>(RleDecodeByte(rle, cursor));
      crc = UpdateCrcByte(crc, byte);
      if (reading.long_form) crc32c = UpdateCrc32cByte(crc32c, byte);
      changed = rle.counter == 0 && passes_at(TellStream(cursor.stream));
    }
    SeekStream(cursor.stream, end);
    return changed;
  }
  while (position < cursor.length) {
    int64_t count = cursor.length - position < IO_BUFFER_SIZE ? cursor.length - position : IO_BUFFER_SIZE;
    if (ReadBlockAt(cursor.stream, position, reading.buffer, count) != count) {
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

void FailRecord(Walk& reading) {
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

namespace {

// Whether a volume of `length` bytes, used up, holds what the set's volume
// size says it does: all of it within a record, all but less than a header
// between records.
bool LengthWhole(const VolumeCursor& cursor, int64_t length, bool in_record) {
  if (cursor.volume_size < 0) return true;
  if (in_record) return length == cursor.volume_size;
  return cursor.volume_size - length < LargestHeaderSize(cursor.version);
}

// Whether volume `index` is the set's last: as the recovery volumes' index
// counts them, else the last there.
bool LastVolume(const VolumeCursor& cursor, int32_t index) {
  if (cursor.indexed_volumes >= 0) return index + 1 >= cursor.indexed_volumes;
  return NextVolumeThere(cursor, index + 1) > LastVolumeOf(cursor);
}

// A volume cut short: of the set's volume size, which every volume but the
// last holds, or for the last one of the least it must have held, `least`,
// which is all its length can tell (and all, for a set of one volume).
void NameCutShort(Walk& reading, const VolumeCursor& cursor, int32_t index, int64_t length, int64_t least) {
  const bool last = LastVolume(cursor, index);
  int64_t whole = cursor.volume_size;
  if (last || whole < length) whole = index > 0 && whole > length ? std::min(least, whole) : least;
  Print("\nSundra file %s is cut short: %" PRId64 " of %" PRId64 " bytes.\n", VolumePath(cursor, index).c_str(), length,
        whole);
  reading.cut_named = index;
  ++reading.gaps;
}

void NameMissing(Walk& reading, const VolumeCursor& cursor, int32_t index) {
  Print("\nMissing sundra file %s.\n", VolumePath(cursor, index).c_str());
  ++reading.gaps;
}

// The bytes the header at `position` of the open volume takes, as far as its
// first bytes tell: fewer than it needs are there where it is cut.
int64_t HeaderBytesAt(const VolumeCursor& cursor, int64_t position) {
  uint8_t bytes[LONG_HEADER_SIZE] = {};
  int64_t wanted = std::min<int64_t>(LONG_HEADER_SIZE, cursor.length - position);
  int64_t got = wanted > 0 ? ReadBlockAt(cursor.stream, position, bytes, wanted) : 0;
  if (got >= HEADER_V1_SIZE && bytes[HEADER_NAME.offset] == 0) return EndRecordReadSize(cursor.version);
  if (cursor.version == VERSION_100) return HEADER_V1_SIZE;
  if (!IsLongForm(cursor.version)) return HEADER_SIZE;
  if (got < LONG_HEADER_SIZE) return LONG_HEADER_SIZE;
  return LONG_HEADER_SIZE + bytes[HEADER_HOST_NAME_SIZE.offset] +
         (HeadersChecked(cursor.version) ? HEADER_CHECK_SIZE : 0);
}

// Whether the bytes at `position` of the open volume, `count` of them there,
// look like a header the writer made, or the end record that ends the
// volume: a name of DOS with zeros after it, a moment, a known mode, and in
// the long form a host name s could create and its check. Bytes of data
// seldom pass.
bool LooksLikeHeaderAt(const VolumeCursor& cursor, const uint8_t* bytes, int64_t count, int64_t position) {
  const int16_t version = cursor.version;
  if (count < HEADER_V1_SIZE || version == VERSION_100) return false;
  const auto get16 = [bytes](int32_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  bool zeros = true;
  for (int32_t i = 0; i < HEADER_V1_SIZE && zeros; ++i) zeros = bytes[i] == 0;
  if (zeros) {
    if (HeadersChecked(version)) {
      if (count < LONG_END_RECORD_SIZE) return false;
      for (int32_t i = 0; i < LONG_HEADER_SIZE; ++i) {
        if (bytes[i] != 0) return false;
      }
      return HeaderCheck({cursor.index, position}, bytes, LONG_HEADER_SIZE) ==
             (bytes[LONG_HEADER_SIZE] | bytes[LONG_HEADER_SIZE + 1] << 8 | bytes[LONG_HEADER_SIZE + 2] << 16 |
              static_cast<uint32_t>(bytes[LONG_HEADER_SIZE + 3]) << 24);
    }
    const int64_t left = cursor.length - position;
    return left == HEADER_V1_SIZE || left == EndRecordSize(version);
  }
  char name[NAME_FIELD_SIZE];
  std::memcpy(name, bytes, NAME_FIELD_SIZE);
  const void* end = std::memchr(name, 0, NAME_FIELD_SIZE);
  if (end == nullptr) return false;
  for (auto* c = static_cast<const char*>(end); c < name + NAME_FIELD_SIZE; ++c) {
    if (*c != 0) return false;
  }
  if (!NameLooksWhole(name) || !StampLooksWhole(get16(HEADER_TIME.offset), get16(HEADER_DATE.offset))) return false;
  if (count < HEADER_SIZE || bytes[HEADER_MODE.offset] > LAST_MODE) return false;
  if (!IsLongForm(version)) return true;
  if (count < LONG_HEADER_SIZE) return false;
  const int32_t host_size = bytes[HEADER_HOST_NAME_SIZE.offset];
  const int32_t size = LONG_HEADER_SIZE + host_size + (HeadersChecked(version) ? HEADER_CHECK_SIZE : 0);
  if (host_size == 0 || count < size || get16(HEADER_PERMISSIONS.offset) > 0777) return false;
  if (!HeadersChecked(version)) return true;
  const int32_t at = LONG_HEADER_SIZE + host_size;
  return HeaderCheck({cursor.index, position}, bytes, at) ==
         (bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24);
}

bool LooksLikeHeaderAt(Walk& reading, const VolumeCursor& cursor, int64_t position) {
  const int64_t count = std::min<int64_t>(LargestHeaderSize(cursor.version), cursor.length - position);
  if (count <= 0) return false;
  if (ReadBlockAt(cursor.stream, position, reading.buffer, count) != count) {
    FatalError(1, "Fatal error in InputBit!\n");
  }
  return LooksLikeHeaderAt(cursor, reading.buffer, count, position);
}

// The first place from `from` on in the open volume that looks like a header,
// or -1.
int64_t FindHeader(Walk& reading, const VolumeCursor& cursor, int64_t from) {
  const int64_t largest = LargestHeaderSize(cursor.version);
  for (int64_t block = from; block < cursor.length;) {
    const int64_t count = std::min<int64_t>(IO_BUFFER_SIZE, cursor.length - block);
    if (ReadBlockAt(cursor.stream, block, reading.buffer, count) != count) {
      FatalError(1, "Fatal error in InputBit!\n");
    }
    // Only places whose largest header the block holds, but at the volume's end.
    int64_t places = block + count == cursor.length ? count : count - largest;
    for (int64_t i = 0; i < places; ++i) {
      if (LooksLikeHeaderAt(cursor, reading.buffer + i, count - i, block + i)) return block + i;
    }
    block += places;
  }
  return -1;
}

// Where a stored record whose bytes begin at `data` of volume `volume` ends
// by the set's layout, every volume but the last holding the set's volume
// size; false where the layout says nothing.
bool StoredRecordEnd(const VolumeCursor& cursor, int32_t volume, int64_t data, uint64_t size, HeaderPlace& end) {
  const int64_t whole = cursor.volume_size;
  if (whole <= SIGNATURE_SIZE || data > whole) return false;
  const auto room = static_cast<uint64_t>(whole - data);
  if (size <= room) {
    end = {volume, data + static_cast<int64_t>(size)};
    return true;
  }
  const auto per_volume = static_cast<uint64_t>(whole - SIGNATURE_SIZE);
  const uint64_t rest = size - room, more = (rest + per_volume - 1) / per_volume;
  if (volume + more > static_cast<uint64_t>(LastVolumeOf(cursor))) return false;
  end = {volume + static_cast<int32_t>(more), SIGNATURE_SIZE + static_cast<int64_t>(rest - (more - 1) * per_volume)};
  return true;
}

}  // namespace

void SinkWriteFailure(const Walk& reading) {
  const std::string shown = reading.sink_name != nullptr ? reading.sink_name : ShownRecordName(reading);
  FatalSystemError(1, "\nError writing %s.\n", shown.c_str());
}

void StartWalk(Walk& reading, VolumeCursor& cursor, uint8_t version_100_mode) {
  TakeVolumeSet(cursor);
  LockVolumeSet(cursor, StreamMode::READ);
  reading = Walk{};
  cursor.volume_size = -1;
  cursor.volume_size_checked = false;
  cursor.watch_gap = false;
  cursor.gap_reached = false;
  reading.version_100_mode = version_100_mode;
  for (const FileSpec* name : NamesAfterSet()) reading.names.push_back({name, false});
  reading.buffer = static_cast<uint8_t*>(std::malloc(IO_BUFFER_SIZE));
  if (reading.buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
}

void EndWalk(Walk& reading, VolumeCursor& cursor) {
  CloseVolume(cursor);
  ReleaseVolumeSet(cursor);
  std::free(reading.buffer);
  reading.buffer = nullptr;
}

bool VolumeUsedUp(const VolumeCursor& cursor) {
  return cursor.stream != nullptr && TellStream(cursor.stream) == cursor.length;
}

namespace {

// The record a gap cuts is failed. Gives where the walk may resume after it:
// where a stored record ends by the layout, or the place it was to resume at;
// `least`, the least the volume left held, takes the bytes the record had
// still to give.
HeaderPlace FailCutRecord(Walk& reading, const VolumeCursor& cursor, int64_t& least) {
  HeaderPlace end{-1, 0};
  if (reading.in_record) {
    // A record with a trailer ends where its bytes say, which are lost.
    if (reading.mode == MODE_STORED && !reading.trailer.present) {
      // A damaged size may be near 2^64: the least a cut volume held stops at the largest length.
      const uint64_t rest = reading.header.size - reading.produced;
      least = rest > static_cast<uint64_t>(INT64_MAX - least) ? INT64_MAX : least + static_cast<int64_t>(rest);
      if (!StoredRecordEnd(cursor, reading.data.volume, reading.data.offset, reading.header.size, end)) end = {-1, 0};
    }
    EndProgress();
    reading.in_record = false;
    reading.header_in_doubt = true;
    if (reading.chosen) FailRecord(reading);
  } else if (reading.resume.volume >= 0) {
    end = reading.resume;
  }
  return end;
}

// Nothing after the gap: the volume left is the last there. A set of one
// volume that ends before its end record is cut short, since its length
// cannot tell that more volumes were to follow.
void NameEndOfSet(Walk& reading, const VolumeCursor& cursor, int32_t left, bool whole, int64_t least) {
  if (left == reading.cut_named) return;
  if (!whole || (left == 0 && LastVolume(cursor, left))) {
    NameCutShort(reading, cursor, left, cursor.length, least);
  } else {
    NameMissing(reading, cursor, cursor.index);
  }
}

}  // namespace

bool ComeToVolume(Walk& reading, VolumeCursor& cursor) {
  if (cursor.index == 0) return true;
  const int32_t left = cursor.index - 1;
  // A volume the walk passes over to resume lies within the record it failed.
  const bool within = reading.in_record || reading.resume.volume >= cursor.index;
  if (StreamGoesOn(cursor, left, cursor.length, within)) return true;
  const bool whole = LengthWhole(cursor, cursor.length, within);
  int64_t least = cursor.length + EndRecordSize(cursor.version);
  const HeaderPlace end = FailCutRecord(reading, cursor, least);
  const int32_t next = NextVolumeThere(cursor, cursor.index);
  if (next > LastVolumeOf(cursor)) {
    NameEndOfSet(reading, cursor, left, whole, least);
    cursor.index = left;
    reading.set_ended = true;
    return false;
  }
  if (!whole && left != reading.cut_named) NameCutShort(reading, cursor, left, cursor.length, least);
  for (int32_t index = cursor.index; index < next; ++index) NameMissing(reading, cursor, index);
  // Past the gap, where the failed record ends if that is beyond it, else
  // at the first header that looks whole.
  reading.resume = end.volume >= next ? end : HeaderPlace{-1, 0};
  reading.searching = reading.resume.volume < 0;
  cursor.index = next;
  return true;
}

void EnterVolume(VolumeCursor& cursor) {
  if (FloppyMode(cursor)) return;
  if (cursor.index == 0) {
    cursor.volume_size = cursor.length;
  } else if (cursor.length > cursor.volume_size) {
    cursor.volume_size = -1;
  }
}

namespace {

// Where the walk resumes (reading.resume): false, the volume read to its end,
// where it lies within the failed record or the record ends with it;
// else at the place, where a header looks whole there, or searching for one.
bool ComeToResumePlace(Walk& reading, VolumeCursor& cursor) {
  // A volume within the failed record is left as it is.
  if (cursor.index < reading.resume.volume) {
    SeekStream(cursor.stream, cursor.length);
    return false;
  }
  const HeaderPlace resume = reading.resume;
  reading.resume.volume = -1;
  if (cursor.index == resume.volume && resume.offset == cursor.length) {
    // The record ends with the volume: the next header begins the next one.
    reading.resume = {resume.volume + 1, SIGNATURE_SIZE};
    SeekStream(cursor.stream, cursor.length);
    return false;
  }
  if (cursor.index == resume.volume && resume.offset < cursor.length &&
      LooksLikeHeaderAt(reading, cursor, resume.offset)) {
    SeekStream(cursor.stream, resume.offset);
  } else {
    reading.searching = true;
  }
  return true;
}

}  // namespace

bool ReachHeader(Walk& reading, VolumeCursor& cursor) {
  reading.found = false;
  if (reading.resume.volume >= 0 && !ComeToResumePlace(reading, cursor)) return false;
  if (reading.searching) {
    const int64_t at = FindHeader(reading, cursor, TellStream(cursor.stream));
    SeekStream(cursor.stream, at >= 0 ? at : cursor.length);
    if (at < 0) return false;
    reading.searching = false;
    reading.found = true;
    return true;
  }
  if (FloppyMode(cursor)) return true;
  const int64_t position = TellStream(cursor.stream);
  const int64_t needed = HeaderBytesAt(cursor, position);
  if (position + needed <= cursor.length) return true;
  // A volume of the set's size with more after it is whole: the header is damaged.
  if (!LastVolume(cursor, cursor.index) && cursor.length == cursor.volume_size) return true;
  NameCutShort(reading, cursor, cursor.index, cursor.length, position + needed + EndRecordSize(cursor.version));
  // The header's record is lost with it: the walk looks for the next header
  // in the volumes after this one.
  SeekStream(cursor.stream, cursor.length);
  reading.header_in_doubt = true;
  reading.searching = true;
  return false;
}

bool PassVolumeWithoutHeader(const Walk& reading, const VolumeCursor& cursor) {
  return !reading.in_record && VolumeUsedUp(cursor) && FloppyMode(cursor);
}

void LeaveVolume(VolumeCursor& cursor) {
  HideProgress();
  CloseVolume(cursor);
  ++cursor.index;
}

namespace {

// Where a record of a damaged mode byte ends is not known: where its bytes
// stored would end the next header may lie, in the volume open; else the walk
// looks for the next header from its bytes on.
void ResumeAfterUnknownMode(Walk& reading, VolumeCursor& cursor) {
  HeaderPlace end;
  const int64_t data = TellStream(cursor.stream);
  if (StoredRecordEnd(cursor, cursor.index, data, reading.header.size, end) && end.volume == cursor.index &&
      (end.offset == cursor.length || LooksLikeHeaderAt(reading, cursor, end.offset))) {
    reading.resume = end;
  } else {
    reading.searching = true;
  }
}

// A name as c takes it: the 8.3 name by its DOS mask, and in the long form
// the host name too, as it stands or by the shell's pattern. A name with a
// directory or a drive matches none, since no stored name has one.
bool NameMatches(const FileSpec& name, const Walk& reading) {
  if (name.drive != -1 || !name.dir.empty()) return false;
  if (reading.long_form) {
    const std::string typed = name.name + name.ext;
    const std::string_view host(reading.header.host_name, reading.header.host_name_size);
    if (host == typed || MatchesHostPattern(typed, host)) return true;
  }
  return MatchesDosMask(MaskText(name), reading.header.name);
}

// Every name is tried, so that each one that matches anything is known.
bool RecordChosen(Walk& reading) {
  if (reading.names.empty()) return true;
  bool chosen = false;
  for (Walk::ChosenName& name : reading.names) {
    if (!NameMatches(*name.mask, reading)) continue;
    name.matched = true;
    chosen = true;
  }
  return chosen;
}

// Through a command every volume is a transfer: the volumes that a stored
// record passed over fills, but for the one it ends in, are passed over
// unfetched where the set's layout says where it ends. The open volume is
// used up and holds the set's volume size, as every one before the last.
void PassFilledVolumes(Walk& reading, VolumeCursor& cursor) {
  const uint64_t rest = reading.header.size - reading.produced;
  if (rest == 0 || cursor.volume_size <= SIGNATURE_SIZE || cursor.length != cursor.volume_size) return;
  const auto per_volume = static_cast<uint64_t>(cursor.volume_size - SIGNATURE_SIZE);
  const uint64_t filled = (rest - 1) / per_volume;
  if (filled == 0 || cursor.index + filled >= static_cast<uint64_t>(LastVolumeOf(cursor))) return;
  LeaveVolume(cursor);
  cursor.index += static_cast<int32_t>(filled);
  reading.produced += filled * per_volume;
}

// A stored record passed over: the part of its bytes in the open volume is
// sought past, unread.
void PassStoredBytes(Walk& reading, VolumeCursor& cursor) {
  const int64_t position = TellStream(cursor.stream);
  int64_t count = static_cast<int64_t>(reading.header.size - reading.produced);
  if (count > cursor.length - position) count = cursor.length - position;
  SeekStream(cursor.stream, position + count);
  reading.produced += static_cast<uint64_t>(count);
  if (FromCommand()) PassFilledVolumes(reading, cursor);
}

}  // namespace

namespace {

// Reads the header where the walk stands and stops the run where it is
// damaged. A header that holds its check is the one chop wrote at this place,
// even after a failed record: the size that led here was checked with its own.
void ReadWholeHeader(Walk& reading, const VolumeCursor& cursor) {
  const HeaderPlace place{cursor.index, TellStream(cursor.stream)};
  reading.header = ReadRecordHeader(cursor.stream, cursor.version, cursor.path);
  bool whole = true;
  if (HeadersChecked(cursor.version)) {
    whole = HeaderCheckHolds(reading.header, place);
  } else if (reading.header_in_doubt) {
    whole = IsEndRecord(reading.header) ? EndRecordLooksWhole(reading.header, cursor)
                                        : HeaderLooksWhole(reading.header, cursor);
  }
  if (!whole) FatalError(1, "\nDamaged record header in %s.\n", cursor.path.c_str());
  reading.header_in_doubt = false;
}

// The record's bytes begin here: nothing is produced yet, and its running
// CRCs and decoder start afresh.
void StartRecordBytes(Walk& reading, const VolumeCursor& cursor) {
  reading.produced = 0;
  reading.trailer.present = false;
  if (HasTrailer(reading.header, cursor.version)) StartTrailerRecord(reading.trailer);
  reading.running_crc = CRC_START;
  reading.running_crc32c = CRC32C_START;
  if (reading.mode == MODE_RLE8) reading.rle = RleState{};
  if (reading.mode == MODE_HUFFMAN) {
    HuffInitModel(reading.huffman);
    reading.bits = BitFile{};
  }
  reading.data = {cursor.index, TellStream(cursor.stream)};
  reading.mark = {cursor.index, TellStream(cursor.stream), CRC_START, CRC32C_START, reading.rle};
}

}  // namespace

bool ReadHeader(Walk& reading, VolumeCursor& cursor) {
  reading.in_record = true;
  ReadWholeHeader(reading, cursor);
  if (IsEndRecord(reading.header)) {
    reading.set_ended = true;
    return false;
  }
  reading.mode = cursor.version == VERSION_100 ? reading.version_100_mode : reading.header.mode;
  reading.long_form = IsLongForm(cursor.version);
  reading.chosen = RecordChosen(reading);
  // A mode byte that names no mode is damaged (a set with header checks
  // never gets here with one): the record's end is not known. A record of no
  // length is never decoded, so its mode is never refused.
  if (reading.mode > LAST_MODE && reading.header.size > 0) {
    reading.in_record = false;
    reading.header_in_doubt = true;
    if (reading.chosen) {
      ++reading.files;
      Print("\nUnknown compression type.\n");
      FailRecord(reading);
    }
    ResumeAfterUnknownMode(reading, cursor);
    return false;
  }
  StartRecordBytes(reading, cursor);
  if (!reading.chosen) return true;
  ++reading.files;
  StartProgress(ShownRecordName(reading), static_cast<int64_t>(reading.header.size));
  return true;
}

namespace {

// A large stored record's bytes go out of mapped windows of the volume, each
// written into the sink while the CRC pool checks it, for as long as a window
// can be mapped; the block step takes the rest. The next window is mapped,
// its CRCs in line, before the one before it goes out.
void ProduceMappedWindows(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  StartRecordWindows(cursor);
  RecordWindow windows[2];
  int current = 0;
  bool mapped = MapRecordWindow(windows[0], cursor, TellStream(cursor.stream),
                                reading.header.size - reading.produced, reading.long_form);
  while (mapped) {
    RecordWindow& window = windows[current];
    const int64_t count = window.map.count;
    current = 1 - current;
    mapped = MapRecordWindow(windows[current], cursor, window.map.offset + count,
                             reading.header.size - reading.produced - static_cast<uint64_t>(count), reading.long_form);
    const bool written = WriteToSink(sink, window.map.bytes, count);
    const CrcRegisters registers = EndRecordWindow(window, cursor, {reading.running_crc, reading.running_crc32c});
    reading.running_crc = registers.crc;
    reading.running_crc32c = registers.crc32c;
    if (!written) SinkWriteFailure(reading);
    CountProduced(reading, count);
  }
}

// A stored record that runs on past the open volume needs the next one
// whatever comes after it: through a command, that volume's command runs
// while this volume is read.
void FetchWhereRecordRunsOn(const Walk& reading, const VolumeCursor& cursor) {
  // A record whose size follows its bytes may end in this volume, the last:
  // its next volume is fetched only once the walk comes to it.
  if (reading.trailer.present) return;
  const int64_t here = cursor.length - TellStream(cursor.stream);
  if (here < 0 || reading.header.size - reading.produced > static_cast<uint64_t>(here))
    FetchVolumeAhead(cursor, cursor.index + 1);
}

void ProduceRecordBytes(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  switch (reading.mode) {
    case MODE_STORED:
      FetchWhereRecordRunsOn(reading, cursor);
      if (reading.trailer.present) return ProduceTrailerRecordBytes(reading, cursor, sink);
      ProduceMappedWindows(reading, cursor, sink);
      ProduceStoredBlocks(reading, cursor, sink);
      return;
    case MODE_HUFFMAN:
      ProduceHuffmanBlocks(reading, cursor, sink);
      return;
    case MODE_RLE8:
      ProduceRleBlocks(reading, cursor, sink);
      return;
    default:
      // A record of no length is never decoded, so its mode is never refused.
      if (MoreInVolume(reading, cursor)) NextCodedByte(reading, cursor);
  }
}

}  // namespace

void ProduceBytes(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  if (reading.mark.volume != cursor.index) {
    reading.mark = {cursor.index, TellStream(cursor.stream), reading.running_crc, reading.running_crc32c, reading.rle};
  }
  if (!reading.chosen && reading.mode == MODE_STORED && !reading.trailer.present) {
    PassStoredBytes(reading, cursor);
    return;
  }
  // A coded record's next byte lies past a gap in the set: the volume is left
  // with the record in progress, which fails as the walk comes to the next.
  cursor.watch_gap = true;
  ProduceRecordBytes(reading, cursor, reading.chosen ? sink : nullptr);
  cursor.watch_gap = false;
  if (cursor.gap_reached) {
    cursor.gap_reached = false;
    LeaveVolume(cursor);
  }
}

bool RecordDone(const Walk& reading) { return reading.in_record && reading.produced == reading.header.size; }

RecordCheck CheckRecord(Walk& reading, VolumeCursor& cursor) {
  EndProgress();
  reading.in_record = false;
  if (cursor.version == VERSION_100) reading.set_ended = true;
  // A stored record passed over is not read: there is nothing to check, and
  // in a form without header checks no CRC tells that its size field led to
  // the next header, which is taken only where it looks whole.
  if (!reading.chosen && reading.mode == MODE_STORED) {
    reading.header_in_doubt = !HeadersChecked(cursor.version);
    return RecordCheck::PASSED;
  }
  if (reading.mode == MODE_HUFFMAN) {
    cursor.watch_gap = true;
    const int symbol = HuffDecode(reading.huffman, reading.bits, cursor);
    cursor.watch_gap = false;
    if (cursor.gap_reached) {
      cursor.gap_reached = false;
      LeaveVolume(cursor);
      reading.in_record = true;
      reading.set_ended = false;
      return RecordCheck::CUT;
    }
    if (symbol != STOP_SYMBOL) return RecordCheck::NO_END_OF_STREAM;
  }
  if (CrcsMatch(reading, reading.running_crc, reading.running_crc32c)) return RecordCheck::PASSED;
  const bool verbatim = reading.mode == MODE_STORED || reading.mode == MODE_RLE8;
  if (verbatim && !HeadersChecked(cursor.version) && cursor.version != VERSION_100 &&
      SizeFieldChanged(reading, cursor)) {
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
  if (check == RecordCheck::CUT) return;
  if (check != RecordCheck::FAILED_CRC) FatalError(1, "%s", CheckFailureText(check));
  reading.header_in_doubt = true;
  if (!reading.chosen) return;
  Print("%s", CheckFailureText(check));
  FailRecord(reading);
}

namespace {

// Comes to the volume cursor.index names (ComeToVolume), and notes in
// reading.gap what it named on the way: whether there is a GAP to tell.
bool CameAcrossGap(Walk& reading, VolumeCursor& cursor) {
  const int32_t gaps = reading.gaps, failed = reading.failed;
  reading.gap.left = cursor.index - 1;
  ComeToVolume(reading, cursor);
  reading.gap.named = reading.gaps - gaps;
  reading.gap.record_failed = reading.failed != failed;
  return reading.gap.named > 0 || reading.gap.record_failed;
}

// At a header: the record it begins, the end of the set, or a record failed
// at its header, which the walk resumes after.
WalkEvent StartNextRecord(Walk& reading, VolumeCursor& cursor) {
  if (!ReachHeader(reading, cursor)) {
    reading.step = WalkStep::NO_HEADER;
    return WalkEvent::NO_HEADER;
  }
  if (ReadHeader(reading, cursor)) {
    reading.step = WalkStep::PRODUCE;
    return WalkEvent::RECORD_STARTED;
  }
  reading.step = WalkStep::LOOP;
  return reading.set_ended ? WalkEvent::SET_ENDED : WalkEvent::RECORD_REFUSED;
}

// As much of the record as the open volume holds, and its check once it is whole.
bool ProduceAndCheck(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  ProduceBytes(reading, cursor, sink);
  if (RecordDone(reading)) {
    reading.check = CheckRecord(reading, cursor);
    reading.step = WalkStep::CHECKED;
    return true;
  }
  if (VolumeUsedUp(cursor)) LeaveVolume(cursor);
  reading.step = WalkStep::LOOP;
  return false;
}

// After the reader has seen the record checked: the run goes on after a
// failure, or stops with it, and a volume used up is left.
void GoOnAfterCheck(Walk& reading, VolumeCursor& cursor) {
  if (reading.check != RecordCheck::PASSED) GoOnAfterFailure(reading, reading.check);
  if (!reading.set_ended && VolumeUsedUp(cursor)) LeaveVolume(cursor);
  reading.step = WalkStep::LOOP;
}

}  // namespace

bool CodedRecordUnderWay(const Walk& reading) { return reading.in_record && reading.mode != MODE_STORED; }

// Each step goes on from where the call before came back to the reader
// (reading.step); LOOP is the top of the loop, which a volume or a record
// passes through on its way. It stays one function, a case for each such
// place in the order a volume and a record reach them, so that the loop
// reads as one.
WalkEvent NextWalkEvent(Walk& reading, VolumeCursor& cursor, Stream* sink) {
  for (;;) {
    switch (reading.step) {
      case WalkStep::LOOP:
        if (reading.set_ended) return WalkEvent::SET_ENDED;
        reading.step = WalkStep::GO_ON;
        return WalkEvent::READING_ON;
      case WalkStep::GO_ON:
        if (cursor.stream != nullptr) {
          reading.step = reading.in_record ? WalkStep::PRODUCE : WalkStep::HEADER;
          break;
        }
        reading.step = WalkStep::CAME;
        if (CameAcrossGap(reading, cursor)) return WalkEvent::GAP;
        break;
      case WalkStep::CAME:
        // With nothing after the gap the walk has ended there.
        if (reading.set_ended) {
          reading.step = WalkStep::LOOP;
          break;
        }
        reading.step = WalkStep::OPEN;
        return WalkEvent::VOLUME_NEXT;
      case WalkStep::OPEN:
        OpenNextVolume(cursor);
        reading.step = WalkStep::SIGNATURE;
        return WalkEvent::VOLUME_OPENED;
      case WalkStep::SIGNATURE:
        ReadVolumeSignature(cursor);
        EnterVolume(cursor);
        reading.step = WalkStep::ENTERED;
        return WalkEvent::VOLUME_ENTERED;
      case WalkStep::ENTERED:
        if (PassVolumeWithoutHeader(reading, cursor)) {
          LeaveVolume(cursor);
          reading.step = WalkStep::LOOP;
        } else {
          reading.step = reading.in_record ? WalkStep::PRODUCE : WalkStep::HEADER;
        }
        break;
      case WalkStep::HEADER:
        return StartNextRecord(reading, cursor);
      case WalkStep::NO_HEADER:
        if (!reading.set_ended) LeaveVolume(cursor);
        reading.step = WalkStep::LOOP;
        break;
      case WalkStep::PRODUCE:
        reading.step = WalkStep::PRODUCING;
        return WalkEvent::READING_ON;
      case WalkStep::PRODUCING:
        if (ProduceAndCheck(reading, cursor, sink)) return WalkEvent::RECORD_CHECKED;
        break;
      case WalkStep::CHECKED:
        GoOnAfterCheck(reading, cursor);
        break;
    }
  }
}

void ShowWalkSummary(const Walk& reading, const VolumeCursor& cursor, const char* verb) {
  int count = cursor.index + 1;
  Print("\n%" PRId32 " files %s %d sundra file%s.\n", reading.files, verb, count, count > 1 ? "s" : "");
  if (reading.failed > 0) {
    Print("%" PRId32 " file%s failed: %s\n", reading.failed, reading.failed > 1 ? "s" : "",
          reading.failed_names.c_str());
  }
  // As c says it of a mask that matches nothing.
  for (const Walk::ChosenName& name : reading.names) {
    if (!name.matched) Print("\nCannot find %s.\n", MaskText(*name.mask).c_str());
  }
}

namespace {

bool NameUnmatched(const Walk& reading) {
  for (const Walk::ChosenName& name : reading.names) {
    if (!name.matched) return true;
  }
  return false;
}

// Stored names come from a file anyone may have written: a name is created
// only in the current directory, and never over a volume of the set being
// read. An 8.3 name has neither a drive nor a DOS directory in it either.
bool NameIsSafe(std::string_view name) {
  return HostNameIsSafe(name) && name.find_first_of(":\\") == std::string_view::npos;
}

bool IsVolumeOfSet(Walk& reading, const VolumeCursor& cursor, const FileIdentity& target) {
  if (!target.exists) return false;
  if (cursor.stream != nullptr && SameFile(target, IdentifyStream(cursor.stream))) return true;
  if (!reading.volume_files_known) {
    for (int32_t index : VolumesInDirectory(cursor))
      reading.volume_files.push_back(IdentifyPath(VolumePath(cursor, index)));
    reading.volume_files_known = true;
  }
  for (const FileIdentity& volume : reading.volume_files) {
    if (SameFile(target, volume)) return true;
  }
  return false;
}

}  // namespace

bool RecordNameCreatable(Walk& reading, const VolumeCursor& cursor) {
  if (reading.long_form) {
    const std::string host(reading.header.host_name, reading.header.host_name_size);
    return HostNameIsSafe(host) && !IsVolumeOfSet(reading, cursor, IdentifyHostPath(host));
  }
  // The file replaced is the one of the stored name, never one whose made-up
  // 8.3 name it is (OpenReplacement names it by HostPathToCreate too).
  const char* name = reading.header.name;
  return NameIsSafe(name) && !IsVolumeOfSet(reading, cursor, IdentifyPathToCreate(name));
}

int WalkExitCode(const Walk& reading) {
  return reading.failed > 0 || reading.gaps > 0 || NameUnmatched(reading) ? 1 : 0;
}

std::string ShownRecordName(const Walk& reading) {
  if (reading.long_form) return ShownName({reading.header.host_name, reading.header.host_name_size});
  return ShownName(reading.header.name);
}

std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}
