/*
 * Runs rclone as a child process that serves a directory over WebDAV on loopback. A start picks a
 * port, forks, then polls until a connection succeeds, and only then records pid and port in the
 * caller's WebdavServer. Stopping and building the remote's variables both read that struct, so
 * they come after a successful start.
 */
#include "support/webdav_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>

namespace {

// A port the kernel gives out now; the server binds it a moment later, and a
// start that loses it to another program is tried again.
int FreePort() {
  // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Returns 0 on
  // failure, which the caller counts as a lost attempt.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

// A completed connect is enough; no HTTP request is sent.
bool Answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

// With WNOHANG, waitpid gives 0 while the child lives. Once it has exited, this call also reaps
// it.
bool Running(int pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == 0;
}

void Pause() {
  timespec tenth{0, 50 * 1000 * 1000};
  nanosleep(&tenth, nullptr);
}

}  // namespace

bool StartWebdavServer(WebdavServer& server, const std::string& root) {
  // A failed start thus leaves pid at -1, which StopWebdavServer ignores.
  server = WebdavServer{};
  server.root = root;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    if (port == 0) continue;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    int pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int nowhere = open("/dev/null", O_RDWR);
      dup2(nowhere, STDIN_FILENO);
      dup2(nowhere, STDOUT_FILENO);
      dup2(nowhere, STDERR_FILENO);
      setenv("RCLONE_CONFIG", "/dev/null", 1);
      execlp("rclone", "rclone", "serve", "webdav", "--addr", address.c_str(), root.c_str(), nullptr);
      // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent, and the parent's polling ends early.
      _exit(127);
    }
    // rclone takes a second or so to start; ten seconds is plenty on a busy machine.
    for (int wait = 0; wait < 400 && Running(pid); ++wait) {
      if (Answers(port)) {
        server.pid = pid;
        server.port = port;
        return true;
      }
      Pause();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return false;
}

void StopWebdavServer(WebdavServer& server) {
  // kill would take 0 or -1 as a whole group of processes. The reset below makes a second stop
  // harmless.
  if (server.pid <= 0) return;
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

std::vector<std::pair<std::string, std::string>> RemoteVariables(const WebdavServer& server,
                                                                  const std::string& remote) {
  // Remote "w" gives RCLONE_CONFIG_W_TYPE and so on.
  std::string name;
  for (char c : remote) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string prefix = "RCLONE_CONFIG_" + name + "_";
  return {
      {prefix + "TYPE", "webdav"},
      {prefix + "URL", "http://127.0.0.1:" + std::to_string(server.port) + "/"},
      {prefix + "VENDOR", "other"},
  };
}
