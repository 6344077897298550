// Standard output and the key wait.
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_state.h"
#include "platform/cp437.h"
#include "platform/run_end.h"
#include "platform/write_all.h"

ConsoleOutput console_output;

namespace {

// The terminal as it was found, while a key wait has it in raw mode. The flag
// is what a signal handler may read.
struct termios saved_terminal;
volatile sig_atomic_t terminal_raw = 0;
// Where the keys come from: standard input, unless that holds the data.
int key_input = STDIN_FILENO;
bool handlers_installed = false;

// While the waiting bytes are being changed a signal handler leaves them alone;
// once standard output has failed nothing more is written to it.
volatile sig_atomic_t console_busy = 0;
volatile sig_atomic_t output_failed = 0;

// Standard output, unless that carries data.
int console_fd = STDOUT_FILENO;

// Only what a signal handler may call: a write, and no more than that.
bool WriteOut(const char* bytes, size_t count) {
  return WriteAll(console_fd, bytes, static_cast<int64_t>(count), AT_CURRENT_POSITION);
}

// Every message goes to standard output, so when it cannot be written the
// run cannot say anything more there: it stops with a word on standard error,
// the way every failure stops, and never ends as a success.
[[noreturn]] void OutputFailed() {
  output_failed = 1;
  console_output.waiting = 0;
  static const char MESSAGE[] = "Error writing standard output.\n";
  ssize_t ignored = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
  (void)ignored;
  EndRunAtStop();
  ExitProgram(1);
}

void WriteOrStop(const char* bytes, size_t count) {
  if (output_failed) return;
  if (!WriteOut(bytes, count)) OutputFailed();
}

void ProbeConsole() {
  if (console_output.probed) return;
  console_output.probed = true;
  console_output.terminal = isatty(console_fd) == 1;
  console_output.utf8 = console_output.terminal && LocaleIsUtf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
}

void WriteTranslated(const char* bytes, size_t count) {
  constexpr size_t CHUNK = 256;
  char utf8[CHUNK * 3];
  while (count > 0) {
    size_t length = 0;
    size_t taken = count < CHUNK ? count : CHUNK;
    for (size_t i = 0; i < taken; ++i) {
      length += static_cast<size_t>(Cp437ToUtf8(static_cast<uint8_t>(bytes[i]), utf8 + length));
    }
    WriteOrStop(utf8, length);
    bytes += taken;
    count -= taken;
  }
}

void RestoreTerminal() {
  if (terminal_raw) {
    tcsetattr(key_input, TCSANOW, &saved_terminal);
    terminal_raw = 0;
  }
}

// A signal that ends the run: the files of the run are left as a fatal stop
// leaves them, what was printed reaches the log, and Ctrl-C during a key wait
// must not leave the shell without echo. Then the process dies of the signal
// as if there were no handler. Like every handler it gives errno back as it
// found it, for the code it broke in on (ThreadSanitizer stops a run that
// does not).
void StopOnSignal(int signal_number) {
  int saved_errno = errno;
  EndRunAtSignal();
  if (!console_busy && !output_failed && console_output.waiting > 0) {
    WriteOut(console_output.buffer.data(), static_cast<size_t>(console_output.waiting));
  }
  RestoreTerminal();
  raise(signal_number);  // the handler was reset on entry; the signal ends the process on return
  errno = saved_errno;
}

// Every signal whose default action ends the program, but those a fault
// raises: a fault is the program's own and is left as it comes, for a core
// dump or a sanitizer's report.
void EndOnSignal(int signal_number) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = StopOnSignal;
  // A second signal waits: the clean-up runs once, to its end.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(signal_number, &action, nullptr);
}

void InstallSignalHandlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  // A closed pipe is a failed write like any other, reported and ended with
  // exit code 1; so is a file that would grow past the file size limit.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                            SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    EndOnSignal(signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) EndOnSignal(signal_number);
}

// One key at a time, no echo; Ctrl-C still interrupts (ISIG stays on).
bool EnterRawMode() {
  if (isatty(key_input) != 1 || tcgetattr(key_input, &saved_terminal) != 0) return false;
  InstallSignalHandlers();
  struct termios raw = saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminal_raw = 1;
  if (tcsetattr(key_input, TCSANOW, &raw) != 0) {
    terminal_raw = 0;
    return false;
  }
  return true;
}

}  // namespace

