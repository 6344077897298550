// What a terminal gets and what a log or a pipe gets: the spinner turns on a
// terminal alone; every other byte is the same in both.
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

class Terminal : public BothBinaries {
 protected:
  RunResult OnTerminal(const std::string& in, const std::vector<std::string>& args) {
    RunSetup terminal;
    terminal.terminal = true;
    return RunWith(in, GetParam(), args, terminal);
  }
};

bool HasSpinnerStep(const std::string& out) { return StripSpinner(out) != out; }

// Each command runs twice, in a pipe and on a terminal; the chop's volumes
// are removed in between, and the second splice replaces the first one's files.
TEST_P(Terminal, OnlyATerminalSeesTheSpinner) {
  WriteFile(dir / "A.TXT", TextLike(300000, 1));
  WriteFile(dir / "B.BIN", TextLike(5000, 2));
  mkdir((dir / "out").c_str(), 0755);
  const std::vector<std::string> volumes = {"SET.S00", "SET.S01"};
  struct Case {
    std::string in;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {dir.path, {"c", "-c:2", "-s:100000", "set", "A.TXT", "B.BIN"}},
      {dir.path, {"t", "set"}},
      {dir / "out", {"s", "../set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult piped = RunIn(c.in, GetParam(), c.args);
    ASSERT_EQ(piped.exit_code, 0) << piped.out;
    EXPECT_FALSE(HasSpinnerStep(piped.out)) << piped.out;
    if (c.args[0] == "c") {
      ASSERT_EQ(ListNames(dir.path), (std::vector<std::string>{"A.TXT", "B.BIN", "SET.S00", "SET.S01", "out"}));
      for (const std::string& volume : volumes) std::remove((dir / volume).c_str());
    }
    RunResult shown = OnTerminal(c.in, c.args);
    ASSERT_EQ(shown.exit_code, 0) << shown.out;
    EXPECT_TRUE(HasSpinnerStep(shown.out)) << shown.out;
    EXPECT_EQ(MaskRuntime(StripSpinner(shown.out)), MaskRuntime(piped.out));
  }
  EXPECT_EQ(ReadFile(dir / "out/A.TXT"), ReadFile(dir / "A.TXT"));
  EXPECT_EQ(ReadFile(dir / "out/B.BIN"), ReadFile(dir / "B.BIN"));
}

// A message without a line end ("Unable to create A.TXT.") is ended on a
// terminal, so that the shell's prompt starts on a line of its own, once
// only where the system's reason has ended it on the same terminal; a log
// keeps the bytes as printed.
TEST_P(Terminal, EndsALineLeftOpenOnATerminalOnly) {
  struct Case {
    const char* label;
    std::string volume;
    std::string directory;  // made where the file is rebuilt; "" for none
    std::string piped;      // standard output in a pipe, after the Splicing line
    std::string errors;     // standard error of the piped run
    std::string shown;      // the terminal's bytes after the Splicing line
  };
  const std::string data = "abc";
  const Case cases[] = {
      {"a directory in the way", Signature() + Header("A.TXT", 0, 0x21, 3, ArchiveCrc(data), 0) + data + EndRecord(),
       "A.TXT", "\nUnable to create A.TXT.", "sundra: A.TXT: Is a directory\n",
       "\nUnable to create A.TXT.\nsundra: A.TXT: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir here;
    WriteFile(here / "SET.S00", c.volume);
    if (!c.directory.empty()) {
      ASSERT_EQ(mkdir((here / c.directory).c_str(), 0755), 0);
    }
    const std::string splicing = BANNER + "\nSplicing set.s00 :             ";
    RunSetup logged;
    logged.error_path = here / "errors";
    RunResult piped = RunWith(here.path, GetParam(), {"s", "set"}, logged);
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(Console(piped.out), splicing + c.piped);
    EXPECT_EQ(ReadFile(here / "errors"), c.errors);
    RunResult shown = OnTerminal(here.path, {"s", "set"});
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(Console(shown.out), splicing + c.shown);
  }
}

// What a terminal shows of the bytes: a backspace moves back within its line,
// a line end starts the next one. Blanks at the ends of lines are dropped.
std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : out) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// A path longer than the field's twelve columns is wiped whole by the next
// name on a terminal, and one that would run past the line's end is shown by
// its end; a log gets the bytes as ever.
TEST_P(Terminal, LongNamesLeaveTheChoppingLineClean) {
  mkdir((dir / "urlaub").c_str(), 0755);
  WriteFile(dir / "urlaub/Holiday-Photo-1.jpg", "one");
  WriteFile(dir / "urlaub/Holiday-Photo-2.jpg", "two");
  WriteFile(dir / "x.txt", "three");
  const std::vector<std::string> args = {"c", "set", "urlaub/*.*", "x.txt"};
  const std::string pad(12, '\b');
  RunResult piped = RunIn(dir.path, GetParam(), args);
  EXPECT_EQ(MaskRuntime(piped.out), BANNER + "\nChopping SET.S00 :             " + pad + "URLAUB/HOLIDA~1.JPG" + pad +
                                        "URLAUB/HOLIDA~2.JPG" + pad + "X.TXT       " +
                                        "\n3 files added to 1 sundra file.\nRuntime: # seconds.\n");
  for (const std::string& volume : ListNames(dir.path)) {
    if (volume.rfind("SET.S", 0) == 0) std::remove((dir / volume).c_str());
  }
  struct Case {
    int columns;
    std::vector<std::string> shown;  // the Chopping line after each name
  };
  const Case cases[] = {
      {0,
       {"Chopping SET.S00 : URLAUB/HOLIDA~1.JPG", "Chopping SET.S00 : URLAUB/HOLIDA~2.JPG",
        "Chopping SET.S00 : X.TXT"}},
      {34, {"Chopping SET.S00 : ...LIDA~1.JPG", "Chopping SET.S00 : ...LIDA~2.JPG", "Chopping SET.S00 : X.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    RunSetup terminal;
    terminal.terminal = true;
    terminal.terminal_columns = c.columns;
    RunResult shown = RunWith(dir.path, GetParam(), args, terminal);
    ASSERT_EQ(shown.exit_code, 0) << shown.out;
    const std::string out = StripSpinner(shown.out);
    // The screen after each name, and the whole of it at the end.
    size_t line_start = out.find("Chopping SET.S00");
    ASSERT_NE(line_start, std::string::npos) << out;
    const std::string names[] = {"~1.JPG", "~2.JPG", "X.TXT"};
    for (size_t i = 0; i < 3; ++i) {
      size_t end = out.find(names[i], line_start);
      ASSERT_NE(end, std::string::npos) << names[i];
      end = out.find_first_of("\b\n", end);
      EXPECT_EQ(Screen(out.substr(line_start, end - line_start)).back(), c.shown[i]);
    }
    std::vector<std::string> screen = Screen(MaskRuntime(out));
    EXPECT_EQ(screen, (std::vector<std::string>{"", "Sundra  Version 2.00, the file splitter for Linux", "", c.shown[2],
                                                "3 files added to 1 sundra file.", "Runtime: # seconds.", ""}));
    for (const std::string& volume : ListNames(dir.path)) {
      if (volume.rfind("SET.S", 0) == 0) std::remove((dir / volume).c_str());
    }
  }
}

// -p adds the progress of each file on standard error and changes nothing
// else: off a terminal, one line per tenth at most, the last at 100 %.
TEST_P(Terminal, ProgressGoesToStandardErrorAlone) {
  const std::string data = RandomBytes(3000000, 5);
  WriteFile(dir / "A.BIN", data);
  mkdir((dir / "plain").c_str(), 0755);
  mkdir((dir / "shown").c_str(), 0755);
  static const std::regex LINE(
      "(\\.\\./)?A\\.BIN: ([0-9]+) of 3000000 bytes, ([0-9]+)%, [0-9]+\\.[0-9] MB/s, [0-9:?]+ left");
  struct Case {
    std::string in;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {dir / "plain", {"c", "-s:1000000", "set", "../A.BIN"}},
      {dir / "shown", {"c", "-P", "-s:1000000", "set", "../A.BIN"}},
      {dir / "plain", {"t", "set"}},
      {dir / "shown", {"t", "/p", "set"}},
      {dir / "plain", {"s", "set"}},
      {dir / "shown", {"s", "-p", "set"}},
  };
  std::string plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunSetup setup;
    setup.error_path = dir / "errors";
    RunResult r = RunWith(c.in, GetParam(), c.args, setup);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string errors = ReadFile(dir / "errors");
    if (c.in == dir / "plain") {
      EXPECT_EQ(errors, "");
      plain = MaskRuntime(r.out);
      continue;
    }
    EXPECT_EQ(MaskRuntime(r.out), plain);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(errors.substr(start, end - start));
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 10u) << errors;
    int last_percent = 0;
    for (const std::string& line : lines) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(line, parts, LINE)) << line;
      EXPECT_GT(std::stoi(parts[3]), last_percent) << line;
      last_percent = std::stoi(parts[3]);
    }
    EXPECT_NE(lines.back().find("A.BIN: 3000000 of 3000000 bytes, 100%, "), std::string::npos) << lines.back();
  }
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(ReadFile(dir / ("shown/" + VolumeFile("SET", index))),
              ReadFile(dir / ("plain/" + VolumeFile("SET", index))));
  }
  EXPECT_EQ(ReadFile(dir / "shown/A.BIN"), data);
}

