// The bytes of a volume set: the signature at the start of every volume, the
// header in front of each stored file, and the end record, in the 2.0 form and
// in the long form, which adds what the 2.0 header cannot hold: sizes beyond
// 32 bits, the host name, the time to the nanosecond, the permission bits and
// a CRC-32C. All integers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct Stream;

// Where a field lies in its record, in bytes from the record's start.
struct FieldSpan {
  int32_t offset;
  int32_t size;
};

// A field's value, little-endian, written into and read out of its record.
void PutField(uint8_t* record, FieldSpan field, uint64_t value);
uint64_t GetField(const uint8_t* record, FieldSpan field);

// The signature, the first 12 bytes of every volume: the text "SUNDRA 1.0" or
// "SUNDRA 2.0", the DOS end-of-file mark 0x1A and the form: 0x02 for the long
// form, 0x01 for its first revision, whose headers carry no check (still
// read, never written), and 0x00 otherwise.
constexpr FieldSpan SIGNATURE_TEXT = {0, 10};
constexpr FieldSpan SIGNATURE_MARK = {10, 1};
constexpr FieldSpan SIGNATURE_FORM = {11, 1};
constexpr int SIGNATURE_SIZE = 12;

// The record header in front of each stored file. Version 1.0 ends before the
// mode, version 2.0 after it; the long form goes on to its host name, which
// has HEADER_HOST_NAME_SIZE bytes, and then to the header's check. The end
// record is a header of zero bytes in the set's form, known by its empty name:
// 26 bytes, or 45 and its check in the long form (45 alone in version 201).
//
// The check is the CRC-32C of the volume's number (2 bytes), the header's
// offset in its volume (8 bytes) and the header's bytes before the check
// (codec/header_check.h). It covers the size, so a damaged size is found at
// its own header instead of leading the reader astray; and it ties the header
// to its place, so a genuine header of another set that a stored file holds
// (a copy of a volume) passes only at the volume number and offset it was
// written at.
constexpr FieldSpan HEADER_NAME = {0, 13};  // zero-terminated inside the field
constexpr FieldSpan HEADER_TIME = {13, 2};  // DOS packed time
constexpr FieldSpan HEADER_DATE = {15, 2};  // DOS packed date
constexpr FieldSpan HEADER_SIZE_LOW = {17, 4};
constexpr FieldSpan HEADER_CRC = {21, 4};   // the archive CRC
constexpr FieldSpan HEADER_MODE = {25, 1};  // 0 stored, 1 RLE8, 2 Huffman
constexpr FieldSpan HEADER_SIZE_HIGH = {26, 4};
constexpr FieldSpan HEADER_MODIFIED_NS = {30, 8};
constexpr FieldSpan HEADER_PERMISSIONS = {38, 2};
constexpr FieldSpan HEADER_CRC32C = {40, 4};
constexpr FieldSpan HEADER_HOST_NAME_SIZE = {44, 1};
constexpr int32_t HEADER_HOST_NAME = 45;
constexpr int HEADER_CHECK_SIZE = 4;  // after the host name; in the end record at HEADER_HOST_NAME

constexpr int32_t FieldEnd(FieldSpan field) { return field.offset + field.size; }

constexpr int NAME_FIELD_SIZE = HEADER_NAME.size;
constexpr int HEADER_V1_SIZE = HEADER_MODE.offset;
constexpr int HEADER_SIZE = FieldEnd(HEADER_MODE);  // version 2.0
constexpr int END_RECORD_SIZE = HEADER_SIZE;
constexpr int LONG_HEADER_SIZE = HEADER_HOST_NAME;  // the long form's header without its host name
constexpr int LONG_END_RECORD_SIZE = LONG_HEADER_SIZE + HEADER_CHECK_SIZE;
constexpr int UNCHECKED_END_RECORD_SIZE = LONG_HEADER_SIZE;  // version 201
constexpr int MAX_HOST_NAME_SIZE = 255;
constexpr int16_t VERSION_100 = 100;
constexpr int16_t VERSION_200 = 200;
constexpr int16_t VERSION_201 = 201;  // the long form without header checks
constexpr int16_t VERSION_202 = 202;  // the long form
// The long form whose record may give its size after its bytes (standard
// input chopped into a command): a reader of version 202 refuses it.
constexpr int16_t VERSION_203 = 203;
constexpr uint64_t LARGEST_LONG_SIZE = 0x7FFFFFFFFFFFFFFFull;

