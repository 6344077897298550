/*
 * Starts the programs under test as child processes, feeds and reads them through pipes or
 * pseudo-terminals, and turns their ends into results. A single run goes through StartIn, which
 * forks and hands back a Session; WaitForPrompt and PressKey may then alternate on it, and Finish
 * must come last, since it drains the output, reaps the child and resets the Session. RunIn,
 * RunWith and RunMeasuredIn wrap that path for runs without a dialogue. RunAll has its own path,
 * spawning jobs and polling their outputs together. EnterPrivateMounts stands apart and changes
 * the test process itself.
 */
#include "program_run.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "test_files.h"

// The order matters to OtherProgram, which takes the first and last entries as the pair; with one
// entry both are the same program.
std::vector<std::string> ProgramsUnderTest() {
  if (std::string(SUNDRA386_BIN).empty()) return {SUNDRA_BIN};
  return {SUNDRA_BIN, SUNDRA386_BIN};
}

std::string OtherProgram(const std::string& binary) {
  const std::vector<std::string> programs = ProgramsUnderTest();
  return binary == programs.front() ? programs.back() : programs.front();
}

RunResult RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const std::string& input) {
  return RunWith(dir, binary, args, RunSetup(), input);
}

RunResult RunWith(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                  const RunSetup& setup, const std::string& input) {
  Session session = StartIn(dir, binary, args, setup);
  // The input is small; the child reads it as it prompts, so it goes first.
  size_t written = 0;
  // A write may take only part of the input, so the loop goes on from what was written. A program
  // that ended without reading makes the write fail, which StartIn's ignored SIGPIPE turns into an
  // error here, and the rest is dropped.
  while (written < input.size()) {
    ssize_t n = write(session.to_program, input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(session.to_program);
  // Finish closes to_program unless it is negative; without this it would close the same number
  // twice, perhaps after something else had reused it.
  session.to_program = -1;
  return Finish(session);
}

RunResult RunMeasuredIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args) {
  char peak_file[] = "/tmp/peak_memory_XXXXXX";
  const int fd = mkstemp(peak_file);
  if (fd < 0) {
    ADD_FAILURE() << "no file for the peak memory";
    return RunResult{};
  }
  close(fd);
  // The runner takes the file for its figure first, then the program and that program's own
  // arguments.
  std::vector<std::string> runner_args = {peak_file, binary};
  runner_args.insert(runner_args.end(), args.begin(), args.end());
  RunResult result = RunIn(dir, PEAK_MEMORY_BIN, runner_args);
  const std::string peak = ReadFile(peak_file);
  std::remove(peak_file);
  // Replaces the figure Finish took from wait4, which is about the runner. An empty file gives -1
  // and a test failure, so a lost measurement can't pass for a small one.
  result.peak_memory_kb = peak.empty() ? -1 : std::stoll(peak);
  if (peak.empty()) ADD_FAILURE() << "the runner gave no peak memory";
  return result;
}

void ExecIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args) {
  // Called between fork and exec, where another thread of the test may hold
  // malloc's lock: nothing here allocates.
  if (chdir(dir.c_str()) != 0) _exit(127);
  // A fixed array on the stack, as a vector would allocate. The two extra slots hold the program's
  // name and the closing null pointer: 256 arguments fill all 258.
  constexpr size_t MAX_ARGUMENTS = 256;
  char* argv[MAX_ARGUMENTS + 2];
  if (args.size() > MAX_ARGUMENTS) _exit(127);
  size_t count = 0;
  argv[count++] = const_cast<char*>(binary.c_str());
  for (const auto& a : args) argv[count++] = const_cast<char*>(a.c_str());
  argv[count] = nullptr;
  execv(binary.c_str(), argv);
  // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers copied
  // from the test process, which would otherwise run and be flushed a second time.
  _exit(127);
}

