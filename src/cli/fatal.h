// The one way the program reports a failure.
#pragma once

#include <csetjmp>
#include <string>

// Prints the message (printf-style) to standard output, closes every open
// stream so that what was written stays on disk, and ends the program with
// `code`. Every failure of the program ends it with 1, so every caller passes
// 1: the code stays in the call so that each one reads as the exit it makes.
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
// a line of its own when there is one. A run that reports its end in another
// form (t --json) takes it from here after its escape.
const std::string& FatalMessage();

// While an escape is set, FatalError prints and closes the streams as always
// and then jumps back to it with `code` instead of ending the process. The
// fuzz targets set one, since they run many commands in one process; chop sets
// one while a stored file goes in in one pass, to put the file's CRC into its
// header before it ends the program; t --json sets one around the walk, to
// write its document before it ends the program. nullptr clears it.
void SetFatalEscape(std::jmp_buf* escape);
