// Runs at once in one directory: each chop has a work file of its own, a set
// that a chop is writing is held by it alone, and readers share a set with
// each other. The runs are started together and repeated, so that a race
// shows; where one run must stand still while others try the set, it is
// stopped at a chosen point.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "trace.h"
#include "volume_sets.h"

namespace {

const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
const std::string IN_USE = " is in use by another run. Halted.\n";
constexpr int REPEATS = 8;

class Concurrency : public BothBinaries {
 protected:
  // The volumes of set SET in `where`, in order.
  std::vector<std::string> Volumes(const std::string& where) {
    std::vector<std::string> volumes;
    for (int i = 0; FileExists(where + "/" + VolumeFile("SET", i)); ++i)
      volumes.push_back(ReadFile(where + "/" + VolumeFile("SET", i)));
    return volumes;
  }
  void RemoveVolumes(const std::string& where) {
    for (const std::string& name : ListNames(where)) {
      if (name.find(".S") != std::string::npos) unlink((where + "/" + name).c_str());
    }
  }
};

TEST_P(Concurrency, TwoChopsInOneDirectoryEachHaveTheirOwnWorkFile) {
  WriteFile(dir / "A.TXT", TextLike(1500000, 1));
  WriteFile(dir / "B.TXT", TextLike(1500000, 2));
  for (const char* mode : {"-c:1", "-c:2"}) {
    for (int repeat = 0; repeat < REPEATS; ++repeat) {
      SCOPED_TRACE(std::string(mode) + " run " + std::to_string(repeat));
      RemoveVolumes(dir.path);
      Session a = StartIn(dir.path, GetParam(), {"c", mode, "one", "A.TXT"});
      Session b = StartIn(dir.path, GetParam(), {"c", mode, "two", "B.TXT"});
      RunResult ra = Finish(a), rb = Finish(b);
      EXPECT_EQ(ra.exit_code, 0) << ra.out;
      EXPECT_EQ(rb.exit_code, 0) << rb.out;
      for (const char* set : {"one", "two"}) {
        RunResult t = Run({"t", set});
        EXPECT_EQ(t.exit_code, 0) << t.out;
        EXPECT_TRUE(EndsWith(Console(t.out), "\n1 files tested in 1 sundra file.\nRuntime: # seconds.\n")) << t.out;
      }
      EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"A.TXT", "B.TXT", "ONE.S00", "TWO.S00"}));
    }
  }
}

// Either chop may take the set; the other stops before it changes anything,
// or runs after the first has ended. The set is always one of the two, whole.
TEST_P(Concurrency, TwoChopsOfOneSetNeverMixTheirVolumes) {
  const std::vector<std::string> args = {"c", "-s:250000", "set", "DATA.BIN"};
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  WriteFile(dir / "a/DATA.BIN", RandomBytes(2000000, 3));
  WriteFile(dir / "b/DATA.BIN", RandomBytes(2000000, 4));
  ASSERT_EQ(RunIn(dir / "a", GetParam(), args).exit_code, 0);
  ASSERT_EQ(RunIn(dir / "b", GetParam(), args).exit_code, 0);
  const std::vector<std::string> set_a = Volumes(dir / "a"), set_b = Volumes(dir / "b");
  const std::vector<std::string> from_a = {"c", "-s:250000", "set", "a/DATA.BIN"};
  const std::vector<std::string> from_b = {"c", "-s:250000", "set", "b/DATA.BIN"};
  for (int repeat = 0; repeat < REPEATS; ++repeat) {
    SCOPED_TRACE("run " + std::to_string(repeat));
    Session a = StartIn(dir.path, GetParam(), from_a);
    Session b = StartIn(dir.path, GetParam(), from_b);
    RunResult ra = Finish(a), rb = Finish(b);
    std::vector<std::string> set = Volumes(dir.path);
    EXPECT_TRUE(set == set_a || set == set_b) << "the set is a mix of both runs";
    EXPECT_TRUE(ra.exit_code == 0 || rb.exit_code == 0);
    for (const RunResult& r : {ra, rb}) {
      if (r.exit_code == 0) continue;
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(EndsWith(r.out, "\nSundra file SET.S00" + IN_USE)) << r.out;
      EXPECT_EQ(r.out.find("Chopping"), std::string::npos) << r.out;
    }
    if (ra.exit_code != 0) {
      EXPECT_TRUE(set == set_b);
    }
    if (rb.exit_code != 0) {
      EXPECT_TRUE(set == set_a);
    }
  }
}

