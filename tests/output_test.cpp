// Standard output that is not a terminal: a log shows every line as soon as
// it is complete, also when the run is cut short by a signal, and output that
// cannot be written is a failure, never a success.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "trace.h"

namespace {

const std::string PAD(12, '\b');

class Output : public BothBinaries {
 protected:
  void MakeSet() {
    WriteFile(dir / "A.TXT", TextLike(3000, 1));
    ASSERT_EQ(Run({"c", "set", "A.TXT"}).exit_code, 0);
  }
};

TEST_P(Output, AFullStandardOutputIsAFailure) {
  MakeSet();
  const std::string volume = ReadFile(dir / "SET.S00");
  mkdir((dir / "out").c_str(), 0755);
  RunSetup full;
  full.output_path = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"t", "set"}, {"s", "../set"}, {"c", "other", "A.TXT"}, {"?"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = RunWith(args[0] == "s" ? dir / "out" : dir.path, GetParam(), args, full);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Error writing standard output.\n");  // standard error
  }
  // The banner is the first line: nothing was done after it failed.
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"A.TXT", "SET.S00", "out"}));
  EXPECT_TRUE(ListNames(dir / "out").empty());
  EXPECT_EQ(ReadFile(dir / "SET.S00"), volume);
}

TEST_P(Output, ALogShowsEachLineWhileTheRunGoesOn) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(dir / "A.TXT", TextLike(3000, 2));
  WriteFile(dir / "B.TXT", TextLike(3000, 3));
  const std::string log = dir / "run.log";
  const std::string started = BANNER + "\nChopping SET.S00 :             " + PAD + "A.TXT       ";
  struct Case {
    const char* what;
    StopPoint point;
    std::string at_stop;  // the log while the run stands still there
    std::string at_end;   // the log once a Ctrl-C has ended it
  };
  const Case cases[] = {
      // Volume 00 is on its way: its blank line ends the banner's.
      {"at the first volume", {FileCall::WRITE, "SET.S00", ""}, BANNER + "\n", BANNER + "\n"},
      // Within the Chopping line: the line is not complete, and a signal
      // writes out what it holds.
      {"at the second file", {FileCall::READ, dir / "B.TXT", ""}, BANNER + "\n", started},
  };
  RunSetup to_log;
  to_log.output_path = log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : ListNames(dir.path)) {
      if (name.rfind("SET.S", 0) == 0) unlink((dir / name).c_str());
    }
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, dir.path, GetParam(), {"c", "set", "A.TXT", "B.TXT"}, c.point, to_log));
    EXPECT_EQ(StripSpinner(ReadFile(log)), c.at_stop);
    Interrupt(session, SIGINT);
    RunResult r = Finish(session);
    EXPECT_EQ(r.exit_code, 128 + SIGINT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(StripSpinner(ReadFile(log)), c.at_end);
  }
}

BOTH_BINARIES(Output);

}  // namespace
