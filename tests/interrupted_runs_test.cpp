// Command r and chop stopped at any moment, by a signal or a failure, and what
// they may replace: a volume takes its name only once it is whole, the set
// stays held by its run to the end, no staged file stays behind, an older
// set's recovery volumes never stand beside a new set, and r replaces nothing
// but a file it may write.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "recovery_sets.h"
#include "test_files.h"
#include "trace.h"
#include "volume_sets.h"

namespace {

const std::string IN_USE = " is in use by another run. Halted.\n";

// Every file of a directory, by name, with its bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

Files FilesIn(const std::string& where) {
  Files files;
  for (const std::string& name : ListNames(where)) files.push_back({name, ReadFile(where + "/" + name)});
  return files;
}

void WriteFiles(const std::string& where, const Files& files) {
  mkdir(where.c_str(), 0755);
  for (const auto& [name, bytes] : files) WriteFile(where + "/" + name, bytes);
}

const std::string* BytesOf(const Files& files, const std::string& name) {
  for (const auto& [file, bytes] : files) {
    if (file == name) return &bytes;
  }
  return nullptr;
}

class InterruptedRuns : public BothBinaries {
 protected:
  const std::string src = dir / "src";
  void SetUp() override { mkdir(src.c_str(), 0755); }

  // Chops the files of src named in `names` into a set SET in `where` and
  // gives its files, recovery volumes included.
  Files ChopSet(const std::string& where, const std::vector<std::string>& switches,
                const std::vector<std::string>& names) {
    mkdir(where.c_str(), 0755);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("set");
    for (const std::string& name : names) args.push_back(DosPath(src + "/" + name));
    RunResult r = RunIn(where, GetParam(), args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return FilesIn(where);
  }
};

// r rebuilds a missing volume of three megabytes, copied into place a
// megabyte at a time: stopped by a signal while it copies, or by a disk that
// cannot keep the bytes, it leaves no volume of that name.
TEST_P(InterruptedRuns, ARepairStoppedWhileItCopiesAVolumeNamesNoPartOfIt) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(src + "/BIG.BIN", RandomBytes(7000000, 1));
  const std::string vol = dir / "vol", run = dir / "run";
  const Files whole = ChopSet(vol, {"-c:0", "-s:3000000", "-r:1"}, {"BIG.BIN"});
  ASSERT_EQ(ListNames(vol), (std::vector<std::string>{"SET.R00", "SET.S00", "SET.S01", "SET.S02"}));
  mkdir(run.c_str(), 0755);
  Files damaged = whole;
  damaged.erase(damaged.begin() + 2);
  unlink((vol + "/SET.S01").c_str());
  const std::vector<std::string> repair = {"r", "..\\vol\\set"};
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    unlink((vol + "/SET.S01").c_str());
    Session session;
    // The rebuilt volume is written in the current directory first, then into
    // an unnamed file beside the set.
    ASSERT_TRUE(StartAndStopAt(session, run, GetParam(), repair, {FileCall::WRITE, vol + "/#", "", 1}));
    Interrupt(session, signal_number);
    EXPECT_EQ(Finish(session).exit_code, 128 + signal_number);
    EXPECT_TRUE(FilesIn(vol) == damaged) << "the set was changed";
    EXPECT_TRUE(ListNames(run).empty());
  }
  RunSetup failing;
  failing.failing_sync = true;
  RunResult r = RunWith(run, GetParam(), repair, failing);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.out, "\nError writing sundra file ..\\VOL\\SET.S01.\n")) << r.out;
  EXPECT_TRUE(FilesIn(vol) == damaged) << "the set was changed";
  RunResult again = RunIn(run, GetParam(), repair);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_TRUE(FilesIn(vol) == whole);
}

