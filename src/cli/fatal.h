// The one way the program reports a failure.
#pragma once

#include <string>

// Prints the message (printf-style) to standard output, leaves the run's
// files as a stop leaves them (run_end.h: every open stream written out and
// closed, the staged files removed), and ends the program with `code`. Every
// failure of the program ends it with 1, so every caller passes 1: the code
// stays in the call so that each one reads as the exit it makes.
[[noreturn]] void FatalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// FatalError for a failure that comes from the system: after the message, the
// path and the system's reason go to standard error on a line of their own,
// "sundra: PATH: REASON", when the last call on a file of this thread failed.
[[noreturn]] void FatalSystemError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// FatalError for a refusal that the Linux side adds: the message goes to
// standard error as a line of its own ("sundra: ..."), the console's open
// line ended first.
[[noreturn]] void FatalErrorLine(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What the last fatal stop printed: its message, and the system's reason on
// a line of its own when there is one.
const std::string& FatalMessage();

// A run that reports its end in another form (t --json) names the step that
// writes it: a stop runs it once, after its message and before the run's
// files are left, and ends with the code it returns. nullptr clears it.
using StopStep = int (*)(int code);
void SetStopStep(StopStep step);

// The fuzz targets run many commands in one process: their build defines
// SUNDRA_STOP_THROWS, and there a stop throws this, once the message is out
// and the streams are closed, instead of ending the process.
struct FatalStop {
  int code = 1;
};

// FatalError whose message is followed by `line` on standard error, a line
// of its own ("sundra: ..."), for what the message of the DOS design cannot
// name: the argument it is about.
[[noreturn]] void FatalErrorNaming(int code, const std::string& line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
