// A WebDAV server on 127.0.0.1 for the tests of remote volumes: rclone's own
// (rclone serve webdav) over a directory, at a port no one else has, and the
// rclone remote that reaches it, configured through the environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct WebdavServer {
  int pid = -1;
  int port = 0;
  std::string root;  // the directory served: an object w:bucket/NAME is ROOT/bucket/NAME
};

// Starts the server over `root` and waits until it answers; false when it
// never did.
bool StartWebdavServer(WebdavServer& server, const std::string& root);
// Stops it and waits for it.
void StopWebdavServer(WebdavServer& server);
// The RCLONE_CONFIG_* variables, names and values, of a remote called
// `remote` that reaches the server.
std::vector<std::pair<std::string, std::string>> RemoteVariables(const WebdavServer& server,
                                                                  const std::string& remote);
