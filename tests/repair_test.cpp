// Sets with recovery volumes, damaged in every way the recovery volumes can
// mend: volumes deleted, a byte changed, a block overwritten, a tail cut off,
// up to k of them at once. t reads the set through the repair and exits 2, s
// rebuilds every file, r puts every volume back byte for byte and t then
// exits 0. One loss more than k in a stripe changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "recovery_sets.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

enum class Harm { DELETED, ONE_BYTE, ONE_BLOCK, TAIL_CUT };
const char* const HARM_NAMES[] = {"deleted", "one byte changed", "one block overwritten", "tail cut off"};

// One volume of a set, data or recovery, as a test names it.
struct Member {
  bool recovery = false;
  size_t number = 0;
};

struct Loss {
  Member member;
  Harm harm = Harm::DELETED;
};

std::string FileOf(const Member& m) { return m.recovery ? RecoveryFile("SET", m.number) : VolumeFile("SET", m.number); }

// The volume's bytes after the harm; `gone` when it is deleted.
std::string Harmed(const std::string& bytes, Harm harm, size_t block_size, uint32_t seed, bool& gone) {
  std::mt19937 random(seed);
  std::string harmed = bytes;
  gone = harm == Harm::DELETED;
  if (harm == Harm::ONE_BYTE) harmed[random() % harmed.size()] ^= static_cast<char>(1 + random() % 255);
  if (harm == Harm::ONE_BLOCK) {
    size_t start = (random() % ((harmed.size() + block_size - 1) / block_size)) * block_size;
    for (size_t i = start; i < std::min(harmed.size(), start + block_size); ++i)
      harmed[i] = static_cast<char>(~harmed[i]);
  }
  if (harm == Harm::TAIL_CUT) harmed.resize(harmed.size() - 1 - random() % (harmed.size() / 2));
  return harmed;
}

struct SetCase {
  const char* label;
  size_t n;          // data volumes
  int k;             // recovery volumes
  int volume_size;   // -s
  const char* mode;  // -c
  size_t sample;     // combinations of losses tried at most; the rest are left out by a seeded draw
};
const SetCase SET_CASES[] = {
    {"n1k1", 1, 1, 1024, "-c:0", 100},         {"n1k2", 1, 2, 1024, "-c:0", 100},  {"n1k5", 1, 5, 1024, "-c:1", 20},
    {"n2k1", 2, 1, 1024, "-c:0", 100},         {"n2k2", 2, 2, 1024, "-c:2", 100},  {"n2k5", 2, 5, 1024, "-c:0", 20},
    {"n5k1", 5, 1, 1024, "-c:0", 100},         {"n5k2", 5, 2, 1024, "-c:1", 100},  {"n5k5", 5, 5, 1024, "-c:0", 30},
    {"n5k2-blocks", 5, 2, 20000, "-c:0", 100}, {"n17k2", 17, 2, 1024, "-c:2", 15}, {"n17k5", 17, 5, 1024, "-c:0", 10},
    {"n100k5", 100, 5, 1024, "-c:0", 6},
};

// Every set of at most `k` members of `count`, or a seeded sample of them.
std::vector<std::vector<size_t>> Combinations(size_t count, size_t k, size_t sample, uint32_t seed) {
  std::vector<std::vector<size_t>> all;
  std::vector<size_t> chosen;
  // Walks the sets in order of size; a large table is drawn from instead.
  bool drawn = false;
  double total = 0, choose = 1;
  for (size_t size = 1; size <= k && size <= count; ++size) {
    choose = choose * static_cast<double>(count - size + 1) / static_cast<double>(size);
    total += choose;
  }
  drawn = total > static_cast<double>(sample);
  if (drawn) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < sample; ++i) {
      size_t size = 1 + random() % std::min(k, count);
      std::vector<size_t> members(count);
      for (size_t m = 0; m < count; ++m) members[m] = m;
      std::shuffle(members.begin(), members.end(), random);
      members.resize(size);
      std::sort(members.begin(), members.end());
      all.push_back(members);
    }
    return all;
  }
  std::vector<size_t> stack;
  auto extend = [&](auto&& self, size_t from) -> void {
    if (!stack.empty()) all.push_back(stack);
    if (stack.size() == k) return;
    for (size_t m = from; m < count; ++m) {
      stack.push_back(m);
      self(self, m + 1);
      stack.pop_back();
    }
  };
  extend(extend, 0);
  return all;
}

