#include "volume/format.h"

#include <algorithm>
#include <cstring>

#include "cli/fatal.h"
#include "platform/stream.h"
#include "volume/sequence.h"

namespace {

void PutLittleEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

[[noreturn]] void DamagedHeader(const VolumeCursor& volumes) {
  FatalError(1, "\nDamaged record header in %s.\n", volumes.path.c_str());
}

}  // namespace

int16_t SignatureVersion(const uint8_t* bytes) {
  if (std::equal(SIGNATURE_V2.begin(), SIGNATURE_V2.end(), bytes)) return VERSION_200;
  if (std::equal(SIGNATURE_LONG.begin(), SIGNATURE_LONG.end(), bytes)) return VERSION_201;
  if (std::equal(SIGNATURE_V1.begin(), SIGNATURE_V1.end(), bytes)) return VERSION_100;
  return 0;
}

std::array<uint8_t, HEADER_SIZE> EncodeRecordHeader(const RecordHeader& header) {
  std::array<uint8_t, HEADER_SIZE> bytes{};
  size_t length = strnlen(header.name, NAME_FIELD_SIZE - 1);
  std::memcpy(bytes.data(), header.name, length);
  PutLittleEndian(&bytes[13], header.time, 2);
  PutLittleEndian(&bytes[15], header.date, 2);
  PutLittleEndian(&bytes[17], header.size, 4);
  PutLittleEndian(&bytes[21], header.crc, 4);
  bytes[25] = header.mode;
  return bytes;
}

EncodedHeader EncodeLongRecordHeader(const RecordHeader& header) {
  EncodedHeader encoded;
  auto short_form = EncodeRecordHeader(header);
  uint8_t* bytes = encoded.bytes.data();
  std::memcpy(bytes, short_form.data(), HEADER_SIZE);
  PutLittleEndian(&bytes[26], header.size >> 32, 4);
  PutLittleEndian(&bytes[30], static_cast<uint64_t>(header.modified_ns), 8);
  PutLittleEndian(&bytes[38], header.permissions, 2);
  PutLittleEndian(&bytes[40], header.crc32c, 4);
  bytes[44] = header.host_name_size;
  std::memcpy(&bytes[LONG_HEADER_SIZE], header.host_name, header.host_name_size);
  encoded.size = LONG_HEADER_SIZE + header.host_name_size;
  return encoded;
}

EncodedHeader EncodeRecordHeaderAs(const RecordHeader& header, bool long_form) {
  if (long_form) return EncodeLongRecordHeader(header);
  EncodedHeader encoded;
  auto bytes = EncodeRecordHeader(header);
  std::memcpy(encoded.bytes.data(), bytes.data(), HEADER_SIZE);
  encoded.size = HEADER_SIZE;
  return encoded;
}

RecordHeader ReadRecordHeader(const VolumeCursor& volumes) {
  Stream* stream = volumes.stream;
  uint8_t bytes[HEADER_SIZE - 1];
  if (ReadBlock(stream, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) DamagedHeader(volumes);
  RecordHeader header;
  if (std::memchr(bytes, 0, NAME_FIELD_SIZE) == nullptr) DamagedHeader(volumes);
  std::memcpy(header.name, bytes, NAME_FIELD_SIZE);
  header.time = static_cast<uint16_t>(GetLittleEndian(&bytes[13], 2));
  header.date = static_cast<uint16_t>(GetLittleEndian(&bytes[15], 2));
  header.size = GetLittleEndian(&bytes[17], 4);
  header.crc = static_cast<uint32_t>(GetLittleEndian(&bytes[21], 4));
  if (volumes.version == VERSION_200 && !IsEndRecord(header)) {
    int mode = GetByte(stream);
    if (mode == STREAM_EOF) DamagedHeader(volumes);
    header.mode = static_cast<uint8_t>(mode);
  }
  if (volumes.version == VERSION_201 && !IsEndRecord(header)) {
    uint8_t rest[LONG_HEADER_SIZE - (HEADER_SIZE - 1)];
    if (ReadBlock(stream, rest, sizeof rest) != static_cast<int64_t>(sizeof rest)) DamagedHeader(volumes);
    header.mode = rest[0];
    header.size |= GetLittleEndian(&rest[1], 4) << 32;
    header.modified_ns = static_cast<int64_t>(GetLittleEndian(&rest[5], 8));
    header.permissions = static_cast<uint16_t>(GetLittleEndian(&rest[13], 2));
    header.crc32c = static_cast<uint32_t>(GetLittleEndian(&rest[15], 4));
    header.host_name_size = rest[19];
    if (header.size > LARGEST_LONG_SIZE || header.host_name_size == 0) DamagedHeader(volumes);
    // The name lies in this volume: a header is never cut by a volume end.
    if (ReadBlock(stream, header.host_name, header.host_name_size) != header.host_name_size) DamagedHeader(volumes);
  }
  return header;
}
