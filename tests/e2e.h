// Helpers for the end-to-end tests: run a real binary in a fresh temporary
// directory and compare exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
  std::string out;   // standard output, byte for byte
  int exit_code = -1;
};

// Runs `binary` with `args` in `dir`, standard input fed from `input`.
RunResult RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const std::string& input = "");

// The run-time line varies with the clock; it is replaced by "Runtime: # seconds.\n".
std::string MaskRuntime(const std::string& out);

// Removes the spinner's steps (a glyph and a backspace); the blank glyph is
// left alone, since it only turns up after many seconds and "\b \b" wipes prompts.
std::string StripSpinner(const std::string& out);

// What the end of every completed command looks like: the summary line, then the run time.
std::string Console(const std::string& out);  // MaskRuntime(StripSpinner(out))

// The file name of volume `index` of a set: VolumeFile("SET", 3) is "SET.S03".
std::string VolumeFile(const std::string& set, size_t index);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
std::vector<std::string> ListNames(const std::string& dir);  // sorted, without "." and ".."

// A Linux path as the program takes it: a leading '/' would be a switch.
inline std::string DosPath(std::string path) {
  for (char& c : path) if (c == '/') c = '\\';
  return path;
}

// Puts this test process into a mount namespace of its own, so that a disk
// mounted by a test is seen by nobody else and goes away with the process,
// even after a crash. Without the right to mount, a user namespace gives it.
// Gives "" on success, else why it failed.
std::string EnterPrivateMounts();

// A fresh directory under /tmp, removed with everything in it at the end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The archive CRC, complete (start value and final complement), written out
// here so that the tests do not lean on the program's own.
uint32_t ArchiveCrc(const std::string& bytes);

// Volume set bytes, for building expected volumes and crafted sets.
std::string Signature(const char* version = "2.0");
std::string Header(const std::string& name, uint16_t time, uint16_t date, uint32_t size, uint32_t crc, int mode = -1);
std::string EndRecord();
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
std::string Le64(uint64_t value);

// The long form: its signature, a header with the fields the 2.0 form lacks
// and the host name, and its end record of 45 zero bytes.
std::string LongSignature();
struct LongFields {
  int64_t modified_ns = 0;
  uint16_t permissions = 0;
  uint32_t crc32c = 0;
  std::string host_name;
};
std::string LongHeader(const std::string& name, uint16_t time, uint16_t date, uint64_t size, uint32_t crc, int mode,
                       const LongFields& fields);
std::string LongEndRecord();

// The CRC-32C (Castagnoli), complete, written out here bit by bit.
uint32_t Crc32c(const std::string& bytes);

// Deterministic test data.
std::string RandomBytes(size_t count, uint32_t seed);
std::string TextLike(size_t count, uint32_t seed);

const std::string BANNER = "\nSundra  Version 2.00, the file splitter for Linux\n";

// Every end-to-end case runs against both programs.
class BothBinaries : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir;
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunIn(dir.path, GetParam(), args, input);
  }
};

#define BOTH_BINARIES(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Both, suite, ::testing::Values(std::string(SUNDRA_BIN), std::string(SUNDRA386_BIN)), \
                           [](const ::testing::TestParamInfo<std::string>& param_info) {              \
                             return param_info.param.find("sundra386") != std::string::npos ? std::string("i386") \
                                                                                       : std::string("native"); \
                           })

// In a child process: runs `binary` with `args` in `dir`; never returns.
[[noreturn]] void ExecIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args);

// A program run that answers floppy prompts: it is started, each prompt is
// waited for, the disks are swapped, a key is pressed, and the rest collected.
struct Session {
  int pid = -1;
  int to_program = -1;    // its standard input
  int from_program = -1;  // its standard output
  std::string out;        // everything it has printed so far
  size_t searched = 0;    // where the search for the next prompt goes on
};
// How a run is started beyond its directory and arguments.
struct RunSetup {
  // Standard output goes into this file (a log, /dev/full) instead of the
  // pipe, and the pipe carries standard error: the session's `out` is then
  // what the program wrote there.
  std::string output_path;
  bool failing_sync = false;  // every fsync and fdatasync of the program fails with EIO
  bool traced = false;        // the program stops at its start for a tracer (trace.h)
};
Session StartIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const RunSetup& setup = RunSetup());
RunResult RunWith(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                  const RunSetup& setup, const std::string& input = "");
// Reads on until the program waits for a key after "... and press a key..."
// and gives that prompt; "" when the program ended without asking.
std::string WaitForPrompt(Session& session);
// A key press: one byte on the program's standard input.
void PressKey(Session& session);
// Closes the program's input, reads the rest of its output and waits for its end.
RunResult Finish(Session& session);

// The floppy prompt for volume `index` of a set, and that prompt as the
// console holds it once it has been wiped again ("\b \b" per character).
std::string PromptFor(const std::string& name, int index, char drive = 'A');
std::string Prompted(const std::string& prompt);

// StripSpinner for runs long enough to draw the blank step too: a blank
// followed by a backspace is a step unless it belongs to a prompt's wipe or is
// the last blank before the twelve backspaces that bring a file name in.
std::string StripAllSpinnerSteps(const std::string& out);
std::string LongConsole(const std::string& out);  // MaskRuntime(StripAllSpinnerSteps(out))

// Lines of the listing of command t.
std::string ListedVolume(const std::string& name, int64_t length);
std::string ListedFile(const std::string& name, uint32_t size, uint16_t time, uint16_t date, uint32_t crc,
                       const char* mode);
// A long-form record's line: version 2.01, and the host name after two blanks
// when it differs from the alias.
std::string ListedLongFile(const std::string& name, uint64_t size, uint16_t time, uint16_t date, uint32_t crc,
                           const char* mode, const std::string& host_name);

// The last-write time and date of a file in the DOS packed form, local time.
struct DosStamp {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosStamp DosStampOf(const std::string& path);

// The archive CRC of a whole file, read in pieces, for files too large to hold.
uint32_t ArchiveCrcOfFile(const std::string& path);

std::string Upper(std::string text);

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
