#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli/progress.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "platform/system_failure.h"

namespace {
std::jmp_buf* fatal_escape = nullptr;
// Process-wide, so that it outlives the jump to an escape.
std::string fatal_message;

// A message may name a path of thousands of bytes; it is shown whole. The text
// is gone again before FatalError may jump away.
std::string Formatted(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  std::string message;
  if (length > 0) {
    message.assign(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&message[0], message.size(), format, again);
    message.pop_back();
  }
  va_end(again);
  return message;
}

void PrintMessage(const char* format, va_list arguments) {
  fatal_message = Formatted(format, arguments);
  Print("%s", fatal_message.c_str());
}

[[noreturn]] void Stop(int code) {
  CloseAllStreams();
  if (fatal_escape != nullptr) {
    FlushConsole();
    std::longjmp(*fatal_escape, code);
  }
  ExitProgram(code);
}

}  // namespace

void SetFatalEscape(std::jmp_buf* escape) { fatal_escape = escape; }

const std::string& FatalMessage() { return fatal_message; }

void FatalError(int code, const char* format, ...) {
  AbandonProgress();
  va_list arguments;
  va_start(arguments, format);
  PrintMessage(format, arguments);
  va_end(arguments);
  Stop(code);
}

void FatalErrorLine(int code, const char* format, ...) {
  AbandonProgress();
  EndConsoleLine();
  va_list arguments;
  va_start(arguments, format);
  fatal_message = Formatted(format, arguments);
  va_end(arguments);
  WriteErrorLine(fatal_message);
  Stop(code);
}

// The reason is gone again before Stop may jump away, as the message is.
void FatalSystemError(int code, const char* format, ...) {
  SystemFailure failure = TakeSystemFailure();
  AbandonProgress();
  va_list arguments;
  va_start(arguments, format);
  PrintMessage(format, arguments);
  va_end(arguments);
  if (failure.error != 0) {
    const std::string reason = SystemFailureLine(failure);
    failure = SystemFailure{};
    fatal_message += reason;
    WriteErrorLine(reason);
  }
  Stop(code);
}
