// The program's entry: banner, one command, run time.
#include <cinttypes>
#include <cstring>

#include "chop/chop.h"
#include "cli/command_line.h"
#include "cli/fatal.h"
#include "cli/screens.h"
#include "codec/crc.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/upper_case.h"
#include "reader/splice.h"
#include "reader/verify.h"

int main(int argc, char** argv) {
  StartConsole();
  int32_t start = CalendarSeconds();
  BuildCrcTable();
  ShowBanner();
  // The two long options every Linux program is asked first.
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) ShowHelp();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) ShowVersion();
  if (argc < 2 || std::strlen(argv[1]) != 1) FatalError(1, "Enter \"SUNDRA ?\" for list of commands.\n");

  switch (UpperCaseOf(argv[1][0])) {
    case '?':
      ShowHelp();
    case 'I':
      ShowInfo();
    case 'C':
      ParseCommandLine(argc, argv);
      Chop();
      break;
    case 'S':
      ParseCommandLine(argc, argv);
      if (options.limit != -1) FatalError(1, "Do not specify file size parameter with splice command.\n");
      Splice();
      break;
    case 'T':
      Print("\n");
      ParseCommandLine(argc, argv);
      if (options.limit != -1) FatalError(1, "Do not specify file size parameter with test command.\n");
      Verify();
      break;
    default:
      FatalError(1, "Invalid command specified.\n");
  }
  Print("Runtime: %" PRId32 " seconds.\n", static_cast<int32_t>(CalendarSeconds() - start));
  ExitProgram(0);
}
