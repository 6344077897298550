/*
 * Carries a failure from its message to the end of the run. The four Fatal functions clear the
 * progress display, format their text into fatal_message, put it out and pass the code to Stop.
 * Stop lets a registered step replace that code while FatalMessage still gives the text, then ends
 * the run's files and exits, or throws where SUNDRA_STOP_THROWS is defined.
 */
#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli/progress.h"
#include "platform/console.h"
#include "platform/run_end.h"
#include "platform/system_failure.h"

namespace {
// What the last stop printed, for a step that reports it in another form.
std::string fatal_message;
StopStep stop_step = nullptr;

// A message may name a path of thousands of bytes; it is shown whole.
std::string Formatted(const char* format, va_list arguments) {
  va_list again;
  // The measuring call uses up `arguments`, so the writing call needs a copy made before it.
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  std::string message;
  if (length > 0) {
    // vsnprintf also writes a closing NUL: "abc" measures 3, takes 4 bytes, and pop_back leaves 3.
    // An empty or failed format gives an empty message.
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
  if (stop_step != nullptr) {
    const StopStep step = stop_step;
    stop_step = nullptr;  // a stop inside the step ends the run as any other
    code = step(code);
  }
  EndRunAtStop();
#ifdef SUNDRA_STOP_THROWS
  FlushConsole();
  throw FatalStop{code};
#else
  ExitProgram(code);
#endif
}

}  // namespace

void SetStopStep(StopStep step) { stop_step = step; }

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

void FatalSystemError(int code, const char* format, ...) {
  // Taken before the progress display and the message make output calls of their own.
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

void FatalErrorNaming(int code, const std::string& line, const char* format, ...) {
  AbandonProgress();
  va_list arguments;
  va_start(arguments, format);
  PrintMessage(format, arguments);
  va_end(arguments);
  WriteErrorLine(line);
  Stop(code);
}
