// What chop writes its volumes over, and what the volumes' names may hold:
// an older set of the name, which a chop that stops leaves whole; the files
// the run stores; links to files elsewhere; FIFOs, devices and directories;
// files that merely begin like a volume; and the drive a set is named on.
#include <signal.h>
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

std::string Field(const std::string& name) {
  std::string field = name;
  if (field.size() < 12) field.resize(12, ' ');
  return field;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class VolumeSafety : public BothBinaries {
 protected:
  // The volumes of the set SET here, in order.
  std::vector<std::string> Volumes() {
    std::vector<std::string> volumes;
    for (int i = 0; FileExists(dir / VolumeFile("SET", i)); ++i)
      volumes.push_back(ReadFile(dir / VolumeFile("SET", i)));
    return volumes;
  }
  // An older set of two files in four volumes, and the new files.
  void WriteOlderSet() {
    WriteFile(dir / "old1.bin", RandomBytes(3000, 1));
    WriteFile(dir / "old2.txt", TextLike(100, 2));
    WriteFile(dir / "new.bin", RandomBytes(2000, 3));
    ASSERT_EQ(Run({"c", "-s:1024", "set", "old1.bin", "old2.txt"}).exit_code, 0);
    ASSERT_EQ(Volumes().size(), 4u);
  }
  void ExpectOlderSetWhole(const std::vector<std::string>& older) {
    EXPECT_TRUE(Volumes() == older) << "the older set was changed";
    EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"SET.S00", "SET.S01", "SET.S02", "SET.S03", "new.bin",
                                                             "old1.bin", "old2.txt"}));
    RunResult t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
    EXPECT_TRUE(EndsWith(Console(t.out), "\n2 files tested in 4 sundra files.\nRuntime: # seconds.\n")) << t.out;
  }
};

TEST_P(VolumeSafety, AChopThatStopsLeavesTheOlderSetWhole) {
  WriteOlderSet();
  const std::vector<std::string> older = Volumes();
  RunResult r = Run({"c", "-s:1024", "set", "new.bin", "missing.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + Field("NEW.BIN") +
                                "\nChopping SET.S01 :             \nChopping SET.S02 :             "
                                "\nCannot find MISSING.TXT.\n");
  ExpectOlderSetWhole(older);

  // Where there was no set, nothing is left.
  TempDir empty;
  WriteFile(empty / "new.bin", RandomBytes(2000, 3));
  r = RunIn(empty.path, GetParam(), {"c", "-s:1024", "set", "new.bin", "missing.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ListNames(empty.path), std::vector<std::string>{"new.bin"});
}

TEST_P(VolumeSafety, AChopEndedBySignalLeavesTheOlderSetWhole) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteOlderSet();
  const std::vector<std::string> older = Volumes();
  struct Point {
    const char* what;
    StopPoint point;
    int signal_number;
  };
  const Point points[] = {
      {"in the first volume", {FileCall::WRITE, "SET.S00", "", 2}, SIGINT},
      {"in the third volume", {FileCall::WRITE, "SET.S02", "", 1}, SIGTERM},
      {"at the end record", {FileCall::WRITE, "SET.S02", "", 2}, SIGHUP},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, dir.path, GetParam(), {"c", "-s:1024", "set", "new.bin"}, p.point));
    Interrupt(session, p.signal_number);
    RunResult r = Finish(session);
    EXPECT_EQ(r.exit_code, 128 + p.signal_number);
    ExpectOlderSetWhole(older);
  }
}

// The new set has three volumes where the older had six: the older set's
// last three would follow the new set wherever its volumes are copied.
TEST_P(VolumeSafety, AChopRemovesTheOlderSetsVolumesBeyondItsOwn) {
  WriteFile(dir / "old.bin", RandomBytes(5000, 4));
  WriteFile(dir / "new.bin", RandomBytes(2000, 3));
  ASSERT_EQ(Run({"c", "-s:1024", "set", "old.bin"}).exit_code, 0);
  ASSERT_EQ(Volumes().size(), 5u);
  WriteFile(dir / "SET.S05", Signature() + EndRecord());  // of a set before that
  WriteFile(dir / "SET.S07", Signature() + EndRecord());  // not next to the set
  RunResult r = Run({"c", "-s:1024", "set", "new.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(EndsWith(Console(r.out), "\n1 files added to 3 sundra files.\nRuntime: # seconds.\n")) << r.out;
  EXPECT_EQ(ListNames(dir.path),
            (std::vector<std::string>{"SET.S00", "SET.S01", "SET.S02", "SET.S07", "new.bin", "old.bin"}));
  TempDir ref;
  WriteFile(ref / "new.bin", ReadFile(dir / "new.bin"));
  ASSERT_EQ(RunIn(ref.path, GetParam(), {"c", "-s:1024", "set", "new.bin"}).exit_code, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(dir / VolumeFile("SET", i)) == ReadFile(ref / VolumeFile("SET", i)));

  // A file of such a name that is no volume is the user's, and stays.
  WriteFile(dir / "SET.S03", "notes, not a volume");
  r = Run({"c", "-s:1024", "set", "new.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "SET.S03"), "notes, not a volume");
}

BOTH_BINARIES(VolumeSafety);

}  // namespace
