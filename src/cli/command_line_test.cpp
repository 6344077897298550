#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A copy of the globals, which stays valid when the next parse releases the list. The recovery
// count is not in it.
struct Parsed {
  uint8_t mode;
  int16_t drive;
  int64_t limit;
  std::vector<std::string> specs;  // "drive|dir|name|ext" per entry
  bool long_form;
};

Parsed Parse(std::vector<const char*> args) {
  // The parser starts at argv[2], so the program's name and a command must stand before the
  // arguments under test.
  args.insert(args.begin(), {"sundra", "c"});
  ParseCommandLine(static_cast<int>(args.size()), args.data());
  Parsed p{options.mode, options.drive, options.limit, {}, options.long_form};
  for (FileSpec* s = file_specs.first; s != nullptr; s = s->next) {
    p.specs.push_back(std::to_string(s->drive) + "|" + s->dir + "|" + s->name + "|" + s->ext);
  }
  // The list keeps its count apart from its links; this catches the two drifting apart.
  EXPECT_EQ(file_specs.count, static_cast<int16_t>(p.specs.size()));
  return p;
}

// Names are kept whole: the set's name is not cut, and a file is first looked
// for under the name typed.
TEST(ParseCommandLine, SplitsFileArgumentsAsTyped) {
  // Covers leading blanks, which are dropped, a final "..", which belongs to the directory and
  // leaves the name empty, and a name with two dots, split at the last. The literal is broken
  // after \xBC because the "c" that follows is a hex digit and would be read into the escape.
  Parsed p = Parse({"all", "*.doc", "c:\\Docs\\*.txt", "b:sub/Report.Text", "  x", "dir\\..", "LongFileName.backup",
                    "backup-2026-12-22",
                    "Fotos-B\xC3\xBC"
                    "cher.tar.gz"});
  EXPECT_EQ(p.specs,
            (std::vector<std::string>{"-1||all|", "-1||*|.doc", "2|\\Docs\\|*|.txt", "1|sub/|Report|.Text", "-1||x|",
                                      "-1|dir\\..||", "-1||LongFileName|.backup", "-1||backup-2026-12-22|",
                                      "-1||Fotos-B\xC3\xBC"
                                      "cher.tar|.gz"}));
}

TEST(ParseCommandLine, SingleArgumentNamesTheSetAndTheFile) {
  // The one argument gives two entries: the set's loses its extension, the file's keeps it.
  Parsed p = Parse({"a:data.doc"});
  EXPECT_EQ(p.specs, (std::vector<std::string>{"0||data|", "0||data|.doc"}));
  p = Parse({"/mnt/usb/backup.tar"});
  EXPECT_EQ(p.specs, (std::vector<std::string>{"-1|/mnt/usb/|backup|", "-1|/mnt/usb/|backup|.tar"}));
}

// The names s and t choose files by: neither '-', nor a switch typed after
// the set, nor the copy of a set named alone.
TEST(ParseCommandLine, GivesTheNamesAfterTheSet) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> names;  // name and extension
  };
  const Case cases[] = {
      {{"set"}, {}},
      {{"set.s00"}, {}},
      {{"set", "set"}, {"set"}},
      {{"set", "-"}, {}},
      {{"set", "a.txt", "-", "*.doc"}, {"a.txt", "*.doc"}},
      {{"set", "-s:5", "/p", "b"}, {"b"}},
      {{"set", "/mnt/usb/x"}, {"x"}},
  };
  for (const Case& c : cases) {
    Parse(c.args);
    std::vector<std::string> names;
    for (const FileSpec* name : NamesAfterSet()) names.push_back(name->name + name->ext);
    EXPECT_EQ(names, c.names) << c.args[0] << " " << c.args.size();
  }
}

