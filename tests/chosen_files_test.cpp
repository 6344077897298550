// Names after the set (s SET NAME..., t SET NAME...): only the records they
// match are rebuilt or tested, in every mode and both forms; the others are
// passed over, neither written nor listed nor counted. A name that matches
// nothing is named after the walk, which still does the others, and the run
// ends with 1.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// Three files over several volumes of 2048 bytes: A.TXT crosses volumes, so
// a record passed over may begin in one and end in another.
struct Fixture {
  std::string a = TextLike(3000, 1), b = "beta\n", c = RandomBytes(2500, 2);
};

class ChosenFiles : public BothBinaries {
 protected:
  Fixture files;

  // Chops a.txt, b.txt and c.dat into SET in `mode`, in the long form with
  // -l, and gives a fresh directory to read it from.
  std::string Chop(int mode, bool long_form) {
    for (size_t index = 0; index < 10; ++index) std::remove((dir / VolumeFile("SET", index)).c_str());
    WriteFile(dir / "a.txt", files.a);
    WriteFile(dir / "b.txt", files.b);
    WriteFile(dir / "c.dat", files.c);
    std::vector<std::string> args = {"c", "-c:" + std::to_string(mode), "-s:2048"};
    if (long_form) args.push_back("-l");
    for (const char* arg : {"set", "a.txt", "b.txt", "c.dat"}) args.push_back(arg);
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string out = dir / ("out" + std::to_string(mode) + (long_form ? "l" : ""));
    mkdir(out.c_str(), 0755);
    return out;
  }
  std::string Name(const std::string& name, bool long_form) const { return long_form ? name : Upper(name); }
};

struct Case {
  std::vector<std::string> names;  // after "s ../set"
  std::vector<std::string> made;   // the files rebuilt, as chopped
  int exit_code;
  std::string after_summary;  // what follows the summary line, before the run time
};

const std::vector<Case> CASES = {
    {{"b.txt"}, {"b.txt"}, 0, ""},
    {{"a.txt"}, {"a.txt"}, 0, ""},
    {{"*.txt"}, {"a.txt", "b.txt"}, 0, ""},
    {{"?.dat", "b.*"}, {"b.txt", "c.dat"}, 0, ""},
    {{"b.txt", "nothing.x", "a.t*"}, {"a.txt", "b.txt"}, 1, "\nCannot find NOTHING.X.\n"},
    {{"none", "sub/b.txt"}, {}, 1, "\nCannot find NONE.\n\nCannot find SUB/B.TXT.\n"},
    // A switch after the set is passed by, as ever.
    {{"-s:5"}, {"a.txt", "b.txt", "c.dat"}, 0, ""},
};

std::string Bytes(const Fixture& files, const std::string& name) {
  return name == "a.txt" ? files.a : name == "b.txt" ? files.b : files.c;
}

TEST_P(ChosenFiles, RebuildsOnlyTheFilesNamed) {
  for (int mode = 0; mode <= 2; ++mode) {
    for (bool long_form : {false, true}) {
      const std::string out = Chop(mode, long_form);
      for (const Case& c : CASES) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (long_form ? " -l " : " ") + c.names[0]);
        std::vector<std::string> args = {"s", "../set"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        RunResult r = RunIn(out, GetParam(), args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        std::vector<std::string> expected;
        for (const std::string& name : c.made) expected.push_back(Name(name, long_form));
        EXPECT_EQ(ListNames(out), expected);
        for (const std::string& name : c.made)
          EXPECT_EQ(ReadFile(out + "/" + Name(name, long_form)), Bytes(files, name));
        const std::string summary = "\n" + std::to_string(c.made.size()) + " files extracted from ";
        const std::string end = " sundra files.\n" + c.after_summary + "Runtime: # seconds.\n";
        const std::string console = Console(r.out);
        EXPECT_NE(console.find(summary), std::string::npos) << console;
        EXPECT_TRUE(EndsWith(console, end)) << console;
        for (const std::string& name : c.made) std::remove((out + "/" + Name(name, long_form)).c_str());
      }
    }
  }
}

// With '-' only the bytes of the files named go out, in the set's order.
TEST_P(ChosenFiles, WritesOnlyTheFilesNamedToStandardOutput) {
  for (int mode = 0; mode <= 2; ++mode) {
    for (bool long_form : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (long_form ? " -l" : ""));
      const std::string out = Chop(mode, long_form);
      RunSetup to_file;
      to_file.output_path = dir / "stdout";
      RunResult r = RunWith(out, GetParam(), {"s", "../set", "c.dat", "-", "A.TXT"}, to_file);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(ReadFile(dir / "stdout"), files.a + files.c);
      EXPECT_EQ(ListNames(out), std::vector<std::string>{});
      EXPECT_NE(Console(r.out).find("\n2 files extracted from "), std::string::npos) << r.out;
    }
  }
}

