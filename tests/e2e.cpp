/*
 * Runs the programs under test as child processes and supplies what their output and files are
 * compared with. An interactive run goes from StartIn, through WaitForPrompt and PressKey for as
 * many disks as are asked for, to Finish, which comes last because it reaps the child and clears
 * the Session that holds the pid, the pipe ends and the output so far. RunWith does this in one go
 * for input known beforehand, and RunAll spreads many runs without input over a few processes at a
 * time. The rest builds archive bytes, checksums and console lines, and makes or reads test files.
 */
#include "e2e.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>

RunResult RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const std::string& input) {
  return RunWith(dir, binary, args, RunSetup(), input);
}

RunResult RunWith(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                  const RunSetup& setup, const std::string& input) {
  Session session = StartIn(dir, binary, args, setup);
  // The input is small; the child reads it as it prompts, so it goes first.
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(session.to_program, input.data() + written, input.size() - written);
    // A program that ends early makes the write fail, since StartIn ignores SIGPIPE; what it
    // printed is still collected below.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(session.to_program);
  // Finish closes any descriptor that is not negative, so without this it would close the same
  // number twice.
  session.to_program = -1;
  return Finish(session);
}

std::string MaskRuntime(const std::string& out) {
  static const std::regex runtime("Runtime: -?[0-9]+ seconds\\.\n");
  return std::regex_replace(out, runtime, "Runtime: # seconds.\n");
}

std::string StripSpinner(const std::string& out) {
  static const std::regex step("[\xFA\xF9\xFE\xDB]\x08");
  return std::regex_replace(out, step, "");
}

std::string Console(const std::string& out) { return MaskRuntime(StripSpinner(out)); }

namespace {

// The archive CRC's register over `count` bytes.
uint32_t UpdateArchiveCrc(uint32_t crc, const unsigned char* bytes, size_t count) {
  static uint32_t table[256];
  // Entries 0 and 1 are zero even in the finished table, because the first shift drops bit 0.
  // Entry 2 is the first that tells whether the table has been built.
  if (table[2] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int k = 0; k < 8; ++k) {
        // The shift comes before the test of the low bit, where the common CRC-32 tests first.
        // Swapping the two lines would change the table and with it the checksums.
        v >>= 1;
        if (v & 1) v ^= 0xEDB88320u;
      }
      table[i] = v;
    }
  }
  // The register goes in and comes out without the final complement, so a caller can feed a long
  // file piece by piece.
  for (size_t k = 0; k < count; ++k) crc = (crc >> 8) ^ table[(crc ^ bytes[k]) & 0xFF];
  return crc;
}

}  // namespace

