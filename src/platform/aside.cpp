/*
 * Runs work in a forked child that reports to its parent through a pipe. StartAside returns true
 * only in the child, which sends bytes with TellParent and leaves through EndAside. The parent
 * gets false whether or not the fork worked; a pid of -1 marks failure. HearAside collects the
 * bytes until the pipe closes, then reaps the child and sets finished only for exit code 0.
 */
#include "platform/aside.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/page_buffer.h"
#include "platform/write_all.h"

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
bool in_aside = false;

}  // namespace

bool StartAside(Aside& aside) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return aside.pid = -1, false;
  int pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    aside.pid = -1;
    return false;
  }
  if (pid == 0) {
    close(ends[0]);
    aside.pipe = ends[1];
    aside.pid = 0;
    in_aside = true;
    for (int signal_number : ENDING_SIGNALS) signal(signal_number, SIG_DFL);
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
      dup2(nowhere, STDOUT_FILENO);
      dup2(nowhere, STDERR_FILENO);
    }
    return true;
  }
  // While the parent held a write end itself, HearAside would never see the end of the pipe.
  close(ends[1]);
  aside.pipe = ends[0];
  aside.pid = pid;
  return false;
}

bool InAside() { return in_aside; }

void TellParent(const Aside& aside, const void* bytes, int64_t count) {
  if (!WriteAll(aside.pipe, bytes, count, AT_CURRENT_POSITION)) _exit(1);
}

void EndAside(const Aside& aside) {
  close(aside.pipe);
  _exit(0);
}

std::string HearAside(Aside& aside, bool& finished) {
  std::string heard;
  alignas(PAGE_ALIGNMENT) char buffer[4096];
  for (;;) {
    ssize_t count = read(aside.pipe, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    heard.append(buffer, static_cast<size_t>(count));
  }
  close(aside.pipe);
  int status = 0;
  // Waiting comes after the reading, because a child blocked on a full pipe could not exit.
  while (waitpid(aside.pid, &status, 0) < 0 && errno == EINTR) {
  }
  finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  aside.pid = -1;
  aside.pipe = -1;
  return heard;
}
