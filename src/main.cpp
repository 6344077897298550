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
#include "reader/repair.h"
#include "reader/splice.h"
#include "reader/verify.h"

namespace {

// '-' is standard input to chop and standard output to splice, and no name
// for a set; test writes nothing, and chop reads standard input once.
void RefuseMisplacedStandardStreams(char command) {
  if (IsStandardStream(*file_specs.first)) {
    FatalError(1, "A sundra file set needs a name: - stands for standard input or output.\n");
  }
  int16_t after_set = StandardStreamsAfterSet();
  if (command == 'T' && after_set > 0) FatalError(1, "Do not specify - with test command: it writes nothing.\n");
  if (command == 'C' && after_set > 1) FatalError(1, "Specify - only once: standard input is stored as one file.\n");
}

// -s is chop's alone: the readers take the volumes as they are.
void RefuseSizeLimit(const char* command) {
  if (options.limit != -1) FatalError(1, "Do not specify file size parameter with %s command.\n", command);
}

// --json is test's alone: it lists a set, and the other commands list none.
void RefuseJson(const char* command) {
  if (options.json) FatalError(1, "Do not specify --json with %s command: only test lists a set.\n", command);
}

// --filter is chop's alone: the readers write no volumes.
void RefuseFilter(const char* command) {
  if (!options.filter.empty()) {
    FatalError(1, "Do not specify --filter with %s command: only chop writes volumes.\n", command);
  }
}

// --from is the readers': chop writes volumes, it reads none.
void RefuseFrom(const char* command) {
  if (!options.from.empty())
    FatalError(1, "Do not specify --from with %s command: only the readers take it.\n", command);
}

// A set read through a command is on no disk to prompt for.
void RefuseFromOnFloppy() {
  if (options.from.empty()) return;
  const int16_t set_drive = file_specs.first->drive;
  if (options.drive != -1 || set_drive == 0 || set_drive == 1) {
    FatalError(1, "Do not specify --from with floppy mode: the command gives every volume.\n");
  }
}

// --spans is test's alone, as the listing it adds to.
void RefuseSpans(const char* command) {
  if (options.spans) FatalError(1, "Do not specify --spans with %s command: only test lists a set.\n", command);
}

// What a Linux user types first for help; `?` is the program's own screen.
bool AsksForUsage(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 || UpperCased(argument) == "HELP";
}

// "s NAME -" writes the files to standard output: every text, the banner
// first, goes to standard error instead. "t --json NAME" gives standard output
// to the JSON document alone.
void ChooseConsole(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "s") == 0 || std::strcmp(argv[1], "S") == 0) &&
      NamesStandardStreamAfterSet(argc, argv)) {
    ConsoleToStandardError();
  }
  if (argc >= 2 && (std::strcmp(argv[1], "t") == 0 || std::strcmp(argv[1], "T") == 0) && NamesJsonSwitch(argc, argv)) {
    ConsoleToStandardError();
  }
}

// The command line of a command that reads a set: it writes no volumes, so
// it takes no size and no command to write them into, and --from gives
// every volume, which floppy mode would ask for disk by disk.
void ParseReadingCommandLine(int argc, char** argv, const char* name) {
  ParseCommandLine(argc, argv);
  RefuseSizeLimit(name);
  RefuseFilter(name);
  RefuseFromOnFloppy();
}

// Runs the command the one letter names; gives its exit code.
int RunCommand(char command, int argc, char** argv) {
  switch (UpperCaseOf(command)) {
    case '?':
      ShowHelp();
    case 'I':
      ShowInfo();
    case 'C':
      ParseCommandLine(argc, argv);
      RefuseJson("chop");
      RefuseFrom("chop");
      RefuseSpans("chop");
      RefuseMisplacedStandardStreams('C');
      Chop();
      return 0;
    case 'S':
      ParseReadingCommandLine(argc, argv, "splice");
      RefuseJson("splice");
      RefuseSpans("splice");
      RefuseMisplacedStandardStreams('S');
      return Splice();
    case 'T':
      Print("\n");
      ParseReadingCommandLine(argc, argv, "test");
      RefuseMisplacedStandardStreams('T');
      return Verify();
    case 'R':
      ParseReadingCommandLine(argc, argv, "repair");
      RefuseJson("repair");
      RefuseSpans("repair");
      RefuseMisplacedStandardStreams('R');
      Repair();
      return 0;
    default:
      FatalError(1, "Invalid command specified.\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartConsole();
  if (argc >= 2 && AsksForUsage(argv[1])) ShowUsage();
  int32_t start = CalendarSeconds();
  BuildCrcTable();
  ChooseConsole(argc, argv);
  ShowBanner();
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) ShowVersion();
  if (argc < 2 || std::strlen(argv[1]) != 1) FatalError(1, "Enter \"SUNDRA ?\" for list of commands.\n");
  int status = RunCommand(argv[1][0], argc, argv);
  Print("Runtime: %" PRId32 " seconds.\n", static_cast<int32_t>(CalendarSeconds() - start));
  ExitProgram(status);
}
