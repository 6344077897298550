// What chop writes its volumes over, and what the volumes' names may hold:
// an older set of the name, which a chop that stops leaves whole; the files
// the run stores; links to files elsewhere; FIFOs, devices and directories;
// files that merely begin like a volume; and the drive a set is named on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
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

class VolumeSafety : public BothBinaries {
 protected:
  std::vector<std::unique_ptr<TempDir>> dirs;  // directories of runs made at once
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

// Every file of `dir`, named and with its bytes.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : ListNames(dir)) files.push_back({name, ReadFile(dir + "/" + name)});
  return files;
}

// The recovery volumes are staged with the data volumes and take their names
// with them: a chop -r ended while it computes or writes them leaves the
// older set, recovery volumes included, exactly as it was, and nothing else.
TEST_P(VolumeSafety, AChopWithRecoveryEndedBySignalLeavesTheOlderSetWhole) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(dir / "old.bin", RandomBytes(20000, 9));
  WriteFile(dir / "new.bin", RandomBytes(20000, 10));
  ASSERT_EQ(Run({"c", "-s:8192", "-r:2", "set", "old.bin"}).exit_code, 0);
  const auto older = Snapshot(dir.path);
  ASSERT_EQ(older.size(), 7u);  // three data volumes, two recovery volumes, the two files
  const std::vector<std::string> args = {"c", "-s:8192", "-r:2", "set", "new.bin"};
  const StopPoint last_r01 = {FileCall::WRITE, "SET.R01", "", 1};
  const int r01_writes = CountCalls(dir.path, GetParam(), args, last_r01);
  ASSERT_GT(r01_writes, 0);
  ASSERT_EQ(ListNames(dir.path).size(), 7u);
  // Back to the older set for the runs that stop.
  for (const auto& [name, bytes] : older) WriteFile(dir / name, bytes);
  struct Point {
    const char* what;
    StopPoint point;
    int signal_number;
  };
  const Point points[] = {
      {"reading the data volumes back", {FileCall::READ, "SET.S0", "", 1}, SIGINT},
      {"in the first recovery volume", {FileCall::WRITE, "SET.R00", "", 1}, SIGTERM},
      {"at the last recovery volume's index", {FileCall::WRITE, "SET.R01", "", r01_writes}, SIGHUP},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    unlink((dir / "new.bin").c_str());
    WriteFile(dir / "new.bin", RandomBytes(20000, 10));
    const auto before = Snapshot(dir.path);
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, dir.path, GetParam(), args, p.point));
    Interrupt(session, p.signal_number);
    RunResult r = Finish(session);
    EXPECT_EQ(r.exit_code, 128 + p.signal_number);
    EXPECT_TRUE(Snapshot(dir.path) == before) << "the older set was changed";
  }
  RunResult t = Run({"t", "set"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_NE(t.out.find("OLD.BIN"), std::string::npos) << t.out;
}

// r -r stages the recovery volumes it writes and names them all at once: a
// run ended while it writes them leaves the recovery volumes there were.
TEST_P(VolumeSafety, ARepairWritingRecoveryEndedBySignalLeavesTheSetAsItWas) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(dir / "old.bin", RandomBytes(20000, 9));
  ASSERT_EQ(Run({"c", "-s:8192", "-r:1", "set", "old.bin"}).exit_code, 0);
  const auto before = Snapshot(dir.path);
  ASSERT_EQ(before.size(), 5u);  // three data volumes, one recovery volume, the file
  const std::vector<std::string> args = {"r", "-r:2", "set"};
  struct Point {
    const char* what;
    StopPoint point;
    int signal_number;
  };
  const Point points[] = {
      {"in the first recovery volume", {FileCall::WRITE, "SET.R00", "", 1}, SIGTERM},
      {"in the second recovery volume", {FileCall::WRITE, "SET.R01", "", 1}, SIGINT},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, dir.path, GetParam(), args, p.point));
    Interrupt(session, p.signal_number);
    RunResult r = Finish(session);
    EXPECT_EQ(r.exit_code, 128 + p.signal_number);
    EXPECT_TRUE(Snapshot(dir.path) == before) << "the set was changed";
  }
  RunResult r = Run(args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ListNames(dir.path),
            (std::vector<std::string>{"SET.R00", "SET.R01", "SET.S00", "SET.S01", "SET.S02", "old.bin"}));
}

