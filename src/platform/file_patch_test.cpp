/*
 * Patches a small file and compares its whole contents afterwards, then checks that a missing file
 * is refused and not created.
 */
#include "platform/file_patch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir_test.h"

namespace {

using FilePatchTest = InTempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct PatchCase {
  int64_t position;
  std::string bytes;
  std::string result;
};

// In place only: the file keeps its length, whatever would lie past its end.
TEST_F(FilePatchTest, OverwritesInPlaceAndNeverLengthens) {
  // The file has 8 bytes: at 6 only "12" of "1234" fits, and at 8 nothing does, yet the call still
  // succeeds.
  const PatchCase cases[] = {
      {0, "AB", "ABcdefgh"},
      {3, "XYZ", "abcXYZgh"},
      {6, "1234", "abcdef12"},
      {8, "past", "abcdefgh"},
  };
  for (const PatchCase& c : cases) {
    // Written afresh for each case, so no patch builds on the one before.
    WriteTestFile("VOLUME.S00", "abcdefgh");
    EXPECT_TRUE(PatchFile("volume.s00", c.position, c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
    EXPECT_EQ(Contents("VOLUME.S00"), c.result) << c.position;
  }
}

TEST_F(FilePatchTest, CreatesNothing) {
  EXPECT_FALSE(PatchFile("MISSING.S00", 0, "x", 1));
  EXPECT_FALSE(std::ifstream("MISSING.S00").good());
}

}  // namespace