// r holds the set to its end, though it puts a new SET.S00 in place on the
// way: a chop of the set meanwhile stops at once and changes nothing.
TEST_P(InterruptedRuns, ARepairHoldsTheSetUntilItsLastVolumeIsInPlace) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(src + "/A.BIN", RandomBytes(6000, 2));
  WriteFile(src + "/NEW.TXT", TextLike(500, 3));
  const std::string vol = dir / "vol";
  const Files whole = ChopSet(vol, {"-c:0", "-s:1024", "-r:2"}, {"A.BIN"});
  ASSERT_TRUE(BytesOf(whole, "SET.S05") != nullptr);
  std::string first = *BytesOf(whole, "SET.S00");
  first[500] ^= 0x20;
  WriteFile(vol + "/SET.S00", first);
  unlink((vol + "/SET.S05").c_str());

  Session repair;
  ASSERT_TRUE(StartAndStopAt(repair, vol, GetParam(), {"r", "set"}, {FileCall::NAME, "SET.S05", "", 1}));
  RunResult chop = RunIn(vol, GetParam(), {"c", "-s:1024", "set", DosPath(src + "/NEW.TXT")});
  EXPECT_EQ(chop.exit_code, 1);
  EXPECT_TRUE(EndsWith(chop.out, "SET.S00" + IN_USE)) << chop.out;
  RunResult tested = RunIn(vol, GetParam(), {"t", "set"});
  EXPECT_EQ(tested.exit_code, 1);
  EXPECT_TRUE(EndsWith(tested.out, "SET.S00" + IN_USE)) << tested.out;
  Resume(repair);
  RunResult r = Finish(repair);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(FilesIn(vol) == whole);
}

// An older set with a gap in its volume numbers: a new set of one volume
// leaves none of the older set's volumes, those past the gap included; a
// file of a volume's name that is no volume stays.
TEST_P(InterruptedRuns, AChopRemovesTheOlderSetsVolumesPastAGap) {
  WriteFile(src + "/OLD.BIN", RandomBytes(6000, 4));
  WriteFile(src + "/NEW.TXT", TextLike(300, 5));
  const Files older = ChopSet(dir.path, {"-c:0", "-s:1024"}, {"OLD.BIN"});
  ASSERT_TRUE(BytesOf(older, "SET.S05") != nullptr);
  unlink((dir / "SET.S02").c_str());
  WriteFile(dir / "SET.S04", "not a volume");
  ChopSet(dir.path, {"-c:0", "-s:1024"}, {"NEW.TXT"});
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"SET.S00", "SET.S04", "src"}));
  EXPECT_EQ(ReadFile(dir / "SET.S04"), "not a volume");
}

// A chop stopped right as it creates a staged volume, or the empty file that
// holds the first volume's name while there is no older set, leaves nothing.
TEST_P(InterruptedRuns, AChopStoppedAsItCreatesAStagedFileLeavesNothing) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(src + "/A.BIN", RandomBytes(3000, 6));
  const std::string run = dir / "run";
  mkdir(run.c_str(), 0755);
  struct Point {
    const char* what;
    StopPoint point;
  };
  const Point points[] = {
      {"the first staged volume", {FileCall::OPEN, ".SET.S00.~", "", 1}},
      {"a later staged volume", {FileCall::OPEN, ".SET.S01.~", "", 1}},
      // The first open of the name finds no older set.
      {"the first volume's stand-in", {FileCall::OPEN, "SET.S00", ".~", 2}},
  };
  for (const Point& p : points) {
    for (int signal_number : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(p.what) + " " + std::to_string(signal_number));
      Session session;
      ASSERT_TRUE(StartAndStopAt(session, run, GetParam(), {"c", "-s:1024", "set", DosPath(src + "/A.BIN")}, p.point));
      Interrupt(session, signal_number);
      EXPECT_EQ(Finish(session).exit_code, 128 + signal_number);
      std::vector<std::string> left = ListNames(run);
      EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << (left.empty() ? "" : left[0]);
      for (const std::string& name : left) unlink((run + "/" + name).c_str());
    }
  }
}

