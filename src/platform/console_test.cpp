/*
 * Checks the console's translation to UTF-8 directly, and its output, exit and key wait mostly in
 * forked children whose standard descriptors are a pipe, /dev/null or a pseudo-terminal. The fork
 * is needed because ExitProgram or a signal ends the process and the console's state is shared by
 * the whole program. A child attaches its descriptors, resets that state and only then uses the
 * console. The parent must close its own write end of an output pipe before reading to the end, or
 * the end never comes.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>

#include "platform/console_state.h"
#include "platform/cp437.h"

namespace {

std::string Utf8Of(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437) {
    char out[3];
    utf8.append(out, static_cast<size_t>(Cp437ToUtf8(static_cast<uint8_t>(c), out)));
  }
  return utf8;
}

TEST(Cp437ToUtf8, ShowsTheUpperHalfAsItsCharacters) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  // 0x80 is U+00C7, whose bits 00011 000111 give C3 87 in two bytes; 0xC4 is U+2500 and needs
  // three.
  const Case cases[] = {
      {0x80, "\xC3\x87"},      // C cedilla
      {0x8F, "\xC3\x85"},      // A ring
      {0x91, "\xC3\xA6"},      // ae
      {0x9E, "\xE2\x82\xA7"},  // peseta
      {0x9F, "\xC6\x92"},      // f hook
      {0xA8, "\xC2\xBF"},      // inverted question mark
      {0xA9, "\xE2\x8C\x90"},  // reversed not
      {0xB3, "\xE2\x94\x82"},  // light vertical
      {0xC4, "\xE2\x94\x80"},  // light horizontal
      {0xC9, "\xE2\x95\x94"},  // double down and right
      {0xDB, "\xE2\x96\x88"},  // full block
      {0xE1, "\xC3\x9F"},      // sharp s
      {0xEC, "\xE2\x88\x9E"},  // infinity
      {0xF0, "\xE2\x89\xA1"},  // identical to
      {0xF9, "\xE2\x88\x99"},  // bullet operator
      {0xFA, "\xC2\xB7"},      // middle dot
      {0xFE, "\xE2\x96\xA0"},  // black square
      {0xFF, "\xC2\xA0"},      // no-break space
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Of(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
}

TEST(Cp437ToUtf8, GivesEveryUpperByteItsOwnCharacter) {
  std::set<std::string> seen;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    std::string utf8 = Utf8Of(std::string(1, static_cast<char>(byte)));
    EXPECT_GE(utf8.size(), 2u) << byte;
    EXPECT_TRUE(seen.insert(utf8).second) << byte;
  }
}

TEST(Cp437ToUtf8, LeavesAsciiAndControlBytesAlone) {
  std::string text = "a Z~\b\r\n\t\x1B\x7F";
  EXPECT_EQ(Utf8Of(text), text);
}

TEST(LocaleIsUtf8, TakesTheFirstVariableThatIsSet) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  // The first variable set decides even when a later one names UTF-8, as with LC_ALL at C; the
  // spelling of the codeset varies in case, hyphen and a suffix such as @euro.
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "de_DE.Utf-8@euro", true},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", "", "en_US.UTF-8", true},
      {nullptr, "C.UTF-8", "C", true},
      {nullptr, "POSIX", "C.UTF-8", false},
      {"en_GB.UTF-8", "C", "C", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// Waits at most ten seconds for bytes, so that a fault shows as a failure rather than a hang.
std::string ReadAvailable(int fd, size_t wanted) {
  std::string bytes;
  while (bytes.size() < wanted) {
    struct pollfd ready = {fd, POLLIN, 0};
    // The ten seconds start anew for each chunk. A timeout, an error and the end of input all
    // return what came so far, which the caller's comparison then shows.
    if (poll(&ready, 1, 10000) <= 0) break;
    char chunk[8192];
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count <= 0) break;
    bytes.append(chunk, static_cast<size_t>(count));
  }
  return bytes;
}

std::string ReadToEnd(int fd) { return ReadAvailable(fd, SIZE_MAX); }

int ExitCodeOf(pid_t child) {
  int status = 0;
  // -1 lies outside the exit codes 0 to 255, so a child ended by a signal, its alarm included,
  // cannot pass for one that exited.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A child process starts with a console of its own, not the bytes its parent held.
void StartChildConsole(int output_fd) {
  dup2(output_fd, STDOUT_FILENO);
  // This also clears probed, so the next write asks about the new standard output.
  console_output = ConsoleOutput();
  alarm(20);
}

TEST(Console, HoldsOutputBackUntilExitWhenNotATerminal) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("LC_ALL", "C.UTF-8", 1);  // no translation into a pipe, whatever the locale
    StartChildConsole(out[1]);
    close(out[0]);
    close(out[1]);
    Print("%s %d|", "abc", 5);
    ConsoleWrite("\xFA\b", 2);
    // 8 bytes wait already, leaving room for 4088: they are flushed first, and the 5000, more than
    // the whole buffer of 4096, are written directly.
    Print("%s", std::string(5000, 'x').c_str());  // longer than the held bytes and the format buffer
    Print("end");
    ssize_t ignored = write(STDOUT_FILENO, "!", 1);  // passes the held "end"
    (void)ignored;
    ExitProgram(3);
  }
  close(out[1]);
  std::string output = ReadToEnd(out[0]);
  close(out[0]);
  EXPECT_EQ(ExitCodeOf(child), 3);
  EXPECT_EQ(output, "abc 5|\xFA\b" + std::string(5000, 'x') + "!end");
}

TEST(KeyWait, EndsAtEndOfInput) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int empty = open("/dev/null", O_RDONLY);
    dup2(empty, STDIN_FILENO);
    StartChildConsole(open("/dev/null", O_WRONLY));
    // read gives 0 on /dev/null, and the wait repeats only for EINTR, so each call returns at
    // once.
    WaitForKey();
    WaitForKey();
    _exit(0);
  }
  EXPECT_EQ(ExitCodeOf(child), 0);
}

TEST(KeyWait, TakesOneByteFromAPipe) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "xy", 2), 2);
  close(in[1]);
  // The key wait runs in the test process itself here, so its standard input is kept aside and put
  // back.
  int saved_input = dup(STDIN_FILENO);
  dup2(in[0], STDIN_FILENO);
  close(in[0]);
  WaitForKey();
  char rest[4];
  ssize_t count = read(STDIN_FILENO, rest, sizeof rest);
  dup2(saved_input, STDIN_FILENO);
  close(saved_input);
  EXPECT_EQ(std::string(rest, count > 0 ? static_cast<size_t>(count) : 0), "y");
}

TEST(KeyWait, ShowsWhatWasHeldBackBeforeWaiting) {
  int out[2];
  int in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    StartChildConsole(out[1]);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    Print("Insert disk and press a key...");
    WaitForKey();
    Print("|after");
    ExitProgram(0);
  }
  close(out[1]);
  close(in[0]);
  // The prompt is 30 bytes without a line end, so only the flush in WaitForKey can send it; the
  // key goes in after it was seen.
  EXPECT_EQ(ReadAvailable(out[0], 30), "Insert disk and press a key...");
  ASSERT_EQ(write(in[1], "k", 1), 1);
  close(in[1]);
  EXPECT_EQ(ReadToEnd(out[0]), "|after");
  close(out[0]);
  EXPECT_EQ(ExitCodeOf(child), 0);
}

// A pseudo-terminal whose slave the child takes as its controlling terminal,
// standard input and output; the parent keeps the slave open to look at its modes.
struct Terminal {
  int master = -1;
  int slave = -1;
};

Terminal OpenTerminal() {
  Terminal terminal;
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) return terminal;
  terminal.slave = open(ptsname(terminal.master), O_RDWR | O_NOCTTY);
  return terminal;
}

void AttachChild(const Terminal& terminal) {
  // Only a session leader can take a controlling terminal, and without one the Ctrl-C byte would
  // raise no signal in the child.
  setsid();
  ioctl(terminal.slave, TIOCSCTTY, 0);
  dup2(terminal.slave, STDIN_FILENO);
  StartChildConsole(terminal.slave);
  close(terminal.master);
  close(terminal.slave);
  // EndOnSignal leaves an ignored signal ignored, so an inherited ignore would let Ctrl-C pass
  // without effect.
  signal(SIGINT, SIG_DFL);
}

// The modes belong to the terminal and not to a descriptor, so the parent sees through its own
// slave what the child set.
bool InRawMode(int slave) {
  struct termios modes;
  return tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
}

// The child gives no sign when its wait begins; its terminal modes do.
bool WaitUntilRaw(int slave) {
  for (int i = 0; i < 10000; ++i) {
    if (InRawMode(slave)) return true;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

std::string DrainTerminal(int master) {
  // The parent's open slave keeps the end of input from coming, so a blocking read would hang once
  // the output is used up. The caller waits for the child first, so all of it is there.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string bytes;
  char chunk[256];
  ssize_t count;
  while ((count = read(master, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(count));
  return bytes;
}

TEST(TerminalKeyWait, ReadsOneKeyWithoutEchoAndRestoresTheTerminal) {
  Terminal terminal = OpenTerminal();
  ASSERT_GE(terminal.slave, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("LC_ALL", "C.UTF-8", 1);
    AttachChild(terminal);
    Print("\xFA\b");
    WaitForKey();
    struct termios modes;
    bool restored = tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    Print("\xFE");
    ExitProgram(restored ? 0 : 2);
  }
  // On a terminal the glyph shows before the program waits, as UTF-8.
  EXPECT_EQ(ReadAvailable(terminal.master, 3), "\xC2\xB7\b");
  // A key typed before raw mode would be echoed and held until a line end.
  ASSERT_TRUE(WaitUntilRaw(terminal.slave));
  ASSERT_EQ(write(terminal.master, "k", 1), 1);
  EXPECT_EQ(ExitCodeOf(child), 0);
  // No echo of the key; the line left open is ended at the exit.
  EXPECT_EQ(DrainTerminal(terminal.master), "\xE2\x96\xA0\r\n");
  close(terminal.master);
  close(terminal.slave);
}

TEST(TerminalKeyWait, CtrlCEndsTheProgramWithTheTerminalRestored) {
  Terminal terminal = OpenTerminal();
  ASSERT_GE(terminal.slave, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AttachChild(terminal);
    WaitForKey();
    _exit(0);
  }
  ASSERT_TRUE(WaitUntilRaw(terminal.slave));
  // ISIG is still on in raw mode, so the terminal turns this byte into SIGINT for the child's
  // process group.
  ASSERT_EQ(write(terminal.master, "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // StopOnSignal raises the signal again with the default action back, so the parent sees a death
  // by SIGINT and not an exit code.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  struct termios modes;
  ASSERT_EQ(tcgetattr(terminal.slave, &modes), 0);
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  close(terminal.master);
  close(terminal.slave);
}

}  // namespace
