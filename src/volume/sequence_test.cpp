#include "volume/sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/stream.h"
#include "platform/temp_dir_test.h"
#include "volume/format.h"

namespace {

std::string Volume(const std::string& data) { return std::string(SIGNATURE_V2.begin(), SIGNATURE_V2.end()) + data; }

std::string ReadRest(VolumeCursor& volumes) {
  std::string bytes;
  for (int byte; TellStream(volumes.stream) < volumes.length && (byte = GetByte(volumes.stream)) != STREAM_EOF;)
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

  VolumeCursor volumes;
  volumes.set.name = "T";
  volumes.substitutes[1] = rebuilt;
  std::string read;
  for (; volumes.index < 2; ++volumes.index) {
    OpenNextVolume(volumes);
    ReadVolumeSignature(volumes);
    EXPECT_EQ(volumes.length, SIGNATURE_SIZE + 2);
    read += ReadRest(volumes);
    CloseVolume(volumes);
    EXPECT_EQ(volumes.stream, nullptr);
  }
  EXPECT_EQ(read, "abcd");
  ASSERT_TRUE(SeekStream(rebuilt, SIGNATURE_SIZE));
  EXPECT_EQ(GetByte(rebuilt), 'c');
  EXPECT_TRUE(CloseStream(rebuilt));
}

}  // namespace
