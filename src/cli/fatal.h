// The one way the program reports a failure.
#pragma once

// Prints the message (printf-style) to standard output, closes every open
// stream so that what was written stays on disk, and ends the program with
// `code`. Every caller passes 1.
[[noreturn]] void FatalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
