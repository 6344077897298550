#include "platform/staged_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/replacement.h"
#include "platform/run_end.h"
#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using StagedFilesTest = InTempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Names with a leading dot are listed too, so a temporary file left behind shows up in the
// comparison.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void Stage(const char* path, const std::string& bytes) {
  Stream* stream = OpenStagedFile(path, HostPathToCreate(path));
  ASSERT_NE(stream, nullptr) << path;
  ASSERT_TRUE(WriteBlock(stream, bytes.data(), static_cast<int64_t>(bytes.size())));
  ASSERT_TRUE(CloseStream(stream));
}

TEST_F(StagedFilesTest, TakeTheirNamesTogether) {
  WriteTestFile("SET.S00", "older 0");
  WriteTestFile("SET.S01", "older 1");
  Stage("SET.S00", "newer 0");
  Stage("SET.S01", "newer 1");
  Stage("SET.S02", "newer 2");
  EXPECT_EQ(Contents("SET.S00"), "older 0");
  EXPECT_EQ(Names().size(), 5u);  // the two older files and three staged ones
  EXPECT_EQ(CommitStagedFiles(), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"SET.S00", "SET.S01", "SET.S02"}));
  EXPECT_EQ(Contents("SET.S00"), "newer 0");
  EXPECT_EQ(Contents("SET.S02"), "newer 2");
}

// A directory that takes a name meanwhile stops the commit, and every file
// already named gets its older file back.
TEST_F(StagedFilesTest, ACommitThatFailsPutsEverythingBack) {
  WriteTestFile("SET.S00", "older 0");
  Stage("SET.S00", "newer 0");
  Stage("SET.S01", "newer 1");
  Stage("SET.S02", "newer 2");
  // Made after the staging, since OpenStagedFile would refuse the name at once. By the time the
  // commit reaches it, SET.S00 has been exchanged with its older file and SET.S01 renamed onto a
  // free name, so both ways of undoing are run.
  ASSERT_EQ(mkdir("SET.S02", 0755), 0);
  EXPECT_EQ(CommitStagedFiles(), "SET.S02");
  EXPECT_EQ(Names(), (std::vector<std::string>{"SET.S00", "SET.S02"}));
  EXPECT_EQ(Contents("SET.S00"), "older 0");
  EXPECT_EQ(CommitStagedFiles(), "");  // nothing is staged any more
}

TEST_F(StagedFilesTest, AnAbandonedRunLeavesOnlyWhatWasThere) {
  WriteTestFile("SET.S00", "older 0");
  Stage("SET.S00", "newer 0");
  Stream* stand_in = OpenStandIn("OTHER.S00");
  ASSERT_NE(stand_in, nullptr);
  EXPECT_EQ(OpenStandIn("OTHER.S00"), nullptr);  // the name is taken
  Stage("OTHER.S00", "newer");
  EndRunAtStop();
  EXPECT_EQ(Names(), std::vector<std::string>{"SET.S00"});
  EXPECT_EQ(Contents("SET.S00"), "older 0");
}

// A file that takes the name of a stand-in stays after a stop; a stand-in
// whose name nothing took is removed.
TEST_F(StagedFilesTest, AFileNamedOverAStandInOutlivesAStop) {
  ASSERT_NE(OpenStandIn("SET.S00"), nullptr);
  ASSERT_NE(OpenStandIn("OTHER.S00"), nullptr);
  Stream* file = OpenReplacement("SET.S00", PartialFile::DROP);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WriteBlock(file, "newer 0", 7));
  ASSERT_TRUE(NameOverStandIn(file));
  EndRunAtStop();
  EXPECT_EQ(Names(), std::vector<std::string>{"SET.S00"});
  EXPECT_EQ(Contents("SET.S00"), "newer 0");
}

// Only a file or a symbolic link of the name is ever replaced.
TEST_F(StagedFilesTest, RefusesANameHeldByWhatIsNoFile) {
  ASSERT_EQ(mkdir("SET.S00", 0755), 0);
  ASSERT_EQ(mkfifo("SET.S01", 0644), 0);
  EXPECT_EQ(OpenStagedFile("SET.S00", "SET.S00"), nullptr);
  EXPECT_EQ(OpenStagedFile("SET.S01", "SET.S01"), nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"SET.S00", "SET.S01"}));
}

}  // namespace
