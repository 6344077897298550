/*
 * Pins the volume format down byte by byte and then reads it back. The first tests compare
 * signatures and encoded headers with literal bytes, so a moved field or a changed byte order
 * fails even if writer and reader change together. The VolumeHeaders tests put two records into a
 * file, read them in sequence through ReadTwo, and check the stream position afterwards, which
 * shows how many bytes each version consumes. LongHeader supplies the sample header for both
 * groups.
 */
#include "volume/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/stream.h"
#include "support/temp_dir_test.h"
#include "volume/sequence.h"

namespace {

TEST(VolumeFormat, KnowsTheFiveSignaturesAndNothingElse) {
  EXPECT_EQ(SignatureVersion(SIGNATURE_V2.data()), VERSION_200);
  EXPECT_EQ(SignatureVersion(SIGNATURE_V1.data()), VERSION_100);
  EXPECT_EQ(std::string(SIGNATURE_V2.begin(), SIGNATURE_V2.end()), std::string("SUNDRA 2.0\x1A", 11) + '\0');
  // Byte 11 is the form byte. Value 0 is the 2.0 signature itself, so the unknown values start at
  // 4.
  for (int last = 4; last < 256; ++last) {  // 1 to 3 are the long form
    VolumeSignature bytes = SIGNATURE_V2;
    bytes[11] = static_cast<uint8_t>(last);
    EXPECT_EQ(SignatureVersion(bytes.data()), 0) << last;
  }
  VolumeSignature other = SIGNATURE_V2;
  // The form byte stays valid here and only the end-of-file mark changes, which shows that the
  // mark is compared too.
  other[10] = 0x00;
  EXPECT_EQ(SignatureVersion(other.data()), 0);
}

TEST(VolumeFormat, KnowsTheLongFormAndItsRevisionsBySignature) {
  EXPECT_EQ(std::string(SIGNATURE_LONG.begin(), SIGNATURE_LONG.end()), std::string("SUNDRA 2.0\x1A\x02", 12));
  EXPECT_EQ(SignatureVersion(SIGNATURE_LONG.data()), VERSION_202);
  EXPECT_EQ(std::string(SIGNATURE_LONG_201.begin(), SIGNATURE_LONG_201.end()), std::string("SUNDRA 2.0\x1A\x01", 12));
  EXPECT_EQ(SignatureVersion(SIGNATURE_LONG_201.data()), VERSION_201);
  EXPECT_EQ(std::string(SIGNATURE_LONG_203.begin(), SIGNATURE_LONG_203.end()), std::string("SUNDRA 2.0\x1A\x03", 12));
  EXPECT_EQ(SignatureVersion(SIGNATURE_LONG_203.data()), VERSION_203);
  // Version 201 cannot join this round trip: SignatureOf gives it the signature of 202.
  for (int16_t version : {VERSION_200, VERSION_202, VERSION_203}) {
    EXPECT_EQ(SignatureVersion(SignatureOf(version).data()), version);
  }
  VolumeSignature other = SIGNATURE_LONG;
  other[11] = 0x04;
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
  // The ten-letter name is followed by three zeros to fill its 13 bytes; the date 0x1B41 appears
  // as 41 1B and the size 0x01020304 as 04 03 02 01.
  const uint8_t expected[HEADER_SIZE] = {'R',  'E',  'A',  'D',  'M',  'E',  '.',  'T',  'X',  'T',  0,    0,    0,
                                         0x64, 0x74, 0x41, 0x1B, 0x04, 0x03, 0x02, 0x01, 0xC4, 0x4E, 0xBC, 0xC6, 0x02};
  EXPECT_EQ(0, std::memcmp(bytes.data(), expected, HEADER_SIZE));
}

// A long header with every field distinct, so that a field in the wrong place shows.
RecordHeader LongHeader(const std::string& host_name) {
  RecordHeader header;
  std::strcpy(header.name, "BACKUP~1.GZ");
  header.time = 0x7464;
  header.date = 0x1B41;
  // Has bits above the low 32, so the size is split: 0x05040302 goes to offset 17 and 0x00000006
  // to offset 26.
  header.size = 0x0000000605040302ull;
  header.crc = 0xC6BC4EC4;
  header.mode = 1;
  // Negative, to show that the sign survives: in two's complement this is 0xFEFDFCFBFAF9F8F8,
  // stored from F8 up to FE.
  header.modified_ns = -0x0102030405060708LL;
  header.permissions = 0640;
  header.crc32c = 0xE3069283;
  // The size is a single byte, so a host name passed in may have at most 255 bytes; 256 would wrap
  // to 0.
  header.host_name_size = static_cast<uint8_t>(host_name.size());
  std::memcpy(header.host_name, host_name.data(), host_name.size());
  header.check = 0x0A0B0C0D;
  return header;
}

TEST(VolumeFormat, WritesALongHeaderFieldByFieldWithItsHostNameAndCheck) {
  EncodedHeader encoded = EncodeLongRecordHeader(LongHeader("backup-2026-12-22.tar.gz"));
  const uint8_t fixed[LONG_HEADER_SIZE] = {
      'B',  'A',  'C',  'K',  'U',  'P',  '~',  '1',  '.',  'G',  'Z',
      0,    0,    0x64, 0x74, 0x41, 0x1B, 0x02, 0x03, 0x04, 0x05,  // size, low 32 bits
      0xC4, 0x4E, 0xBC, 0xC6, 0x01, 0x06, 0x00, 0x00, 0x00,        // size, high 32 bits
      0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE,              // the time, signed
      0xA0, 0x01,                                                  // 0640
      0x83, 0x92, 0x06, 0xE3, 24};
  // The 24 is the length of the host name, also the last byte of `fixed`, and the 4 is the check:
  // 73 bytes in all.
  ASSERT_EQ(encoded.size, LONG_HEADER_SIZE + 24 + 4);
  EXPECT_EQ(0, std::memcmp(encoded.bytes.data(), fixed, LONG_HEADER_SIZE));
  EXPECT_EQ(std::string(encoded.bytes.begin() + LONG_HEADER_SIZE, encoded.bytes.begin() + encoded.size),
            "backup-2026-12-22.tar.gz\x0D\x0C\x0B\x0A");

  // The longest name a directory holds.
  encoded = EncodeLongRecordHeader(LongHeader(std::string(255, 'n')));
  // These 304 bytes fill EncodedHeader's array exactly.
  EXPECT_EQ(encoded.size, LONG_HEADER_SIZE + 255 + 4);
  EXPECT_EQ(encoded.bytes[44], 255);
  EXPECT_EQ(encoded.bytes[LONG_HEADER_SIZE + 254], 'n');
  // The check's lowest byte comes directly after the name, at offset 300.
  EXPECT_EQ(encoded.bytes[LONG_HEADER_SIZE + 255], 0x0D);

  // The end record: 45 zero bytes and its check.
  encoded = EncodeEndRecordAs(true, 0x0A0B0C0D);
  EXPECT_EQ(std::string(encoded.bytes.begin(), encoded.bytes.begin() + encoded.size),
            std::string(45, '\0') + "\x0D\x0C\x0B\x0A");
  // The writer puts down 26 bytes in the 2.0 form, although a reader takes only 25 of them.
  EXPECT_EQ(EncodeEndRecordAs(false, 0).size, 26);
}

// Reads headers back from a file holding `bytes`, as the readers do.
struct ReadBack {
  RecordHeader first, second;
  int64_t position;
};
// Nothing repositions the stream between the two reads, so a first header read too short or too
// long also spoils the second. The file name is relative, so callers belong to the VolumeHeaders
// fixture.
ReadBack ReadTwo(const std::string& bytes, int16_t version) {
  WriteTestFile("H", bytes);
  VolumeCursor cursor;
  cursor.stream = OpenStream("H", StreamMode::READ);
  cursor.version = version;
  ReadBack r;
  r.first = ReadRecordHeader(cursor.stream, cursor.version, cursor.path);
  r.second = ReadRecordHeader(cursor.stream, cursor.version, cursor.path);
  // Taken before the stream is closed, as the count of bytes both reads consumed.
  r.position = TellStream(cursor.stream);
  CloseStream(cursor.stream);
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
  // One byte less than the 26 the writer produces. If the reader asked for the mode byte of an end
  // record, ReadBlock would come up short and the header would be fatal.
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

TEST_F(VolumeHeaders, ReadsALongHeaderWithItsCheckAndTheEndRecordWhole) {
  // The literal is split because a hex escape takes every hex digit that follows, and the c of the
  // second part would be read as one.
  const std::string name =
      "Fotos B\xC3\xBC"
      "cher 1979.tar";
  EncodedHeader encoded = EncodeLongRecordHeader(LongHeader(name));
  EncodedHeader end = EncodeEndRecordAs(true, 0x01020304);
  std::string bytes(encoded.bytes.begin(), encoded.bytes.begin() + encoded.size);
  ReadBack r = ReadTwo(bytes + std::string(end.bytes.begin(), end.bytes.begin() + end.size), VERSION_202);
  EXPECT_STREQ(r.first.name, "BACKUP~1.GZ");
  EXPECT_EQ(r.first.time, 0x7464);
  EXPECT_EQ(r.first.date, 0x1B41);
  EXPECT_EQ(r.first.size, 0x0000000605040302ull);
  EXPECT_EQ(r.first.crc, 0xC6BC4EC4u);
  EXPECT_EQ(r.first.mode, 1);
  EXPECT_EQ(r.first.modified_ns, -0x0102030405060708LL);
  EXPECT_EQ(r.first.permissions, 0640);
  EXPECT_EQ(r.first.crc32c, 0xE3069283u);
  EXPECT_EQ(std::string(r.first.host_name, r.first.host_name_size), name);
  EXPECT_EQ(r.first.check, 0x0A0B0C0Du);
  EXPECT_TRUE(IsEndRecord(r.second));
  EXPECT_EQ(r.second.check, 0x01020304u);
  // The end record counts in full here, 45 zero bytes and 4 of check, unlike in the 2.0 form.
  EXPECT_EQ(r.position, encoded.size + 49);
}

// Version 201 has no check: its header ends with the host name, and its end
// record is read as far as the 2.0 form's.
TEST_F(VolumeHeaders, ReadsAHeaderOfVersion201WithoutACheck) {
  EncodedHeader encoded = EncodeLongRecordHeader(LongHeader("name.txt"));
  // Dropping the last four bytes, the check, turns the encoder's output into a header of version
  // 201.
  std::string bytes(encoded.bytes.begin(), encoded.bytes.begin() + encoded.size - 4);
  ReadBack r = ReadTwo(bytes + std::string(45, '\0'), VERSION_201);
  EXPECT_EQ(std::string(r.first.host_name, r.first.host_name_size), "name.txt");
  EXPECT_EQ(r.first.check, 0u);
  EXPECT_TRUE(IsEndRecord(r.second));
  // Of the 45 zeros only 25 are consumed: the header takes 45 + 8 = 53 bytes, so the position is
  // 78.
  EXPECT_EQ(r.position, encoded.size - 4 + 25);
}

// The largest size there is, 2^63 - 1 bytes, is no damage.
TEST_F(VolumeHeaders, ReadsTheLargestLongSize) {
  EncodedHeader encoded = EncodeLongRecordHeader(LongHeader("name.txt"));
  std::string bytes(encoded.bytes.begin(), encoded.bytes.begin() + encoded.size);
  // Offset 29 is the top byte of HEADER_SIZE_HIGH, so the high half goes from 0x00000006 to
  // 0x7F000006, which is still within LARGEST_LONG_SIZE.
  bytes[29] = '\x7F';
  // The stored check no longer fits the altered size, but ReadRecordHeader only loads it and
  // leaves the comparison to its caller. The 49 zeros serve as the end record that ReadTwo's
  // second read needs.
  RecordHeader largest = ReadTwo(bytes + std::string(49, '\0'), VERSION_202).first;
  EXPECT_EQ(largest.size, 0x7F00000605040302ull);
}

}  // namespace
