/*
 * Checks on real files that the program's spellings of a path reach the right Linux file, and that
 * identity follows the file and not its name.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using FilesTest = InTempDir;

TEST_F(FilesTest, DeletesTheFileThePathNames) {
  WriteTestFile("report.doc");
  WriteTestFile("other.doc");
  // The drive prefix and the capitals must both resolve to the lower-case report.doc.
  DeleteFile("A:REPORT.DOC");
  EXPECT_NE(access("report.doc", F_OK), 0);
  EXPECT_EQ(access("other.doc", F_OK), 0);
  DeleteFile("MISSING.DOC");  // of no consequence
}

TEST_F(FilesTest, TellsTwoNamesOfOneFileFromTwoFiles) {
  WriteTestFile("report.doc");
  WriteTestFile("other.doc");
  // A hard link gives one inode a second name, which comparing paths would miss.
  ASSERT_EQ(link("report.doc", "copy.doc"), 0);
  FileIdentity report = IdentifyPath("REPORT.DOC");
  EXPECT_TRUE(report.exists);
  EXPECT_TRUE(SameFile(report, IdentifyPath("report.doc")));
  EXPECT_TRUE(SameFile(report, IdentifyPath(ProgramSpelling(dir) + "\\COPY.DOC")));
  EXPECT_FALSE(SameFile(report, IdentifyPath("OTHER.DOC")));
  EXPECT_FALSE(IdentifyPath("MISSING.DOC").exists);
  // Two default identities agree at device 0 and inode 0, so only SameFile's test of `exists`
  // keeps them from matching.
  EXPECT_FALSE(SameFile(IdentifyPath("MISSING.DOC"), IdentifyPath("MISSING.DOC")));
}

TEST_F(FilesTest, IdentifiesAnOpenStream) {
  WriteTestFile("report.doc");
  WriteTestFile("other.doc");
  Stream stream;
  stream.fd = open("report.doc", O_RDONLY);
  ASSERT_GE(stream.fd, 0);
  EXPECT_TRUE(SameFile(IdentifyStream(&stream), IdentifyPath("REPORT.DOC")));
  EXPECT_FALSE(SameFile(IdentifyStream(&stream), IdentifyPath("OTHER.DOC")));
  close(stream.fd);
  // With no descriptor, the stream must identify no file.
  stream.fd = -1;
  EXPECT_FALSE(IdentifyStream(&stream).exists);
  EXPECT_FALSE(IdentifyStream(nullptr).exists);
}

}  // namespace