// A chop without -r over a set that had recovery volumes: however it ends,
// the new set's volumes never stand beside the older set's recovery volumes.
TEST_P(InterruptedRuns, AChopWithoutRecoveryNeverLeavesTheOlderRecoveryVolumes) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(src + "/OLD.BIN", RandomBytes(3000, 7));
  WriteFile(src + "/NEW.BIN", RandomBytes(3000, 8));
  const std::string older = dir / "older", ref = dir / "ref";
  const Files old_set = ChopSet(older, {"-c:0", "-s:1024", "-r:2"}, {"OLD.BIN"});
  const Files new_set = ChopSet(ref, {"-c:0", "-s:1024"}, {"NEW.BIN"});
  ASSERT_TRUE(BytesOf(old_set, "SET.R01") != nullptr);
  ASSERT_TRUE(BytesOf(new_set, "SET.S03") != nullptr && BytesOf(new_set, "SET.S04") == nullptr);
  const std::vector<std::string> chop = {"c", "-c:0", "-s:1024", "set", DosPath(src + "/NEW.BIN")};
  const StopPoint points[] = {{FileCall::NAME, "SET.S00", ".~", 1}, {FileCall::NAME, "SET.S03", ".~", 1}};
  for (const StopPoint& point : points) {
    SCOPED_TRACE(point.within);
    const std::string run = dir / ("run" + point.within);
    WriteFiles(run, old_set);
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, run, GetParam(), chop, point));
    Interrupt(session, SIGTERM);
    EXPECT_EQ(Finish(session).exit_code, 128 + SIGTERM);
    Files now = FilesIn(run);
    EXPECT_TRUE(now == old_set || now == new_set) << "the set is neither the older nor the new";
    RunResult t = RunIn(run, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
  }
}

// r replaces only a file it may write: a FIFO or a socket of a volume's
// name, or a damaged volume the user made read-only, stop it before anything
// is changed.
TEST_P(InterruptedRuns, ARepairReplacesOnlyAFileItMayWrite) {
  WriteFile(src + "/A.BIN", RandomBytes(3000, 9));
  const std::string made = dir / "made";
  const Files whole = ChopSet(made, {"-c:0", "-s:1024", "-r:1"}, {"A.BIN"});
  std::string damaged = *BytesOf(whole, "SET.S01");
  damaged[100] ^= 1;
  struct Case {
    const char* what;
    const char* message;
  };
  const Case cases[] = {
      {"fifo", "\nSET.S01 is not a file: remove it, and the set can be repaired.\n"},
      {"socket", "\nSET.S01 is not a file: remove it, and the set can be repaired.\n"},
      {"read-only", "\nSET.S01 is read-only: make it writable, and the set can be repaired.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string set = dir / c.what;
    WriteFiles(set, whole);
    const std::string volume = set + "/SET.S01";
    unlink(volume.c_str());
    RunResult r;
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(mkfifo(volume.c_str(), 0644), 0);
      r = RunIn(set, GetParam(), {"r", "set"});
    } else if (std::string(c.what) == "socket") {
      int sock = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      ASSERT_LT(volume.size(), sizeof address.sun_path);
      volume.copy(address.sun_path, volume.size());
      ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      r = RunIn(set, GetParam(), {"r", "set"});
      close(sock);
    } else {
      if (geteuid() != 0) continue;  // needs root to run as another user
      WriteFile(volume, damaged);
      chmod(volume.c_str(), 0444);
      chmod(dir.path.c_str(), 0755);
      chmod(set.c_str(), 0777);
      r = RunWith(set, GetParam(), {"r", "set"}, AsNobody("/tmp"));
      EXPECT_EQ(ReadFile(volume), damaged);
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, c.message)) << r.out;
    struct stat st;
    ASSERT_EQ(lstat(volume.c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), std::string(c.what) == "fifo");
    EXPECT_EQ(S_ISSOCK(st.st_mode), std::string(c.what) == "socket");
    EXPECT_EQ(ListNames(set).size(), whole.size());
    for (const auto& [name, bytes] : whole) {
      if (name != "SET.S01") {
        EXPECT_EQ(ReadFile(set + "/" + name), bytes) << name;
      }
    }
  }
}

