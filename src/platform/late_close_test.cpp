#include "platform/late_close.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/aside.h"
#include "platform/replacement.h"
#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using LateClose = InTempDir;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  for (dirent* entry; (entry = readdir(d)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

std::string Contents(const std::string& path) {
  Stream* s = OpenHostStream(path, StreamMode::READ);
  EXPECT_NE(s, nullptr) << path;
  if (s == nullptr) return "";
  std::string bytes;
  for (int c; (c = GetByte(s)) != STREAM_EOF;) bytes += static_cast<char>(c);
  CloseStream(s);
  return bytes;
}

// More descriptors than wait at once: the end of a pipe reads as ended only
// once every descriptor of its other end is closed.
TEST(LateCloseTest, ClosesEveryDescriptorItIsGiven) {
  std::vector<int> read_ends;
  for (int k = 0; k < 12; ++k) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    read_ends.push_back(ends[0]);
    CloseLater(ends[1]);
  }
  for (int fd : read_ends) {
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);
    close(fd);
  }
}

// A look aside, forked while the closing thread runs, closes what it gives
// at once: the thread is not in it, and it starts none.
TEST(LateCloseTest, ALookAsideClosesAtOnce) {
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  close(started[0]);
  CloseLater(started[1]);
  Aside aside;
  if (StartAside(aside)) {
    alarm(10);
    int ends[2];
    if (pipe(ends) != 0) _exit(2);
    CloseLater(ends[1]);
    char byte;
    if (read(ends[0], &byte, 1) != 0) _exit(1);
    EndAside(aside);
  }
  ASSERT_GT(aside.pid, 0);
  bool finished = false;
  HearAside(aside, finished);
  EXPECT_TRUE(finished);
}

// The children that the calling thread has started and that are not yet reaped.
int ChildCount() {
  std::ifstream list("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children");
  int count = 0;
  for (long pid; list >> pid;) ++count;
  return count;
}

// A large removed file is closed in a child, which is reaped: no more than a
// few are ever left to end, however many files come.
TEST_F(LateClose, ClosesLargeFilesInAtMostFourChildren) {
  int before = ChildCount();
  for (int k = 0; k < 12; ++k) {
    const std::string name = "large" + std::to_string(k);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    if (posix_fallocate(fd, 0, 4 << 20) != 0) GTEST_SKIP() << "no blocks can be reserved here";
    ASSERT_EQ(unlink(name.c_str()), 0);
    CloseLater(fd);
    EXPECT_GE(ChildCount() - before, 1);
    EXPECT_LE(ChildCount() - before, 4);
  }
}

// Each replaced file's name goes with the exchange: only the new file is left.
TEST_F(LateClose, AReplacedFileLeavesNoNameBehind) {
  WriteTestFile("report.doc", "first");
  for (int k = 0; k < 10; ++k) {
    Stream* out = OpenHostReplacement("report.doc", PartialFile::KEEP);
    ASSERT_NE(out, nullptr);
    const std::string bytes = "version " + std::to_string(k);
    ASSERT_TRUE(WriteBlock(out, bytes.data(), static_cast<int64_t>(bytes.size())));
    ASSERT_TRUE(CommitReplacement(out));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"report.doc"});
    EXPECT_EQ(Contents("report.doc"), bytes);
  }
}

}  // namespace