class Repair : public BothBinaries {
 protected:
  std::vector<std::pair<std::string, std::string>> files;  // stored name, bytes
  std::vector<std::string> data, recovery;

  // A set of exactly n volumes of `volume_size` in three files, and its k recovery volumes.
  void MakeSet(const SetCase& c) {
    int64_t capacity = c.volume_size - 12;
    int64_t stream = static_cast<int64_t>(c.n - 1) * capacity + capacity / 2;
    int64_t bytes = std::max<int64_t>(stream - 4 * 26, 3);
    files = {{"A.TXT", TextLike(static_cast<size_t>(bytes / 2), 1)},
             {"B.BIN", RandomBytes(static_cast<size_t>(bytes / 3), 2)},
             {"C.TXT", TextLike(static_cast<size_t>(bytes - bytes / 2 - bytes / 3), 3)}};
    // Coded data of random bytes takes about as much room as stored data.
    if (std::string(c.mode) != "-c:0") {
      for (size_t f = 0; f < files.size(); ++f) files[f].second = RandomBytes(files[f].second.size(), 4 + f);
    }
    ChopFiles(c.mode, c.volume_size, c.k);
  }

  // Chops `files` into a set of volumes of `volume_size` and computes its k recovery volumes.
  void ChopFiles(const char* mode, int volume_size, int k) {
    std::string src = dir / "src";
    mkdir(src.c_str(), 0755);
    std::vector<std::string> args = {"c", mode, "-s:" + std::to_string(volume_size), "set"};
    for (const auto& [name, content] : files) {
      WriteFile(src + "/" + name, content);
      args.push_back("..\\src\\" + name);
    }
    std::string made = dir / "made";
    mkdir(made.c_str(), 0755);
    RunResult r = RunIn(made, GetParam(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    data.clear();
    for (size_t i = 0; FileExists(made + "/" + VolumeFile("SET", i)); ++i)
      data.push_back(ReadFile(made + "/" + VolumeFile("SET", i)));
    recovery = RecoveryVolumes(data, k);
  }

  // Whether every recovery volume lost its index, and so the set its
  // protection; `signed_` tells whether one still begins with the recovery
  // signature and so is known for a damaged recovery volume.
  bool EveryIndexLost(const std::vector<Loss>& losses, uint32_t seed, bool& signed_) {
    size_t index_size = RecoveryIndexSize(data, static_cast<int>(recovery.size()));
    size_t block_size = RecoveryBlockSize(data, static_cast<int>(recovery.size()));
    size_t lost = 0;
    signed_ = false;
    for (const Loss& loss : losses) {
      if (!loss.member.recovery) continue;
      bool gone = false;
      std::string bytes = Harmed(recovery[loss.member.number], loss.harm, block_size, seed, gone);
      if (gone || bytes.size() < index_size ||
          bytes.compare(0, index_size, recovery[loss.member.number], 0, index_size) != 0) {
        ++lost;
        signed_ = signed_ || (!gone && bytes.compare(0, 12, recovery[loss.member.number], 0, 12) == 0);
      }
    }
    return lost == recovery.size();
  }

  // The files of the set after the losses, by name.
  std::vector<std::pair<std::string, std::string>> HarmedFiles(const std::vector<Loss>& losses, uint32_t seed) {
    std::vector<std::pair<std::string, std::string>> harmed;
    size_t block_size = RecoveryBlockSize(data, static_cast<int>(recovery.size()));
    for (int kind = 0; kind < 2; ++kind) {
      const std::vector<std::string>& volumes = kind == 0 ? data : recovery;
      for (size_t v = 0; v < volumes.size(); ++v) {
        Member m{kind == 1, v};
        std::string bytes = volumes[v];
        bool gone = false;
        for (const Loss& loss : losses) {
          if (loss.member.recovery == m.recovery && loss.member.number == m.number)
            bytes = Harmed(bytes, loss.harm, block_size, seed, gone);
        }
        if (!gone) harmed.push_back({FileOf(m), bytes});
      }
    }
    std::sort(harmed.begin(), harmed.end());
    return harmed;
  }

  void WriteSet(const std::string& where, const std::vector<Loss>& losses, uint32_t seed) {
    mkdir(where.c_str(), 0755);
    for (const auto& [name, bytes] : HarmedFiles(losses, seed)) WriteFile(where + "/" + name, bytes);
  }

  bool Unchanged(const std::string& where, const std::vector<Loss>& losses, uint32_t seed) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : HarmedFiles(losses, seed)) {
      if (!FileExists(where + "/" + name) || ReadFile(where + "/" + name) != bytes) return false;
      names.push_back(name);
    }
    return ListNames(where) == names;
  }