// t reads a damaged set through its recovery volumes from a directory it may
// not write: the rebuilt volumes go to TMPDIR.
TEST_P(InterruptedRuns, TReadsThroughRecoveryFromADirectoryItMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  WriteFile(src + "/A.BIN", RandomBytes(3000, 10));
  const std::string vol = dir / "vol", ro = dir / "ro", tmp = dir / "tmp";
  ChopSet(vol, {"-c:0", "-s:1024", "-r:1"}, {"A.BIN"});
  unlink((vol + "/SET.S01").c_str());
  mkdir(ro.c_str(), 0555);
  mkdir(tmp.c_str(), 0777);
  chmod(tmp.c_str(), 0777);
  chmod(dir.path.c_str(), 0755);
  RunResult t = RunWith(ro, GetParam(), {"t", "..\\vol\\set"}, AsNobody(tmp));
  EXPECT_EQ(t.exit_code, 2) << t.out;
  EXPECT_NE(t.out.find("A.BIN"), std::string::npos) << t.out;
  EXPECT_TRUE(ListNames(tmp).empty());
}

// A run of the program over a set, and the set as the run finds it and as it
// leaves it once complete, with the names of the files t lists of each.
struct Scenario {
  std::vector<std::string> args;
  Files before, after;
  std::vector<std::string> listed_before, listed_after;
};

struct Trial {
  size_t scenario = 0;
  StopPoint point;
  int signal_number = 0;
};

// Why the set a stopped run left is not as it must be; "" when it is. Every
// file of the set holds the bytes it had or the bytes the run gives it (or
// is there neither before nor after), nothing else is left but, after
// SIGKILL, a hidden staged file, and t reads the set as one or the other.
// SIGKILL, which no program can hold off, may stop the renames that give a
// set its names halfway, old volumes beside new ones: t is not asked then.
std::string Judge(const std::string& where, const std::string& binary, const Scenario& s, int signal_number) {
  std::string fault;
  std::vector<std::string> names = ListNames(where);
  for (const auto& files : {s.before, s.after}) {
    for (const auto& [name, bytes] : files) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    const std::string *was = BytesOf(s.before, name), *will = BytesOf(s.after, name);
    if (was == nullptr && will == nullptr) {
      if (signal_number != SIGKILL || name[0] != '.') fault += name + " was left; ";
      continue;
    }
    bool exists = FileExists(where + "/" + name);
    std::string now = exists ? ReadFile(where + "/" + name) : "";
    bool as_before = was == nullptr ? !exists : exists && now == *was;
    bool as_after = will == nullptr ? !exists : exists && now == *will;
    if (!as_before && !as_after) fault += name + " is neither as it was nor as it is to be; ";
  }
  if (signal_number == SIGKILL) return fault;
  RunResult t = RunIn(where, binary, {"t", "set"});
  if (t.exit_code != 0 && t.exit_code != 2) fault += "t exit " + std::to_string(t.exit_code) + "; ";
  auto lists_all = [&](const std::vector<std::string>& listed) {
    for (const std::string& name : listed) {
      if (t.out.find("\n" + name + " ") == std::string::npos) return false;
    }
    return true;
  };
  auto lists_any_but = [&](const std::vector<std::string>& listed, const std::vector<std::string>& other) {
    for (const std::string& name : listed) {
      bool shared = std::find(other.begin(), other.end(), name) != other.end();
      if (!shared && t.out.find("\n" + name + " ") != std::string::npos) return true;
    }
    return false;
  };
  bool old_files = lists_any_but(s.listed_before, s.listed_after);
  bool new_files = lists_any_but(s.listed_after, s.listed_before);
  if ((old_files && new_files) || !(lists_all(s.listed_before) || lists_all(s.listed_after))) {
    fault += "t lists files of neither set: " + t.out;
  }
  return fault;
}