void Print(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
    ConsoleWrite(text, static_cast<size_t>(length));
  } else if (length >= 0) {
    std::string long_text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&long_text[0], long_text.size(), format, again);
    ConsoleWrite(long_text.data(), static_cast<size_t>(length));
  }
  va_end(again);
}

void StartConsole() { InstallSignalHandlers(); }

// A log or a pipe sees every line as soon as it is complete: the bytes are
// held only until the next line end.
void ConsoleWrite(const char* bytes, size_t count) {
  ProbeConsole();
  if (count > 0) console_output.mid_line = bytes[count - 1] != '\n';
  if (console_output.utf8) {
    WriteTranslated(bytes, count);
    return;
  }
  if (console_output.terminal) {
    WriteOrStop(bytes, count);
    return;
  }
  size_t room = static_cast<size_t>(CONSOLE_BUFFER_SIZE - console_output.waiting);
  if (count > room) {
    FlushConsole();
    if (count >= static_cast<size_t>(CONSOLE_BUFFER_SIZE)) {
      WriteOrStop(bytes, count);
      return;
    }
  }
  console_busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // orders the stores for a handler; no instruction
  std::memcpy(console_output.buffer.data() + console_output.waiting, bytes, count);
  console_output.waiting += static_cast<int32_t>(count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  console_busy = 0;
  if (std::memchr(bytes, '\n', count) != nullptr) FlushConsole();
}

void ConsoleToStandardError() {
  FlushConsole();
  console_fd = STDERR_FILENO;
  console_output.probed = false;
}

bool ErrorsShareConsole() {
  struct stat output, errors;
  return fstat(console_fd, &output) == 0 && fstat(STDERR_FILENO, &errors) == 0 && output.st_dev == errors.st_dev &&
         output.st_ino == errors.st_ino;
}

void EndConsoleLine() {
  if (console_output.mid_line) ConsoleWrite("\n", 1);
}

void WriteErrorLine(const std::string& line) {
  FlushConsole();
  const bool shared = ErrorsShareConsole();
  std::string shown = shared && console_output.mid_line ? "\n" + line : line;
  ssize_t ignored = write(STDERR_FILENO, shown.data(), shown.size());
  (void)ignored;
  // The line, ended, is the shared file's last.
  if (shared && !line.empty() && line.back() == '\n') console_output.mid_line = false;
}

int32_t ConsoleColumns() {
  struct winsize size;
  if (!ConsoleIsTerminal() || ioctl(console_fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool ConsoleIsTerminal() {
  ProbeConsole();
  return console_output.terminal;
}

void FlushConsole() {
  if (console_output.waiting == 0) return;
  console_busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  size_t count = static_cast<size_t>(console_output.waiting);
  console_output.waiting = 0;
  WriteOrStop(console_output.buffer.data(), count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  console_busy = 0;
}

// On a terminal the rest of the key (an escape sequence, the further bytes of a
// UTF-8 character) is discarded, so one key press never answers two waits.
void WaitForKey() {
  FlushConsole();
  bool raw = EnterRawMode();
  char key;
  ssize_t result;
  do {
    result = read(key_input, &key, 1);
  } while (result < 0 && errno == EINTR);
  if (raw) {
    if (result == 1) tcflush(key_input, TCIFLUSH);
    RestoreTerminal();
  }
}

bool TakeKeysFromTerminal() {
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  key_input = terminal;
  return true;
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void RestoreConsole() {
  FlushConsole();
  RestoreTerminal();
}

// _exit, not exit: everything that must reach the disk or the screen has been
// written by then (streams by their owners, the console just above), and no
// destructor of a static or atexit handler can run in a surprising order.
void ExitProgram(int code) {
  // A message that ends without a line end ("Unable to create X.") is ended
  // on a terminal, so that the shell's prompt starts on a line of its own; a
  // log keeps the bytes as they were printed.
  if (!output_failed && console_output.mid_line && ConsoleIsTerminal()) ConsoleWrite("\n", 1);
  RestoreConsole();
  _exit(code);
}
