/*
 * Prints the program's fixed texts and keeps the name of the file at work up to date on a volume's
 * line. The help, information, usage and version screens each write their text and then end the
 * process with status 0, while the banner returns to its caller. The name field is the only part
 * with state: StartNameField resets it for a new line, and each ShowFileName call on a terminal
 * backs over the width the previous one left and records its own. That state is file-wide, so it
 * serves one line at a time.
 */
#include "cli/screens.h"

#include <algorithm>
#include <string>

#include "platform/console.h"

namespace {
// The newline is part of the string, so it is printed with a bare "%s".
constexpr const char* DASH_LINE = "------------------------------------------------------------------------------\n";
}  // namespace

// Unlike the screens below it returns, so it can come before other output.
void ShowBanner() { Print("\nSundra  Version %s, the file splitter for Linux\n", VERSION); }

// Lists only part of what the program accepts: r, -l, -r, -p and the long options appear in
// ShowUsage alone. A change to a command or switch named here has to be made in both texts. Each
// line is itself a Print format, so a literal percent sign in it would have to be doubled.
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
  // The header declares this function [[noreturn]], so control must not reach the closing brace;
  // the same holds for the other screens that end this way.
  ExitProgram(0);
}

// The usage text in the form Linux users look for first, without the banner:
// one text, as long as the screen it prints.
void ShowUsage() {
  // An array and not a pointer, because the write below takes its length from sizeof. Two sizes in
  // the text are exact limits: 1457664 is 2847 sectors of 512 bytes, the data area of a 1.44 MB
  // floppy, and 4294967295 is 2^32 - 1, the largest FAT32 file.
  static const char USAGE[] =
      "Usage: sundra COMMAND [SWITCH]... SET [FILE | MASK | -]...\n"
      "Cut files into numbered volumes SET.S00 ... SET.S99 that fit a size limit or\n"
      "a removable disk, and join them again, checking a CRC for every file.\n"
      "\n"
      "Commands (any case):\n"
      "  c             chop: write the volume set SET from the files and masks\n"
      "  s             splice: rebuild the stored files in the current directory;\n"
      "                with names or masks after SET, only the files they match\n"
      "  t             test: list the set and verify every file, writing nothing;\n"
      "                with names or masks after SET, only the files they match\n"
      "  r             repair: rewrite the missing or damaged volumes of SET from\n"
      "                the others and its recovery volumes\n"
      "  '?'           the program's own help screen; quote the ?, which the shell\n"
      "                would take for the name of any one-letter file\n"
      "  i             the information screen\n"
      "  help, -h, --help  this text\n"
      "  -V, --version     the version\n"
      "\n"
      "Switches (any case, before the first file; /s:N for -s:N as on DOS):\n"
      "  -s:N          volumes of at most N bytes, N at least 1024; N may end in\n"
      "                K, M, G (1024, 1024^2, 1024^3 bytes) or KB, MB, GB (1000,\n"
      "                1000^2, 1000^3 bytes); a formatted 1.44 MB floppy holds\n"
      "                -s:1457664, a FAT32 file at most -s:4294967295 (c only)\n"
      "  -f:D          floppy mode on drive D: a prompt before every volume, each\n"
      "                sized by the free space of the disk\n"
      "  -c[:M]        compression M: 0 stored, 1 RLE8, 2 Huffman; -c alone is 2\n"
      "  -l            the long form: files of any size, with their Linux names,\n"
      "                times to the nanosecond, permission bits and a CRC-32C,\n"
      "                which sees any one changed bit; the 32-bit CRC of the\n"
      "                2.00 form cannot see a change in the lowest bit of a byte;\n"
      "                up to 65535 volumes: SET.S100 ... SET.S65534 after SET.S99\n"
      "  -r:K          K recovery volumes SET.R00 ... (1 to 100), written by c, or\n"
      "                by r for a whole set of any number of volumes (with -l up\n"
      "                to 65536 - K): any K volumes may be lost or damaged and\n"
      "                the set is still rebuilt\n"
      "  -p            progress on standard error while a file is chopped, spliced\n"
      "                or tested: bytes done and total, percent, rate, time left;\n"
      "                c shows its CRC pass and coding pass first, labelled\n"
      "  --filter=CMD  c only: each volume goes into the standard input of CMD, run\n"
      "                by /bin/sh with $FILE its name, as it is made; none on disk\n"
      "  --json        t only: the listing as one JSON document on standard output\n"
      "                (volumes, files, summary, exit status, the error where the\n"
      "                run stopped); every other text goes to standard error\n"
      "  --spans       t only: after each file, the volumes it lies in (S00-S03)\n"
      "  --from=CMD    t, s and r: read each volume from the standard output of\n"
      "                CMD, run by /bin/sh -c with FILE set to the volume's name\n"
      "                (DIR/SET.S00 ...); a CMD that fails is a missing volume\n"
      "\n"
      "  -             as a FILE of c: store standard input as one file, named\n"
      "                after SET; after SET with s: write the files' bytes to\n"
      "                standard output, and every message to standard error\n"
      "\n"
      "Masks match the 8.3 names with * and ? as on DOS, and with -l the Linux\n"
      "names as the shell does (* ? [...], case counts); quote them for the shell.\n"
      "After SET with s and t they match the stored names alike: the other files\n"
      "are passed over, and a name that matches none is told after the run (exit 1).\n"
      "\n"
      "Exit status: 0 when the command completed; 2 when t verified every file, but\n"
      "a data or recovery volume is missing or damaged (run r on the set); 1 after\n"
      "any failure.\n"
      "\n"
      "Examples:\n"
      "  sundra c -s:1457664 backup backup.tar   BACKUP.S00, BACKUP.S01, ...\n"
      "  sundra t backup                         list the set and check every CRC\n"
      "  sundra s backup '*.doc'                 rebuild only the .doc files\n"
      "  tar cf - photos | sundra c -l -s:4294967295 /mnt/usb/photos.tar -\n"
      "  sundra s --from='rclone cat remote:b/$FILE' backup - | tar xf -\n"
      "\n"
      "Full documentation: man sundra\n";
  // The text goes out by length and not as a Print format; the 1 taken off is the terminating zero
  // byte, which must not reach the output.
  ConsoleWrite(USAGE, sizeof USAGE - 1);
  ExitProgram(0);
}