  bool SameSet(const std::string& where) {
    std::vector<std::string> expected;
    for (size_t v = 0; v < data.size(); ++v) {
      if (ReadFile(where + "/" + VolumeFile("SET", v)) != data[v]) return false;
      expected.push_back(VolumeFile("SET", v));
    }
    for (size_t r = 0; r < recovery.size(); ++r) {
      if (ReadFile(where + "/" + RecoveryFile("SET", r)) != recovery[r]) return false;
      expected.push_back(RecoveryFile("SET", r));
    }
    std::sort(expected.begin(), expected.end());
    return ListNames(where) == expected;
  }

  std::vector<Loss> LossesOf(const std::vector<size_t>& members, uint32_t seed) {
    std::vector<Loss> losses;
    for (size_t i = 0; i < members.size(); ++i) {
      Member m = members[i] < data.size() ? Member{false, members[i]} : Member{true, members[i] - data.size()};
      losses.push_back({m, static_cast<Harm>((seed + i) % 4)});
    }
    return losses;
  }

  std::string Describe(const std::vector<Loss>& losses) {
    std::string text;
    for (const Loss& loss : losses) text += FileOf(loss.member) + " " + HARM_NAMES[static_cast<int>(loss.harm)] + "; ";
    return text;
  }
};

TEST_P(Repair, EveryLossUpToKIsRebuilt) {
  for (const SetCase& c : SET_CASES) {
    MakeSet(c);
    ASSERT_GE(data.size(), c.n) << c.label;
    ASSERT_LE(data.size(), c.n + 1) << c.label;
    std::string root = dir / c.label;
    mkdir(root.c_str(), 0755);
    std::vector<std::vector<size_t>> combinations =
        Combinations(data.size() + static_cast<size_t>(c.k), static_cast<size_t>(c.k), c.sample,
                     static_cast<uint32_t>(c.n * 7 + c.k));
    std::vector<std::vector<Loss>> cases;
    std::vector<Job> tests, splices, repairs;
    for (size_t i = 0; i < combinations.size(); ++i) {
      cases.push_back(LossesOf(combinations[i], static_cast<uint32_t>(i)));
      std::string tree = root + "/" + std::to_string(i);
      mkdir(tree.c_str(), 0755);
      mkdir((tree + "/S").c_str(), 0755);
      WriteSet(tree + "/VOL", cases.back(), static_cast<uint32_t>(i));
      tests.push_back({tree + "/VOL", {"t", "set"}});
      splices.push_back({tree + "/S", {"s", "..\\VOL\\set"}});
      repairs.push_back({tree + "/VOL", {"r", "set"}});
    }
    // Each damaged data volume that is still there, alone in the set and
    // without the recovery volumes: whether its own checks see the harm.
    std::vector<Job> alone;
    std::vector<std::pair<size_t, size_t>> alone_of;  // case, volume
    for (size_t i = 0; i < cases.size(); ++i) {
      for (const Loss& loss : cases[i]) {
        if (loss.member.recovery || loss.harm == Harm::DELETED) continue;
        std::string tree = root + "/" + std::to_string(i) + "/ALONE" + std::to_string(loss.member.number);
        WriteSet(tree, {loss}, static_cast<uint32_t>(i));
        for (size_t r = 0; r < recovery.size(); ++r) unlink((tree + "/" + RecoveryFile("SET", r)).c_str());
        alone.push_back({tree, {"t", "set"}});
        alone_of.push_back({i, loss.member.number});
      }
    }
    std::vector<RunResult> alone_tested = RunAll(GetParam(), alone, 60);
    // A harm its checks do not see keeps the volume as it is, but for one
    // in the lowest bits alone, which the 2.00 CRC cannot see.
    std::vector<size_t> unseen(cases.size(), 0);
    for (size_t a = 0; a < alone.size(); ++a) {
      if (alone_tested[a].exit_code != 0) continue;
      const std::string& original = data[alone_of[a].second];
      std::string harmed = ReadFile(alone[a].dir + "/" + VolumeFile("SET", alone_of[a].second));
      bool lowest_bits = harmed.size() == original.size();
      for (size_t b = 0; lowest_bits && b < harmed.size(); ++b)
        lowest_bits = (static_cast<uint8_t>(harmed[b]) ^ static_cast<uint8_t>(original[b])) <= 1;
      unseen[alone_of[a].first] += !lowest_bits;
    }
    std::vector<RunResult> tested = RunAll(GetParam(), tests, 60);
    std::vector<RunResult> spliced = RunAll(GetParam(), splices, 60);
    std::vector<RunResult> repaired = RunAll(GetParam(), repairs, 60);
    std::vector<RunResult> retested = RunAll(GetParam(), tests, 60);
    int faults = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string fault;
      bool signed_ = false;
      if (EveryIndexLost(cases[i], static_cast<uint32_t>(i), signed_)) {
        // Without an index only the files' CRCs check the set. A recovery
        // volume still known by its signature makes t ask for r; r, with no
        // index to say how many recovery volumes to write, changes nothing.
        if (tested[i].exit_code != (signed_ ? 2 : 0)) fault += "t exit " + std::to_string(tested[i].exit_code) + "; ";
        if (repaired[i].exit_code != 1) fault += "r exit " + std::to_string(repaired[i].exit_code) + "; ";
        if (signed_ && repaired[i].out.find("index is damaged: enter sundra r -r:") == std::string::npos)
          fault += "r did not say how to write them anew; ";
        if (!Unchanged(repairs[i].dir, cases[i], static_cast<uint32_t>(i))) fault += "r changed the set; ";
        if (!fault.empty() && ++faults <= 5) {
          ADD_FAILURE() << c.label << ": " << Describe(cases[i]) << "\n" << fault << repaired[i].out;
        }
        continue;
      }
      // A damaged volume whose own checks pass is kept over the index.
      if (unseen[i] > 0) {
        if (tested[i].exit_code != 2) fault += "t exit " + std::to_string(tested[i].exit_code) + "; ";
        if (tested[i].out.find("Passes its checks, kept over the recovery files") == std::string::npos)
          fault += "t did not say it kept a volume; ";
        if (repaired[i].exit_code != 1) fault += "r exit " + std::to_string(repaired[i].exit_code) + "; ";
        if (!Unchanged(repairs[i].dir, cases[i], static_cast<uint32_t>(i))) fault += "r changed the set; ";
        if (!fault.empty() && ++faults <= 5) {
          ADD_FAILURE() << c.label << ": " << Describe(cases[i]) << "\n" << fault << tested[i].out << repaired[i].out;
        }
        continue;
      }
      if (tested[i].exit_code != 2) fault += "t exit " + std::to_string(tested[i].exit_code) + "; ";
      if (spliced[i].exit_code != 0) fault += "s exit " + std::to_string(spliced[i].exit_code) + "; ";
      for (const auto& [name, bytes] : files) {
        std::string path = root + "/" + std::to_string(i) + "/S/" + name;
        if (!FileExists(path) || ReadFile(path) != bytes) fault += "s did not rebuild " + name + "; ";
      }
      if (repaired[i].exit_code != 0) fault += "r exit " + std::to_string(repaired[i].exit_code) + "; ";
      if (!SameSet(repairs[i].dir)) fault += "r did not restore the volumes; ";
      if (retested[i].exit_code != 0) fault += "t after r exit " + std::to_string(retested[i].exit_code) + "; ";
      if (!fault.empty() && ++faults <= 5) {
        ADD_FAILURE() << c.label << ": " << Describe(cases[i]) << "\n"
                      << fault << "\n"
                      << tested[i].out << spliced[i].out << repaired[i].out << retested[i].out;
      }
    }
  }
}