// The new set has three volumes where the older had six: the older set's
// last three would follow the new set wherever its volumes are copied, and
// so would a volume past a gap in the numbers.
TEST_P(VolumeSafety, AChopRemovesTheOlderSetsVolumesBeyondItsOwn) {
  WriteFile(dir / "old.bin", RandomBytes(5000, 4));
  WriteFile(dir / "new.bin", RandomBytes(2000, 3));
  ASSERT_EQ(Run({"c", "-s:1024", "set", "old.bin"}).exit_code, 0);
  ASSERT_EQ(Volumes().size(), 5u);
  WriteFile(dir / "SET.S05", Signature() + EndRecord());  // of a set before that
  WriteFile(dir / "SET.S07", Signature() + EndRecord());  // past a gap
  RunResult r = Run({"c", "-s:1024", "set", "new.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(EndsWith(Console(r.out), "\n1 files added to 3 sundra files.\nRuntime: # seconds.\n")) << r.out;
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"SET.S00", "SET.S01", "SET.S02", "new.bin", "old.bin"}));
  // The reference file gets the same time, so that both headers carry it.
  TempDir ref;
  WriteFile(ref / "new.bin", ReadFile(dir / "new.bin"));
  struct stat source {};
  ASSERT_EQ(stat((dir / "new.bin").c_str(), &source), 0);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (ref / "new.bin").c_str(), times, 0), 0);
  ASSERT_EQ(RunIn(ref.path, GetParam(), {"c", "-s:1024", "set", "new.bin"}).exit_code, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(dir / VolumeFile("SET", i)) == ReadFile(ref / VolumeFile("SET", i)));

  // A file of such a name that is no volume is the user's, and stays.
  WriteFile(dir / "SET.S03", "notes, not a volume");
  r = Run({"c", "-s:1024", "set", "new.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "SET.S03"), "notes, not a volume");
}

// A file the run is told to store is never overwritten by a volume, whether
// it is still to come, being stored or already stored, named or matched.
TEST_P(VolumeSafety, NeverCreatesAVolumeOverAFileItStores) {
  struct StoredCase {
    std::vector<std::string> args;
    std::string console;  // up to the message
    std::string volume;
  };
  const std::string chopping = "\nChopping X.S00 :             ";
  const StoredCase cases[] = {
      {{"c", "-s:1024", "x", "a.bin", "x.s01"}, chopping + PAD + Field("A.BIN"), "X.S01"},
      {{"c", "-s:1024", "x", "a.bin", "*.s01"}, chopping + PAD + Field("A.BIN"), "X.S01"},
      {{"c", "-s:1024", "x", "x.s01", "a.bin"}, chopping + PAD + Field("X.S01") + PAD + Field("A.BIN"), "X.S01"},
      {{"c", "-s:1024", "-f:a", "x", "a.bin", "x.s01"},
       "\n" + Prompted(PromptFor("x", 0)) + "Chopping A:X.S00 :             " + PAD + Field("A.BIN") + "\n" +
           Prompted(PromptFor("x", 1)),
       "A:X.S01"},
  };
  const std::string user_file = TextLike(500, 5), data = RandomBytes(3000, 6);
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3] + " " + c.args.back());
    TempDir here;
    WriteFile(here / "a.bin", data);
    WriteFile(here / "x.s01", user_file);
    RunResult r = RunIn(here.path, GetParam(), c.args, "keys");
    EXPECT_EQ(r.exit_code, 1);
    std::string stop = c.args[2] == "-f:a" ? "" : "\n";
    EXPECT_EQ(Console(r.out), BANNER + c.console + stop + "\nSundra file " + c.volume +
                                  " would overwrite the file being stored. Halted.\n");
    EXPECT_EQ(ReadFile(here / "x.s01"), user_file);
    EXPECT_EQ(ReadFile(here / "a.bin"), data);
    if (c.args[2] != "-f:a") {
      EXPECT_EQ(ListNames(here.path), (std::vector<std::string>{"a.bin", "x.s01"}));
    }
  }
}

