#include "volume/sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "support/temp_dir_test.h"
#include "volume/format.h"

namespace {

std::string Volume(const std::string& data) { return std::string(SIGNATURE_V2.begin(), SIGNATURE_V2.end()) + data; }

std::string ReadRest(VolumeCursor& cursor) {
  std::string bytes;
  for (int byte; TellStream(cursor.stream) < cursor.length && (byte = GetByte(cursor.stream)) != STREAM_EOF;)
    bytes += static_cast<char>(byte);
  return bytes;
}

// A volume rebuilt elsewhere is read in place of its file, which need not
// exist, from its start; closing the volume leaves the stream to its owner.
TEST(VolumeSequence, ReadsASubstituteInPlaceOfItsVolume) {
  TempDir dir(TempDir::ENTER);
  WriteTestFile("T.S00", Volume("ab"));
  WriteTestFile("REBUILT", Volume("cd"));
  Stream* rebuilt = OpenStream("REBUILT", StreamMode::READ);
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(GetByte(rebuilt), 'S');  // read from its start all the same

  VolumeCursor cursor;
  cursor.set.name = "T";
  SetSubstitute(cursor, 1, rebuilt);
  std::string read;
  for (; cursor.index < 2; ++cursor.index) {
    OpenNextVolume(cursor);
    ReadVolumeSignature(cursor);
    EXPECT_EQ(cursor.length, SIGNATURE_SIZE + 2);
    read += ReadRest(cursor);
    CloseVolume(cursor);
    EXPECT_EQ(cursor.stream, nullptr);
  }
  EXPECT_EQ(read, "abcd");
  ASSERT_TRUE(SeekStream(rebuilt, SIGNATURE_SIZE));
  EXPECT_EQ(GetByte(rebuilt), 'c');
  EXPECT_TRUE(CloseStream(rebuilt));
}

// Volumes 00 to 99 keep their two digits; past them the number is written
// whole, and every name reads back as the one number it was written for.
TEST(VolumeNames, NameEachNumberOnceAndReadBackAsIt) {
  struct Case {
    int32_t number;
    const char* suffix;
  };
  const Case cases[] = {{0, ".S00"},    {7, ".S07"},      {99, ".S99"},      {100, ".S100"},
                        {999, ".S999"}, {1000, ".S1000"}, {65534, ".S65534"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MemberSuffix('S', c.number), c.suffix);
    EXPECT_EQ(MemberNumber(c.suffix, 's', LAST_LONG_VOLUME_INDEX), c.number) << c.suffix;
  }
  EXPECT_EQ(MemberSuffix('r', 5), ".r05");
  for (int32_t number = 0; number <= LAST_LONG_VOLUME_INDEX; ++number)
    ASSERT_EQ(MemberNumber(MemberSuffix('S', number), 'S', LAST_LONG_VOLUME_INDEX), number);
  for (const char* other :
       {".S7", ".S007", ".S099", ".S0100", ".S1x", ".S65535", ".S100000", ".R01", "xS01", ".S", ".S-1", ".S 1"}) {
    EXPECT_EQ(MemberNumber(other, 'S', LAST_LONG_VOLUME_INDEX), -1) << other;
  }
  EXPECT_EQ(MemberNumber(".S100", 'S', LAST_VOLUME_INDEX), -1);
  EXPECT_EQ(MemberNumber(".r42", 'R', LAST_VOLUME_INDEX), 42);
}

// The set's volumes in its directory: the names of any case, never a name
// whose digits another number owns, nor another set's. An 8.3 name made up
// for a longer name answers for the volume it spells, as the look-up of that
// volume finds it: T.S12 is t.s1234 where no T.S12 is there.
TEST(VolumeNames, FindsTheSetsVolumesInOneListing) {
  TempDir dir(TempDir::ENTER);
  for (const char* name : {"T.S00", "t.s01", "T.S12", "T.S99", "T.S100", "T.S10", "T.s1234", "T.S099", "T.S09",
                           "T.S0100", "T.S65535", "T.S65", "TT.S02", "T.R00", "T.S7", "T.S100.txt"}) {
    WriteTestFile(name, Volume(""));
  }
  VolumeCursor cursor;
  cursor.set.name = "t";
  EXPECT_EQ(VolumesInDirectory(cursor), (std::vector<int32_t>{0, 1, 9, 10, 12, 65, 99, 100, 1234}));
  ASSERT_EQ(std::remove("T.S12"), 0);
  EXPECT_EQ(VolumesInDirectory(cursor), (std::vector<int32_t>{0, 1, 9, 10, 12, 65, 99, 100, 1234}));
  ASSERT_EQ(std::remove("T.S09"), 0);
  ASSERT_EQ(std::remove("T.S10"), 0);
  ASSERT_EQ(std::remove("T.S65"), 0);
  ASSERT_EQ(std::remove("T.S099"), 0);
  ASSERT_EQ(std::remove("T.S100"), 0);
  ASSERT_EQ(std::remove("T.S65535"), 0);
  EXPECT_EQ(VolumesInDirectory(cursor), (std::vector<int32_t>{0, 1, 12, 99, 1234}));
}

}  // namespace