// Signals at random moments (the n-th read, write, naming or opening of a
// file) while r rebuilds a damaged set and while c -r:2 writes a new set over
// an older protected one: every file of the set is whole, old or new.
TEST_P(InterruptedRuns, SignalsAtRandomMomentsLeaveEveryVolumeOldOrNew) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  WriteFile(src + "/A.TXT", TextLike(2000, 11));
  WriteFile(src + "/B.BIN", RandomBytes(2500, 12));
  WriteFile(src + "/C.TXT", TextLike(1000, 13));
  WriteFile(src + "/OLD1.BIN", RandomBytes(3500, 14));
  WriteFile(src + "/OLD2.TXT", TextLike(800, 15));
  WriteFile(src + "/NEW1.BIN", RandomBytes(2000, 16));
  WriteFile(src + "/NEW2.TXT", TextLike(200, 17));
  std::vector<Scenario> scenarios(2);
  Scenario& repair = scenarios[0];
  repair.args = {"r", "set"};
  repair.after = ChopSet(dir / "whole", {"-c:0", "-s:1024", "-r:2"}, {"A.TXT", "B.BIN", "C.TXT"});
  ASSERT_TRUE(BytesOf(repair.after, "SET.S04") != nullptr);
  for (const auto& [name, bytes] : repair.after) {
    if (name == "SET.S03") continue;
    repair.before.push_back({name, bytes});
    if (name == "SET.S00") repair.before.back().second[300] ^= 0x11;
  }
  repair.listed_before = repair.listed_after = {"A.TXT", "B.BIN", "C.TXT"};
  Scenario& chop = scenarios[1];
  chop.args = {"c", "-c:0", "-s:1024", "-r:2", "set", DosPath(src + "/NEW1.BIN"), DosPath(src + "/NEW2.TXT")};
  chop.before = ChopSet(dir / "older", {"-c:0", "-s:1024", "-r:2"}, {"OLD1.BIN", "OLD2.TXT"});
  chop.after = ChopSet(dir / "newer", {"-c:0", "-s:1024", "-r:2"}, {"NEW1.BIN", "NEW2.TXT"});
  ASSERT_GT(chop.before.size(), chop.after.size());
  chop.listed_before = {"OLD1.BIN", "OLD2.TXT"};
  chop.listed_after = {"NEW1.BIN", "NEW2.TXT"};

  // The number of calls of each kind a whole run makes.
  const FileCall kinds[] = {FileCall::READ, FileCall::WRITE, FileCall::NAME, FileCall::OPEN};
  int counts[2][4] = {};
  for (size_t c = 0; c < scenarios.size(); ++c) {
    for (int k = 0; k < 4; ++k) {
      const std::string where = dir / ("count" + std::to_string(c) + "." + std::to_string(k));
      WriteFiles(where, scenarios[c].before);
      counts[c][k] = CountCalls(where, GetParam(), scenarios[c].args, {kinds[k], "", "", 1});
      ASSERT_GT(counts[c][k], 0) << c << " " << k;
    }
  }
  std::mt19937 random(20240601);
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  std::vector<Trial> trials(200);
  for (size_t i = 0; i < trials.size(); ++i) {
    Trial& t = trials[i];
    t.scenario = i % 2;
    int k = static_cast<int>(random() % 4);
    t.point = {kinds[k], "", "", 1 + static_cast<int>(random() % static_cast<uint32_t>(counts[t.scenario][k]))};
    t.signal_number = signals[random() % 3];
  }

  const std::string root = dir / "trials";
  mkdir(root.c_str(), 0755);
  std::mutex taking;
  size_t next = 0;
  std::vector<std::string> faults(trials.size());
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(taking);
        if (next == trials.size()) return;
        i = next++;
      }
      const Trial& t = trials[i];
      const Scenario& s = scenarios[t.scenario];
      const std::string where = root + "/" + std::to_string(i);
      WriteFiles(where, s.before);
      Session session;
      if (StartAndStopAt(session, where, GetParam(), s.args, t.point)) Interrupt(session, t.signal_number);
      RunResult r = Finish(session);
      if (r.exit_code != 0 && r.exit_code != 128 + t.signal_number) {
        faults[i] = "exit " + std::to_string(r.exit_code) + " " + r.out;
      }
      faults[i] += Judge(where, GetParam(), s, t.signal_number);
    }
  };
  std::vector<std::thread> workers;
  unsigned count = std::min(12u, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < count; ++w) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  int failed = 0;
  for (size_t i = 0; i < trials.size(); ++i) {
    if (faults[i].empty() || ++failed > 5) continue;
    const Trial& t = trials[i];
    ADD_FAILURE() << (t.scenario == 0 ? "r" : "c -r:2") << ", call kind " << static_cast<int>(t.point.call) << " #"
                  << t.point.occurrence << ", signal " << t.signal_number << ": " << faults[i];
  }
  EXPECT_EQ(failed, 0);
}

BOTH_BINARIES(InterruptedRuns);

}  // namespace
