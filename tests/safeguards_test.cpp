// Where a careless or hostile situation could lose data: a work file left by a
// failed run, a volume about to be created over the file being stored, stored
// names that would overwrite a volume, write through a link or leave the
// current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
const std::string END_1 = "\n1 files extracted from 1 sundra file.\nRuntime: # seconds.\n";
constexpr uint16_t TIME = 14 * 2048 + 35 * 32 + 4;  // 14:35:08
constexpr uint16_t DATE = 13 * 512 + 10 * 32 + 1;   // 10/01/93
const char* const WORK_FILE = "~~SWORK~~.TMP";

std::string Field(const std::string& name) {
  std::string field = name;
  if (field.size() < 12) field.resize(12, ' ');
  return field;
}

// A set of one volume holding one record of `data` under `name`.
std::string OneRecord(const std::string& name, const std::string& data) {
  return Signature() + Header(name, TIME, DATE, static_cast<uint32_t>(data.size()), ArchiveCrc(data), 0) + data +
         EndRecord();
}

bool IsSymbolicLink(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

class Safeguards : public BothBinaries {};

TEST_P(Safeguards, NeverStoresAWorkFileLeftByAFailedRun) {
  WriteFile(dir / "a.txt", "alpha alpha alpha");
  WriteFile(dir / "b.txt", "beta");
  for (const char* mode : {"-c:1", "-c:0", "-c:2"}) {
    SCOPED_TRACE(mode);
    WriteFile(dir / WORK_FILE, "left over from a failed run");
    for (const std::string& name : ListNames(dir.path)) {
      if (name.rfind("ALL.S", 0) == 0) unlink((dir / name).c_str());
    }
    RunResult r = Run({"c", mode, "all", "*.*"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping ALL.S00 :             " + PAD + Field("A.TXT") + PAD +
                                  Field("B.TXT") + "\n2 files added to 1 sundra file.\nRuntime: # seconds.\n");
    r = Run({"t", "all"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\n2 files tested in 1 sundra file.\n"), std::string::npos) << r.out;
  }
  // The work file of a run is its own and unnamed: the file left under the
  // old name is neither used nor removed.
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"ALL.S00", "a.txt", "b.txt", WORK_FILE}));
  EXPECT_EQ(ReadFile(dir / WORK_FILE), "left over from a failed run");

  // A mask that matches nothing else finds nothing. The name part of a mask
  // is cut to 8 characters, as in every file argument.
  struct MaskCase {
    std::vector<std::string> args;
    std::string mask_text;
  };
  const MaskCase masks[] = {
      {{"c", "set", "~~swork~~.tmp"}, "~~SWORK~.TMP"},
      {{"c", "-c:1", "set", "*.tmp"}, "*.TMP"},
      {{"c", "-c:2", "set", "~*.*"}, "~*.*"},
  };
  for (const MaskCase& m : masks) {
    WriteFile(dir / WORK_FILE, "left over from a failed run");
    RunResult r = Run(m.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nCannot find " + m.mask_text + ".\n");
    EXPECT_FALSE(FileExists(dir / "SET.S00"));
    EXPECT_EQ(ReadFile(dir / WORK_FILE), "left over from a failed run");
  }
}

TEST_P(Safeguards, NeverCreatesAVolumeOverTheFileBeingStored) {
  struct OverwriteCase {
    std::vector<std::string> args;
    std::string user_file;  // the file being stored
    std::string chopping;   // what the run prints before it stops
    std::string volume;
  };
  const OverwriteCase cases[] = {
      {{"c", "data", "data.s00"}, "DATA.S00", "", "DATA.S00"},
      {{"c", "data", "data.s00"}, "data.s00", "", "DATA.S00"},
      {{"c", "-c:1", "data", "DATA.S00"}, "DATA.S00", "", "DATA.S00"},
      {{"c", "-s:1024", "data", "data.s01"},
       "DATA.S01",
       "\nChopping DATA.S00 :             " + PAD + Field("DATA.S01"),
       "DATA.S01"},
  };
  const std::string contents = TextLike(3000, 1);  // not a volume: it does not begin with "SUNDRA"
  for (const OverwriteCase& c : cases) {
    SCOPED_TRACE(c.args.back() + " as " + c.user_file);
    TempDir here;
    WriteFile(here / c.user_file, contents);
    RunResult r = RunIn(here.path, GetParam(), c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Console(r.out), BANNER + c.chopping + "\n\nSundra file " + c.volume +
                                  " would overwrite the file being stored. Halted.\n");
    EXPECT_TRUE(ReadFile(here / c.user_file) == contents);
  }

  // Also under another name: a hard link of the volume about to be created.
  WriteFile(dir / "DATA.S00", contents);
  ASSERT_EQ(link((dir / "DATA.S00").c_str(), (dir / "other.bin").c_str()), 0);
  RunResult r = Run({"c", "data", "other.bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, BANNER + "\n\nSundra file DATA.S00 would overwrite the file being stored. Halted.\n");
  EXPECT_TRUE(ReadFile(dir / "DATA.S00") == contents);
}

TEST_P(Safeguards, SpliceNeverTruncatesAVolumeOfItsSet) {
  struct VolumeNameCase {
    std::string stored_name;
    std::vector<std::pair<std::string, std::string>> volumes;
  };
  const VolumeNameCase cases[] = {
      {"SET.S00", {{"SET.S00", OneRecord("SET.S00", "")}}},
      {"set.s00", {{"SET.S00", OneRecord("set.s00", "")}}},
      // A volume not yet read.
      {"SET.S01",
       {{"SET.S00", Signature() + Header("SET.S01", TIME, DATE, 4, ArchiveCrc("data"), 0) + "da"},
        {"SET.S01", Signature() + "ta" + EndRecord()}}},
  };
  for (const VolumeNameCase& c : cases) {
    SCOPED_TRACE(c.stored_name);
    TempDir here;
    for (const auto& v : c.volumes) WriteFile(here / v.first, v.second);
    RunResult r = RunIn(here.path, GetParam(), {"s", "set"});
    EXPECT_EQ(r.exit_code, 1);
    // Passed over like a failed file; the run goes on to the end of the set.
    const std::string volumes_read = c.volumes.size() == 1 ? "1 sundra file" : "2 sundra files";
    const std::string next = c.volumes.size() == 1 ? "" : "\nSplicing set.s01 :             ";
    EXPECT_EQ(Console(r.out), BANNER + "\nSplicing set.s00 :             \nUnable to create " + c.stored_name + ".\n" +
                                  next + "\n1 files extracted from " + volumes_read +
                                  ".\n1 file failed: " + c.stored_name + "\nRuntime: # seconds.\n");
    for (const auto& v : c.volumes) EXPECT_TRUE(ReadFile(here / v.first) == v.second) << v.first;
    EXPECT_EQ(ListNames(here.path).size(), c.volumes.size());
  }

  // Spliced elsewhere, the same name is an ordinary file.
  const std::string volume = OneRecord("SET.S00", "not a volume here");
  WriteFile(dir / "SET.S00", volume);
  TempDir out;
  RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "set")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out),
            BANNER + "\nSplicing " + DosPath(dir.path) + "\\set.s00 :             " + PAD + Field("SET.S00") + END_1);
  EXPECT_EQ(ReadFile(out / "SET.S00"), "not a volume here");
  EXPECT_TRUE(ReadFile(dir / "SET.S00") == volume);
}

TEST_P(Safeguards, ReplacesALinkInsteadOfWritingThroughIt) {
  WriteFile(dir / "SET.S00", Signature() + Header("A.BIN", TIME, DATE, 12, ArchiveCrc("new contents"), 0) +
                                 "new contents" + Header("B.BIN", TIME, DATE, 3, ArchiveCrc("bbb"), 0) + "bbb" +
                                 Header("C.BIN", TIME, DATE, 1, ArchiveCrc("c"), 0) + "c" + EndRecord());
  TempDir out, elsewhere;
  WriteFile(out / "target.txt", "precious");
  WriteFile(elsewhere / "outside.txt", "precious too");
  ASSERT_EQ(symlink("target.txt", (out / "A.BIN").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere / "outside.txt").c_str(), (out / "b.bin").c_str()), 0);  // found by its 8.3 name
  ASSERT_EQ(symlink("nowhere/at/all", (out / "C.BIN").c_str()), 0);

  RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "set")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Console(r.out), BANNER + "\nSplicing " + DosPath(dir.path) + "\\set.s00 :             " + PAD +
                                Field("A.BIN") + PAD + Field("B.BIN") + PAD + Field("C.BIN") +
                                "\n3 files extracted from 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_EQ(ListNames(out.path), (std::vector<std::string>{"A.BIN", "C.BIN", "b.bin", "target.txt"}));
  for (const char* name : {"A.BIN", "b.bin", "C.BIN"}) EXPECT_FALSE(IsSymbolicLink(out / name)) << name;
  EXPECT_EQ(ReadFile(out / "A.BIN"), "new contents");
  EXPECT_EQ(ReadFile(out / "b.bin"), "bbb");
  EXPECT_EQ(ReadFile(out / "C.BIN"), "c");
  EXPECT_EQ(ReadFile(out / "target.txt"), "precious");
  EXPECT_EQ(ReadFile(elsewhere / "outside.txt"), "precious too");
  EXPECT_EQ(ListNames(elsewhere.path), std::vector<std::string>{"outside.txt"});
}

