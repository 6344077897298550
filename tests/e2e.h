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

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
std::vector<std::string> ListNames(const std::string& dir);  // sorted, without "." and ".."

// A Linux path as the program takes it: a leading '/' would be a switch.
inline std::string DosPath(std::string path) {
  for (char& c : path) if (c == '/') c = '\\';
  return path;
}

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
                           [](const ::testing::TestParamInfo<std::string>& info) {              \
                             return info.param.find("sundra386") != std::string::npos ? std::string("i386") \
                                                                                       : std::string("native"); \
                           })
