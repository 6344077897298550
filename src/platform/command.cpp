#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "platform/held_signals.h"
#include "platform/stream.h"
#include "platform/system_failure.h"

extern char** environ;

namespace {

// A run has one command going at a time; a reader may have a second, for a
// volume fetched again.
constexpr int MAX_COMMANDS = 4;
// The commands running, for the end of a stopped run; a signal handler reads
// them, so a pid is written only with the signals held.
volatile sig_atomic_t running[MAX_COMMANDS] = {-1, -1, -1, -1};

// A pipe of a megabyte lets the command and the program run side by side
// with fewer switches between them; anything else refuses.
constexpr int PIPE_SIZE = 1 << 20;

// The environment of the command: ours with FILE set to the volume's name.
std::vector<std::string> EnvironmentWith(const std::string& file) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "FILE=", 5) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("FILE=" + file);
  return entries;
}

// The child between fork and exec: only calls a signal handler may make.
[[noreturn]] void BecomeCommand(int end, int target, const char* const* argv, char* const* envp) {
  // The program's handlers must not run here, where a signal would end the
  // parent's run, so they go before the signals are let through (exec would
  // drop them only later); what the program ignores itself goes too, and
  // what it found ignored stays so.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction found;
    if (sigaction(signal_number, nullptr, &found) != 0) continue;
    const bool own_ignore = signal_number == SIGPIPE || signal_number == SIGXFSZ;
    if (found.sa_handler != SIG_IGN || own_ignore) sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (end == target) {
    fcntl(end, F_SETFD, 0);
  } else if (dup2(end, target) < 0) {
    _exit(127);
  }
  execve("/bin/sh", const_cast<char* const*>(argv), envp);
  _exit(127);
}

void NoteRunning(int pid) {
  for (volatile sig_atomic_t& slot : running) {
    if (slot < 0) {
      slot = pid;
      return;
    }
  }
}

void ForgetRunning(int pid) {
  for (volatile sig_atomic_t& slot : running) {
    if (slot == pid) slot = -1;
  }
}

// Forks the shell for `text` with `end` as its standard stream `target`; the
// program keeps its own descriptors. False, noted, when no process could be had.
bool RunShell(Command& command, const std::string& text, const std::string& file, int end, int target) {
  const std::vector<std::string> environment = EnvironmentWith(file);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"sh", "-c", text.c_str(), nullptr};
  // No handler runs in the child before its signals are reset, and none in
  // the parent before the command is noted.
  HeldSignals held = HoldSignals();
  int pid = fork();
  if (pid == 0) BecomeCommand(end, target, argv, envp.data());
  if (pid > 0) NoteRunning(pid);
  const int fork_error = errno;
  ReleaseSignals(held);
  if (pid < 0) {
    errno = fork_error;
    NoteSystemFailure("/bin/sh");
    return false;
  }
  command.pid = pid;
  return true;
}

}  // namespace

bool StartCommand(Command& command, const std::string& text, const std::string& file) {
  ForgetSystemFailure();
  command = Command{};
  command.name = file;
  // A write into a pipe no one reads fails like any other write.
  struct sigaction pipe_action;
  if (sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    NoteSystemFailure("/bin/sh");
    return false;
  }
  const int ours = ends[1];
  const int theirs = ends[0];
  fcntl(ours, F_SETPIPE_SZ, PIPE_SIZE);
  const bool started = RunShell(command, text, file, theirs, STDIN_FILENO);
  close(theirs);
  if (!started) {
    close(ours);
    return false;
  }
  command.fd = ours;
  return true;
}

bool StartCommandWritingFile(Command& command, const std::string& text, const std::string& file, int fd) {
  ForgetSystemFailure();
  command = Command{};
  command.name = file;
  return RunShell(command, text, file, fd, STDOUT_FILENO);
}

Stream* StreamOfCommand(Command& command) {
  const int fd = command.fd;
  command.fd = -1;
  return StreamOfPipe(fd, StreamMode::WRITE, command.name);
}

bool CommandTookAll(Stream* stream) {
  if (!FlushStream(stream)) return false;
  for (;;) {
    int pending = 0;
    // A pipe that cannot say what it holds leaves it to the command's exit.
    if (ioctl(stream->fd, FIONREAD, &pending) != 0 || pending == 0) return true;
    // No reader is left: POLLERR. Else the command is still at the bytes.
    pollfd reader{stream->fd, 0, 0};
    if (poll(&reader, 1, 1) > 0 && (reader.revents & POLLERR) != 0) {
      return ioctl(stream->fd, FIONREAD, &pending) == 0 && pending == 0;
    }
  }
}

CommandStatus EndCommand(Command& command) {
  CommandStatus status;
  if (command.fd >= 0) close(command.fd);
  command.fd = -1;
  if (command.pid <= 0) return status;
  int wait_status = 0;
  int result;
  do {
    result = waitpid(command.pid, &wait_status, 0);
  } while (result < 0 && errno == EINTR);
  HeldSignals held = HoldSignals();
  ForgetRunning(command.pid);
  ReleaseSignals(held);
  command.pid = -1;
  if (result < 0) {
    status.exited = true;
    status.code = 127;
  } else if (WIFEXITED(wait_status)) {
    status.exited = true;
    status.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    status.signal_number = WTERMSIG(wait_status);
  }
  return status;
}

bool CommandSucceeded(const CommandStatus& status) { return status.exited && status.code == 0; }

void EndRunningCommands() {
  for (volatile sig_atomic_t& slot : running) {
    const int pid = slot;
    if (pid <= 0) continue;
    kill(pid, SIGKILL);
    int wait_status;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    slot = -1;
  }
}
