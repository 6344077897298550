#include "platform/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir_test.h"

namespace {

using FileCopy = InTempDir;

int FileOf(const std::string& name, const std::string& bytes) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0) << name;
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return fd;
}

std::string BytesOf(int fd) {
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

// A range into the middle of another file, the bytes around it untouched.
TEST_F(FileCopy, CopiesARangeToAnOffset) {
  std::string source;
  for (int i = 0; i < 100000; ++i) source += static_cast<char>('a' + i % 23);
  const int from = FileOf("from", source);
  const int to = FileOf("to", std::string(70000, '.'));
  uint8_t buffer[4096];
  EXPECT_EQ(CopyBetweenFiles(from, 1000, to, 5, 60000, buffer, sizeof buffer), CopyFailure::NONE);
  EXPECT_EQ(BytesOf(to), std::string(5, '.') + source.substr(1000, 60000) + std::string(70000 - 60005, '.'));
  // Past the end of the file it writes, which grows.
  EXPECT_EQ(CopyBetweenFiles(from, 0, to, 80000, 10, buffer, sizeof buffer), CopyFailure::NONE);
  EXPECT_EQ(BytesOf(to).substr(80000), source.substr(0, 10));
  close(from);
  close(to);
}

TEST_F(FileCopy, TellsAReadFromAWrite) {
  const int from = FileOf("from", std::string(100, 'x'));
  const int to = FileOf("to", "");
  uint8_t buffer[64];
  // The source ends short.
  EXPECT_EQ(CopyBetweenFiles(from, 50, to, 0, 100, buffer, sizeof buffer), CopyFailure::READING);
  // A file opened for reading alone takes no write.
  const int read_only = open("to", O_RDONLY);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(CopyBetweenFiles(from, 0, read_only, 0, 100, buffer, sizeof buffer), CopyFailure::WRITING);
  close(read_only);
  close(from);
  close(to);
}

}  // namespace
