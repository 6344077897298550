#include "recovery/scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/page_buffer.h"

namespace {

// The volumes of a set are read through buffers of their own, all at once.
TEST(VolumeReads, BuffersStartOnAPage) {
  std::vector<VolumeFile> volumes(3);
  for (const VolumeFile& volume : volumes) EXPECT_TRUE(StartsOnPage(volume.buffer));
  VolumeFile alone;
  EXPECT_TRUE(StartsOnPage(alone.buffer));
  uint8_t* window = TakeBuffer(256 << 10);
  EXPECT_TRUE(StartsOnPage(window));
  DeletePageBuffer(window);
}

}  // namespace