// While a chop writes a set, test, splice and another chop of it stop at once
// and change nothing; the chop goes on and completes its set.
TEST_P(Concurrency, ASetBeingChoppedIsRefusedToOthers) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  const std::string data = RandomBytes(300000, 5);
  WriteFile(dir / "DATA.BIN", data);
  mkdir((dir / "ref").c_str(), 0755);
  WriteFile(dir / "ref/DATA.BIN", data);
  const std::vector<std::string> args = {"c", "-s:100000", "set", "DATA.BIN"};
  ASSERT_EQ(RunIn(dir / "ref", GetParam(), args).exit_code, 0);
  const std::vector<std::string> reference = Volumes(dir / "ref");
  // An older set of the name is there, as when a set is chopped again.
  WriteFile(dir / "OLD.BIN", RandomBytes(50000, 6));
  ASSERT_EQ(Run({"c", "set", "OLD.BIN"}).exit_code, 0);
  const std::string old_volume = ReadFile(dir / "SET.S00");

  struct Point {
    const char* what;
    StopPoint point;
  };
  const Point points[] = {
      {"at its first volume's signature", {FileCall::WRITE, "SET.S00", "", 1}},
      {"within its second volume", {FileCall::WRITE, "SET.S01", "", 1}},
  };
  mkdir((dir / "out").c_str(), 0755);
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    Session chop;
    ASSERT_TRUE(StartAndStopAt(chop, dir.path, GetParam(), args, p.point));
    const std::vector<std::string> before = Volumes(dir.path);
    RunResult t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_EQ(t.out, BANNER + "\n" + COLUMNS + "Sundra file SET.S00" + IN_USE);
    RunResult s = RunIn(dir / "out", GetParam(), {"s", "../set"});
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_EQ(s.out, BANNER + "\nSundra file ../SET.S00" + IN_USE);
    RunResult c = Run({"c", "set", "OLD.BIN"});
    EXPECT_EQ(c.exit_code, 1);
    EXPECT_EQ(c.out, BANNER + "\nSundra file SET.S00" + IN_USE);
    EXPECT_EQ(Volumes(dir.path), before);
    EXPECT_TRUE(ListNames(dir / "out").empty());
    if (before.size() == 1) {
      EXPECT_EQ(before[0], old_volume);
    }
    Resume(chop);
    RunResult done = Finish(chop);
    EXPECT_EQ(done.exit_code, 0) << done.out;
    EXPECT_EQ(Volumes(dir.path), reference);
  }
}

// Readers share a set: while a test stands in the middle of it, another test
// and a splice read it whole, and a chop of it is refused.
TEST_P(Concurrency, ReadersShareASetThatAChopMayNotTake) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(dir / "DATA.BIN", RandomBytes(300000, 7));
  ASSERT_EQ(Run({"c", "-s:100000", "set", "DATA.BIN"}).exit_code, 0);
  const std::vector<std::string> volumes = Volumes(dir.path);
  mkdir((dir / "out").c_str(), 0755);

  Session reader;
  ASSERT_TRUE(StartAndStopAt(reader, dir.path, GetParam(), {"t", "set"}, {FileCall::READ, dir / "SET.S01", "", 1}));
  RunResult t = Run({"t", "set"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  RunResult s = RunIn(dir / "out", GetParam(), {"s", "../set"});
  EXPECT_EQ(s.exit_code, 0) << s.out;
  EXPECT_EQ(ReadFile(dir / "out/DATA.BIN"), ReadFile(dir / "DATA.BIN"));
  RunResult c = Run({"c", "set", "DATA.BIN"});
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_EQ(c.out, BANNER + "\nSundra file SET.S00" + IN_USE);
  EXPECT_EQ(Volumes(dir.path), volumes);
  Resume(reader);
  RunResult done = Finish(reader);
  EXPECT_EQ(done.exit_code, 0) << done.out;
  EXPECT_TRUE(EndsWith(Console(done.out), "\n1 files tested in " + std::to_string(volumes.size()) +
                                              " sundra files.\nRuntime: # seconds.\n"))
      << done.out;
}

BOTH_BINARIES(Concurrency);

}  // namespace
