// The limits of a set: 100 volumes in each mode, and nothing read past them.
#include <string>

#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

class Limits : public BothBinaries {};

TEST_P(Limits, ReadsSetsOfAHundredVolumesInEveryMode) {
  // Stored: 986 bytes in the first volume, 1012 in each further one, and the
  // last one ends with the end record. Random bytes grow a little when coded.
  struct Case {
    const char* mode;
    size_t size;
  };
  const Case cases[] = {{"-c:0", 986 + 98 * 1012 + 986}, {"-c:1", 99800}, {"-c:2", 100200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir set, out;
    std::string data = RandomBytes(c.size, 100);
    WriteFile(set / "BIG.BIN", data);
    ASSERT_EQ(RunIn(set.path, GetParam(), {"c", c.mode, "-s:1024", "x", "big.bin"}).exit_code, 0);
    ASSERT_TRUE(FileExists(set / "X.S99"));
    RunResult tested = RunIn(set.path, GetParam(), {"t", "x"});
    EXPECT_EQ(tested.exit_code, 0);
    EXPECT_NE(tested.out.find("\n1 files tested in 100 sundra files.\n"), std::string::npos) << tested.out;
    RunResult spliced = RunIn(out.path, GetParam(), {"s", DosPath(set / "x")});
    EXPECT_EQ(spliced.exit_code, 0);
    EXPECT_NE(spliced.out.find("\n1 files extracted from 100 sundra files.\n"), std::string::npos);
    EXPECT_EQ(ReadFile(out / "BIG.BIN"), data);
  }
}

TEST_P(Limits, ReadsNothingPastVolume99) {
  // A stored record that runs on past X.S99, in volumes of one size, and a
  // file named like a 101st volume that would complete it.
  std::string data(100 + 99 * 126 + 5, 'd');
  WriteFile(dir / VolumeFile("X", 0),
            Signature() + Header("F", 0, 0, uint32_t(data.size()), ArchiveCrc(data), 0) + data.substr(0, 100));
  for (int index = 1; index <= 99; ++index)
    WriteFile(dir / VolumeFile("X", index), Signature() + data.substr(100 + 126 * (index - 1), 126));
  WriteFile(dir / "X.S100", Signature() + data.substr(data.size() - 5) + EndRecord());
  for (const char* command : {"t", "s"}) {
    TempDir out;
    RunResult r = RunIn(out.path, GetParam(), {command, DosPath(dir / "x")});
    EXPECT_EQ(r.exit_code, 1) << command;
    const std::string tail = "Unable to open sundra file " + Upper(DosPath(dir / "X.S100")) + ". Halted.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << command;
  }
}

BOTH_BINARIES(Limits);

}  // namespace