namespace {

// A seccomp filter under which fsync and fdatasync fail with EIO, for both
// the native and the 32-bit system call numbers.
void FailSyncs() {
  constexpr uint32_t X86_64_FSYNC = 74, X86_64_FDATASYNC = 75, I386_FSYNC = 118, I386_FDATASYNC = 148;
  // Jump offsets count from the next instruction. X86_64_FSYNC at index 3 jumps 6 and lands on 3 +
  // 1 + 6 = 10, the EIO return; a native call that is neither sync jumps from index 4 by 4 to 9,
  // the allow. The architecture is checked first because the same number means different calls in
  // the two tables. Adding or removing an instruction means recounting the offsets that cross it.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, X86_64_FSYNC, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, X86_64_FDATASYNC, 5, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, I386_FSYNC, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, I386_FDATASYNC, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. The filter
  // survives exec, so it holds for the program started afterwards.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(126);
  }
}

// Runs after the other redirections, so an error file wins over whatever descriptor 2 was before.
// It also runs before ExecIn changes directory: a relative path is taken from the test's own
// directory.
void RedirectErrors(const RunSetup& setup) {
  if (setup.error_path.empty()) return;
  int errors = open(setup.error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors < 0) _exit(125);
  dup2(errors, 2);
  close(errors);
}

Session StartOnTerminal(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                        const RunSetup& setup) {
  Session session;
  struct termios raw;
  std::memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  int master = -1, slave = -1;
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(setup.terminal_columns);
  if (openpty(&master, &slave, nullptr, &raw, setup.terminal_columns > 0 ? &size : nullptr) != 0) return session;
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    // Only a session leader without a controlling terminal can take one, so setsid has to come
    // before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) dup2(slave, fd);
    close(slave);
    RedirectErrors(setup);
    setenv("LC_ALL", "C", 1);
    ExecIn(dir, binary, args);
  }
  // While the test held the slave side open, reading the master would not fail after the program's
  // end, and Finish would wait on.
  close(slave);
  signal(SIGPIPE, SIG_IGN);
  session.pid = pid;
  // A second descriptor for the same master, so that the input side can be closed while the output
  // is still being read.
  session.to_program = dup(master);
  session.from_program = master;
  return session;
}

}  // namespace

RunSetup AsNobody(const std::string& tmpdir) {
  RunSetup setup;
  setup.as_nobody = true;
  setup.tmpdir = tmpdir;
  return setup;
}

