/*
 * Turns record headers and end records into their bytes on a volume and back, and maps signatures
 * to version numbers. The encoders build on one another: the long form starts from the 26 bytes of
 * the 2.0 form and adds its own fields, host name and check. ReadRecordHeader goes the other way
 * in stages, because how far to read depends on the version and on whether the name is empty. It
 * leaves the stream just after the bytes it consumed, and any short read or impossible field ends
 * in FatalError. Checks are only stored and loaded here, not computed or compared.
 */
#include "volume/format.h"

#include <algorithm>
#include <cstring>

#include "cli/fatal.h"
#include "platform/stream.h"

// Bytes of the value above the field's size are dropped without notice. The size field relies on
// this: HEADER_SIZE_LOW takes the low 32 bits of a 64-bit size, and HEADER_SIZE_HIGH gets the rest
// separately.
void PutField(uint8_t* record, FieldSpan field, uint64_t value) {
  for (int i = 0; i < field.size; ++i) record[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Starts at the field's last byte, the most significant one, so bytes 04 03 02 01 come out as
// 0x01020304.
uint64_t GetField(const uint8_t* record, FieldSpan field) {
  uint64_t value = 0;
  for (int i = field.size - 1; i >= 0; --i) value = (value << 8) | record[field.offset + i];
  return value;
}

namespace {

// The volume a header is read from: its stream, its version and its path for a message.
struct HeaderSource {
  Stream* stream;
  int16_t version;
  // A reference, so a HeaderSource must not outlive the string passed to ReadRecordHeader.
  const std::string& path;
};

[[noreturn]] void DamagedHeader(const HeaderSource& volume) {
  FatalError(1, "\nDamaged record header in %s.\n", volume.path.c_str());
}

// Reads the next `count` bytes of a header into its `record` from offset `at` on.
void ReadHeaderBytes(const HeaderSource& volume, uint8_t* record, int32_t at, int32_t count) {
  // A header that runs into the end of the volume counts as damaged, so callers can use the bytes
  // without a length test.
  if (ReadBlock(volume.stream, record + at, count) != count) DamagedHeader(volume);
}

bool ZerosAfterName(const char* field) {
  for (size_t i = strnlen(field, NAME_FIELD_SIZE); i < NAME_FIELD_SIZE; ++i) {
    if (field[i] != '\0') return false;
  }
  return true;
}

// Version 202: the check that closes a header, as stored.
uint32_t ReadCheck(const HeaderSource& volume) {
  uint8_t check[HEADER_CHECK_SIZE];
  ReadHeaderBytes(volume, check, 0, HEADER_CHECK_SIZE);
  return static_cast<uint32_t>(GetField(check, {0, HEADER_CHECK_SIZE}));
}

}  // namespace

// Compares all SIGNATURE_SIZE bytes, so the caller must supply at least 12.
int16_t SignatureVersion(const uint8_t* bytes) {
  if (std::equal(SIGNATURE_V2.begin(), SIGNATURE_V2.end(), bytes)) return VERSION_200;
  if (std::equal(SIGNATURE_LONG.begin(), SIGNATURE_LONG.end(), bytes)) return VERSION_202;
  if (std::equal(SIGNATURE_LONG_203.begin(), SIGNATURE_LONG_203.end(), bytes)) return VERSION_203;
  if (std::equal(SIGNATURE_LONG_201.begin(), SIGNATURE_LONG_201.end(), bytes)) return VERSION_201;
  if (std::equal(SIGNATURE_V1.begin(), SIGNATURE_V1.end(), bytes)) return VERSION_100;
  return 0;
}

const VolumeSignature& SignatureOf(int16_t version) {
  // Version 203 is tested first because IsLongForm holds for it too and would give it the
  // signature of 202.
  if (version == VERSION_203) return SIGNATURE_LONG_203;
  return IsLongForm(version) ? SIGNATURE_LONG : SIGNATURE_V2;
}

std::array<uint8_t, HEADER_SIZE> EncodeRecordHeader(const RecordHeader& header) {
  std::array<uint8_t, HEADER_SIZE> bytes{};
  // At most 12 characters are copied into the zeroed array, so the 13-byte field keeps a
  // terminator even if the name fills it.
  size_t length = strnlen(header.name, NAME_FIELD_SIZE - 1);
  std::memcpy(&bytes[HEADER_NAME.offset], header.name, length);
  PutField(bytes.data(), HEADER_TIME, header.time);
  PutField(bytes.data(), HEADER_DATE, header.date);
  PutField(bytes.data(), HEADER_SIZE_LOW, header.size);
  PutField(bytes.data(), HEADER_CRC, header.crc);
  PutField(bytes.data(), HEADER_MODE, header.mode);
  return bytes;
}

EncodedHeader EncodeLongRecordHeader(const RecordHeader& header) {
  EncodedHeader encoded;
  auto short_form = EncodeRecordHeader(header);
  uint8_t* bytes = encoded.bytes.data();
  std::memcpy(bytes, short_form.data(), HEADER_SIZE);
  PutField(bytes, HEADER_SIZE_HIGH, header.size >> 32);
  // The cast keeps the two's complement bits, so times before 1970 survive the trip through
  // GetField and back.
  PutField(bytes, HEADER_MODIFIED_NS, static_cast<uint64_t>(header.modified_ns));
  PutField(bytes, HEADER_PERMISSIONS, header.permissions);
  PutField(bytes, HEADER_CRC32C, header.crc32c);
  PutField(bytes, HEADER_HOST_NAME_SIZE, header.host_name_size);
  std::memcpy(&bytes[HEADER_HOST_NAME], header.host_name, header.host_name_size);
  // The check has no fixed offset: after a host name of 24 bytes it lies at 45 + 24 = 69, and the
  // header is 73 bytes long.
  PutField(bytes, {HEADER_HOST_NAME + header.host_name_size, HEADER_CHECK_SIZE}, header.check);
  encoded.size = HEADER_HOST_NAME + header.host_name_size + HEADER_CHECK_SIZE;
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

EncodedHeader EncodeEndRecordAs(bool long_form, uint32_t check) {
  EncodedHeader encoded;
  encoded.size = long_form ? LONG_END_RECORD_SIZE : END_RECORD_SIZE;
  // The record's other bytes are already zero from EncodedHeader's initializer. In the 2.0 form
  // `check` is ignored.
  if (long_form) PutField(encoded.bytes.data(), {LONG_HEADER_SIZE, HEADER_CHECK_SIZE}, check);
  return encoded;
}

RecordHeader ReadRecordHeader(Stream* stream, int16_t version, const std::string& path) {
  const HeaderSource volume{stream, version, path};
  const bool checked = HeadersChecked(version);
  // The fields of every version first; an end record is known by them.
  uint8_t bytes[LONG_HEADER_SIZE + MAX_HOST_NAME_SIZE];
  ReadHeaderBytes(volume, bytes, 0, HEADER_V1_SIZE);
  RecordHeader header;
  // Must come before IsEndRecord and any use of the name as a C string, which need the terminator.
  if (std::memchr(&bytes[HEADER_NAME.offset], 0, HEADER_NAME.size) == nullptr) DamagedHeader(volume);
  std::memcpy(header.name, &bytes[HEADER_NAME.offset], HEADER_NAME.size);
  // The writer fills the name field with zeros after the name, so the header
  // encoded again from its fields is the header as read, check and all.
  if (checked && !ZerosAfterName(header.name)) DamagedHeader(volume);
  header.time = static_cast<uint16_t>(GetField(bytes, HEADER_TIME));
  header.date = static_cast<uint16_t>(GetField(bytes, HEADER_DATE));
  header.size = GetField(bytes, HEADER_SIZE_LOW);
  header.crc = static_cast<uint32_t>(GetField(bytes, HEADER_CRC));
  const bool long_form = IsLongForm(version);
  // Here an empty name alone is not enough: the remaining 20 bytes are read and all 45 must be
  // zero, so a header that merely lost its name is not taken for the end of the set.
  if (checked && IsEndRecord(header)) {
    ReadHeaderBytes(volume, bytes, HEADER_V1_SIZE, LONG_HEADER_SIZE - HEADER_V1_SIZE);
    const uint8_t zeros[LONG_HEADER_SIZE] = {};
    if (std::memcmp(bytes, zeros, LONG_HEADER_SIZE) != 0) DamagedHeader(volume);
    header.check = ReadCheck(volume);
    return header;
  }
  // Version 1.0 headers are complete after 25 bytes, and so is what is read of an end record in
  // versions 200 and 201.
  if ((version != VERSION_200 && !long_form) || IsEndRecord(header)) return header;
  // Reads one byte, the mode, in the 2.0 form, and 20 bytes in the long form.
  ReadHeaderBytes(volume, bytes, HEADER_V1_SIZE, (long_form ? LONG_HEADER_SIZE : HEADER_SIZE) - HEADER_V1_SIZE);
  header.mode = static_cast<uint8_t>(GetField(bytes, HEADER_MODE));
  if (!long_form) return header;
  header.size |= GetField(bytes, HEADER_SIZE_HIGH) << 32;
  header.modified_ns = static_cast<int64_t>(GetField(bytes, HEADER_MODIFIED_NS));
  header.permissions = static_cast<uint16_t>(GetField(bytes, HEADER_PERMISSIONS));
  header.crc32c = static_cast<uint32_t>(GetField(bytes, HEADER_CRC32C));
  header.host_name_size = static_cast<uint8_t>(GetField(bytes, HEADER_HOST_NAME_SIZE));
  // The host name's size comes from one byte, so it cannot exceed the 255 bytes that `bytes` has
  // room for; only zero needs refusing.
  if (header.size > LARGEST_LONG_SIZE || header.host_name_size == 0) DamagedHeader(volume);
  // The name lies in this volume: a header is never cut by a volume end.
  ReadHeaderBytes(volume, bytes, HEADER_HOST_NAME, header.host_name_size);
  std::memcpy(header.host_name, &bytes[HEADER_HOST_NAME], header.host_name_size);
  if (checked) header.check = ReadCheck(volume);
  return header;
}

int32_t LargestHeaderSize(int16_t version) {
  if (version == VERSION_100) return HEADER_V1_SIZE;
  if (!IsLongForm(version)) return HEADER_SIZE;
  // Comes to 300 bytes for version 201 and 304 for 202 and 203.
  return LONG_HEADER_SIZE + MAX_HOST_NAME_SIZE + (HeadersChecked(version) ? HEADER_CHECK_SIZE : 0);
}

int32_t EndRecordReadSize(int16_t version) { return HeadersChecked(version) ? LONG_END_RECORD_SIZE : HEADER_V1_SIZE; }

int32_t EndRecordSize(int16_t version) {
  if (version == VERSION_100) return HEADER_V1_SIZE;
  if (!IsLongForm(version)) return END_RECORD_SIZE;
  return HeadersChecked(version) ? LONG_END_RECORD_SIZE : UNCHECKED_END_RECORD_SIZE;
}