uint32_t ArchiveCrc(const std::string& bytes) {
  // No bytes at all give ~0xFFFFFFFF, which is 0.
  return ~UpdateArchiveCrc(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The low byte comes first whatever the host's byte order: 0x1234 becomes 34 12. The braces make a
// string of exactly these two characters, zero bytes included.
std::string Le16(uint16_t value) { return std::string{char(value & 0xFF), char(value >> 8)}; }
std::string Le32(uint32_t value) { return Le16(uint16_t(value & 0xFFFF)) + Le16(uint16_t(value >> 16)); }

// The closing zero byte is added as a string of its own, because a literal converted from a C
// string would end before it.
std::string Signature(const char* version) { return std::string("SUNDRA ") + version + "\x1A" + std::string(1, '\0'); }

std::string Header(const std::string& name, uint16_t time, uint16_t date, uint32_t size, uint32_t crc, int mode) {
  std::string field = name;
  // Shorter names are padded with zero bytes and longer ones cut, so the fields after the name
  // keep their places.
  field.resize(13, '\0');
  std::string header = field + Le16(time) + Le16(date) + Le32(size) + Le32(crc);
  // The fixed fields take 13 + 2 + 2 + 4 + 4 = 25 bytes and the mode makes 26, the length of
  // EndRecord. A negative mode leaves its byte out.
  if (mode >= 0) header += char(mode);
  return header;
}

std::string EndRecord() { return std::string(26, '\0'); }

std::string Le64(uint64_t value) { return Le32(uint32_t(value & 0xFFFFFFFFu)) + Le32(uint32_t(value >> 32)); }

// The length is given explicitly: ten characters of text and the two bytes after it.
std::string LongSignature() { return std::string("SUNDRA 2.0\x1A\x01", 12); }

std::string LongHeader(const std::string& name, uint16_t time, uint16_t date, uint64_t size, uint32_t crc, int mode,
                       const LongFields& fields) {
  // The size is split around the other fields: 0x140000000 puts 0x40000000 in the usual place and
  // 1 after the mode. With a mode and an empty host name the record has 26 + 4 + 8 + 2 + 4 + 1 =
  // 45 bytes, as LongEndRecord has. The length of the host name is a single byte, so it can be at
  // most 255.
  return Header(name, time, date, uint32_t(size & 0xFFFFFFFFu), crc, mode) + Le32(uint32_t(size >> 32)) +
         Le64(uint64_t(fields.modified_ns)) + Le16(fields.permissions) + Le32(fields.crc32c) +
         char(fields.host_name.size()) + fields.host_name;
}

std::string LongEndRecord() { return std::string(45, '\0'); }

uint32_t Crc32c(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Here the low bit is tested before it is shifted out, unlike in the archive CRC, so every bit
    // of the input counts.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

std::string VolumeFile(const std::string& set, size_t index) {
  char number[32];
  // Two digits are a minimum, not a limit: index 3 gives .S03 and index 100 gives .S100.
  std::snprintf(number, sizeof number, ".S%02zu", index);
  return set + number;
}

// A file that cannot be opened gives an empty string, just as an empty file does; FileExists tells
// the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order, and tests compare the result with lists in sorted order. A
  // directory that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be an array that can be changed.
  char pattern[] = "/tmp/sundra-e2e-XXXXXX";
  path = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

std::string RandomBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  // The added 1 gives seed 0 a state other than zero, which the shifts and xors below could never
  // leave. The same seed gives the same bytes in every run.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string TextLike(size_t count, uint32_t seed) {
  static const char* words[] = {"the ", "volume ", "set ", "of ", "sundra ", "splits ", "files ", "into ",
                                "pieces ", "and ", "joins ", "them ", "back\n", "again, ", "byte ", "for "};
  std::string text;
  uint32_t x = seed * 2654435761u + 7;
  while (text.size() < count) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, the lowest four after 16, so the
    // word is picked from higher ones.
    text += words[(x >> 16) % 16];
  }
  // The last word is cut where needed, so the text has exactly `count` bytes.
  text.resize(count);
  return text;
}

// Replaces the calling process and never returns, so it belongs in a forked child. A relative path
// to the binary is looked up from `dir`, since the directory changes first.
void ExecIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  // Reached only when execv fails. _exit leaves out the exit handlers and buffered output that the
  // child has copied from the test process.
  _exit(127);
}

namespace {

// A seccomp filter under which fsync and fdatasync fail with EIO, for both
// the native and the 32-bit system call numbers.
void FailSyncs() {
  // The same number means different calls on the two architectures, so the filter looks at the
  // architecture before the number.
  constexpr uint32_t X86_64_FSYNC = 74, X86_64_FDATASYNC = 75, I386_FSYNC = 118, I386_FDATASYNC = 148;
  // Jump offsets count from the following instruction. For a native fdatasync the fifth entry
  // skips five and lands on the last, which returns EIO; any other native number skips four and
  // lands on the one that allows the call. An added or removed entry shifts these offsets.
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
  // Without no_new_privs an unprivileged process may not install a filter. The filter outlasts
  // execv, so it holds for the program started afterwards.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(126);
  }
}

}  // namespace