// t lists and counts only the files named; the volumes are listed all.
TEST_P(ChosenFiles, TestsOnlyTheFilesNamed) {
  for (int mode = 0; mode <= 2; ++mode) {
    for (bool long_form : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (long_form ? " -l" : ""));
      Chop(mode, long_form);
      RunResult all = Run({"t", "set"});
      RunResult one = Run({"t", "set", "b.txt", "x*"});
      EXPECT_EQ(one.exit_code, 1) << one.out;
      // The listing of all but the lines of A.TXT and C.DAT, and the summary.
      std::string expected;
      size_t from = 0;
      for (size_t end; (end = all.out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = all.out.substr(from, end + 1 - from);
        if (IsPrefixOf("A.TXT ", line) || IsPrefixOf("C.DAT ", line)) continue;
        if (IsPrefixOf("3 files tested", line)) {
          expected += "1 files tested" + line.substr(14) + "\nCannot find X*.\n";
          continue;
        }
        expected += line;
      }
      EXPECT_EQ(Console(one.out), Console(expected));
      RunSetup quiet;
      quiet.error_path = dir / "stderr";
      RunResult json = RunWith(dir.path, GetParam(), {"t", "--json", "set", "b.txt"}, quiet);
      EXPECT_EQ(json.exit_code, 0);
      EXPECT_NE(json.out.find("\"B.TXT\""), std::string::npos) << json.out;
      EXPECT_EQ(json.out.find("\"A.TXT\""), std::string::npos) << json.out;
      EXPECT_EQ(json.out.find("\"C.DAT\""), std::string::npos) << json.out;
    }
  }
}

// The long form's host name, as it stands or by the shell's pattern, where
// the 8.3 alias does not match the mask.
TEST_P(ChosenFiles, MatchesTheLongFormsHostName) {
  WriteFile(dir / "Report 2026.text", "report");
  WriteFile(dir / "photo[1].jpg", "photo");
  WriteFile(dir / "photo1.jpg", "other");
  ASSERT_EQ(Run({"c", "-l", "set", "Report 2026.text", "photo[1].jpg", "photo1.jpg"}).exit_code, 0);
  const std::string out = dir / "out";
  mkdir(out.c_str(), 0755);
  RunResult r = RunIn(out, GetParam(), {"s", "../set", "Report*", "photo[1].jpg"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ListNames(out), (std::vector<std::string>{"Report 2026.text", "photo1.jpg", "photo[1].jpg"}));
}

// A stored record passed over is not read: damage in its bytes fails
// nothing, while the record named is rebuilt whole.
TEST_P(ChosenFiles, PassesOverAStoredRecordWithoutReadingIt) {
  for (bool long_form : {false, true}) {
    SCOPED_TRACE(long_form ? "-l" : "");
    const std::string out = Chop(0, long_form);
    std::string volume = ReadFile(dir / VolumeFile("SET", 0));
    volume[200] ^= 0x20;  // within A.TXT's bytes
    WriteFile(dir / VolumeFile("SET", 0), volume);
    RunResult r = RunIn(out, GetParam(), {"s", "../set", "c.dat"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFile(out + "/" + Name("c.dat", long_form)), files.c);
    EXPECT_EQ(Run({"t", "set", "b.txt"}).exit_code, 0);
    EXPECT_EQ(Run({"t", "set", "a.txt"}).exit_code, 1);
  }
}

// In the 2.00 form a stored record passed over has no CRC to tell a damaged
// size field: the header its size leads to is taken only where it looks
// whole, and a bigger size here leads into the middle of the next header.
TEST_P(ChosenFiles, DoubtsTheHeaderAfterAStoredRecordPassedOver) {
  Chop(0, false);
  std::string volume = ReadFile(dir / VolumeFile("SET", 0));
  volume[SIGNATURE_BYTES + AT_SIZE] = static_cast<char>(volume[SIGNATURE_BYTES + AT_SIZE] + 16);  // A.TXT's size
  WriteFile(dir / VolumeFile("SET", 0), volume);
  RunResult r = Run({"t", "set", "c.dat"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(Console(r.out), "\nDamaged record header in SET.S01.\n")) << r.out;
}

}  // namespace

BOTH_BINARIES(ChosenFiles);