TEST_P(Safeguards, RefusesStoredNamesOutsideTheCurrentDirectory) {
  struct NameCase {
    std::string name;
    std::string listed;  // as test shows it
  };
  const NameCase cases[] = {
      {"A:X", "A:X"},
      {"SUB\\X", "SUB\\X"},
      {"SUB/X", "SUB/X"},
      {".", "."},
      {"..", ".."},
      {"A\x01"
       "B",
       "A?B"},
      {"TAB\tX", "TAB?X"},
      {"\x1B[2J", "?[2J"},
      {"DEL\x7F", "DEL?"},
      {"/", "/"},
      {"\\", "\\"},
  };
  mkdir((dir / "SUB").c_str(), 0755);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.listed);
    const std::string volume = OneRecord(c.name, "");
    WriteFile(dir / "X.S00", volume);
    RunResult r = Run({"s", "x"});
    EXPECT_EQ(r.exit_code, 1);
    // The message, like the listing, never sends a control character to the terminal.
    EXPECT_EQ(Console(r.out), BANNER + "\nSplicing x.s00 :             \nUnable to create " + c.listed +
                                  ".\n\n1 files extracted from 1 sundra file.\n1 file failed: " + c.listed +
                                  "\nRuntime: # seconds.\n");
    EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"SUB", "X.S00"}));
    EXPECT_TRUE(ListNames(dir / "SUB").empty());
    EXPECT_EQ(ReadFile(dir / "X.S00"), volume);

    // Test lists the record, a control character as '?', marked as s does
    // not create it, and fails it as s does.
    r = Run({"t", "x"});
    EXPECT_EQ(r.exit_code, 1);
    std::string listed = ListedFile(c.listed, 0, TIME, DATE, 0, "Stored");
    listed.insert(listed.size() - 1, "  Name cannot be created");
    EXPECT_EQ(Console(r.out), BANNER + "\n" + COLUMNS + ListedVolume("X.S00", static_cast<int64_t>(volume.size())) +
                                  listed + "\n1 files tested in 1 sundra file.\n1 file failed: " + c.listed +
                                  "\nRuntime: # seconds.\n");
  }
}

BOTH_BINARIES(Safeguards);

}  // namespace
