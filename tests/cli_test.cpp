// The command line as a user types it: every message, exit code and screen,
// Linux paths and sizes with units.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// One run of the program: its arguments without the program's name, the text expected after
// BANNER, and the exit code. The text is compared whole, so the right message followed by anything
// else still fails.
struct CommandCase {
  std::vector<std::string> args;
  std::string out;  // after the banner
  int exit_code;
};

// The rows run one after another in one directory where the test puts no files, so a chop that
// gets past its switches ends in "Cannot find", and a row must leave nothing behind for those
// below it. Some rows fix the order of the checks: "-c:5 -q" is refused for its first bad switch,
// and "s -s:100" for the minimum size before splice refuses a size at all. Command t opens with a
// blank line even when a switch is refused; in the rows for c and s that line comes with messages
// about missing files or overlong names, not with those about switches.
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
    {{"c", "-s:-5", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-s:-99999999999", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-r", "f"}, "No number of recovery volumes specified.\n", 1},
    {{"c", "/R:0", "f"}, "Invalid number of recovery volumes: give 1 to 100.\n", 1},
    {{"c", "-r:101", "f"}, "Invalid number of recovery volumes: give 1 to 100.\n", 1},
    {{"c", "-r:", "f"}, "Invalid number of recovery volumes: give 1 to 100.\n", 1},
    {{"c", "-r:2x", "f"}, "Invalid number of recovery volumes: give 1 to 100.\n", 1},
    {{"c", "-r:-1", "f"}, "Invalid number of recovery volumes: give 1 to 100.\n", 1},
    {{"c", "-q", "f"}, "Unknown switch.\n", 1},
    // '-' alone is standard input or output, never a switch and never a set's name.
    {{"c", "-", "f"}, "A sundra file set needs a name: - stands for standard input or output.\n", 1},
    {{"c", "-"}, "A sundra file set needs a name: - stands for standard input or output.\n", 1},
    {{"s", "-"}, "A sundra file set needs a name: - stands for standard input or output.\n", 1},
    {{"t", "-", "x"}, "\nA sundra file set needs a name: - stands for standard input or output.\n", 1},
    {{"t", "data", "-"}, "\nDo not specify - with test command: it writes nothing.\n", 1},
    {{"c", "set", "-", "a.txt", "-"}, "Specify - only once: standard input is stored as one file.\n", 1},
    {{"c", "-c:5", "-q", "f"}, "Invalid compression type.\n", 1},
    {{"c", "-c:1", "-s:2048"}, "No filename specified.\n", 1},
    {{"s", "-s:2048", "data"}, "Do not specify file size parameter with splice command.\n", 1},
    {{"s", "-s:100", "data"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"T", "-s:1024", "data"}, "\nDo not specify file size parameter with test command.\n", 1},
    {{"r", "-s:1024", "data"}, "Do not specify file size parameter with repair command.\n", 1},
    {{"t", "-z", "data"}, "\nUnknown switch.\n", 1},
    // --json is test's alone, and spelt so.
    {{"c", "--json", "f"}, "Do not specify --json with chop command: only test lists a set.\n", 1},
    {{"s", "--json", "data"}, "Do not specify --json with splice command: only test lists a set.\n", 1},
    {{"r", "--json", "data"}, "Do not specify --json with repair command: only test lists a set.\n", 1},
    {{"t", "--JSON", "data"}, "\nUnknown switch.\n", 1},
    {{"t", "-json", "data"}, "\nUnknown switch.\n", 1},
    // A switch after the first file argument is a file argument, ignored by splice.
    {{"s", "data", "-s:5"}, "\nUnable to open sundra file DATA.S00. Halted.\n", 1},
    {{"c", "nothing.txt"}, "\nCannot find NOTHING.TXT.\n", 1},
    {{"c", "-c", "-s:4096", "all", "*.doc", "sub\\x?.txt"}, "\nCannot find *.DOC.\n", 1},
    // Paths are taken up to the host's limits, a name to 255 bytes, a path to 4095;
    // a mask is still cut to 8.3 where it is shown.
    {{"c", std::string(80, 'a')}, "\nCannot find AAAAAAAA.\n", 1},
    {{"c", std::string(255, 'a')}, "\nCannot find AAAAAAAA.\n", 1},
    {{"c", std::string(66, 'd') + "/x"}, "\nCannot find " + std::string(66, 'D') + "/X.\n", 1},
    {{"c", "set", std::string(256, 'a')}, "\nFile name too long: " + std::string(256, 'a') + "\n", 1},
    {{"c", "set", "c:" + std::string(256, 'd') + "\\x"},
     "\nFile name too long: c:" + std::string(256, 'd') + "\\x\n",
     1},
    {{"s", std::string(4096, '/')}, "\nFile name too long: " + std::string(4096, '/') + "\n", 1},
    // A switch never holds a second '/'; a one-level "/name" is still a switch.
    {{"s", "/name"}, "Unknown switch.\n", 1},
    {{"s", "/f:a/b"}, "\nUnable to open sundra file /F:A/B.S00. Halted.\n", 1},
    {{"c", "/nowhere/at/all"}, "\nCannot find /NOWHERE/AT/ALL.\n", 1},
    // Sizes with units; a size that is no whole number with a unit is refused.
    {{"c", "-s:1kb", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"c", "-s:-1K", "f"}, "Minimum sundra filesize is 1024 bytes.\n", 1},
    {{"s", "-s:1k", "data"}, "Do not specify file size parameter with splice command.\n", 1},
    {{"c", "-s:4294967295", "f"}, "\nCannot find F.\n", 1},
    // The long options are only --help and --version.
    {{"--helpme"}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
    {{"--Version"}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
    {{"-v"}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
    {{"helpme"}, "Enter \"SUNDRA ?\" for list of commands.\n", 1},
};

// Adds nothing to its base; it gives the tests below a suite name of their own. Each test takes
// the program to run from GetParam(), so its body must hold for either binary and may not depend
// on which one is running.
class CommandLine : public BothBinaries {};

// Reading "2048.5K" up to its first other character made volumes of 2 KB.
TEST_P(CommandLine, RefusesASizeThatIsNoWholeNumberWithAUnit) {
  // Each value breaks the rule in its own way: a fraction, no digits, a unit alone, a leading
  // blank and sign that strtol would accept, a blank before the unit, or trailing characters.
  // "-s:1023B" is refused for its unit, not for being below 1024, so the syntax is judged before
  // the minimum.
  for (const std::string size : {"-s:2048.5K", "/S:1.5M", "-s:abc", "-s:", "-s:K", "-s: +4096xyz", "-s:2KiB",
                                 "-s:4096 K", "-s:2048x", "-s:1023B", "-s:1kbb", "-s:1e6"}) {
    SCOPED_TRACE(size);
    // Splice takes no size, yet a malformed one gets the same message as in a chop: the value is
    // read before the command's own refusal. A well-formed "s -s:1k" in COMMAND_CASES gets that
    // refusal instead.
    for (const char* command : {"c", "s"}) {
      RunResult r = Run({command, size, "set", "f"});
      // The switch is echoed as typed, so "/S:1.5M" keeps its slash and its capital.
      EXPECT_EQ(r.out, BANNER + "Invalid file size: " + size +
                           "\nGive a whole number of bytes, which may end in K, M or G (1024, 1024^2 or\n"
                           "1024^3 bytes) or in KB, MB or GB (1000, 1000^2 or 1000^3): -s:1440K, -s:1MB.\n");
      EXPECT_EQ(r.exit_code, 1);
    }
  }
  // One look after all 24 runs is enough, since no run removes files: a volume or work file left
  // by any of them would still be listed.
  EXPECT_TRUE(ListNames(dir.path).empty());
}

// The design's message, then the switch it is about on standard error.
TEST_P(CommandLine, NamesAnUnknownSwitchOnStandardError) {
  // Two commands, because t puts a blank line before the message and c does not.
  for (const std::string command : {"c", "t"}) {
    for (const std::string unknown : {"-q", "/name", "-xyz"}) {
      SCOPED_TRACE(command + " " + unknown);
      RunSetup setup;
      // Standard error goes to a file of its own, so that the comparison of r.out proves the extra
      // line did not reach standard output.
      setup.error_path = dir / "errors";
      RunResult r = RunWith(dir.path, GetParam(), {command, unknown, "f"}, setup);
      EXPECT_EQ(r.out, BANNER + (command == "t" ? "\n" : "") + "Unknown switch.\n");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(ReadFile(dir / "errors"), "sundra: " + unknown + ": unknown switch; sundra help lists them\n");
      // Removed so that the file read in each round was written by that round's run.
      unlink((dir / "errors").c_str());
    }
  }
}

TEST_P(CommandLine, PrintsEveryMessageAndExitCode) {
  for (const auto& c : COMMAND_CASES) {
    RunResult r = Run(c.args);
    std::string shown;
    // Brackets make empty arguments and blanks visible in a failure: no arguments give an empty
    // text, one empty argument gives "[] ", and a row such as c, -c:3, f gives "[c] [-c:3] [f] ".
    for (const auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(r.out, BANNER + c.out) << shown;
    EXPECT_EQ(r.exit_code, c.exit_code) << shown;
  }
}

// Compared byte for byte after the banner, so a change to the program's screen, even in its
// spacing, has to be made here too. This is the short screen of "?"; the text of --help is a
// different one, checked by its parts further down.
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
  // The arguments after "?" are not looked at: "-q" would be an unknown switch to a chop, but here
  // the exit code stays 0.
  RunResult r = Run({"?", "ignored", "-q"});
  EXPECT_EQ(r.out, BANNER + std::string(HELP));
  EXPECT_EQ(r.exit_code, 0);
}

// The usage text, alone on standard output, names every command, every
// switch with its units, '-' and the manual, and nothing runs.
TEST_P(CommandLine, ShowsTheUsageWhereLinuxUsersLook) {
  RunResult usage = Run({"--help"});
  EXPECT_EQ(usage.exit_code, 0);
  // rfind with position 0 can match only at the very start, so this also proves that no banner
  // comes before the usage text.
  EXPECT_EQ(usage.out.rfind("Usage: sundra COMMAND [SWITCH]... SET [FILE | MASK | -]...\n", 0), 0u) << usage.out;
  // A leading "\n" ties an entry to the start of a line, so that "  c " is found as a command's
  // own entry and not inside a sentence. The entries that contain "\n" further on also fix where
  // the text wraps.
  for (const char* named : {"\n  c ",
                            "\n  s ",
                            "\n  t ",
                            "\n  r ",
                            "\n  '?' ",
                            "quote the ?, which the shell\n",
                            "\n  help, -h, --help  this text\n",
                            "\n  i ",
                            "-s:N",
                            "K, M, G (1024",
                            "KB, MB, GB (1000",
                            "-s:1457664",
                            "-s:4294967295",
                            "-f:D",
                            "-c[:M]",
                            "-l ",
                            "-r:K",
                            "\n  -  ",
                            "-p ",
                            "CRC pass and coding pass",
                            "--filter=CMD ",
                            "--json ",
                            "--spans ",
                            "--from=CMD ",
                            "-V, --version",
                            "Exit status: 0",
                            "Examples:",
                            "man sundra\n",
                            "cannot see a change in the lowest bit of a byte",
                            "with -l the Linux\nnames as the shell does"}) {
    EXPECT_NE(usage.out.find(named), std::string::npos) << named;
  }
  size_t widest = 0;
  // Measures each line in bytes without its newline: "ab\nabcd\n" gives 2, then 4. Text after the
  // last newline would not be measured.
  for (size_t start = 0, end; (end = usage.out.find('\n', start)) != std::string::npos; start = end + 1) {
    widest = std::max(widest, end - start);
  }
  // At 79 characters a line still fits a terminal of 80 columns without wrapping.
  EXPECT_LE(widest, 79u);
  // Only the first list spells out its type; the element type is deduced from it, and the bare
  // lists after it convert to that type. The last case shows that --help wins over whatever
  // follows it, even a command that would otherwise run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"help"}, {"HELP"}, {"--help", "c", "set", "missing"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.out, usage.out) << args[0];
    EXPECT_EQ(r.exit_code, 0) << args[0];
  }
  // "--help c set missing" must not have started a chop, so no set and no work file may be there.
  EXPECT_TRUE(ListNames(dir.path).empty());
}

TEST_P(CommandLine, ShowsTheVersion) {
  for (const char* option : {"--version", "-V"}) {
    RunResult r = Run({option});
    // Unlike the usage text, the version comes after the banner. The spelling is strict:
    // COMMAND_CASES has "-v" and "--Version" refused.
    EXPECT_EQ(r.out, BANNER + "sundra 2.00\n") << option;
    EXPECT_EQ(r.exit_code, 0) << option;
  }
}

// A size with a unit writes the same volumes as the number of bytes it stands for.
TEST_P(CommandLine, TakesSizesWithUnits) {
  // 2949620 bytes, 500 more than two volumes of 1474560 can hold, so that size needs a third
  // volume, while two of 2097152 are enough.
  WriteFile(dir / "floppy.img", RandomBytes(2 * 1474560 + 500, 22));
  struct SizeCase {
    std::string with_unit;
    std::string in_bytes;  // "" for no limit
    size_t volumes;
  };
  // 1440K is 1440 * 1024 = 1474560, while 1MB is 1000000. The last three sizes lie at or just
  // above the top of 32 bits: 4G is 4294967296, which would become 0 if it were cut to 32 bits.
  // They are compared with a chop that has no size switch, and one volume holds everything.
  const SizeCase cases[] = {
      {"-s:1440K", "-s:1474560", 3},
      {"-s:2048k", "-s:2097152", 2},
      {"-s:1MB", "-s:1000000", 3},
      {"-s:1mb", "-s:1000000", 3},
      {"-s:4294967295", "", 1},  // the largest file a FAT32 disk holds
      {"-s:4G", "", 1},
      {"-s:4294968320", "", 1},  // not cut to 32 bits, which would give 1024
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.with_unit);
    std::vector<std::string> args = {"c", "plain", "floppy.img"};
    // The size goes in right after "c": a switch that comes after the first file argument is taken
    // as a file argument and would have no effect as a size.
    if (!c.in_bytes.empty()) args.insert(args.begin() + 1, c.in_bytes);
    ASSERT_EQ(Run(args).exit_code, 0);
    RunResult r = Run({"c", c.with_unit, "units", "floppy.img"});
    EXPECT_EQ(r.exit_code, 0);
    // The text stops before the plural "s" and the full stop, so it matches both "1 sundra file."
    // and "3 sundra files.".
    EXPECT_NE(r.out.find("\n1 files added to " + std::to_string(c.volumes) + " sundra file"), std::string::npos)
        << r.out;
    for (size_t index = 0; index < c.volumes; ++index) {
      // Compared inside EXPECT_TRUE, so that a mismatch reports the volume's index and does not
      // print megabytes of binary data.
      EXPECT_TRUE(ReadFile(dir / VolumeFile("UNITS", index)) == ReadFile(dir / VolumeFile("PLAIN", index))) << index;
      // Both sets are removed before the next case. Otherwise the third volume of the 1440K case
      // would still be there for the 2048k case, which expects two, and the check after this loop
      // would fail.
      unlink((dir / VolumeFile("UNITS", index)).c_str());
      unlink((dir / VolumeFile("PLAIN", index)).c_str());
    }
    // The loop proves that the expected volumes are right; this proves that there is not one more.
    EXPECT_FALSE(FileExists(dir / VolumeFile("UNITS", c.volumes)));
  }
}

