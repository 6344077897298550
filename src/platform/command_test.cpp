/*
 * Runs real shell commands through both ways of starting one and checks what reaches the files,
 * how an end is reported and what a stopped run leaves. Where a command is fed, the order matters:
 * StartCommand, StreamOfCommand, the writes, CloseStream and then EndCommand, since a command that
 * reads to the end of its input exits only once the pipe is closed. ReadAllOf covers the other
 * way, without a pipe.
 */
#include "platform/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "support/temp_dir_test.h"

namespace {

using Commands = InTempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Everything a command writes on its standard output into a file, and how it
// ended.
std::string ReadAllOf(const std::string& text, const std::string& file, CommandStatus& status) {
  const std::string out = "written";
  // The same name serves every call, so O_TRUNC clears what the last command wrote.
  const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  Command command;
  EXPECT_TRUE(StartCommandWritingFile(command, text, file, fd));
  status = EndCommand(command);
  close(fd);
  return Contents(out);
}

TEST_F(Commands, AVolumeGoesIntoTheCommandWithItsNameInFile) {
  Command command;
  ASSERT_TRUE(StartCommand(command, "printf %s \"$FILE\" > name; cat > \"$FILE\"", "SET.S00"));
  Stream* stream = StreamOfCommand(command);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(command.fd, -1);
  std::string bytes(3 << 20, '\0');
  // The second term breaks the period of 256 that i * 7 alone would have: byte 0 is 0, byte 256 is
  // 1792 + 1, which is 1. Three megabytes also exceed the pipe's one, so the write must wait for
  // cat.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(WriteBlock(stream, bytes.data(), static_cast<int64_t>(bytes.size())));
  ASSERT_TRUE(CloseStream(stream));
  CommandStatus status = EndCommand(command);
  EXPECT_TRUE(CommandSucceeded(status));
  EXPECT_EQ(command.pid, -1);
  EXPECT_EQ(Contents(dir + "/name"), "SET.S00");
  EXPECT_EQ(Contents(dir + "/SET.S00"), bytes);
}

TEST_F(Commands, AVolumeComesOutOfTheCommandIntoAFile) {
  CommandStatus status;
  EXPECT_EQ(ReadAllOf("printf 'one '; printf %s \"$FILE\"", "B/SET.R01", status), "one B/SET.R01");
  EXPECT_TRUE(CommandSucceeded(status));
}

// The end as data, for the caller to word.
struct EndCase {
  const char* text;
  bool exited;
  int code;
  int signal_number;
};
// $$ is the shell itself, the process waited for, so its death shows as a signal and not as a
// code; 127 is the shell's own answer to an unknown command.
const EndCase kEndCases[] = {
    {"exit 0", true, 0, 0},
    {"exit 3", true, 3, 0},
    {"exit 255", true, 255, 0},
    {"kill -KILL $$", false, 0, SIGKILL},
    {"kill -TERM $$", false, 0, SIGTERM},
    {"no-such-command-here 2>/dev/null", true, 127, 0},
};

TEST_F(Commands, TheStatusTellsHowTheCommandEnded) {
  for (const EndCase& c : kEndCases) {
    CommandStatus status;
    ReadAllOf(c.text, "X.S00", status);
    EXPECT_EQ(status.exited, c.exited) << c.text;
    EXPECT_EQ(status.code, c.code) << c.text;
    EXPECT_EQ(status.signal_number, c.signal_number) << c.text;
    EXPECT_EQ(CommandSucceeded(status), c.exited && c.code == 0) << c.text;
  }
}

TEST_F(Commands, AWriteIntoACommandThatStoppedReadingFailsWithoutEndingTheProgram) {
  Command command;
  ASSERT_TRUE(StartCommand(command, "head -c 10 > /dev/null", "X.S00"));
  Stream* stream = StreamOfCommand(command);
  ASSERT_NE(stream, nullptr);
  std::vector<char> block(1 << 20, 'x');
  bool written = true;
  // The first blocks may still fit into the pipe, so the loop goes on until a write fails, 64
  // megabytes at most.
  for (int i = 0; i < 64 && written; ++i)
    written = WriteBlock(stream, block.data(), static_cast<int64_t>(block.size()));
  EXPECT_FALSE(written);
  EXPECT_EQ(errno, EPIPE);
  CloseStream(stream);
  EXPECT_TRUE(CommandSucceeded(EndCommand(command)));
}

// The command starts as from a shell, whatever the program holds or ignores.
TEST_F(Commands, TheCommandStartsWithNoSignalHeldOrIgnored) {
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &previous);
  struct sigaction ignore {
  }, pipe_before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &pipe_before);
  CommandStatus status;
  // exec makes grep the very process that was started. A held or ignored signal passes through
  // fork and exec, so both masks are empty only because BecomeCommand resets them.
  const std::string lines = ReadAllOf("exec grep -E '^Sig(Blk|Ign)' /proc/self/status", "X.S00", status);
  sigaction(SIGPIPE, &pipe_before, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_TRUE(CommandSucceeded(status));
  EXPECT_EQ(lines, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(Commands, TheEndOfAStoppedRunKillsTheCommandsRunning) {
  Command command;
  ASSERT_TRUE(StartCommand(command, "exec sleep 100", "X.S00"));
  const int pid = command.pid;
  EndRunningCommands();
  // Signal 0 only asks whether the process exists. A killed child that nobody waited for would
  // still answer, so ESRCH proves both steps.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  close(command.fd);
}

}  // namespace

namespace {

// A volume smaller than the pipe goes in whole however the command ends; only
// the pipe tells whether the command took it.
struct TakenCase {
  const char* text;
  bool taken;
};
// All four commands exit with 0, so the code cannot tell the cases apart. The 50000 bytes fit into
// the pipe, and the sleeping command makes CommandTookAll keep asking while nothing has been read
// yet.
const TakenCase kTakenCases[] = {
    {"cat > /dev/null", true},
    {"exit 0", false},
    {"head -c 100 > /dev/null", false},
    {"sleep 0.2; cat > /dev/null", true},
};

TEST_F(Commands, ThePipeTellsWhetherTheCommandTookEveryByte) {
  for (const TakenCase& c : kTakenCases) {
    Command command;
    ASSERT_TRUE(StartCommand(command, c.text, "X.S00"));
    Stream* stream = StreamOfCommand(command);
    ASSERT_NE(stream, nullptr);
    const std::string bytes(50000, 'v');
    EXPECT_TRUE(WriteBlock(stream, bytes.data(), static_cast<int64_t>(bytes.size())));
    EXPECT_EQ(CommandTookAll(stream), c.taken) << c.text;
    CloseStream(stream);
    EXPECT_TRUE(CommandSucceeded(EndCommand(command))) << c.text;
  }
}

}  // namespace
