// Stopping a run of the program at a chosen point, through ptrace: the test
// can then send it a signal there, change a file under it, or run another
// program beside it while it holds still. The point is a system call on a
// file, seen from outside, so the same point is found in any version of the
// program that does the same work.
#pragma once

#include <string>

#include "program_run.h"

// READ and WRITE move a file's bytes (read, pread, write, pwrite); NAME gives
// a file a name (link, linkat, rename, renameat, renameat2); OPEN opens or
// creates one (open, openat).
enum class FileCall { READ, WRITE, NAME, OPEN };

// The `occurrence`-th call of a kind on a file whose path contains `within`
// and does not contain `except` (when that is not empty). For READ and WRITE
// the path is the open file's as the kernel names it (an unnamed file in a
// directory is named like "/dir/#1234 (deleted)"); for NAME it is the new
// name as the program gives it, for OPEN the path it opens.
struct StopPoint {
  FileCall call = FileCall::READ;
  std::string within;
  std::string except;
  int occurrence = 1;
};

// Starts the program traced (standard output as `setup` says) and lets it
// run until it is about to make the call of `point`; false when it ended or
// failed before.
bool StartAndStopAt(Session& session, const std::string& dir, const std::string& binary,
                    const std::vector<std::string>& args, const StopPoint& point, RunSetup setup = RunSetup());

// Runs the program traced to its end and counts the calls that `point`
// names, whatever its occurrence: the last of them is then the occurrence
// `CountCalls` gives.
int CountCalls(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
               const StopPoint& point);

// Lets a stopped run go on, untraced.
void Resume(Session& session);

// Lets a stopped run go on with `signal_number` pending, which it meets
// right after the call it stopped at.
void Interrupt(Session& session, int signal_number);

// Whether this process may trace its children here; tests skip when not.
bool TracingWorks();
