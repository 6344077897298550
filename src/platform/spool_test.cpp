#include "platform/spool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/command.h"
#include "platform/page_buffer.h"
#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using Spool = InTempDir;

// What a command writes into a work file, read back from it.
std::string Spooled(const std::string& text) {
  uint8_t* buffer = NewPageBuffer(STREAM_BUFFER_SIZE);
  Stream work;
  EXPECT_TRUE(OpenScratchStreamIn(".", work, buffer, STREAM_BUFFER_SIZE));
  Command command;
  EXPECT_TRUE(StartSpool(command, text, "SET.S00", work));
  EXPECT_EQ(command.fd, -1);
  CommandStatus status;
  EXPECT_TRUE(EndSpool(command, work, buffer, STREAM_BUFFER_SIZE, status));
  EXPECT_TRUE(CommandSucceeded(status));
  std::string bytes(static_cast<size_t>(StreamLength(&work)), '\0');
  EXPECT_EQ(ReadBlock(&work, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  CloseStream(&work);
  DeletePageBuffer(buffer);
  return bytes;
}

// Nothing, a few bytes, and more than a pipe's buffer (a megabyte), all come
// back as the command wrote them, and so does a file the command copies.
TEST_F(Spool, TheWorkFileHoldsWhatTheCommandWrote) {
  EXPECT_EQ(Spooled("true"), "");
  EXPECT_EQ(Spooled("printf 'abc\\000d'"), std::string("abc\0d", 5));
  std::string expected;
  while (expected.size() < 3000001) expected += "line of the volume\n";
  expected.resize(3000001);
  EXPECT_EQ(Spooled("yes 'line of the volume' | head -c 3000001"), expected);
  EXPECT_EQ(Spooled("yes 'line of the volume' | head -c 3000001 > copied && cat copied"), expected);
}

// A command that fails ends so, and its work file holds what it wrote first.
TEST_F(Spool, AFailingCommandEndsSo) {
  uint8_t* buffer = NewPageBuffer(STREAM_BUFFER_SIZE);
  Stream work;
  ASSERT_TRUE(OpenScratchStreamIn(".", work, buffer, STREAM_BUFFER_SIZE));
  Command command;
  ASSERT_TRUE(StartSpool(command, "printf part; exit 3", "SET.S00", work));
  CommandStatus status;
  EXPECT_TRUE(EndSpool(command, work, buffer, STREAM_BUFFER_SIZE, status));
  EXPECT_FALSE(CommandSucceeded(status));
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(StreamLength(&work), 4);
  CloseStream(&work);
  DeletePageBuffer(buffer);
}

}  // namespace
