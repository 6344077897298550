// The command line as a user types it: every message, exit code and screen.
#include <string>
#include <vector>

#include "e2e.h"

namespace {

struct CommandCase {
  std::vector<std::string> args;
  std::string out;  // after the banner
  int exit_code;
};

const CommandCase COMMAND_CASES[] = {
    {{}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
    {{"cc"}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
    {{""}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
    {{"x"}, "Invalid command specified.\n", 1},
    {{"c"}, "No filename specified.\n", 1},
    {{"C", "-c:1"}, "No filename specified.\n", 1},
    {{"c", "-c:3", "f"}, "Invalid compression type.\n", 1},
    {{"c", "-c:9", "f"}, "Invalid compression type.\n", 1},
    {{"c", "-C:x", "f"}, "Invalid compression type.\n", 1},
    {{"c", "-c:", "f"}, "Invalid compression type.\n", 1},
    {{"c", "-f", "f"}, "No drive letter specified.\n", 1},
    {{"c", "/s", "f"}, "No file size specified.\n", 1},
    {{"c", "-s:1023", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-s:abc", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-s:-5", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-s:-99999999999", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-q", "f"}, "Unknown switch.\n", 1},
    {{"c", "-", "f"}, "Unknown switch.\n", 1},
    {{"c", "-c:5", "-q", "f"}, "Invalid compression type.\n", 1},
    {{"c", "-c:1", "-s:2048"}, "No filename specified.\n", 1},
    {{"s", "-s:2048", "data"}, "Do not specify file size parameter with splice command.\n", 1},
    {{"s", "-s:100", "data"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"T", "-s:1024", "data"}, "\nDo not specify file size parameter with test command.\n", 1},
    {{"t", "-z", "data"}, "\nUnknown switch.\n", 1},
    // A switch after the first file argument is a file argument, ignored by splice.
    {{"s", "data", "-s:5"}, "\nUnable to open sundra file DATA.S00. Halted.\n", 1},
    {{"c", "nothing.txt"}, "\nCannot find NOTHING.TXT.\n", 1},
    {{"c", "-c", "-s:4096", "all", "*.doc", "sub\\x?.txt"}, "\nCannot find *.DOC.\n", 1},
    {{"c", std::string(80, 'a')}, "\nFile name too long: " + std::string(80, 'a') + "\n", 1},
    {{"c", std::string(66, 'd') + "/x"}, "\nFile name too long: " + std::string(66, 'd') + "/x\n", 1},
};

class CommandLine : public BothBinaries {};

TEST_P(CommandLine, PrintsEveryMessageAndExitCode) {
  for (const auto& c : COMMAND_CASES) {
    RunResult r = Run(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(r.out, BANNER + c.out) << shown;
    EXPECT_EQ(r.exit_code, c.exit_code) << shown;
  }
}

const char* const HELP =
    "------------------------------------------------------------------------------\n"
    "Syntax:\n"
    "  SUNDRA <command> [<switch> ...] <file> [<file mask>...]\n"
    "Examples:\n"
    "  SUNDRA c data.doc           : will make data.s## from data.doc\n"
    "  SUNDRA s data               : will make data.doc from data.s##\n"
    "  SUNDRA c -f:a work.wri      : will fill floppies with work.s##'s.\n"
    "  SUNDRA s a:work             : will make work.wri from work.s##'s.\n"
    "  SUNDRA c -c:1 all *.*       : will make all.s## from all files (compressed)\n"
    "  SUNDRA c -c:2 docs *.doc    : will make docs.s## from all .doc's (compressed)\n"
    "  SUNDRA c -c:2 -f:a file.foo : will fill floppies with file.s## (compressed)\n"
    "<commands>\n"
    "  ?      Displays this help screen.\n"
    "  i      Displays information about what Sundra is!\n"
    "  c      Chop a file up into smaller .s## files.\n"
    "  s      Splice .s## files together to form origanal file.\n"
    "  t      Test .s## files for valid data.\n"
    "<switches>\n"
    "  -s:<n>   Specify file sizes for .s## files (default = max avail)\n"
    "  -f:<d>   To/from floppy disk d (current drive used if missing).\n"
    "  -c[:<m>] Compression mode (0=store,1=RLE8,2=Huffman)\n"
    "------------------------------------------------------------------------------\n";

TEST_P(CommandLine, ShowsTheHelpScreen) {
  RunResult r = Run({"?", "ignored", "-q"});
  EXPECT_EQ(r.out, BANNER + std::string(HELP));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_P(CommandLine, ShowsTheInformationScreenInEitherCase) {
  const std::string dashes(78, '-');
  const std::string expected = BANNER + dashes + "\n" +
      "Sundra is a utility that will split up a large file into smaller ones that can\n"
      "  more easily be handled.  This is useful when trying to copy a huge data file\n"
      "  from your hard drive to floppies (example: backing up a 4 meg CAD file onto\n"
      "  360 kilobyte floppies).\n\n"
      "Sundra will automatically determine how much size is available on a floppy and\n"
      "  will fill every inch of it. If more file still exists, Sundra will ask you\n"
      "  to insert another diskette, etc, until the file has been completely moved.\n\n"
      "Sundra creates files with the file extension .S?? (where ?? is a decimal value\n"
      "  from 00 to 99.  As Sundra chops a file up is places the pieces into these\n"
      "  files in sequencial order.\n\n"
      "Example: Take a 2.5 meg file called UNIVERSE.TGA and place it on floppies:\n"
      "  SUNDRA C -F:A UNIVERSE.TGA    <---- This will create files called\n"
      "                                      UNIVERSE.S00, .S01, .S02, etc.\n" +
      dashes + "\n" + "This Linux build reads and writes the same .S?? volumes on every system.\n" + dashes + "\n";
  for (const char* command : {"i", "I"}) {
    RunResult r = Run({command});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, 0);
  }
}

BOTH_BINARIES(CommandLine);

}  // namespace