// A record whose size is not known when its header goes out: standard input
// of the long form handed to a command (chop --filter), where no volume can
// be patched once it is delivered. Its header's size field is
// SIZE_IN_TRAILER, which no file has, and its CRCs are 0; its bytes follow
// in segments, each its length (4 bytes, 1 to 2^31 - 1) and that many bytes,
// and a length of 0 ends them. The trailer comes next, as zip's data
// descriptor does: the size, the CRC and the CRC-32C, and the check of the
// trailer's first 16 bytes for the place of its first byte, as a header's
// (codec/header_check.h). Segment lengths and the trailer run on into the
// next volume as the bytes do. Only version 203 has such records, and a set
// has them only where its volumes say 203.
constexpr uint64_t SIZE_IN_TRAILER = LARGEST_LONG_SIZE;
constexpr int SEGMENT_LENGTH_SIZE = 4;
constexpr FieldSpan TRAILER_SIZE = {0, 8};
constexpr FieldSpan TRAILER_CRC = {8, 4};
constexpr FieldSpan TRAILER_CRC32C = {12, 4};
constexpr FieldSpan TRAILER_CHECK = {16, 4};
constexpr int TRAILER_BYTES = FieldEnd(TRAILER_CHECK);

using VolumeSignature = std::array<uint8_t, SIGNATURE_SIZE>;
constexpr VolumeSignature SIGNATURE_V1 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '1', '.', '0', 0x1A, 0x00};
constexpr VolumeSignature SIGNATURE_V2 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x00};
// A reader of the 2.0 form compares all 12 bytes, so it refuses a long-form set
// at its first volume instead of misreading it; so does a reader of version
// 201 a set of version 202, and one of 202 a set of version 203.
constexpr VolumeSignature SIGNATURE_LONG = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x02};
constexpr VolumeSignature SIGNATURE_LONG_201 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x01};
constexpr VolumeSignature SIGNATURE_LONG_203 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x03};

inline bool IsLongForm(int16_t version) {
  return version == VERSION_201 || version == VERSION_202 || version == VERSION_203;
}
// Whether the set's headers carry their check.
inline bool HeadersChecked(int16_t version) { return version == VERSION_202 || version == VERSION_203; }
// The signature of each volume of a set written in `version` (200, 202 or 203).
const VolumeSignature& SignatureOf(int16_t version);

struct RecordHeader {
  char name[NAME_FIELD_SIZE] = {};  // zero-terminated inside the field; empty in the end record
  uint16_t time = 0;
  uint16_t date = 0;
  uint64_t size = 0;  // below 2^32 in the 2.0 form
  uint32_t crc = 0;
  uint8_t mode = 0;
  // The long form only.
  int64_t modified_ns = 0;   // nanoseconds since 1970-01-01 UTC
  uint16_t permissions = 0;  // st_mode & 0777
  uint32_t crc32c = 0;
  uint8_t host_name_size = 0;                   // 1 to 255
  char host_name[MAX_HOST_NAME_SIZE + 1] = {};  // the name in its directory; a 0x00 ends it only as read
  uint32_t check = 0;                           // version 202, the end record too
};

// 100, 200, 201 or 202 for the four signatures, 0 for anything else.
int16_t SignatureVersion(const uint8_t* bytes);

// The 26 bytes of a version 2.0 header. The name field is zero after the
// name, so the same files always give the same bytes.
std::array<uint8_t, HEADER_SIZE> EncodeRecordHeader(const RecordHeader& header);

// The 45 bytes, the host name and the check of a long-form header; the check
// is the header's field `check`, which codec/header_check.h computes.
struct EncodedHeader {
  std::array<uint8_t, LONG_HEADER_SIZE + MAX_HOST_NAME_SIZE + HEADER_CHECK_SIZE> bytes{};
  int32_t size = 0;
};
EncodedHeader EncodeLongRecordHeader(const RecordHeader& header);
// The header in the form a set is written in: the 2.0 form's 26 bytes or the long form's.
EncodedHeader EncodeRecordHeaderAs(const RecordHeader& header, bool long_form);
// The end record in the form a set is written in, with `check` in the long form.
EncodedHeader EncodeEndRecordAs(bool long_form, uint32_t check);

// Reads a header field by field from `stream`, a volume of `version` at
// `path` (the name a message gives it), where it stands; for
// version 200 and above the mode byte and the rest of the header too, unless
// the header is the end record, which is known by its empty name and read no
// further, but in version 202, where it is read to its check, which the caller
// compares (codec/header_check.h). A header cut short, a name without its
// terminator, a long header's host name of 0 bytes and a size beyond 2^63 - 1
// are fatal, and in version 202 a name field not zero after the name and an
// end record whose bytes are not all zero.
RecordHeader ReadRecordHeader(Stream* stream, int16_t version, const std::string& path);

// The most bytes a header or the end record takes in a set of `version`: a
// volume with less room left is closed, and the record goes whole into the next.
int32_t LargestHeaderSize(int16_t version);
// The bytes of the end record a reader reads in a set of `version`, and all
// the bytes the writer puts there.
int32_t EndRecordReadSize(int16_t version);
int32_t EndRecordSize(int16_t version);

inline bool IsEndRecord(const RecordHeader& header) { return header.name[0] == '\0'; }