// Speaks only of volumes 00 to 99; the higher numbers of the long form are described in ShowUsage.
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

// Gives "sundra 2.00" from the same VERSION constant the banner uses, so the two cannot disagree.
void ShowVersion() {
  Print("sundra %s\n", VERSION);
  ExitProgram(0);
}

namespace {
// Never below 12. It is also the number of backspaces the next name begins with, so it must match
// what was really printed.
int32_t name_field_width = 12;     // columns the name shown last takes
int64_t columns_before_field = 0;  // of the line, before the field
}  // namespace

// To be called for each new line before its first name, with the cursor just after the 12 blank
// columns. Without the reset, a 30-column name on the line before would make the first name here
// back up 30 columns, over the text in front of the field.
void StartNameField(int64_t columns_before) {
  name_field_width = 12;
  columns_before_field = columns_before;
}

void ShowFileName(const char* name) {
  // This branch neither reads nor changes the field's state, so a log's bytes do not depend on any
  // terminal width. The padding does not cut: a name longer than 12 is written whole.
  if (!ConsoleIsTerminal()) {
    Print("\b\b\b\b\b\b\b\b\b\b\b\b%-12s", name);
    return;
  }
  // Backspaces never climb to a line above, so the name stays on this one,
  // the spinner's column left free after it.
  std::string shown = name;
  // Where no positive width is reported the name is shown whole, which also keeps the remainder
  // below from dividing by zero.
  const int32_t columns = ConsoleColumns();
  if (columns > 0) {
    // The remainder gives the field's column on the last row if the line has already wrapped. With
    // 80 columns and 40 before the field, room is 38: the name can fill columns 40 to 77, the
    // spinner takes 78, and 79 stays empty.
    int64_t room = columns - 1 - columns_before_field % columns - 1;
    // Near the right edge the field keeps its 12 columns: with 70 before it on 80, room would be 8
    // and becomes 12. This also keeps room - 3 positive for the cut.
    if (room < 12) room = 12;
    // With room 38, a 50-character name loses its first 15: "..." and the last 35 make 38.
    if (static_cast<int64_t>(shown.size()) > room) shown = "..." + shown.substr(shown.size() - (room - 3));
  }
  // The field only grows within a line. After a 20-character name, a 5-character one is padded to
  // 20, which wipes the rest of the old name and leaves the cursor at the field's end, where the
  // next call's backspaces count from.
  const int32_t width = std::max(name_field_width, static_cast<int32_t>(shown.size()));
  Print("%s%-*s", std::string(static_cast<size_t>(name_field_width), '\b').c_str(), width, shown.c_str());
  name_field_width = width;
}