TEST(ParseCommandLine, ReadsSwitchesUpToTheFirstFileArgument) {
  struct Case {
    std::vector<const char*> args;
    uint8_t mode;
    int16_t drive;
    int64_t limit;
    size_t files;
  };
  const Case cases[] = {
      {{"f"}, 0, -1, -1, 2},
      {{"-c", "f"}, 2, -1, -1, 2},
      {{"-cx", "f"}, 2, -1, -1, 2},
      {{"/C:1", "f"}, 1, -1, -1, 2},
      {{"-c:0", "-c:2", "f"}, 2, -1, -1, 2},
      {{"-f:abc", "f"}, 0, 0, -1, 2},
      {{"-F:z", "f"}, 0, 25, -1, 2},
      {{"-s:1024", "f"}, 0, -1, 1024, 2},
      {{"-s: +4096", "f"}, 0, -1, 4096, 2},
      // Sizes beyond 32 bits are taken as they are, in both builds.
      {{"-s:99999999999", "f"}, 0, -1, INT64_C(99999999999), 2},
      {{"-s:4294967295", "f"}, 0, -1, INT64_C(4294967295), 2},
      {{"-s:4294968320", "f"}, 0, -1, INT64_C(4294968320), 2},
      {{"-s:99999999999999999999999", "f"}, 0, -1, INT64_MAX, 2},
      {{"-s:1440K", "f"}, 0, -1, 1474560, 2},
      {{"-s:2048k", "f"}, 0, -1, 2097152, 2},
      {{"-s:100M", "f"}, 0, -1, 104857600, 2},
      {{"-s:4g", "f"}, 0, -1, INT64_C(4294967296), 2},
      {{"-s:2kb", "f"}, 0, -1, 2000, 2},
      {{"-s:1MB", "f"}, 0, -1, 1000000, 2},
      {{"-s:100mB", "f"}, 0, -1, 100000000, 2},
      {{"-s:3Gb", "f"}, 0, -1, INT64_C(3000000000), 2},
      {{"-s:9999999999G", "f"}, 0, -1, INT64_MAX, 2},
      {{"set", "-c:1", "-s:10"}, 0, -1, -1, 3},
      // A switch never holds a second '/'.
      {{"/c", "f"}, 2, -1, -1, 2},
      {{"/s:2048", "/f:b", "f"}, 0, 1, 2048, 2},
      {{"/mnt/usb/set", "/c"}, 0, -1, -1, 2},
      {{"-c:1", "/tmp/set", "/srv/a.txt", "/b.txt"}, 1, -1, -1, 3},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.mode, c.mode) << c.args[0];
    EXPECT_EQ(p.drive, c.drive) << c.args[0];
    EXPECT_EQ(p.limit, c.limit) << c.args[0];
    EXPECT_EQ(p.specs.size(), c.files) << c.args[0];
  }
}

// -l, /l, either case, with the other switches in any order; as everywhere,
// nothing after the first file argument is a switch.
TEST(ParseCommandLine, TakesTheLongFormSwitch) {
  struct Case {
    std::vector<const char*> args;
    bool long_form;
    uint8_t mode;
    size_t files;
  };
  // Text after the letter is ignored, so "-Lx" counts as -l.
  const Case cases[] = {
      {{"f"}, false, 0, 2},
      {{"-l", "f"}, true, 0, 2},
      {{"/L", "f"}, true, 0, 2},
      {{"-Lx", "f"}, true, 0, 2},
      {{"-c:1", "-l", "-s:2048", "f"}, true, 1, 2},
      {{"-l", "-c", "f"}, true, 2, 2},
      {{"set", "-l"}, false, 0, 2},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.args);
    // The label is just the row's first argument; "-l" stands for two rows here.
    EXPECT_EQ(p.long_form, c.long_form) << c.args[0];
    EXPECT_EQ(p.mode, c.mode) << c.args[0];
    EXPECT_EQ(p.specs.size(), c.files) << c.args[0];
  }
}

// -r:<k>, /r:<k>, either case, k from 1 to 100.
TEST(ParseCommandLine, TakesTheRecoveryVolumeCount) {
  struct Case {
    std::vector<const char*> args;
    int16_t recovery;
  };
  // Leading zeros are accepted: "007" is 7. A row without the switch expects 0, the default, even
  // right after rows that set a count.
  const Case cases[] = {
      {{"f"}, 0},
      {{"-r:1", "f"}, 1},
      {{"/R:100", "f"}, 100},
      {{"-R:007", "-c:1", "f"}, 7},
      {{"-r:2", "-r:5", "f"}, 5},
      {{"set", "-r:2"}, 0},
  };
  for (const auto& c : cases) {
    Parse(c.args);
    // Read straight from `options`, which holds this row's value until the next parse.
    EXPECT_EQ(options.recovery, c.recovery) << c.args[0];
  }
}

// --json as Linux programs spell their words, among the other switches; the
// look before the parse finds it where the parse takes it, and nowhere else.
TEST(ParseCommandLine, TakesTheJsonSwitch) {
  struct Case {
    std::vector<const char*> args;
    bool json;
    size_t files;
  };
  const Case cases[] = {
      {{"f"}, false, 2},
      {{"--json", "f"}, true, 2},
      {{"-l", "--json", "-c:1", "f"}, true, 2},
      {{"set", "--json"}, false, 2},
      {{"--json", "set", "--json"}, true, 2},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(options.json, c.json) << c.args[0];
    EXPECT_EQ(p.specs.size(), c.files) << c.args[0];
    std::vector<const char*> argv = {"sundra", "t"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(NamesJsonSwitch(static_cast<int>(argv.size()), argv.data()), c.json) << c.args[0];
  }
}

}  // namespace