// In modes 1 and 2 the CRC pass and the coding pass come before the record
// is written, each with lines of its own that name it, then the copy into
// the volumes as in mode 0; each pass's percentages rise to 100 %, and the
// volumes are those of a run without -p.
TEST_P(Terminal, ProgressShowsTheCrcAndCodingPasses) {
  WriteFile(dir / "A.BIN", RandomBytes(3000000, 7));
  static const std::regex LINE(
      "A\\.BIN: (CRC pass, |coding pass, )?([0-9]+) of 3000000 bytes, ([0-9]+)%, [0-9]+\\.[0-9] MB/s, [0-9:?]+ left");
  for (const char* mode : {"-c:1", "-c:2"}) {
    SCOPED_TRACE(mode);
    for (const std::string& volume : ListNames(dir.path)) {
      if (volume.rfind("SET.S", 0) == 0) std::remove((dir / volume).c_str());
    }
    ASSERT_EQ(Run({"c", mode, "-s:1000000", "set", "A.BIN"}).exit_code, 0);
    std::vector<std::string> plain;
    for (int index = 0; FileExists(dir / VolumeFile("SET", index)); ++index) {
      plain.push_back(ReadFile(dir / VolumeFile("SET", index)));
    }
    RunSetup setup;
    setup.error_path = dir / "errors";
    RunResult r = RunWith(dir.path, GetParam(), {"c", "-p", mode, "-s:1000000", "set", "A.BIN"}, setup);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string errors = ReadFile(dir / "errors");
    std::vector<std::string> passes;  // each pass once, in the order they ran
    int last_percent = 0;
    for (size_t start = 0, end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = errors.substr(start, end - start);
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(line, parts, LINE)) << line;
      if (passes.empty() || passes.back() != parts[1]) {
        if (!passes.empty()) {
          EXPECT_EQ(last_percent, 100) << passes.back();
        }
        passes.push_back(parts[1]);
        last_percent = 0;
      }
      EXPECT_GT(std::stoi(parts[3]), last_percent) << line;
      last_percent = std::stoi(parts[3]);
    }
    EXPECT_EQ(last_percent, 100);
    EXPECT_EQ(passes, (std::vector<std::string>{"CRC pass, ", "coding pass, ", ""})) << errors;
    for (size_t index = 0; index < plain.size(); ++index) {
      EXPECT_EQ(ReadFile(dir / VolumeFile("SET", index)), plain[index]);
    }
  }
}