// Three volumes and two recovery volumes; a volume deleted and a recovery
// volume with a byte changed. t lists the two first, reads the set through
// the repair and asks for r; r puts both back; t then finds the set whole.
TEST_P(Repair, ListsWhatIsLostAndAsksForARepair) {
  MakeSet({"listing", 3, 2, 1024, "-c:0", 0});
  ASSERT_EQ(data.size(), 3u);
  std::string set = dir / "set";
  WriteSet(set, {{{false, 1}, Harm::DELETED}, {{true, 1}, Harm::TAIL_CUT}}, 7);
  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 2);
  const std::string lost =
      ListedVolumeState("SET.S01", 1024, "Missing, can be rebuilt") +
      ListedVolumeState("SET.R01", static_cast<int64_t>(recovery[1].size()), "Damaged, can be rebuilt");
  EXPECT_EQ(Console(t.out).substr(0, BANNER.size() + 1 + 65 + lost.size()),
            BANNER + "\nFILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n" + lost);
  // Every file is read through the rebuilt volume and listed as always.
  for (const auto& [name, bytes] : files) {
    DosStamp stamp = DosStampOf(dir / ("src/" + name));
    std::string line =
        ListedFile(name, static_cast<uint32_t>(bytes.size()), stamp.time, stamp.date, ArchiveCrc(bytes), "Stored");
    EXPECT_NE(t.out.find(line), std::string::npos) << line << t.out;
  }
  EXPECT_NE(t.out.find(ListedVolume("SET.S01", 1024)), std::string::npos) << t.out;
  EXPECT_EQ(Console(t.out).substr(Console(t.out).find("\n3 files tested")),
            "\n3 files tested in 3 sundra files.\n"
            "\nSundra files missing or damaged: enter sundra r set to rebuild them.\n"
            "Runtime: # seconds.\n");

  RunResult r = RunIn(set, GetParam(), {"r", "set"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\n" + lost + "\n2 sundra files rebuilt.\nRuntime: # seconds.\n");
  EXPECT_TRUE(SameSet(set));
  RunResult again = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.find("rebuilt"), std::string::npos) << again.out;
}

