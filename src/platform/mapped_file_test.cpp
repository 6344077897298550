#include "platform/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using MappedFileTest = InTempDir;

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// Windows that begin anywhere, not only at a page, hold the file's bytes.
TEST_F(MappedFileTest, GivesTheFilesBytesFromAnyOffset) {
  std::string bytes = Pattern(3 * 4096 + 100);
  WriteTestFile("DATA.BIN", bytes);
  Stream* stream = OpenStream("DATA.BIN", StreamMode::READ);
  ASSERT_NE(stream, nullptr);
  const std::pair<int64_t, int64_t> windows[] = {{0, 1}, {0, 12388}, {1, 4096}, {4095, 2}, {8192, 4196}, {12387, 1}};
  for (auto [offset, count] : windows) {
    MappedWindow window;
    ASSERT_TRUE(MapWindow(window, stream, offset, count)) << offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(window.bytes), count), bytes.substr(offset, count)) << offset;
    EXPECT_TRUE(WindowIntact(window, stream));
    UnmapWindow(window);
  }
  CloseStream(stream);
}

// A file cut short while it is mapped: the bytes past its new end read as 0
// instead of ending the process with SIGBUS, and the window says so.
TEST_F(MappedFileTest, AFileCutShortWhileMappedIsToldNotFatal) {
  WriteTestFile("DATA.BIN", Pattern(5 * 4096));
  Stream* stream = OpenStream("DATA.BIN", StreamMode::READ);
  ASSERT_NE(stream, nullptr);
  MappedWindow window;
  ASSERT_TRUE(MapWindow(window, stream, 100, 5 * 4096 - 100));
  ASSERT_EQ(truncate("DATA.BIN", 4096 + 10), 0);
  uint32_t sum = 0;
  for (int64_t i = 0; i < window.count; ++i) sum += window.bytes[i];
  EXPECT_GT(sum, 0u);
  EXPECT_EQ(window.bytes[window.count - 1], 0);
  EXPECT_FALSE(WindowIntact(window, stream));
  UnmapWindow(window);

  // Cut short before it is touched at all: the length tells.
  ASSERT_TRUE(MapWindow(window, stream, 0, 4096 + 10));
  ASSERT_EQ(truncate("DATA.BIN", 10), 0);
  EXPECT_FALSE(WindowIntact(window, stream));
  UnmapWindow(window);
  CloseStream(stream);
}

TEST_F(MappedFileTest, RefusesWhatCannotBeMapped) {
  WriteTestFile("DATA.BIN", Pattern(100));
  Stream* stream = OpenStream("DATA.BIN", StreamMode::READ);
  ASSERT_NE(stream, nullptr);
  MappedWindow window;
  EXPECT_FALSE(MapWindow(window, stream, 0, 0));
  EXPECT_FALSE(MapWindow(window, stream, -1, 10));
  EXPECT_EQ(window.bytes, nullptr);
  CloseStream(stream);
}

}  // namespace
