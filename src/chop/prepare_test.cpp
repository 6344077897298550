/*
 * Checks that both buffers of an encoder start on a page, for the program's own thread and for the
 * pool.
 */
#include "chop/prepare.h"

#include <gtest/gtest.h>

#include "platform/page_buffer.h"

namespace {

TEST(Encoder, ReadsIntoBuffersThatStartOnAPage) {
  for (bool on_program_thread : {true, false}) {
    Encoder* encoder = NewEncoder(on_program_thread);
    EXPECT_TRUE(StartsOnPage(encoder->input_buffer));
    EXPECT_TRUE(StartsOnPage(encoder->work_buffer));
    DeleteEncoder(encoder);
  }
}

}  // namespace