// The first volume deleted: r names it missing, as t does, though the run
// holds its name while it repairs the set.
TEST_P(Repair, ListsAMissingFirstVolumeAsTDoes) {
  MakeSet({"first", 3, 1, 1024, "-c:0", 0});
  std::string set = dir / "set";
  WriteSet(set, {{{false, 0}, Harm::DELETED}}, 0);
  const std::string lost = ListedVolumeState("SET.S00", 1024, "Missing, can be rebuilt");
  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 2);
  EXPECT_NE(Console(t.out).find("STATUS\n" + lost), std::string::npos) << t.out;
  RunResult r = RunIn(set, GetParam(), {"r", "set"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\n" + lost + "\n1 sundra file rebuilt.\nRuntime: # seconds.\n");
  EXPECT_TRUE(SameSet(set));
}

// A volume deleted whose beginning cannot be rebuilt is missing as it is
// from a set without recovery volumes: t and s stop where they would open
// volume 00, and name a later one, which the recovery volumes' index counts.
TEST_P(Repair, AVolumeThatCannotComeBackCannotBeOpened) {
  MakeSet({"gone", 3, 1, 1024, "-c:0", 0});
  struct Case {
    std::vector<size_t> deleted;
    const char* unopened;
  };
  const Case cases[] = {{{0, 1}, "SET.S00"}, {{1, 2}, "SET.S01"}};
  const std::string cannot =
      "\n\n2 blocks of 16384 bytes in 1 stripe cannot be rebuilt: more is lost than the "
      "recovery files can rebuild.\n";
  for (const Case& c : cases) {
    std::string set = dir / ("set" + std::to_string(c.deleted[0]));
    std::vector<Loss> losses;
    for (size_t v : c.deleted) losses.push_back({{false, v}, Harm::DELETED});
    WriteSet(set, losses, 0);
    RunResult t = RunIn(set, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, 1) << c.unopened;
    std::string out = set + "/out";
    mkdir(out.c_str(), 0755);
    RunResult s = RunIn(out, GetParam(), {"s", "..\\set"});
    EXPECT_EQ(s.exit_code, 1) << c.unopened;
    if (c.deleted[0] == 0) {
      EXPECT_TRUE(EndsWith(t.out, std::string("\nUnable to open sundra file ") + c.unopened + ". Halted.\n")) << t.out;
      EXPECT_TRUE(EndsWith(s.out, std::string("Unable to open sundra file ..\\") + c.unopened + ". Halted.\n"))
          << s.out;
    } else {
      EXPECT_TRUE(EndsWith(t.out, std::string("\n\nMissing sundra file ") + c.unopened +
                                      ".\n\n1 files tested in 1 sundra file.\n1 file failed: A.TXT" + cannot))
          << t.out;
      EXPECT_TRUE(EndsWith(s.out, std::string("\nMissing sundra file ..\\") + c.unopened +
                                      ".\n\n1 files extracted from 1 sundra file.\n1 file failed: A.TXT" + cannot))
          << s.out;
    }
  }
}

// A new chop over a set that had recovery volumes: one that completes leaves
// none of the older set's to claim the new one (t finds the new set whole, r
// never puts the older data back); one that stops leaves the older set whole
// with its own.
TEST_P(Repair, RecoveryVolumesOfAnOlderSetNeverClaimTheNewOne) {
  std::string set = dir / "set";
  mkdir(set.c_str(), 0755);
  const std::string older = RandomBytes(3000, 1), newer = older.substr(0, 2000) + RandomBytes(1000, 2);
  WriteFile(set + "/a.bin", older);
  ASSERT_EQ(RunIn(set, GetParam(), {"c", "-s:1024", "-r:2", "set", "a.bin"}).exit_code, 0);
  std::vector<std::string> old_set;
  for (size_t v = 0; FileExists(set + "/" + VolumeFile("SET", v)); ++v)
    old_set.push_back(ReadFile(set + "/" + VolumeFile("SET", v)));

  RunResult stopped = RunIn(set, GetParam(), {"c", "-s:1024", "set", "a.bin", "missing.txt"});
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(RunIn(set, GetParam(), {"t", "set"}).exit_code, 0);

  WriteFile(set + "/a.bin", newer);
  ASSERT_EQ(RunIn(set, GetParam(), {"c", "-s:1024", "set", "a.bin"}).exit_code, 0);
  std::vector<std::string> new_set;
  for (size_t v = 0; FileExists(set + "/" + VolumeFile("SET", v)); ++v)
    new_set.push_back(ReadFile(set + "/" + VolumeFile("SET", v)));
  ASSERT_EQ(new_set.size(), old_set.size());
  EXPECT_EQ(ListNames(set), (std::vector<std::string>{"SET.S00", "SET.S01", "SET.S02", "SET.S03", "a.bin"}));
  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  RunResult r = RunIn(set, GetParam(), {"r", "set"});
  EXPECT_EQ(r.exit_code, 1);
  for (size_t v = 0; v < new_set.size(); ++v)
    EXPECT_TRUE(ReadFile(set + "/" + VolumeFile("SET", v)) == new_set[v]) << v;
}

// One loss more than a stripe's recovery blocks: r says how much is lost and
// changes nothing; t ends with 1; s rebuilds every file that lies wholly
// before the stripe that cannot come back.
TEST_P(Repair, MoreLostThanKChangesNothing) {
  for (int f = 0; f < 20; ++f) files.push_back({"F" + std::to_string(f) + ".BIN", RandomBytes(2000, 30 + f)});
  ChopFiles("-c:0", 20000, 1);
  ASSERT_EQ(data.size(), 3u);
  std::string set = dir / "set";
  mkdir(set.c_str(), 0755);
  // Block 3 of the first two data volumes: stripe 3 of 5 has two blocks lost.
  std::vector<std::string> harmed = data;
  for (size_t v = 0; v < 2; ++v) harmed[v][3 * 4096 + 5] ^= 0x40;
  for (size_t v = 0; v < data.size(); ++v) WriteFile(set + "/" + VolumeFile("SET", v), harmed[v]);
  WriteFile(set + "/" + RecoveryFile("SET", 0), recovery[0]);

  RunResult r = RunIn(set, GetParam(), {"r", "set"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out),
            BANNER + "\n" + ListedVolumeState("SET.S00", 20000, "Damaged, cannot be rebuilt") +
                ListedVolumeState("SET.S01", static_cast<int64_t>(data[1].size()), "Damaged, cannot be rebuilt") +
                "\n2 blocks of 4096 bytes in 1 stripe cannot be rebuilt: more is lost than the "
                "recovery files can rebuild.\n");
  for (size_t v = 0; v < data.size(); ++v) EXPECT_EQ(ReadFile(set + "/" + VolumeFile("SET", v)), harmed[v]);
  EXPECT_EQ(ListNames(set), (std::vector<std::string>{"SET.R00", "SET.S00", "SET.S01", "SET.S02"}));

  EXPECT_EQ(RunIn(set, GetParam(), {"t", "set"}).exit_code, 1);
  std::string out = dir / "out";
  mkdir(out.c_str(), 0755);
  RunResult s = RunIn(out, GetParam(), {"s", "..\\set\\set"});
  EXPECT_EQ(s.exit_code, 1);
  // F0 to F5 lie wholly in the first three blocks of volume 00.
  for (int f = 0; f < 6; ++f) EXPECT_EQ(ReadFile(out + "/" + files[f].first), files[f].second) << files[f].first;
}

// A recovery volume of another set of the same name is ignored with its line:
// in place of one of the set's rows it counts as missing and r replaces it;
// beyond the set's rows it is left alone.
TEST_P(Repair, IgnoresARecoveryVolumeOfAnotherSet) {
  MakeSet({"other", 3, 2, 1024, "-c:0", 0});
  std::vector<std::string> others = data;
  others[0][100] ^= 1;
  std::vector<std::string> foreign = RecoveryVolumes(others, 3);
  std::string set = dir / "set";
  WriteSet(set, {}, 0);
  WriteFile(set + "/" + RecoveryFile("SET", 0), foreign[0]);
  WriteFile(set + "/" + RecoveryFile("SET", 2), foreign[2]);
  const std::string ignored =
      ListedVolumeState("SET.R00", static_cast<int64_t>(foreign[0].size()), "Of another set, ignored") +
      ListedVolumeState("SET.R02", static_cast<int64_t>(foreign[2].size()), "Of another set, ignored");

  RunResult t = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 2);
  EXPECT_NE(Console(t.out).find("STATUS\n" + ignored + ListedVolume("SET.S00", 1024)), std::string::npos) << t.out;
  RunResult r = RunIn(set, GetParam(), {"r", "set"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\n" + ignored + "\n1 sundra file rebuilt.\nRuntime: # seconds.\n");
  EXPECT_EQ(ReadFile(set + "/" + RecoveryFile("SET", 0)), recovery[0]);
  EXPECT_EQ(ReadFile(set + "/" + RecoveryFile("SET", 2)), foreign[2]);
  RunResult again = RunIn(set, GetParam(), {"t", "set"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find(ignored.substr(ignored.find("SET.R02"))), std::string::npos) << again.out;
}

// r -r:k gives a set made without recovery volumes the recovery volumes that
// c -r:k would have written, byte for byte; on a damaged set it writes none.
TEST_P(Repair, ProtectsASetMadeWithoutRecoveryVolumes) {
  for (int f = 0; f < 3; ++f) files.push_back({"F" + std::to_string(f) + ".BIN", RandomBytes(9000 + 777 * f, 60 + f)});
  ChopFiles("-c:0", 8000, 3);
  std::string with = dir / "with", without = dir / "without";
  mkdir(with.c_str(), 0755);
  mkdir(without.c_str(), 0755);
  std::vector<std::string> args = {"c", "-c:0", "-s:8000", "-r:3", "set"};
  for (const auto& file : files) args.push_back("..\\src\\" + file.first);
  ASSERT_EQ(RunIn(with, GetParam(), args).exit_code, 0);
  args.erase(args.begin() + 3);
  ASSERT_EQ(RunIn(without, GetParam(), args).exit_code, 0);

  RunResult r = RunIn(without, GetParam(), {"r", "-r:3", "set"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\n3 recovery files added.\n"), std::string::npos) << r.out;
  for (size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(ReadFile(without + "/" + RecoveryFile("SET", row)), ReadFile(with + "/" + RecoveryFile("SET", row)));
    EXPECT_EQ(ReadFile(without + "/" + RecoveryFile("SET", row)), recovery[row]);
  }
  EXPECT_EQ(RunIn(without, GetParam(), {"t", "set"}).exit_code, 0);

  // A damaged set, with its recovery volumes to tell and without: nothing is written.
  std::string volume = ReadFile(without + "/" + VolumeFile("SET", 1));
  volume[300] ^= 0x10;
  WriteFile(without + "/" + VolumeFile("SET", 1), volume);
  RunResult refused = RunIn(without, GetParam(), {"r", "-r:2", "set"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("\nNo recovery files written: the set is damaged; enter sundra r set to rebuild it.\n"),
            std::string::npos)
      << refused.out;
  for (size_t row = 0; row < 3; ++row) EXPECT_EQ(ReadFile(without + "/" + RecoveryFile("SET", row)), recovery[row]);
  for (size_t row = 0; row < 3; ++row) unlink((without + "/" + RecoveryFile("SET", row)).c_str());
  refused = RunIn(without, GetParam(), {"r", "-r:2", "set"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("\nNo recovery files written: the set is damaged.\n"), std::string::npos) << refused.out;
  EXPECT_FALSE(FileExists(without + "/" + RecoveryFile("SET", 0)));
}

// The command t asks for is one the shell runs as it stands, a set's name
// with a blank in it too.
TEST_P(Repair, AsksForARepairTheShellRunsAsShown) {
  WriteFile(dir / "notes.txt", RandomBytes(5000, 3));
  ASSERT_EQ(Run({"c", "-s:2048", "-r:1", "my set", "notes.txt"}).exit_code, 0);
  ASSERT_EQ(unlink((dir / "MY SET.S01").c_str()), 0);
  RunResult t = Run({"t", "my set"});
  EXPECT_EQ(t.exit_code, 2);
  const std::string shown = "sundra r 'my set'";
  ASSERT_NE(t.out.find("\nSundra files missing or damaged: enter " + shown + " to rebuild them.\n"), std::string::npos)
      << t.out;
  const std::string command = GetParam() + shown.substr(std::string("sundra").size());
  RunResult r = RunIn(dir.path, "/bin/sh", {"-c", command});
  EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
  EXPECT_EQ(Run({"t", "my set"}).exit_code, 0);
}

BOTH_BINARIES(Repair);

}  // namespace
