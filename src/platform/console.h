// The console: standard output and the key wait.
//
// On a terminal every write appears at once; otherwise output is held until
// the next line end, key wait or exit. A write to standard output that fails
// ends the program with exit code 1 and a message on standard error. The program's texts are code page
// 437: on a terminal whose locale is UTF-8, the bytes 0x80 to 0xFF are shown as
// their code page 437 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Called once at start: a signal that ends the run (Ctrl-C, a hangup, kill,
// any other whose default ends a program, but a fault's) leaves the files of
// the run as a fatal stop does, the terminal as it was found and what was
// printed written out; a closed pipe on standard output and a file grown to
// the file size limit are failed writes rather than signals.
void StartConsole();

// printf-style output to the console.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleWrite(const char* bytes, size_t count);
void FlushConsole();

// Standard output is a terminal: what is redrawn in place is drawn only there.
bool ConsoleIsTerminal();
// The width of that terminal in columns; 0 when it is not known.
int32_t ConsoleColumns();

// Ends the console's open line, when the last byte written is not a line end.
void EndConsoleLine();

// Writes a line to standard error. Where standard error is the same file as
// standard output (one terminal, 2>&1) and a line of the console is still
// open, the line starts on a line of its own.
void WriteErrorLine(const std::string& line);
// Standard error is the same file as the console's (standard output, or
// standard error itself once the data goes to standard output).
bool ErrorsShareConsole();

// From here on every console text goes to standard error, held back and
// translated as on standard output: standard output carries data.
void ConsoleToStandardError();

// Waits for one key press without echo and discards it. On a terminal the key
// is read in raw mode and the terminal restored at once; from a pipe or a file
// one byte is read; at end of input the wait ends as if a key had been pressed.
void WaitForKey();

// From here on the key wait reads the process's terminal, not standard
// input, which holds data; false when the process has no terminal.
bool TakeKeysFromTerminal();

bool StandardInputIsTerminal();

// Puts the terminal back as it was found and flushes the console; safe to call
// at any time, also more than once.
void RestoreConsole();

// Ends the process with a code, after RestoreConsole; on a terminal, a line
// left open is ended first.
[[noreturn]] void ExitProgram(int code);
