// Recovery volumes that are not the set's own, whether stale, of another set,
// forged or planted: the data volumes present outrank every index, so such a
// recovery volume never changes what a good set gives back, never stops it,
// never has r rewrite a volume that passes its checks, and costs no more
// memory or disk than the files beside it justify.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "recovery_sets.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

class Trust : public BothBinaries {
 protected:
  // The data volumes of the set SET in `where`, in order.
  std::vector<std::string> DataVolumes(const std::string& where) {
    std::vector<std::string> volumes;
    for (size_t v = 0; FileExists(where + "/" + VolumeFile("SET", v)); ++v)
      volumes.push_back(ReadFile(where + "/" + VolumeFile("SET", v)));
    return volumes;
  }

  // Chops `files` in `where` into volumes of 1024 bytes with `switches`.
  void Chop(const std::string& where, const std::vector<std::pair<std::string, std::string>>& files,
            const std::vector<std::string>& switches) {
    mkdir(where.c_str(), 0755);
    std::vector<std::string> args = {"c", "-s:1024"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("set");
    for (const auto& [name, bytes] : files) {
      WriteFile(where + "/" + name, bytes);
      args.push_back(name);
    }
    RunResult chopped = RunIn(where, GetParam(), args);
    ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
  }

  // s of the set in `where` into a new directory: its exit code, and whether
  // it gave back exactly `files`.
  int SpliceGivesBack(const std::string& where, const std::vector<std::pair<std::string, std::string>>& files,
                      bool& same) {
    std::string out = where + "-out";
    mkdir(out.c_str(), 0755);
    RunResult s = RunIn(out, GetParam(), {"s", DosPath(where + "/set")});
    // The long form gives back the Linux name, the 2.00 form the 8.3 name.
    same = true;
    for (const auto& [name, bytes] : files) {
      std::string path = out + "/" + (FileExists(out + "/" + name) ? name : Upper(name));
      same = same && FileExists(path) && ReadFile(path) == bytes;
    }
    return s.exit_code;
  }
};

const std::vector<std::pair<std::string, std::string>> USER_FILES = {
    {"a.txt", std::string(1500, 'a')}, {"b.bin", RandomBytes(1200, 1)}, {"c.txt", std::string(600, 'c')}};

// Recovery volumes left beside a newer set of the name (a chop in floppy mode
// without -r, or one stopped between its steps): t, s and r read the newer
// set as it is. One that differs throughout is another set's; one that
// differs in a byte keeps the newer volumes, and t says so.
TEST_P(Trust, StaleRecoveryVolumesNeverTakeANewerSetBack) {
  struct StaleCase {
    const char* label;
    bool throughout;  // the newer file differs from the older throughout, else in one byte
    int tested;       // t's exit code
    const char* status;
  };
  const StaleCase cases[] = {
      {"throughout", true, 0, "Of another set, ignored"},
      {"one byte", false, 2, "Passes its checks, kept over the recovery files"},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string set = dir / c.label;
    const std::string older = RandomBytes(4000, 7);
    std::string newer = older;
    if (c.throughout) newer = RandomBytes(4000, 8);
    if (!c.throughout) newer[1500] ^= 0x20;
    Chop(set, {{"a.bin", older}}, {"-r:2"});
    std::string r0 = ReadFile(set + "/SET.R00"), r1 = ReadFile(set + "/SET.R01");
    Chop(set, {{"a.bin", newer}}, {});
    WriteFile(set + "/SET.R00", r0);
    WriteFile(set + "/SET.R01", r1);
    std::vector<std::string> volumes = DataVolumes(set);

    RunResult t = RunIn(set, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, c.tested) << t.out;
    EXPECT_NE(t.out.find(c.status), std::string::npos) << t.out;
    bool same = false;
    EXPECT_EQ(SpliceGivesBack(set, {{"a.bin", newer}}, same), 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(RunIn(set, GetParam(), {"r", "set"}).exit_code, 1);
    EXPECT_EQ(DataVolumes(set), volumes);
    // The newer set gets recovery volumes of its own when the user asks.
    RunResult protect = RunIn(set, GetParam(), {"r", "-r:2", "set"});
    EXPECT_EQ(protect.exit_code, 0) << protect.out;
    EXPECT_EQ(RunIn(set, GetParam(), {"t", "set"}).exit_code, 0);
    EXPECT_EQ(ReadFile(set + "/SET.R00"), RecoveryVolumes(volumes, 2)[0]);
  }
}

// A recovery volume of another set copied beside a good set: every file
// verifies, so t and s end with 0, and r -r:1 protects the set.
TEST_P(Trust, ARecoveryVolumeOfAnotherSetNeitherStopsNorChangesAGoodSet) {
  std::string set = dir / "set", other = dir / "other";
  Chop(set, USER_FILES, {});
  Chop(other, {{"a.txt", RandomBytes(2500, 3)}}, {"-r:1"});
  WriteFile(set + "/SET.R00", ReadFile(other + "/SET.R00"));
  std::vector<std::string> volumes = DataVolumes(set);

  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_NE(Console(t.out).find("STATUS\n" + ListedVolumeState("SET.R00",
                                                               static_cast<int64_t>(ReadFile(set + "/SET.R00").size()),
                                                               "Of another set, ignored")),
            std::string::npos)
      << t.out;
  bool same = false;
  EXPECT_EQ(SpliceGivesBack(set, USER_FILES, same), 0);
  EXPECT_TRUE(same);
  RunResult protect = RunIn(set, GetParam(), {"r", "-r:1", "set"});
  EXPECT_EQ(protect.exit_code, 0) << protect.out;
  EXPECT_EQ(ReadFile(set + "/SET.R00"), RecoveryVolumes(volumes, 1)[0]);
  EXPECT_EQ(DataVolumes(set), volumes);
}

// Indexes whose CRCs hold but whose volume table the data volumes deny: one
// that says three good volumes are empty, one that says the first is 16 GiB
// long. Neither is taken: t and s read the set as it is, writing no work
// file beyond what the set holds, and r changes nothing.
TEST_P(Trust, AForgedVolumeTableIsNotTheSets) {
  std::string set = dir / "set";
  Chop(set, USER_FILES, {});
  std::vector<std::string> volumes = DataVolumes(set);
  ASSERT_EQ(volumes.size(), 4u);
  std::vector<uint64_t> long_first;
  for (const std::string& volume : volumes) long_first.push_back(volume.size());
  long_first[0] = 16ull << 30;
  const std::string forged[] = {
      RecoveryIndexClaiming({4 * 4096, 0, 0, 0}, 1, 0, 4096),
      RecoveryIndexClaiming(long_first, 1, 0, 1u << 26),
  };
  for (const std::string& index : forged) {
    WriteFile(set + "/SET.R00", index);
    RunSetup limited;
    limited.file_size_limit = 1 << 20;
    RunResult t = RunWith(set, GetParam(), {"t", "set"}, limited);
    EXPECT_EQ(t.exit_code, 0) << t.out;
    EXPECT_NE(Console(t.out).find("STATUS\n" + ListedVolumeState("SET.R00", static_cast<int64_t>(index.size()),
                                                                 "Of another set, ignored")),
              std::string::npos)
        << t.out;
    RunResult r = RunWith(set, GetParam(), {"r", "set"}, limited);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(DataVolumes(set), volumes);
    EXPECT_EQ(ListNames(set), (std::vector<std::string>{"SET.R00", "SET.S00", "SET.S01", "SET.S02", "SET.S03", "a.txt",
                                                        "b.bin", "c.txt"}));
  }
}

// A recovery volume written to rebuild volume 00 as someone else's, whose
// index matches every other volume: volume 00 passes its own checks, so it
// is kept, and t and s give back the user's files. Only the 2.00 CRC's
// blind spot, the lowest bit of a byte, lets such an index outrank a volume,
// and then t and r name the volume.
TEST_P(Trust, AForgedRecoveryVolumeNeverOutranksAVolumeThatPassesItsChecks) {
  struct ForgedCase {
    const char* label;
    std::vector<std::string> switches;
    bool lowest_bit;  // the forger's volume 00 differs from the user's in the lowest bit of a byte, else throughout
    const char* status;
    bool users_files;  // s gives back the user's files
    int repaired;      // r's exit code
  };
  const ForgedCase cases[] = {
      {"2.00, another volume", {}, false, "Passes its checks, kept over the recovery files", true, 1},
      {"long form, one bit", {"-l"}, true, "Passes its checks, kept over the recovery files", true, 1},
      {"2.00, one bit", {}, true, "Damaged below its CRC, can be rebuilt", false, 0},
  };
  for (const ForgedCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string set = dir / ("set" + std::to_string(&c - cases)), forger = set + "-forger";
    Chop(set, USER_FILES, c.switches);
    std::vector<std::string> volumes = DataVolumes(set);
    std::vector<std::string> forged = volumes;
    if (c.lowest_bit) {
      forged[0][forged[0].find("aaaa")] ^= 1;
    } else {
      std::vector<std::pair<std::string, std::string>> theirs = USER_FILES;
      theirs[0].second = std::string(1500, 'x');
      Chop(forger, theirs, c.switches);
      forged[0] = DataVolumes(forger)[0];
    }
    ASSERT_NE(forged[0], volumes[0]);
    WriteFile(set + "/SET.R00", RecoveryVolumes(forged, 1)[0]);

    const std::string line = ListedVolumeState("SET.S00", static_cast<int64_t>(forged[0].size()), c.status);
    RunResult t = RunIn(set, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, 2) << t.out;
    EXPECT_NE(Console(t.out).find("STATUS\n" + line), std::string::npos) << t.out;
    bool same = false;
    EXPECT_EQ(SpliceGivesBack(set, USER_FILES, same), 0);
    EXPECT_EQ(same, c.users_files);
    RunResult r = RunIn(set, GetParam(), {"r", "set"});
    EXPECT_EQ(r.exit_code, c.repaired) << r.out;
    EXPECT_NE(Console(r.out).find(BANNER + "\n" + line), std::string::npos) << r.out;
    if (c.repaired != 0) {
      EXPECT_NE(t.out.find("\nRecovery files disagree with sundra files that pass their checks: enter sundra r -r:1 "
                           "set to write them anew.\n"),
                std::string::npos)
          << t.out;
      EXPECT_NE(r.out.find("\nThe recovery files disagree with sundra files that pass their checks. Nothing was "
                           "changed: enter sundra r -r:1 set to write them anew.\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(ReadFile(set + "/SET.S00"), c.repaired == 0 ? forged[0] : volumes[0]);
  }
}

// Headers that claim more than the file holds: a sparse file of 4 GiB whose
// header claims an index of 4 GiB is refused before it is read, and a
// damaged index's count of recovery volumes never sets how many r writes.
TEST_P(Trust, AHeaderNeverSetsWhatIsReadOrWritten) {
  std::string set = dir / "set";
  Chop(set, USER_FILES, {});
  std::vector<std::string> volumes = DataVolumes(set);
  const std::string signature = std::string("SUNDRA REC\x1A", 11) + std::string(1, '\0');
  // n 100, k 100, B 128 KiB, m 5 400 000: an index of 4 GiB - 4 fits these counts and its 1 %.
  const std::string huge = signature + Le64(0) + Le16(100) + Le16(100) + Le16(0) + Le16(0) + Le32(1u << 17) +
                           Le64(5400000) + Le32(0xFFFFFFFCu);
  WriteFile(set + "/SET.R00", huge);
  ASSERT_EQ(truncate((set + "/SET.R00").c_str(), 4ll << 30), 0);
  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 2) << t.out;
  EXPECT_NE(Console(t.out).find("STATUS\n" + ListedVolumeState("SET.R00", 4ll << 30, "Damaged index, ignored")),
            std::string::npos)
      << t.out;
  EXPECT_LT(t.peak_memory_kb, 256 << 10);

  // n 4, k 100, m 1: a header that reads, then 20 KB that are no index.
  const std::string hundred = signature + Le64(0) + Le16(4) + Le16(100) + Le16(0) + Le16(0) + Le32(1u << 16) + Le64(1) +
                              Le32(512) + RandomBytes(20000, 9);
  WriteFile(set + "/SET.R00", hundred);
  RunResult r = RunIn(set, GetParam(), {"r", "set"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("index is damaged: enter sundra r -r:1 set to write them anew."), std::string::npos) << r.out;
  EXPECT_EQ(ListNames(set), (std::vector<std::string>{"SET.R00", "SET.S00", "SET.S01", "SET.S02", "SET.S03", "a.txt",
                                                      "b.bin", "c.txt"}));
  EXPECT_EQ(DataVolumes(set), volumes);
}

// In a shared directory anyone may add a file beside a set, but only its
// owner can change the set's volumes: a recovery volume that another user
// owns is never used.
TEST_P(Trust, ARecoveryVolumeOfAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  std::string set = dir / "set";
  Chop(set, USER_FILES, {"-r:1"});
  const int64_t length = static_cast<int64_t>(ReadFile(set + "/SET.R00").size());
  ASSERT_EQ(chown((set + "/SET.R00").c_str(), 12345, 12345), 0);
  ASSERT_EQ(unlink((set + "/SET.S01").c_str()), 0);
  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 1) << t.out;
  EXPECT_NE(Console(t.out).find("STATUS\n" + ListedVolumeState("SET.R00", length, "Of another user, ignored")),
            std::string::npos)
      << t.out;
  EXPECT_EQ(RunIn(set, GetParam(), {"r", "set"}).exit_code, 1);
  EXPECT_FALSE(FileExists(set + "/SET.S01"));
}

BOTH_BINARIES(Trust);

}  // namespace
