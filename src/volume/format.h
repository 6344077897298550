// The bytes of a volume set: the signature at the start of every volume, the
// header in front of each stored file, and the end record.
#pragma once

#include <array>
#include <cstdint>

struct Stream;
struct VolumeCursor;

constexpr int SIGNATURE_SIZE = 12;
constexpr int NAME_FIELD_SIZE = 13;
constexpr int HEADER_SIZE = 26;         // version 2.0; version 1.0 has no mode byte
constexpr int END_RECORD_SIZE = 26;
constexpr int16_t VERSION_100 = 100;
constexpr int16_t VERSION_200 = 200;

using VolumeSignature = std::array<uint8_t, SIGNATURE_SIZE>;
constexpr VolumeSignature SIGNATURE_V1 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '1', '.', '0', 0x1A, 0x00};
constexpr VolumeSignature SIGNATURE_V2 = {'S', 'U', 'N', 'D', 'R', 'A', ' ', '2', '.', '0', 0x1A, 0x00};

struct RecordHeader {
  char name[NAME_FIELD_SIZE] = {};  // zero-terminated inside the field; empty in the end record
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  uint32_t crc = 0;
  uint8_t mode = 0;
};

// 100 or 200 for the two signatures, 0 for anything else.
int16_t SignatureVersion(const uint8_t* bytes);

// The 26 bytes of a version 2.0 header. The name field is zero after the
// name, so the same files always give the same bytes.
std::array<uint8_t, HEADER_SIZE> EncodeRecordHeader(const RecordHeader& header);

// Reads a header field by field from the open volume of the cursor; for
// version 200 the mode byte too, unless the header is the end record, whose
// last byte is never read. A header cut short or a name without its
// terminator is fatal.
RecordHeader ReadRecordHeader(const VolumeCursor& volumes);

inline bool IsEndRecord(const RecordHeader& header) { return header.name[0] == '\0'; }