Session StartIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const RunSetup& setup) {
  Session session;
  if (setup.terminal) return StartOnTerminal(dir, binary, args, setup);
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return session;
  int master = -1, slave = -1;
  const bool own_terminal = setup.controlling == TerminalSetup::KEYS;
  if (own_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return session;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    if (!setup.input_path.empty()) {
      int input = open(setup.input_path.c_str(), O_RDONLY);
      if (input < 0) _exit(125);
      dup2(input, 0);
      close(input);
    }
    // Leaves the test's session, and with it the test's terminal. For KEYS it also makes the child
    // a session leader, which the ioctl below needs.
    if (setup.controlling != TerminalSetup::INHERITED) setsid();
    if (own_terminal) {
      if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(123);
      close(slave);
      close(master);
    }
    // The reading end is closed before the program starts, so its output has no reader from the
    // first byte on.
    if (setup.output_gone) {
      int gone[2];
      if (pipe(gone) != 0) _exit(125);
      close(gone[0]);
      dup2(gone[1], 1);
      dup2(out_pipe[1], 2);
      close(gone[1]);
    } else if (setup.output_path.empty()) {
      // Standard error is not redirected here: it stays the test's own unless error_path names a
      // file.
      dup2(out_pipe[1], 1);
    } else {
      int output = open(setup.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (output < 0) _exit(125);
      dup2(output, 1);
      dup2(out_pipe[1], 2);
      close(output);
    }
    // The child's spare copies must go. If it kept in_pipe[1], its own standard input would never
    // reach an end, as a writer would still be open.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    RedirectErrors(setup);
    // A run ended by a signal leaves no core file in a test's directory.
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (setup.failing_sync) FailSyncs();
    if (setup.file_size_limit > 0) {
      rlimit limit = {static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
    }
    if (!setup.tmpdir.empty()) setenv("TMPDIR", setup.tmpdir.c_str(), 1);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The distinct exit codes in this child tell which step of the setup failed.
    if (setup.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    // Being traced makes the execv in ExecIn stop the child with SIGTRAP, before the program's
    // first instruction.
    if (setup.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(124);
    ExecIn(dir, binary, args);
  }
  close(in_pipe[0]);
  // The read loops end when no writer is left, so the test must not keep its own copy of the
  // writing end.
  close(out_pipe[1]);
  if (slave >= 0) close(slave);
  // Holds for the whole test process from here on: writing to a program that has ended returns an
  // error instead of killing the tests.
  signal(SIGPIPE, SIG_IGN);
  session.terminal = master;
  session.pid = pid;
  session.to_program = in_pipe[1];
  session.from_program = out_pipe[0];
  return session;
}

std::string WaitForPrompt(Session& session) {
  static const std::string ASK = "Insert disk for ";
  static const std::string KEY = "and press a key...";
  for (;;) {
    // searched moves only past a whole prompt, so one split over two reads is found once its
    // second part has been appended.
    size_t end = session.out.find(KEY, session.searched);
    if (end != std::string::npos) {
      size_t start = session.out.rfind(ASK, end);
      // An ASK found before searched belongs to a prompt already answered. The text given back
      // then starts at KEY itself.
      if (start == std::string::npos || start < session.searched) start = end;
      session.searched = end + KEY.size();
      return session.out.substr(start, session.searched - start);
    }
    // A program that neither prompts nor ends within minutes is stuck.
    pollfd ready = {session.from_program, POLLIN, 0};
    // 600000 milliseconds are ten minutes, counted anew for each wait. After the kill the child
    // still has to be reaped, which Finish does.
    if (poll(&ready, 1, 600000) <= 0) {
      ADD_FAILURE() << "the program neither asked for a disk nor ended; output so far:\n" << session.out;
      kill(session.pid, SIGKILL);
      return "";
    }
    char buffer[65536];
    ssize_t n = read(session.from_program, buffer, sizeof buffer);
    // A pipe gives 0 at its end, while a pseudo-terminal's master gives an error once the slave
    // side is closed; both mean that no more output comes.
    if (n <= 0) return "";
    session.out.append(buffer, static_cast<size_t>(n));
  }
}

void PressKey(Session& session) {
  if (write(session.terminal >= 0 ? session.terminal : session.to_program, "\r", 1) != 1)
    ADD_FAILURE() << "the program did not take the key";
}

RunResult Finish(Session& session) {
  RunResult result;
  // Closed before reading, so that a program waiting on the pipe for more input sees its end and
  // can finish.
  if (session.to_program >= 0) close(session.to_program);
  for (;;) {
    pollfd ready = {session.from_program, POLLIN, 0};
    if (poll(&ready, 1, 600000) <= 0) {
      ADD_FAILURE() << "the program does not end; output so far:\n" << session.out;
      kill(session.pid, SIGKILL);
      break;
    }
    char buffer[65536];
    ssize_t n = read(session.from_program, buffer, sizeof buffer);
    if (n <= 0) break;
    session.out.append(buffer, static_cast<size_t>(n));
  }
  close(session.from_program);
  if (session.terminal >= 0) close(session.terminal);
  int status = 0;
  rusage usage{};
  // Waiting comes after draining the output: a program blocked on a full pipe would never end. A
  // run killed above is reaped here too and gets 128 + 9 = 137 as its exit code.
  wait4(session.pid, &status, 0, &usage);
  result.peak_memory_kb = static_cast<int64_t>(usage.ru_maxrss);
  result.out = session.out;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  session = Session{};
  return result;
}

namespace {

// A job in progress. job is its index in the list and in the results; a pid of -1 marks one that
// could not be started.
struct Running {
  size_t job = 0;
  pid_t pid = -1;
  int from_program = -1;
  time_t deadline = 0;
};

// posix_spawn, not fork: a sweep starts thousands of runs from a test process
// that holds all their inputs, and copying its page tables for each would cost
// more than the runs.
Running StartJob(const std::string& binary, const Job& job, size_t index, int seconds) {
  Running running;
  running.job = index;
  int out_pipe[2];
  // Close-on-exec keeps jobs spawned later from inheriting this pipe, which would hold its output
  // open past this job's end. The copy made on descriptor 1 doesn't carry the flag, so the program
  // keeps it.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return running;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (failed != 0) {
    close(out_pipe[0]);
    return running;
  }
  running.pid = pid;
  running.from_program = out_pipe[0];
  running.deadline = time(nullptr) + seconds;
  return running;
}

}  // namespace

std::vector<RunResult> RunAll(const std::string& binary, const std::vector<Job>& jobs, int seconds) {
  std::vector<RunResult> results(jobs.size());
  // One job per processor, within 2 to 16: one processor gives 2, 64 give 16, and a failed
  // sysconf, which returns -1, gives 2.
  size_t parallel = static_cast<size_t>(std::max(2L, std::min(16L, sysconf(_SC_NPROCESSORS_ONLN))));
  std::vector<Running> running;
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < parallel) {
      running.push_back(StartJob(binary, jobs[next], next, seconds));
      ++next;
    }
    // Built anew each round so that fds[i] belongs to running[i]. A job that did not start has
    // descriptor -1, which poll skips.
    std::vector<pollfd> fds;
    for (const Running& r : running) fds.push_back({r.from_program, POLLIN, 0});
    // The short timeout lets the deadlines be checked even when no job prints anything.
    poll(fds.data(), fds.size(), 100);
    time_t now = time(nullptr);
    // Goes backwards because finished jobs are erased on the way: only entries already visited
    // move, so the lower indexes still match fds.
    for (size_t i = running.size(); i-- > 0;) {
      Running& r = running[i];
      RunResult& result = results[r.job];
      if (r.pid < 0) {
        result.exit_code = 127;
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      bool ended = false;
      // A hang-up sets revents as well, and the read then gives 0. One read a round is enough, as
      // what is left makes the next poll return at once.
      if (fds[i].revents != 0) {
        char buffer[65536];
        ssize_t n = read(r.from_program, buffer, sizeof buffer);
        if (n > 0)
          result.out.append(buffer, static_cast<size_t>(n));
        else
          ended = true;
      }
      // Times are whole seconds and the deadline itself still counts as in time: started at 100
      // with 5 seconds allowed, a job is killed once the clock shows 106.
      if (!ended && now > r.deadline) {
        kill(r.pid, SIGKILL);
        ended = true;
      }
      if (!ended) continue;
      close(r.from_program);
      int status = 0;
      waitpid(r.pid, &status, 0);
      if (now > r.deadline)
        result.exit_code = TIMED_OUT;
      else
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return results;
}

std::string EnterPrivateMounts() {
  // The static runs the steps once per process; later calls get the first outcome back. The kernel
  // refuses a new user namespace to a process with several threads, so the first call belongs
  // before any are started.
  static const std::string failure = []() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) {
      if (errno != EPERM) return std::string("unshare: ") + std::strerror(errno);
      // Read before entering the user namespace, where the ids have no mapping yet and would come
      // back as the overflow id.
      std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare of a user namespace: ") + std::strerror(errno);
      // An unprivileged process may write gid_map only after setgroups is denied. The maps make
      // the user root inside: for uid 1000 the line is "0 1000 1", one id, 0 inside for 1000
      // outside.
      WriteFile("/proc/self/setgroups", "deny");
      WriteFile("/proc/self/uid_map", "0 " + uid + " 1");
      WriteFile("/proc/self/gid_map", "0 " + gid + " 1");
    }
    // A new namespace starts with copies that may still share mount events with the original.
    // Making the whole tree private stops a test's mount from spreading back.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    return "";
  }();
  return failure;
}