Session StartIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const RunSetup& setup) {
  Session session;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return session;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    // Normally the pipe carries standard output. With an output path that goes to the file, and
    // the pipe carries standard error instead.
    if (setup.output_path.empty()) {
      dup2(out_pipe[1], 1);
    } else {
      // Opened before ExecIn changes directory, so a relative path counts from the test's own
      // directory. The exit codes 124 to 127 tell which step of the setup failed.
      int output = open(setup.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (output < 0) _exit(125);
      dup2(output, 1);
      dup2(out_pipe[1], 2);
      close(output);
    }
    // Descriptors 0 to 2 keep their copies. If the child kept the writing end of its own input, it
    // would never see that input end.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (setup.failing_sync) FailSyncs();
    // Once traced, the child stops with SIGTRAP when execv succeeds, before the program's first
    // instruction, and waits for its parent to let it go on.
    if (setup.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(124);
    ExecIn(dir, binary, args);
  }
  close(in_pipe[0]);
  // While the parent held this end open, reading the output would never come to an end.
  close(out_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  session.pid = pid;
  session.to_program = in_pipe[1];
  session.from_program = out_pipe[0];
  return session;
}

std::string WaitForPrompt(Session& session) {
  static const std::string ASK = "Insert disk for ";
  static const std::string KEY = "and press a key...";
  for (;;) {
    // The search starts behind the last prompt and covers all output since, so a prompt split
    // between two reads is still found.
    size_t end = session.out.find(KEY, session.searched);
    if (end != std::string::npos) {
      size_t start = session.out.rfind(ASK, end);
      // Without an opening text of its own, the result is only the closing words; an earlier
      // prompt's opening is not taken for it.
      if (start == std::string::npos || start < session.searched) start = end;
      session.searched = end + KEY.size();
      return session.out.substr(start, session.searched - start);
    }
    // A program that neither prompts nor ends within minutes is stuck.
    pollfd ready = {session.from_program, POLLIN, 0};
    if (poll(&ready, 1, 600000) <= 0) {
      ADD_FAILURE() << "the program neither asked for a disk nor ended; output so far:\n" << session.out;
      kill(session.pid, SIGKILL);
      return "";
    }
    char buffer[65536];
    ssize_t n = read(session.from_program, buffer, sizeof buffer);
    // An empty result means that no further prompt came. The output read so far stays in the
    // session for Finish.
    if (n <= 0) return "";
    session.out.append(buffer, static_cast<size_t>(n));
  }
}

void PressKey(Session& session) {
  if (write(session.to_program, "\r", 1) != 1) ADD_FAILURE() << "the program did not take the key";
}

RunResult Finish(Session& session) {
  RunResult result;
  // Closing the input first lets a program that still waits for a key see the end of its input.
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
    // Output is drained before waitpid, because a program blocked on a full pipe could not exit
    // and the wait would never end.
    if (n <= 0) break;
    session.out.append(buffer, static_cast<size_t>(n));
  }
  close(session.from_program);
  int status = 0;
  waitpid(session.pid, &status, 0);
  result.out = session.out;
  // A signal shows as 128 plus its number, so SIGKILL, 9, gives 137 and cannot pass for success.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  session = Session{};
  return result;
}

std::string PromptFor(const std::string& name, int index, char drive) {
  char prompt[160];
  snprintf(prompt, sizeof prompt, "Insert disk for %s.s%02d into drive %c: and press a key...", name.c_str(), index,
           drive);
  return prompt;
}

std::string Prompted(const std::string& prompt) {
  std::string wiped = prompt;
  // Each character is wiped by stepping back, writing a blank and stepping back again, so the
  // whole is four times the prompt's length.
  for (size_t i = 0; i < prompt.size(); ++i) wiped += "\b \b";
  return wiped;
}

std::string StripAllSpinnerSteps(const std::string& out) {
  static const std::string ASK = "Insert disk for ";
  static const std::string KEY = "and press a key...";
  std::string kept;
  size_t i = 0;
  while (i < out.size()) {
    if (out.compare(i, ASK.size(), ASK) == 0) {
      size_t end = out.find(KEY, i);
      if (end != std::string::npos) {
        end += KEY.size();
        while (out.compare(end, 3, "\b \b") == 0) end += 3;
        // Prompt and wipe are copied unchanged and skipped together, so the tests below never see
        // their blanks.
        kept.append(out, i, end - i);
        i = end;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(out[i]);
    bool before_backspace = i + 1 < out.size() && out[i + 1] == '\b';
    if (before_backspace && (c == 0xFA || c == 0xF9 || c == 0xFE || c == 0xDB)) {
      i += 2;
      continue;
    }
    if (before_backspace && c == ' ') {
      size_t run = 0;
      while (i + 1 + run < out.size() && out[i + 1 + run] == '\b') ++run;
      // Exactly twelve backspaces mark a blank that belongs to the text; after any other number
      // the blank and one backspace are dropped.
      if (run != 12) {
        i += 2;
        continue;
      }
    }
    kept += out[i++];
  }
  return kept;
}

std::string LongConsole(const std::string& out) { return MaskRuntime(StripAllSpinnerSteps(out)); }

std::string ListedVolume(const std::string& name, int64_t length) {
  char line[128];
  snprintf(line, sizeof line, "%-12s %9lld ---------------------------------- Sundra file\n", name.c_str(),
           static_cast<long long>(length));
  return line;
}

std::string ListedFile(const std::string& name, uint32_t size, uint16_t time, uint16_t date, uint32_t crc,
                       const char* mode) {
  char line[160];
  // A name longer than 12 characters is not cut to the column but pushes the rest of the line to
  // the right.
  snprintf(line, sizeof line, "%-12s %9u %02d:%02d:%02d %02d/%02d/%02d 2.00    %08X %s\n", name.c_str(), size,
           time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, (date >> 5) & 0x0F, date & 0x1F,
           ((date >> 9) + 1980) % 100, crc, mode);
  return line;
}

std::string ListedLongFile(const std::string& name, uint64_t size, uint16_t time, uint16_t date, uint32_t crc,
                           const char* mode, const std::string& host_name) {
  char line[160];
  snprintf(line, sizeof line, "%-12s %9llu %02d:%02d:%02d %02d/%02d/%02d 2.01    %08X %s", name.c_str(),
           static_cast<unsigned long long>(size), time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2,
           (date >> 5) & 0x0F, date & 0x1F, ((date >> 9) + 1980) % 100, crc, mode);
  return std::string(line) + (host_name != name ? "  " + host_name : std::string()) + "\n";
}

DosStamp DosStampOf(const std::string& path) {
  struct stat status;
  DosStamp stamp;
  if (stat(path.c_str(), &status) != 0) return stamp;
  struct tm local;
  time_t when = status.st_mtime;
  localtime_r(&when, &local);
  // Packs local time the way the listing unpacks it: 13:45:31 becomes 28079, which reads back as
  // 13:45:30, because an odd second is lost. A path that stat cannot read returns the stamp as it
  // was constructed.
  stamp.time = static_cast<uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
  // tm_year counts from 1900 and tm_mon from 0, so 29 February 2024 gives 44 * 512 + 2 * 32 + 29 =
  // 22621.
  stamp.date = static_cast<uint16_t>((local.tm_year + 1900 - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
  return stamp;
}

uint32_t ArchiveCrcOfFile(const std::string& path) {
  uint32_t crc = 0xFFFFFFFFu;
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<unsigned char> buffer(1 << 20);
  // Reads 1 MiB at a time, so a large file is never held whole. One that cannot be opened gives 0,
  // the CRC of no bytes.
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0;) {
    crc = UpdateArchiveCrc(crc, buffer.data(), static_cast<size_t>(n));
  }
  if (fd >= 0) close(fd);
  return ~crc;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    // Only the ASCII letters change; other bytes stay as they are in any locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

namespace {

// One started run of RunAll. Runs end in any order, so `job` keeps the place of the result, and a
// pid of -1 marks a run that could not be started.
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
  // Close-on-exec keeps runs started later from inheriting this pipe; a copy of its writing end in
  // another run would delay the end of this one's output. The copy made on descriptor 1 stays open
  // in the program.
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
  // At least 2 and at most 16 runs at a time; a failed sysconf gives -1 and so 2.
  size_t parallel = static_cast<size_t>(std::max(2L, std::min(16L, sysconf(_SC_NPROCESSORS_ONLN))));
  std::vector<Running> running;
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < parallel) {
      running.push_back(StartJob(binary, jobs[next], next, seconds));
      ++next;
    }
    std::vector<pollfd> fds;
    // Rebuilt each round so that fds[i] belongs to running[i]. A run that failed to start has
    // descriptor -1, which poll ignores.
    for (const Running& r : running) fds.push_back({r.from_program, POLLIN, 0});
    // Waits at most 100 ms, so deadlines are checked even while no run prints anything.
    poll(fds.data(), fds.size(), 100);
    time_t now = time(nullptr);
    // Goes backwards because erase moves only the entries behind i, which are already done; the
    // others still match their fds.
    for (size_t i = running.size(); i-- > 0;) {
      Running& r = running[i];
      RunResult& result = results[r.job];
      if (r.pid < 0) {
        result.exit_code = 127;
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      bool ended = false;
      if (fds[i].revents != 0) {
        char buffer[65536];
        ssize_t n = read(r.from_program, buffer, sizeof buffer);
        // One read each round cannot block, since poll has reported data or a hang-up; output
        // beyond the buffer waits for the next round.
        if (n > 0) result.out.append(buffer, static_cast<size_t>(n));
        else ended = true;
      }
      if (!ended && now > r.deadline) {
        kill(r.pid, SIGKILL);
        ended = true;
      }
      if (!ended) continue;
      close(r.from_program);
      int status = 0;
      waitpid(r.pid, &status, 0);
      // The deadline decides before the status does, so a killed run counts as timed out and not
      // as ended by SIGKILL.
      if (now > r.deadline) result.exit_code = TIMED_OUT;
      else result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return results;
}

std::string EnterPrivateMounts() {
  // The work is done once per process, and later calls get the same answer: empty for success,
  // otherwise the step that failed. The new namespaces stay in force for the rest of the process.
  static const std::string failure = []() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) {
      if (errno != EPERM) return std::string("unshare: ") + std::strerror(errno);
      // Read before unshare, because in a new user namespace without a map the process no longer
      // sees its own ids.
      std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare of a user namespace: ") + std::strerror(errno);
      // An unprivileged process may write gid_map only after setgroups has been denied. Each map
      // then makes the caller's single id 0 inside the namespace.
      WriteFile("/proc/self/setgroups", "deny");
      WriteFile("/proc/self/uid_map", "0 " + uid + " 1");
      WriteFile("/proc/self/gid_map", "0 " + gid + " 1");
    }
    // Marks the whole tree private, so that mounts made later do not spread to the namespace the
    // process came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    return "";
  }();
  return failure;
}
