// Running the real programs from an end-to-end test: one run with its input,
// a session that answers floppy prompts, many runs at once, and the case
// that runs against both programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir_test.h"

struct RunResult {
  std::string out;  // standard output, byte for byte
  int exit_code = -1;
  // The run's largest resident set, as the kernel counts it: from RunIn, the
  // test's own pages at the fork among it; from RunMeasuredIn, the program's.
  int64_t peak_memory_kb = 0;
};

// Runs `binary` with `args` in `dir`, standard input fed from `input`.
RunResult RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const std::string& input = "");

// Runs `binary` as RunIn does, as the child of a small runner of its own
// (tests/measure), so that peak_memory_kb counts the program's pages alone.
RunResult RunMeasuredIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args);

// The programs under test: both, or sundra alone in a build of the native
// program alone.
std::vector<std::string> ProgramsUnderTest();
// The other of the two, for a set written by one and read by the other; the
// same one where only one is built.
std::string OtherProgram(const std::string& binary);

// Every end-to-end case runs against both programs.
class BothBinaries : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir;
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunIn(dir.path, GetParam(), args, input);
  }
};

#define BOTH_BINARIES(suite)                                                                                         \
  INSTANTIATE_TEST_SUITE_P(Both, suite, ::testing::ValuesIn(ProgramsUnderTest()),                                    \
                           [](const ::testing::TestParamInfo<std::string>& param_info) {                             \
                             return param_info.param.find("sundra386") != std::string::npos ? std::string("i386")    \
                                                                                            : std::string("native"); \
                           })

// In a child process: runs `binary` with `args` in `dir`; never returns.
[[noreturn]] void ExecIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args);

// A program run that answers floppy prompts: it is started, each prompt is
// waited for, the disks are swapped, a key is pressed, and the rest collected.
struct Session {
  int pid = -1;
  int to_program = -1;    // its standard input
  int terminal = -1;      // the pseudo-terminal's master side, when the program has one
  int from_program = -1;  // its standard output
  std::string out;        // everything it has printed so far
  size_t searched = 0;    // where the search for the next prompt goes on
};
// The controlling terminal of a run that is not on one: the test's own,
// none, or a pseudo-terminal of its own that gives the keys while standard
// input stays the pipe.
enum class TerminalSetup { INHERITED, NONE, KEYS };

// How a run is started beyond its directory and arguments.
struct RunSetup {
  TerminalSetup controlling = TerminalSetup::INHERITED;
  std::string input_path;  // standard input is this file, opened for reading, instead of the pipe
  // Standard output goes into this file (a log, /dev/full) instead of the
  // pipe, and the pipe carries standard error: the session's `out` is then
  // what the program wrote there.
  std::string output_path;
  bool output_gone = false;     // standard output is a pipe whose reader has gone; the pipe carries standard error
  bool failing_sync = false;    // every fsync and fdatasync of the program fails with EIO
  bool traced = false;          // the program stops at its start for a tracer (trace.h)
  int64_t file_size_limit = 0;  // bytes a file may grow to (ulimit -f), when above 0
  // Standard input, output and error are one terminal: a pseudo-terminal in
  // raw mode, so `out` holds the bytes as the program wrote them, with the
  // locale C, so they are the program's own. Without input, the run sees
  // no end of it: a key wait waits for a key.
  bool terminal = false;
  int terminal_columns = 0;  // the terminal's width; 0 leaves it unknown
  // Standard error goes into this file.
  std::string error_path;
  // The run is the user nobody's, for whom permission bits count as they do
  // for anyone but root.
  bool as_nobody = false;
  std::string tmpdir;  // TMPDIR of the run, where its work files go, when not empty
};
// A run as the user nobody, its work files in `tmpdir` where one is given.
RunSetup AsNobody(const std::string& tmpdir = "");
Session StartIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const RunSetup& setup = RunSetup());
RunResult RunWith(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                  const RunSetup& setup, const std::string& input = "");
// Reads on until the program waits for a key after "... and press a key..."
// and gives that prompt; "" when the program ended without asking.
std::string WaitForPrompt(Session& session);
// A key press: one byte on the program's terminal if it has one of its own,
// else on its standard input.
void PressKey(Session& session);
// Closes the program's input, reads the rest of its output and waits for its end.
RunResult Finish(Session& session);

// Many runs of one binary at once, for sweeps over thousands of inputs. Each
// job runs in its own directory with empty input; a run still going after
// `seconds` is killed and gets the exit code TIMED_OUT. Results come in the
// order of the jobs.
struct Job {
  std::string dir;
  std::vector<std::string> args;
};
constexpr int TIMED_OUT = -2;
std::vector<RunResult> RunAll(const std::string& binary, const std::vector<Job>& jobs, int seconds);

// Puts this test process into a mount namespace of its own, so that a disk
// mounted by a test is seen by nobody else and goes away with the process,
// even after a crash. Without the right to mount, a user namespace gives it.
// Gives "" on success, else why it failed.
std::string EnterPrivateMounts();