// A volume is a new file of its own: a second name of a file elsewhere is
// replaced, never written through, in floppy mode too.
TEST_P(VolumeSafety, ReplacesAHardLinkInsteadOfWritingThroughIt) {
  TempDir elsewhere;
  WriteFile(elsewhere / "notes.txt", "precious notes");
  WriteFile(dir / "a.bin", RandomBytes(3000, 7));
  for (const char* floppy : {"", "-f:a"}) {
    SCOPED_TRACE(floppy);
    unlink((dir / "SET.S01").c_str());
    ASSERT_EQ(link((elsewhere / "notes.txt").c_str(), (dir / "SET.S01").c_str()), 0);
    std::vector<std::string> args = {"c", "-s:1024", "set", "a.bin"};
    if (*floppy != '\0') args.insert(args.begin() + 1, floppy);
    RunResult r = Run(args, "keys");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFile(elsewhere / "notes.txt"), "precious notes");
    struct stat status;
    ASSERT_EQ(stat((elsewhere / "notes.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
    RunResult t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
  }
}

// A FIFO, a device or a directory of a volume's name is refused by every
// command at once, never waited on.
TEST_P(VolumeSafety, RefusesAVolumeThatIsNoFile) {
  struct NotAFileCase {
    const char* what;
    std::string volume;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string columns = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
  const std::string a_bin = "\nChopping SET.S00 :             " + PAD + Field("A.BIN");
  const NotAFileCase cases[] = {
      {"fifo", "SET.S00", {"c", "set", "a.bin"}, "\n\nUnable to create sundra file SET.S00. Halted.\n"},
      {"fifo",
       "SET.S01",
       {"c", "-s:1024", "set", "a.bin"},
       a_bin + "\n\nUnable to create sundra file SET.S01. Halted.\n"},
      {"fifo", "SET.S00", {"t", "set"}, "\n" + columns + "Unable to open sundra file SET.S00. Halted.\n"},
      {"fifo", "SET.S00", {"s", "set"}, "\nUnable to open sundra file SET.S00. Halted.\n"},
      {"directory",
       "SET.S01",
       {"c", "-s:1024", "set", "a.bin"},
       a_bin + "\n\nUnable to create sundra file SET.S01. Halted.\n"},
      {"directory", "SET.S00", {"t", "set"}, "\n" + columns + "Unable to open sundra file SET.S00. Halted.\n"},
      {"device", "SET.S00", {"t", "set"}, "\n" + columns + "Unable to open sundra file SET.S00. Halted.\n"},
      {"device", "SET.S00", {"s", "set"}, "\nUnable to open sundra file SET.S00. Halted.\n"},
  };
  std::vector<Job> jobs;
  for (const NotAFileCase& c : cases) {
    dirs.push_back(std::make_unique<TempDir>());
    const TempDir& here = *dirs.back();
    WriteFile(here / "a.bin", RandomBytes(3000, 8));
    std::string volume = here / c.volume;
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(mkfifo(volume.c_str(), 0644), 0);
    }
    if (std::string(c.what) == "directory") {
      ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    }
    if (std::string(c.what) == "device") {
      ASSERT_EQ(symlink("/dev/zero", volume.c_str()), 0);
    }
    jobs.push_back(Job{here.path, c.args});
  }
  std::vector<RunResult> results = RunAll(GetParam(), jobs, 20);
  for (size_t i = 0; i < results.size(); ++i) {
    const NotAFileCase& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " " + c.volume + " " + c.args[0]);
    EXPECT_EQ(results[i].exit_code, 1);
    EXPECT_EQ(Console(results[i].out), BANNER + c.out);
    EXPECT_EQ(ListNames(jobs[i].dir), (std::vector<std::string>{c.volume, "a.bin"}));
  }
}

// Only a whole signature of a volume makes a mask skip a file, and a file
// named without wildcards is stored whatever it begins with.
TEST_P(VolumeSafety, SkipsOnlyVolumesAndOnlyForMasks) {
  WriteFile(dir / "notes.txt", "SUNDRA notes: the first six bytes are those of a volume");
  WriteFile(dir / "v1.txt", Signature("1.0") + EndRecord());
  WriteFile(dir / "v2.txt", Signature() + EndRecord());
  WriteFile(dir / "long.txt", LongSignature() + LongEndRecord());
  WriteFile(dir / "rec.txt", std::string("SUNDRA REC\x1A\0", 12) + "recovery data");
  RunResult r = Run({"c", "set", "*.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + Field("NOTES.TXT") +
                                "\n1 files added to 1 sundra file.\nRuntime: # seconds.\n");
  for (const char* named : {"notes.txt", "v2.txt"}) {
    SCOPED_TRACE(named);
    r = Run({"c", "one", named});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping ONE.S00 :             " + PAD + Field(Upper(named)) +
                                  "\n1 files added to 1 sundra file.\nRuntime: # seconds.\n");
    TempDir out;
    ASSERT_EQ(RunIn(out.path, GetParam(), {"s", DosPath(dir / "one")}).exit_code, 0);
    EXPECT_EQ(ReadFile(out / Upper(named)), ReadFile(dir / named));
  }
}

// A volume of the set being written, named (the shell's * gives ALL.S00 to a
// second "sundra c all *"), is left out with a line on standard error, and
// the run writes the set it would have written without it; a volume of
// another set, named, is stored as any named file is.
TEST_P(VolumeSafety, LeavesOutANamedVolumeOfTheSetBeingWritten) {
  struct NamedVolumeCase {
    std::vector<std::string> switches;
    std::vector<std::string> files;  // of the first run, which writes the set
    std::vector<std::string> again;  // of the second, which writes it again
    std::vector<std::string> left_out;
  };
  const NamedVolumeCase cases[] = {
      {{}, {"a.txt", "b.txt"}, {"ALL.S00", "a.txt", "b.txt"}, {"ALL.S00"}},
      {{}, {"a.txt", "b.txt"}, {"a.txt", "all.s00", "b.txt"}, {"all.s00"}},
      {{"-c:1"}, {"*.txt"}, {"*.txt", "ALL.S00"}, {"ALL.S00"}},  // after the encoders' files are in
      {{"-l", "-s:1024"},
       {"a.txt", "big.bin"},
       {"ALL.S00", "ALL.S01", "ALL.S02", "a.txt", "big.bin"},
       {"ALL.S00", "ALL.S01", "ALL.S02"}},
      {{"-r:1"}, {"a.txt", "b.txt"}, {"ALL.R00", "ALL.S00", "a.txt", "b.txt"}, {"ALL.R00", "ALL.S00"}},
      {{}, {"OTHER.S00", "a.txt"}, {"OTHER.S00", "a.txt"}, {}},
      // The long form's volumes past 99, and those before them.
      {{"-l", "-s:1024"},
       {"many.bin"},
       {"ALL.S100", "many.bin", "all.s101", "ALL.S10"},
       {"ALL.S100", "all.s101", "ALL.S10"}},
      {{"-l", "-c:1", "-s:1024"}, {"many.bin", "a.txt"}, {"many.bin", "ALL.S100", "a.txt"}, {"ALL.S100"}},
  };
  for (const NamedVolumeCase& c : cases) {
    SCOPED_TRACE(c.again.front() + " " + c.again.back());
    TempDir here;
    WriteFile(here / "a.txt", TextLike(300, 1));
    WriteFile(here / "b.txt", TextLike(200, 2));
    WriteFile(here / "big.bin", RandomBytes(2000, 3));
    WriteFile(here / "many.bin", RandomBytes(110 * 1012, 4));
    ASSERT_EQ(RunIn(here.path, GetParam(), {"c", "other", "b.txt"}).exit_code, 0);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("all");
    std::vector<std::string> first = args, second = args;
    first.insert(first.end(), c.files.begin(), c.files.end());
    second.insert(second.end(), c.again.begin(), c.again.end());
    RunResult written = RunIn(here.path, GetParam(), first);
    ASSERT_EQ(written.exit_code, 0) << written.out;
    std::vector<std::string> names = ListNames(here.path);
    std::vector<std::string> volumes;
    for (const std::string& name : names) volumes.push_back(ReadFile(here / name));

    RunSetup setup;
    setup.error_path = dir / "errors";
    RunResult again = RunWith(here.path, GetParam(), second, setup);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(Console(again.out), Console(written.out));
    std::string errors;
    for (const std::string& name : c.left_out) {
      errors += "sundra: " + name + ": a volume of the set being written; not stored\n";
    }
    EXPECT_EQ(ReadFile(dir / "errors"), errors);
    EXPECT_EQ(ListNames(here.path), names);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(ReadFile(here / names[i]) == volumes[i]) << names[i];
  }
}

// A drive is a letter: anything else would name the volumes "/:WORK.S00".
TEST_P(VolumeSafety, TakesOnlyALetterForADrive) {
  WriteFile(dir / "f.bin", "data");
  for (const char* drive : {"-f:/mnt/usb", "-f:.", "-f:", "-f:1", "-f:[", "-f:@", "-f:\xC3\xA4"}) {
    SCOPED_TRACE(drive);
    for (const char* command : {"c", "t"}) {
      RunResult r = Run({command, drive, "work", "f.bin"});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, BANNER + (std::string(command) == "t" ? "\n" : "") + "No drive letter specified.\n");
    }
    EXPECT_EQ(ListNames(dir.path), std::vector<std::string>{"f.bin"});
  }
  for (const char* drive : {"-f:a", "-f:Z"}) {
    SCOPED_TRACE(drive);
    RunResult r = Run({"c", drive, "work", "f.bin"}, "k");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(FileExists(dir / "WORK.S00"));
    unlink((dir / "WORK.S00").c_str());
  }
}

// A volume the user made read-only is not replaced by a new set, in place or
// staged.
TEST_P(VolumeSafety, KeepsAReadOnlyVolume) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  WriteFile(dir / "a.txt", "alpha");
  ASSERT_EQ(Run({"c", "set", "a.txt"}).exit_code, 0);
  const std::string older = ReadFile(dir / "SET.S00");
  chmod((dir / "SET.S00").c_str(), 0444);
  chmod(dir.path.c_str(), 0777);
  WriteFile(dir / "a.txt", "beta");
  RunResult r = RunWith(dir.path, GetParam(), {"c", "set", "a.txt"}, AsNobody());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, BANNER + "\n\nUnable to create sundra file SET.S00. Halted.\n");
  EXPECT_TRUE(ReadFile(dir / "SET.S00") == older);
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"SET.S00", "a.txt"}));
}

BOTH_BINARIES(VolumeSafety);

}  // namespace
