#include "cli/screens.h"

#include "platform/console.h"

namespace {
constexpr const char* DASH_LINE = "------------------------------------------------------------------------------\n";
}  // namespace

void ShowBanner() { Print("\nSundra  Version %s, the file splitter for Linux\n", VERSION); }

void ShowHelp() {
  Print("%s", DASH_LINE);
  Print("Syntax:\n");
  Print("  SUNDRA <command> [<switch> ...] <file> [<file mask>...]\n");
  Print("Examples:\n");
  Print("  SUNDRA c data.doc           : will make data.s## from data.doc\n");
  Print("  SUNDRA s data               : will make data.doc from data.s##\n");
  Print("  SUNDRA c -f:a work.wri      : will fill floppies with work.s##'s.\n");
  Print("  SUNDRA s a:work             : will make work.wri from work.s##'s.\n");
  Print("  SUNDRA c -c:1 all *.*       : will make all.s## from all files (compressed)\n");
  Print("  SUNDRA c -c:2 docs *.doc    : will make docs.s## from all .doc's (compressed)\n");
  Print("  SUNDRA c -c:2 -f:a file.foo : will fill floppies with file.s## (compressed)\n");
  Print("<commands>\n");
  Print("  ?      Displays this help screen.\n");
  Print("  i      Displays information about what Sundra is!\n");
  Print("  c      Chop a file up into smaller .s## files.\n");
  Print("  s      Splice .s## files together to form origanal file.\n");
  Print("  t      Test .s## files for valid data.\n");
  Print("<switches>\n");
  Print("  -s:<n>   Specify file sizes for .s## files (default = max avail)\n");
  Print("  -f:<d>   To/from floppy disk d (current drive used if missing).\n");
  Print("  -c[:<m>] Compression mode (0=store,1=RLE8,2=Huffman)\n");
  Print("%s", DASH_LINE);
  ExitProgram(0);
}

void ShowInfo() {
  Print("%s", DASH_LINE);
  Print("Sundra is a utility that will split up a large file into smaller ones that can\n");
  Print("  more easily be handled.  This is useful when trying to copy a huge data file\n");
  Print("  from your hard drive to floppies (example: backing up a 4 meg CAD file onto\n");
  Print("  360 kilobyte floppies).\n\n");
  Print("Sundra will automatically determine how much size is available on a floppy and\n");
  Print("  will fill every inch of it. If more file still exists, Sundra will ask you\n");
  Print("  to insert another diskette, etc, until the file has been completely moved.\n\n");
  Print("Sundra creates files with the file extension .S?? (where ?? is a decimal value\n");
  Print("  from 00 to 99.  As Sundra chops a file up is places the pieces into these\n");
  Print("  files in sequencial order.\n\n");
  Print("Example: Take a 2.5 meg file called UNIVERSE.TGA and place it on floppies:\n");
  Print("  SUNDRA C -F:A UNIVERSE.TGA    <---- This will create files called\n");
  Print("                                      UNIVERSE.S00, .S01, .S02, etc.\n");
  Print("%s", DASH_LINE);
  Print("This Linux build reads and writes the same .S?? volumes on every system.\n");
  Print("%s", DASH_LINE);
  ExitProgram(0);
}

void ShowVersion() {
  Print("sundra %s\n", VERSION);
  ExitProgram(0);
}