// On the terminal that shows the console, the progress is drawn after the
// cursor and the cursor put back (ESC 7 ... ESC 8), and taken away when the
// file is done: without those draws the bytes are those of a run without -p.
TEST_P(Terminal, ProgressOnTheConsolesTerminalLeavesItsLinesAlone) {
  WriteFile(dir / "A.BIN", RandomBytes(3000000, 6));
  RunSetup terminal;
  terminal.terminal = true;
  std::string without;
  for (const char* progress : {"", "-p"}) {
    std::vector<std::string> args = {"c", "-s:1000000", "set", "A.BIN"};
    if (*progress != '\0') args.insert(args.begin() + 1, progress);
    for (const std::string& volume : ListNames(dir.path)) {
      if (volume.rfind("SET.S", 0) == 0) std::remove((dir / volume).c_str());
    }
    RunResult r = RunWith(dir.path, GetParam(), args, terminal);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string out = MaskRuntime(StripSpinner(r.out));
    if (*progress == '\0') {
      without = out;
      continue;
    }
    static const std::regex DRAW(
        "\x1b"
        "7(  [0-9]+ of 3000000 bytes, [^\x1b]*)?\x1b\\[K\x1b"
        "8");
    EXPECT_TRUE(std::regex_search(out, std::regex("\x1b"
                                                  "7  [0-9]+ of 3000000 bytes, [0-9]+%")))
        << out;
    EXPECT_EQ(std::regex_replace(out, DRAW, ""), without);
  }
}

// Beside the console's line a pass before the record names its file, since
// the line does not name it yet; without the draws the bytes are those of a
// run without -p.
TEST_P(Terminal, ProgressBesideTheConsoleNamesThePassesFile) {
  WriteFile(dir / "A.BIN", RandomBytes(3000000, 8));
  RunSetup terminal;
  terminal.terminal = true;
  std::string without;
  for (const char* progress : {"", "-p"}) {
    std::vector<std::string> args = {"c", "-c:2", "-s:1000000", "set", "A.BIN"};
    if (*progress != '\0') args.insert(args.begin() + 1, progress);
    for (const std::string& volume : ListNames(dir.path)) {
      if (volume.rfind("SET.S", 0) == 0) std::remove((dir / volume).c_str());
    }
    RunResult r = RunWith(dir.path, GetParam(), args, terminal);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string out = MaskRuntime(StripSpinner(r.out));
    if (*progress == '\0') {
      without = out;
      continue;
    }
    for (const char* pass : {"CRC pass", "coding pass"}) {
      EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\x1b"
                                                                "7  A\\.BIN: ") +
                                                    pass + ", [0-9]+ of 3000000 bytes, ")))
          << pass << out;
    }
    static const std::regex DRAW(
        "\x1b"
        "7(  (A\\.BIN: )?[^\x1b]* of 3000000 bytes, [^\x1b]*)?\x1b\\[K\x1b"
        "8");
    EXPECT_EQ(std::regex_replace(out, DRAW, ""), without);
  }
}

}  // namespace

BOTH_BINARIES(Terminal);
