#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/stream.h"

namespace {
std::jmp_buf* fatal_escape = nullptr;
}  // namespace

void SetFatalEscape(std::jmp_buf* escape) { fatal_escape = escape; }

void FatalError(int code, const char* format, ...) {
  // A message may name a path of thousands of bytes; it is shown whole.
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(&message[0], message.size(), format, again);
  va_end(again);
  message.pop_back();
  Print("%s", message.c_str());
  CloseAllStreams();
  if (fatal_escape != nullptr) {
    FlushConsole();
    std::longjmp(*fatal_escape, code);
  }
  ExitProgram(code);
}
