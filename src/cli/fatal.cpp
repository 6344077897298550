#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "platform/stream.h"

namespace {
std::jmp_buf* fatal_escape = nullptr;
}  // namespace

void SetFatalEscape(std::jmp_buf* escape) { fatal_escape = escape; }

void FatalError(int code, const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  Print("%s", message);
  CloseAllStreams();
  if (fatal_escape != nullptr) {
    FlushConsole();
    std::longjmp(*fatal_escape, code);
  }
  ExitProgram(code);
}
