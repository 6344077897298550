// What a terminal gets and what a log or a pipe gets: the spinner turns on a
// terminal alone; every other byte is the same in both.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"

namespace {

class Terminal : public BothBinaries {
 protected:
  RunResult OnTerminal(const std::string& in, const std::vector<std::string>& args) {
    RunSetup terminal;
    terminal.terminal = true;
    return RunWith(in, GetParam(), args, terminal);
  }
};

bool HasSpinnerStep(const std::string& out) { return StripSpinner(out) != out; }

// Each command runs twice, in a pipe and on a terminal; the chop's volumes
// are removed in between, and the second splice replaces the first one's files.
TEST_P(Terminal, OnlyATerminalSeesTheSpinner) {
  WriteFile(dir / "A.TXT", TextLike(300000, 1));
  WriteFile(dir / "B.BIN", TextLike(5000, 2));
  mkdir((dir / "out").c_str(), 0755);
  const std::vector<std::string> volumes = {"SET.S00", "SET.S01"};
  struct Case {
    std::string in;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {dir.path, {"c", "-c:2", "-s:100000", "set", "A.TXT", "B.BIN"}},
      {dir.path, {"t", "set"}},
      {dir / "out", {"s", "../set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult piped = RunIn(c.in, GetParam(), c.args);
    ASSERT_EQ(piped.exit_code, 0) << piped.out;
    EXPECT_FALSE(HasSpinnerStep(piped.out)) << piped.out;
    if (c.args[0] == "c") {
      ASSERT_EQ(ListNames(dir.path), (std::vector<std::string>{"A.TXT", "B.BIN", "SET.S00", "SET.S01", "out"}));
      for (const std::string& volume : volumes) std::remove((dir / volume).c_str());
    }
    RunResult shown = OnTerminal(c.in, c.args);
    ASSERT_EQ(shown.exit_code, 0) << shown.out;
    EXPECT_TRUE(HasSpinnerStep(shown.out)) << shown.out;
    EXPECT_EQ(MaskRuntime(StripSpinner(shown.out)), MaskRuntime(piped.out));
  }
  EXPECT_EQ(ReadFile(dir / "out/A.TXT"), ReadFile(dir / "A.TXT"));
  EXPECT_EQ(ReadFile(dir / "out/B.BIN"), ReadFile(dir / "B.BIN"));
}

}  // namespace

BOTH_BINARIES(Terminal);
