// The test WebDAV server itself: an object put through its remote is a file
// of the served directory, and comes back through it byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir_test.h"
#include "support/webdav_server.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(WebdavServer, AnObjectPutThroughTheRemoteIsAFileOfTheServedDirectory) {
  TempDir temp;
  const std::string root = temp.path + "/served";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  WebdavServer server;
  ASSERT_TRUE(StartWebdavServer(server, root));
  for (const auto& [name, value] : RemoteVariables(server, "w")) setenv(name.c_str(), value.c_str(), 1);
  setenv("RCLONE_CONFIG", "/dev/null", 1);
  const std::string put = "printf 'abc\\001' | rclone rcat w:bucket/SET.S00 2>/dev/null";
  EXPECT_EQ(std::system(put.c_str()), 0);
  EXPECT_EQ(Contents(root + "/bucket/SET.S00"), "abc\001");
  const std::string get = "rclone cat w:bucket/SET.S00 > " + temp.path + "/back 2>/dev/null";
  EXPECT_EQ(std::system(get.c_str()), 0);
  EXPECT_EQ(Contents(temp.path + "/back"), "abc\001");
  StopWebdavServer(server);
  EXPECT_EQ(server.pid, -1);
}

}  // namespace
