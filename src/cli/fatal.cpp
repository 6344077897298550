#include "cli/fatal.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "platform/stream.h"

void FatalError(int code, const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  Print("%s", message);
  CloseAllStreams();
  ExitProgram(code);
}
