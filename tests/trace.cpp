/*
 * Runs a child program under ptrace and watches its system calls. At each call's entry the
 * registers give the call number and arguments, and the file's path comes from /proc or from the
 * child's memory; a match with the stop point raises a count. The run is then either held at the
 * wanted match, before the call takes effect, or followed to its end for the total. A held program
 * stays still until Resume or Interrupt detaches it, so one of them has to come before waiting for
 * its end.
 */
#include "trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// System call numbers of the calls that move a file's bytes, for the native
// and the 32-bit program.
struct CallNumbers {
  uint64_t read, pread, write, pwrite;
  uint64_t link, rename, linkat, renameat, renameat2;
  uint64_t open, openat;
};
constexpr CallNumbers X86_64_CALLS = {0, 17, 1, 18, 86, 82, 265, 264, 316, 2, 257};
constexpr CallNumbers I386_CALLS = {3, 180, 4, 181, 9, 38, 303, 302, 353, 5, 295};
// The two tables reuse numbers: 3 is read for a 32-bit program but close for a native one, so cs
// has to pick the table first.
constexpr uint64_t I386_CODE_SEGMENT = 0x23;

std::string OpenFileName(pid_t pid, uint64_t fd) {
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[4096];
  ssize_t n = readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminating NUL, so the length comes from n. A failure gives "", which
  // IsPointCall takes as no match.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// A string in the traced program's memory.
std::string StringAt(pid_t pid, uint64_t address) {
  std::string path = "/proc/" + std::to_string(pid) + "/mem";
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return std::string();
  char bytes[4096];
  // The address serves as the file offset. A read cut short by unmapped memory still serves, since
  // strnlen stays within the n bytes read.
  ssize_t n = pread(fd, bytes, sizeof bytes, static_cast<off_t>(address));
  close(fd);
  if (n <= 0) return std::string();
  return std::string(bytes, strnlen(bytes, static_cast<size_t>(n)));
}

// The path a call is about, or "" when it is not of the point's kind.
std::string CallPath(pid_t pid, const user_regs_struct& regs, FileCall kind) {
  bool i386 = regs.cs == I386_CODE_SEGMENT;
  const CallNumbers& numbers = i386 ? I386_CALLS : X86_64_CALLS;
  // By the entry stop rax no longer holds the call number; orig_rax keeps it.
  uint64_t call = regs.orig_rax;
  uint64_t first = i386 ? regs.rbx : regs.rdi, second = i386 ? regs.rcx : regs.rsi, fourth = i386 ? regs.rsi : regs.r10;
  switch (kind) {
    case FileCall::READ:
      return call == numbers.read || call == numbers.pread ? OpenFileName(pid, first) : std::string();
    case FileCall::WRITE:
      return call == numbers.write || call == numbers.pwrite ? OpenFileName(pid, first) : std::string();
    case FileCall::NAME:
      if (call == numbers.link || call == numbers.rename) return StringAt(pid, second);
      if (call == numbers.linkat || call == numbers.renameat || call == numbers.renameat2) {
        // linkat and the renameat calls take old directory, old path, new directory, new path, so
        // the new name is the fourth argument.
        return StringAt(pid, fourth);
      }
      return std::string();
    case FileCall::OPEN:
      if (call == numbers.open) return StringAt(pid, first);
      if (call == numbers.openat) return StringAt(pid, second);
      return std::string();
  }
  return std::string();
}

// At the entry of a system call: whether it is the call the point names.
bool IsPointCall(pid_t pid, const StopPoint& point) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  std::string name = CallPath(pid, regs, point.call);
  return !name.empty() && name.find(point.within) != std::string::npos &&
         (point.except.empty() || name.find(point.except) == std::string::npos);
}

// Lets the traced program run to the `stop_at`-th call of the point (0: to
// its end); gives the number of such calls seen, the one stopped at included.
int RunToCall(Session& session, const StopPoint& point, int stop_at) {
  int status = 0;
  // The program stops after its exec.
  if (waitpid(session.pid, &status, 0) != session.pid || !WIFSTOPPED(status)) return -1;
  // TRACESYSGOOD adds 0x80 to the signal of system call stops, telling them from a real SIGTRAP.
  // EXITKILL ends the program if the tracer dies.
  ptrace(PTRACE_SETOPTIONS, session.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int seen = 0;
  bool entering = true;
  int pending_signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, session.pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pending_signal))) !=
        0) {
      return seen;
    }
    pending_signal = 0;
    if (waitpid(session.pid, &status, 0) != session.pid || !WIFSTOPPED(status)) return seen;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // Other signals are handed on at the next resume. The `continue` skips the entry/exit
      // toggle, which only system call stops may flip.
      pending_signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    // With stop_at 2 the first match makes seen 1 and the run goes on; the second returns. With 0,
    // seen is at least 1 here, so it never stops.
    if (entering && IsPointCall(session.pid, point) && ++seen == stop_at) return seen;
    entering = !entering;
  }
}

}  // namespace

bool StartAndStopAt(Session& session, const std::string& dir, const std::string& binary,
                    const std::vector<std::string>& args, const StopPoint& point, RunSetup setup) {
  setup.traced = true;
  session = StartIn(dir, binary, args, setup);
  return RunToCall(session, point, point.occurrence) == point.occurrence;
}

int CountCalls(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
               const StopPoint& point) {
  RunSetup setup;
  setup.traced = true;
  Session session = StartIn(dir, binary, args, setup);
  int seen = RunToCall(session, point, 0);
  Finish(session);
  return seen;
}

void Resume(Session& session) { ptrace(PTRACE_DETACH, session.pid, nullptr, nullptr); }

void Interrupt(Session& session, int signal_number) {
  // Sent before the detach, so the program cannot run past the point without it.
  kill(session.pid, signal_number);
  ptrace(PTRACE_DETACH, session.pid, nullptr, nullptr);
}

bool TracingWorks() {
  static const bool works = [] {
    pid_t pid = fork();
    if (pid == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
      // Without WUNTRACED, waitpid reports this stop only if the child is really traced.
      raise(SIGSTOP);
      _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    bool stopped = WIFSTOPPED(status);
    if (stopped)
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    else
      kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return works;
}