// A set and its files named by Linux paths: absolute, and longer than DOS allowed.
TEST_P(CommandLine, TakesLinuxPaths) {
  const std::string data = TextLike(3000, 21);
  // Two levels of 70 characters, 141 with the slash, in lower case so that a directory wrongly put
  // in capitals would not be found.
  const std::string deep = std::string(70, 'd') + "/" + std::string(70, 'e');
  const std::string usb = dir / "usb";
  // With -p one call makes both levels of the deep path; the quotes keep each path a single word
  // for the shell.
  ASSERT_EQ(system(("mkdir -p '" + usb + "' '" + (dir / deep) + "'").c_str()), 0);
  WriteFile(dir / "data.txt", data);
  WriteFile(dir / deep + "/deep.txt", data);
  struct PathCase {
    std::string set;   // as typed, in `dir`
    std::string file;  // as typed
    std::string volume_file;
    std::string host_file;
    std::string stored;
  };
  // The cases mix absolute and relative paths for the set and the file, and the last one uses a
  // backslash as separator. On disk only the last part of the set's name is put in capitals:
  // "/backup" becomes "/BACKUP.S00" while its directories keep their case.
  const PathCase cases[] = {
      {usb + "/backup", dir / "data.txt", usb + "/BACKUP.S00", dir / "data.txt", "DATA.TXT"},
      {deep + "/set", deep + "/deep.txt", dir / deep + "/SET.S00", dir / deep + "/deep.txt", "DEEP.TXT"},
      {dir / deep + "/other", deep + "\\deep.txt", dir / deep + "/OTHER.S00", dir / deep + "/deep.txt", "DEEP.TXT"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.set);
    RunResult r = Run({"c", c.set, c.file});
    EXPECT_EQ(r.exit_code, 0);
    std::string file_shown = Upper(c.file);
    // The console's name field is 12 columns wide: a shorter name is filled up with blanks, a
    // longer one is shown in full and not cut.
    if (file_shown.size() < 12) file_shown.resize(12, ' ');
    // The program first prints blanks, then goes back 12 columns and writes the name over them,
    // hence the 12 backspaces before it.
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping " + Upper(c.set) + ".S00 :             " + std::string(12, '\b') +
                                  file_shown + "\n1 files added to 1 sundra file.\nRuntime: # seconds.\n");
    // The record carries the file's own time and date, so they are read from the host file and not
    // fixed in the test.
    DosStamp stamp = DosStampOf(c.host_file);
    // The whole volume is rebuilt and compared: signature, one header, the 3000 bytes unchanged
    // because no -c was given, and the end record. The header holds the bare name, without the
    // path it was typed with.
    EXPECT_TRUE(ReadFile(c.volume_file) ==
                Signature() + Header(c.stored, stamp.time, stamp.date, 3000, ArchiveCrc(data), 0) + data + EndRecord());
    // Splicing happens in an empty directory, so the file found there can only be the extracted
    // one and not the original.
    TempDir out;
    // A relative set was typed for `dir`, so it is made absolute here, because this run starts in
    // another directory.
    r = RunIn(out.path, GetParam(), {"s", c.set[0] == '/' ? c.set : dir / c.set});
    EXPECT_EQ(r.exit_code, 0);
    // Splice shows the set as typed with ".s00", where chop shows it in capitals. The padding
    // counts on a stored name of at most 12 characters, the length of a full 8.3 name; for
    // DATA.TXT it adds 4 blanks.
    EXPECT_EQ(Console(r.out), BANNER + "\nSplicing " + (c.set[0] == '/' ? c.set : dir / c.set) + ".s00 :             " +
                                  std::string(12, '\b') + c.stored + std::string(12 - c.stored.size(), ' ') +
                                  "\n1 files extracted from 1 sundra file.\nRuntime: # seconds.\n");
    EXPECT_EQ(ReadFile(out / c.stored), data);
    // Back in `dir`, so the set can be given exactly as it was typed for the chop.
    r = Run({"t", c.set});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\n1 files tested in 1 sundra file.\n"), std::string::npos) << r.out;
  }
}

TEST_P(CommandLine, ShowsTheInformationScreenInEitherCase) {
  // The same rule of 78 dashes is expected three times: under the banner, after the main text and
  // at the end.
  const std::string dashes(78, '-');
  const std::string expected =
      BANNER + dashes + "\n" +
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

// GoogleTest runs a TEST_P body only for a suite that has been given parameters, so a new suite
// class needs such a line of its own.
BOTH_BINARIES(CommandLine);

}  // namespace
