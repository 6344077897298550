// What every fuzz target shares: a scratch tree to run in, the reset of the
// program's process-wide state between runs, and a way to run a piece of the
// program that FatalError ends by throwing back instead of exiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/fatal.h"
#include "walk_input.h"

// The scratch tree, made once per process: VOL/ holds the volumes a run reads,
// OUT/ is the current directory. The console goes to /dev/null, so only the
// fuzzer's own reports are seen.
void EnterScratchTree();

// The start of every run of a target on an input of `size` bytes: false for an
// input too large to be worth the time (or empty), else the scratch tree is
// entered afresh.
bool StartRun(size_t size);
extern std::string scratch_root;

// Puts every process-wide record of the program back to its start state:
// closes the streams and the rebuilt volumes, frees the walk's buffer, clears
// the command line, the set's recovery check, the spinner, the progress line
// and the console's held bytes. The CRC table, built once, stays.
void ResetProgramState();

// Runs `work`, which a fatal error ends by throwing FatalStop back here: true
// when it returned, false when a fatal error ended it. The state is reset
// afterwards.
template <typename Work>
bool RunGuarded(Work work) {
  bool completed = false;
  try {
    work();
    completed = true;
  } catch (const FatalStop&) {
  }
  ResetProgramState();
  return completed;
}

// An argument vector as main gets it: argv[0] the program, argv[1] the
// command.
struct Arguments {
  std::vector<std::string> texts;
  std::vector<const char*> argv;
  explicit Arguments(std::vector<std::string> all);
  int argc() const { return static_cast<int>(texts.size()); }
};

// Opens VOL/F.S00 as the walk would, past its signature, for the decoder
// targets.
void OpenFirstVolume();

// The set VOL/F.S00 ... made of `volumes`; any older volumes are removed.
void WriteVolumes(const std::vector<std::string>& volumes);
// Removes every file of VOL/; writes VOL/`name`.
void ClearVolumes();
void WriteSetFile(const std::string& name, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);
// Names in a directory, without "." and "..".
std::vector<std::string> NamesIn(const std::string& dir);

// A finding: prints what broke and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Broken(const char* what);
