// Runs ended by a signal at chosen points: no work file or temporary file is
// left, every earlier file is as it was, and the terminal is as it was found.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"
#include "trace.h"

namespace {

class Signals : public BothBinaries {
 protected:
  const std::string src = dir / "src";  // the files to store
  const std::string run = dir / "run";  // the current directory of the runs
  void SetUp() override {
    mkdir(src.c_str(), 0755);
    mkdir(run.c_str(), 0755);
  }

  // Everything in the current directory is a volume of the set or one of the
  // files that were there before, unchanged.
  void ExpectOnlyVolumesAnd(const std::vector<std::pair<std::string, std::string>>& earlier) {
    for (const std::string& name : ListNames(run)) {
      bool known = name.rfind("SET.S", 0) == 0 || name.rfind("WORK.S", 0) == 0;
      for (const auto& [earlier_name, bytes] : earlier) known = known || name == earlier_name;
      EXPECT_TRUE(known) << name << " was left behind";
    }
    for (const auto& [name, bytes] : earlier) EXPECT_EQ(ReadFile(run + "/" + name), bytes) << name;
  }
};

TEST_P(Signals, AnInterruptedChopLeavesNoWorkFile) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  const std::string a = TextLike(300000, 1), b = TextLike(300000, 2);
  WriteFile(src + "/A.TXT", a);
  WriteFile(src + "/B.TXT", b);
  const std::vector<std::pair<std::string, std::string>> earlier = {{"KEEP.DAT", RandomBytes(5000, 3)},
                                                                    {"~~SWORK~~.TMP", "an older run's"}};
  for (const auto& [name, bytes] : earlier) WriteFile(run + "/" + name, bytes);
  struct Point {
    const char* what;
    StopPoint point;
    int signal_number;
  };
  const Point points[] = {
      {"before the work file exists", {FileCall::READ, src + "/A.TXT", "", 1}, SIGINT},
      {"while the work file is written", {FileCall::WRITE, run + "/", "SET.S", 1}, SIGINT},
      {"while the work file is copied", {FileCall::WRITE, "SET.S01", "", 1}, SIGINT},
      {"after the work file is gone", {FileCall::READ, src + "/B.TXT", "", 1}, SIGINT},
      {"while the work file is written, by kill", {FileCall::WRITE, run + "/", "SET.S", 1}, SIGTERM},
      {"while the work file is written, by a hangup", {FileCall::WRITE, run + "/", "SET.S", 1}, SIGHUP},
  };
  for (const char* mode : {"-c:1", "-c:2"}) {
    for (const Point& p : points) {
      SCOPED_TRACE(std::string(mode) + " " + p.what);
      Session session;
      ASSERT_TRUE(StartAndStopAt(session, run, GetParam(),
                                 {"c", mode, "-s:100000", "set", "../src/A.TXT", "../src/B.TXT"}, p.point));
      Interrupt(session, p.signal_number);
      RunResult r = Finish(session);
      EXPECT_EQ(r.exit_code, 128 + p.signal_number);
      ExpectOnlyVolumesAnd(earlier);
      EXPECT_EQ(ReadFile(src + "/A.TXT"), a);
      EXPECT_EQ(ReadFile(src + "/B.TXT"), b);
    }
  }
}

// Ctrl-C typed at a floppy prompt, with the work file in place: the terminal
// gets its echo back, and the work file is gone with the run.
TEST_P(Signals, CtrlCAtAPromptLeavesTheTerminalAsItWas) {
  WriteFile(src + "/A.TXT", TextLike(100000, 4));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    close(master);
    close(slave);
    signal(SIGINT, SIG_DFL);
    ExecIn(run, GetParam(), {"c", "-f:a", "-c:2", "work", "../src/A.TXT"});
  }
  // The prompt's key wait puts the terminal in raw mode.
  bool raw = false;
  std::string shown;
  for (int i = 0; i < 20000 && !raw; ++i) {
    char bytes[4096];
    pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 1) > 0) {
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n > 0) shown.append(bytes, static_cast<size_t>(n));
    }
    struct termios modes;
    raw = tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
  }
  ASSERT_TRUE(raw) << shown;
  ASSERT_EQ(write(master, "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  struct termios modes;
  ASSERT_EQ(tcgetattr(slave, &modes), 0);
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_TRUE(ListNames(run).empty()) << "left: " << (ListNames(run).empty() ? "" : ListNames(run)[0]);
  close(master);
  close(slave);
}

BOTH_BINARIES(Signals);

}  // namespace
