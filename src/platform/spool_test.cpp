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

// What a command writes, spooled into a work file and read back from it.
std::string Spooled(const std::string& text) {
  uint8_t* buffer = NewPageBuffer(STREAM_BUFFER_SIZE);
  Stream work;
  EXPECT_TRUE(OpenScratchStreamIn(".", work, buffer, STREAM_BUFFER_SIZE));
  Command command;
  EXPECT_TRUE(StartCommand(command, text, "SET.S00", CommandDirection::OUT_OF));
  EXPECT_TRUE(SpoolCommandOutput(command, work));
  EXPECT_EQ(command.fd, -1);
  EXPECT_TRUE(CommandSucceeded(EndCommand(command)));
  EXPECT_TRUE(TurnToReading(work, buffer, STREAM_BUFFER_SIZE));
  std::string bytes(static_cast<size_t>(StreamLength(&work)), '\0');
  EXPECT_EQ(ReadBlock(&work, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  CloseStream(&work);
  DeletePageBuffer(buffer);
  return bytes;
}

// Nothing, less than a pipe's buffer, and more than a step of the splice
// (a megabyte) that ends inside one, all come back as the command wrote them.
TEST_F(Spool, TheWorkFileHoldsWhatTheCommandWrote) {
  EXPECT_EQ(Spooled("true"), "");
  EXPECT_EQ(Spooled("printf 'abc\\000d'"), std::string("abc\0d", 5));
  std::string expected;
  while (expected.size() < 3000001) expected += "line of the volume\n";
  expected.resize(3000001);
  EXPECT_EQ(Spooled("yes 'line of the volume' | head -c 3000001"), expected);
}

}  // namespace
