#include "volume/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/stream.h"
#include "platform/temp_dir_test.h"
#include "volume/sequence.h"

namespace {

TEST(VolumeFormat, KnowsBothSignaturesAndNothingElse) {
  EXPECT_EQ(SignatureVersion(SIGNATURE_V2.data()), VERSION_200);
  EXPECT_EQ(SignatureVersion(SIGNATURE_V1.data()), VERSION_100);
  EXPECT_EQ(std::string(SIGNATURE_V2.begin(), SIGNATURE_V2.end()), std::string("SUNDRA 2.0\x1A", 11) + '\0');
  for (int last = 1; last < 256; ++last) {
    VolumeSignature bytes = SIGNATURE_V2;
    bytes[11] = static_cast<uint8_t>(last);
    EXPECT_EQ(SignatureVersion(bytes.data()), 0) << last;
  }
  VolumeSignature other = SIGNATURE_V2;
  other[10] = 0x00;
  EXPECT_EQ(SignatureVersion(other.data()), 0);
}

TEST(VolumeFormat, WritesAHeaderFieldByFieldLittleEndian) {
  RecordHeader header;
  std::strcpy(header.name, "README.TXT");
  header.time = 0x7464;
  header.date = 0x1B41;
  header.size = 0x01020304;
  header.crc = 0xC6BC4EC4;
  header.mode = 2;
  auto bytes = EncodeRecordHeader(header);
  const uint8_t expected[HEADER_SIZE] = {'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 0, 0, 0,
                                         0x64, 0x74, 0x41, 0x1B, 0x04, 0x03, 0x02, 0x01,
                                         0xC4, 0x4E, 0xBC, 0xC6, 0x02};
  EXPECT_EQ(0, std::memcmp(bytes.data(), expected, HEADER_SIZE));
}

// Reads headers back from a file holding `bytes`, as the readers do.
struct ReadBack {
  RecordHeader first, second;
  int64_t position;
};
ReadBack ReadTwo(const std::string& bytes, int16_t version) {
  WriteTestFile("H", bytes);
  VolumeCursor volumes;
  volumes.stream = OpenStream("H", StreamMode::READ);
  volumes.version = version;
  ReadBack r;
  r.first = ReadRecordHeader(volumes);
  r.second = ReadRecordHeader(volumes);
  r.position = TellStream(volumes.stream);
  CloseStream(volumes.stream);
  return r;
}

class VolumeHeaders : public InTempDir {};

TEST_F(VolumeHeaders, ReadsBothVersionsAndStopsShortOfTheEndRecordsLastByte) {
  RecordHeader header;
  std::strcpy(header.name, "A.B");
  header.size = 7;
  header.crc = 0x12345678;
  header.mode = 1;
  auto v2 = EncodeRecordHeader(header);
  std::string end_record(25, '\0');

  ReadBack r = ReadTwo(std::string(v2.begin(), v2.end()) + end_record, VERSION_200);
  EXPECT_STREQ(r.first.name, "A.B");
  EXPECT_EQ(r.first.size, 7u);
  EXPECT_EQ(r.first.crc, 0x12345678u);
  EXPECT_EQ(r.first.mode, 1);
  EXPECT_TRUE(IsEndRecord(r.second));
  EXPECT_EQ(r.position, HEADER_SIZE + 25);

  // Version 1.0 has no mode byte: the next header starts at byte 25.
  r = ReadTwo(std::string(v2.begin(), v2.begin() + 25) + end_record, VERSION_100);
  EXPECT_EQ(r.first.mode, 0);
  EXPECT_EQ(r.first.crc, 0x12345678u);
  EXPECT_TRUE(IsEndRecord(r.second));
  EXPECT_EQ(r.position, 50);
}

}  // namespace
