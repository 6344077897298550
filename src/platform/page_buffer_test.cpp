#include "platform/page_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using PageBuffers = InTempDir;

TEST(PageBuffer, EverySizeStartsOnAPage) {
  // One buffer of each size held at once, so that none reuses another's place.
  const int64_t sizes[] = {1, 16, IO_BUFFER_SIZE, STREAM_BUFFER_SIZE, 3 * 4096 + 1, 1 << 20};
  std::vector<uint8_t*> buffers;
  for (int64_t size : sizes) {
    uint8_t* buffer = NewPageBuffer(size);
    ASSERT_NE(buffer, nullptr) << size;
    EXPECT_TRUE(StartsOnPage(buffer)) << size;
    buffer[size - 1] = 1;
    buffers.push_back(buffer);
  }
  for (uint8_t* buffer : buffers) DeletePageBuffer(buffer);
  PageBytes bytes(STREAM_BUFFER_SIZE + 16);
  EXPECT_TRUE(StartsOnPage(bytes.data()));
  bytes.assign(3 * STREAM_BUFFER_SIZE, 0);
  EXPECT_TRUE(StartsOnPage(bytes.data()));
}

// Every stream of the pool, each with a buffer of its own.
TEST_F(PageBuffers, EveryStreamOfThePoolReadsIntoAPage) {
  std::vector<Stream*> streams;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "file" + std::to_string(i) + ".dat";
    WriteTestFile(name);
    Stream* stream = OpenStream(name, StreamMode::READ);
    ASSERT_NE(stream, nullptr) << name;
    EXPECT_TRUE(StartsOnPage(stream->buffer)) << name;
    streams.push_back(stream);
  }
  for (Stream* stream : streams) CloseStream(stream);
}

}  // namespace
