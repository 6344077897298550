// Recovery volumes of long-form sets past 100 data volumes: the code over
// GF(2^16), recomputed here byte by byte, any k losses rebuilt by both
// programs, an index of another set never trusted over the data volumes, and
// the volumes of c --filter those of the same chop into files.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/gf16_reference.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// The logarithms of GF(2^16) from the generator 2, by the tests' own
// multiplication.

struct Logs {
  std::vector<uint16_t> exp = std::vector<uint16_t>(2 * 65535);
  std::vector<uint32_t> log = std::vector<uint32_t>(65536);
  Logs() {
    uint16_t x = 1;
    for (uint32_t i = 0; i < 65535; ++i) {
      exp[i] = exp[i + 65535] = x;
      log[x] = i;
      x = ShiftAndAddMul16(x, 2);
    }
  }
  uint16_t Times(uint16_t a, uint16_t b) const { return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]]; }
  uint16_t Inverse(uint16_t a) const { return exp[(65535 - log[a]) % 65535]; }
};

const Logs& Field() {
  static const Logs logs;
  return logs;
}

uint64_t BlocksOf(uint64_t length, uint64_t block) { return (length + block - 1) / block; }

// The recovery volumes of a set of more than 100 data volumes, as the
// manual's layout gives them (F = 1).
std::vector<std::string> ExpectedWideRecovery(const std::vector<std::string>& data, int k) {
  const uint64_t n = data.size();
  uint64_t longest = 0;
  for (const std::string& v : data) longest = std::max<uint64_t>(longest, v.size());
  auto index_size = [&](uint64_t block) {
    uint64_t blocks = 0;
    for (const std::string& v : data) blocks += BlocksOf(v.size(), block);
    return 44 + 12 * n + 4 * blocks + 4 * k * BlocksOf(longest, block) + 4;
  };
  uint64_t block = 4096;
  while (block < (1u << 26) &&
         !(index_size(block) <= (4u << 20) && 99 * index_size(block) < n * BlocksOf(longest, block) * block)) {
    block *= 2;
  }
  const uint64_t m = BlocksOf(longest, block);
  std::string volume_table, data_crcs;
  for (const std::string& v : data) {
    volume_table += Le64(v.size()) + Le32(Crc32c(v));
    for (uint64_t at = 0; at < v.size(); at += block) data_crcs += Le32(Crc32c(v.substr(at, block)));
  }
  const Logs& f = Field();
  std::vector<std::vector<uint16_t>> rows(k, std::vector<uint16_t>(m * block / 2, 0));
  for (int r = 0; r < k; ++r) {
    for (uint64_t c = 0; c < n; ++c) {
      const uint16_t coef = f.Inverse(static_cast<uint16_t>((65535 - r) ^ c));
      const std::string& v = data[c];
      for (size_t i = 0; i < v.size(); i += 2) {
        const uint16_t word = static_cast<uint16_t>(static_cast<uint8_t>(v[i]) |
                                                    (i + 1 < v.size() ? static_cast<uint8_t>(v[i + 1]) << 8 : 0));
        rows[r][i / 2] ^= f.Times(coef, word);
      }
    }
  }
  std::vector<std::string> blocks(k);
  std::string row_crcs;
  for (int r = 0; r < k; ++r) {
    for (uint16_t word : rows[r]) blocks[r] += Le16(word);
    for (uint64_t j = 0; j < m; ++j) row_crcs += Le32(Crc32c(blocks[r].substr(j * block, block)));
  }
  const std::string identity = Le32(Crc32c(volume_table)) + Le32(Crc32c(data_crcs));
  std::vector<std::string> volumes;
  for (int r = 0; r < k; ++r) {
    std::string index = std::string("SUNDRA REC\x1A\0", 12) + identity + Le16(static_cast<uint16_t>(n)) +
                        Le16(static_cast<uint16_t>(k)) + Le16(static_cast<uint16_t>(r)) + Le16(1) +
                        Le32(static_cast<uint32_t>(block)) + Le64(m) + Le32(static_cast<uint32_t>(index_size(block))) +
                        volume_table + data_crcs + row_crcs;
    index += Le32(Crc32c(index));
    volumes.push_back(index + blocks[r]);
  }
  return volumes;
}

// SET.S00 ... SET.S99, then SET.S100 ...; SET.R00 ... SET.R99.
std::string VolumeName(char kind, size_t number) {
  return std::string("SET.") + kind + (number < 10 ? "0" : "") + std::to_string(number);
}

std::vector<std::string> Volumes(const std::string& dir, char kind) {
  std::vector<std::string> volumes;
  for (size_t i = 0; FileExists(dir + "/" + VolumeName(kind, i)); ++i)
    volumes.push_back(ReadFile(dir + "/" + VolumeName(kind, i)));
  return volumes;
}

// Every file of a directory, by name.
std::vector<std::pair<std::string, std::string>> FilesOf(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : ListNames(dir)) files.emplace_back(name, ReadFile(dir + "/" + name));
  return files;
}

struct WideCase {
  int n;        // data volumes
  int k;        // recovery volumes
  size_t size;  // of each volume, -s
  int samples;  // seeded samples of k losses
};

// The volumes' size sets n: the file's bytes are cut to fill n volumes, the
// last one in part, of an odd length.
const WideCase CASES[] = {
    {300, 1, 5000, 3},  // two blocks a volume
    {300, 3, 5000, 3},
    {300, 100, 1024, 1},
    {1500, 1, 1024, 2},
    {1500, 3, 1024, 2},
    // A rebuild of many windows, each of several stripes.
    {110, 40, 50000, 1},
};

class WideRecovery : public BothBinaries {
 protected:
  // Chops `bytes` into `where` with -r:k (none where k is 0) and gives the
  // run's output.
  RunResult Chop(const std::string& where, const std::string& program, size_t size, int k, const std::string& file,
                 const std::vector<std::string>& more = {}) {
    mkdir(where.c_str(), 0755);
    std::vector<std::string> args = {"c", "-l", "-s:" + std::to_string(size)};
    if (k > 0) args.push_back("-r:" + std::to_string(k));
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("set");
    args.push_back(DosPath(file));
    return RunIn(where, program, args);
  }
  // A file that fills n volumes of `size` bytes, the last in part.
  std::string FileFor(int n, size_t size, uint32_t seed) {
    const size_t payload = size - 12;  // about what a long-form volume holds past its signature
    const std::string path = dir / ("in" + std::to_string(seed) + ".bin");
    WriteFile(path, RandomBytes(payload * (n - 1) - 301, seed));
    return path;
  }
};

TEST_P(WideRecovery, RecoveryVolumesAreTheCodeOverGF16InBothPrograms) {
  const std::string file = FileFor(300, 5000, 3);
  const std::string with = dir / "with", plain = dir / "plain", other = dir / "other";
  // A last volume of odd length ends in half a word.
  ASSERT_EQ(Chop(plain, GetParam(), 5000, 0, file).exit_code, 0);
  if (Volumes(plain, 'S').back().size() % 2 == 0) {
    WriteFile(file, ReadFile(file) + "x");
    for (const std::string& name : ListNames(plain)) std::remove((plain + "/" + name).c_str());
  }
  ASSERT_EQ(Chop(plain, GetParam(), 5000, 0, file).exit_code, 0);
  RunResult c = Chop(with, GetParam(), 5000, 3, file);
  ASSERT_EQ(c.exit_code, 0) << c.out;
  ASSERT_EQ(Chop(other, OtherProgram(GetParam()), 5000, 3, file).exit_code, 0);
  const std::vector<std::string> data = Volumes(with, 'S');
  ASSERT_GT(data.size(), 256u);
  EXPECT_TRUE(data == Volumes(plain, 'S'));
  EXPECT_EQ(data.back().size() % 2, 1u);  // the last word is half a volume's bytes
  const std::vector<std::string> recovery = Volumes(with, 'R');
  ASSERT_EQ(recovery.size(), 3u);
  const std::vector<std::string> expected = ExpectedWideRecovery(data, 3);
  for (size_t r = 0; r < 3; ++r) EXPECT_TRUE(recovery[r] == expected[r]) << r;
  EXPECT_TRUE(FilesOf(with) == FilesOf(other));
}

TEST_P(WideRecovery, AnyKLostOrDamagedVolumesComeBack) {
  std::mt19937 random(27);
  int number = 0;
  for (const WideCase& w : CASES) {
    const std::string file = FileFor(w.n, w.size, 100 + number);
    const std::string original = ReadFile(file);
    const std::string where = dir / ("case" + std::to_string(++number));
    RunResult c = Chop(where, GetParam(), w.size, w.k, file);
    ASSERT_EQ(c.exit_code, 0) << c.out;
    const std::vector<std::pair<std::string, std::string>> whole = FilesOf(where);
    const size_t n = Volumes(where, 'S').size();
    ASSERT_GT(n, 100u);
    for (int sample = 0; sample < w.samples; ++sample) {
      const std::string label = std::to_string(w.n) + "/" + std::to_string(w.k) + " sample " + std::to_string(sample);
      // k distinct volumes of the n + k, each deleted or with a byte changed.
      std::vector<size_t> all(n + w.k);
      for (size_t i = 0; i < all.size(); ++i) all[i] = i;
      std::shuffle(all.begin(), all.end(), random);
      for (int i = 0; i < w.k; ++i) {
        const std::string path = where + "/" + (all[i] < n ? VolumeName('S', all[i]) : VolumeName('R', all[i] - n));
        if (random() % 2 == 0) {
          std::remove(path.c_str());
        } else {
          // In a recovery volume, a byte of its blocks, its last 4096: with
          // its index the volume is no longer the set's.
          std::string bytes = ReadFile(path);
          const size_t span = all[i] < n ? bytes.size() : 4096;
          bytes[bytes.size() - 1 - random() % span] ^= 0x40;
          WriteFile(path, bytes);
        }
      }
      const std::string reader = sample % 2 ? OtherProgram(GetParam()) : GetParam();
      EXPECT_EQ(RunIn(where, reader, {"t", "set"}).exit_code, 2) << label;
      RunResult spliced = RunIn(where, reader, {"s", "set", "-"});
      EXPECT_EQ(spliced.exit_code, 0) << label;
      EXPECT_TRUE(spliced.out == original) << label;
      RunResult repaired = RunIn(where, OtherProgram(reader), {"r", "set"});
      EXPECT_EQ(repaired.exit_code, 0) << label << repaired.out.substr(0, 2000);
      EXPECT_TRUE(FilesOf(where) == whole) << label;
      EXPECT_EQ(RunIn(where, reader, {"t", "set"}).exit_code, 0) << label;
      // Whatever failed, the next sample starts from the whole set.
      for (const auto& [name, bytes] : whole) WriteFile(where + "/" + name, bytes);
    }
  }
}

// The recovery volumes of another set of the same layout beside the data
// volumes: every data volume verifies and votes against their index, so no
// reader trusts it, and r changes none of the data volumes, with one of them
// missing or not.
TEST_P(WideRecovery, AnotherSetsIndexNeverChangesVolumesThatVerify) {
  const std::string mine = FileFor(150, 1024, 5), theirs = dir / "theirs.bin";
  std::string other_bytes = ReadFile(mine);
  for (size_t i = 0; i < other_bytes.size(); i += 700) other_bytes[i] ^= 1;
  WriteFile(theirs, other_bytes);
  const std::string set = dir / "set", forged = dir / "forged";
  ASSERT_EQ(Chop(set, GetParam(), 1024, 0, mine).exit_code, 0);
  mkdir(forged.c_str(), 0755);
  ASSERT_EQ(RunIn(forged, GetParam(), {"c", "-l", "-s:1024", "-r:2", "set", DosPath(mine)}).exit_code, 0);
  // Their set, under my file's name, so that only the bytes differ.
  ASSERT_EQ(std::rename(theirs.c_str(), mine.c_str()), 0);
  for (const std::string& name : ListNames(set)) std::remove((set + "/" + name).c_str());
  ASSERT_EQ(Chop(set, GetParam(), 1024, 0, mine).exit_code, 0);
  const std::vector<std::string> data = Volumes(set, 'S');
  ASSERT_GT(data.size(), 100u);
  for (const char* name : {"SET.R00", "SET.R01"}) WriteFile(set + "/" + name, ReadFile(forged + "/" + name));
  for (const std::string& program : {GetParam(), OtherProgram(GetParam())}) {
    RunResult tested = RunIn(set, program, {"t", "set"});
    EXPECT_EQ(tested.exit_code, 0) << tested.out.substr(0, 2000);
    RunResult spliced = RunIn(set, program, {"s", "set", "-"});
    EXPECT_TRUE(spliced.out == other_bytes);
    RunIn(set, program, {"r", "set"});
    EXPECT_TRUE(Volumes(set, 'S') == data);
  }
  // With a data volume lost, the other index rebuilds nothing either.
  std::remove((set + "/" + VolumeName('S', 120)).c_str());
  for (const std::string& program : {GetParam(), OtherProgram(GetParam())}) {
    EXPECT_NE(RunIn(set, program, {"r", "set"}).exit_code, 0);
    EXPECT_FALSE(FileExists(set + "/" + VolumeName('S', 120)));
    std::vector<std::string> left = data;
    left.resize(120);
    EXPECT_TRUE(Volumes(set, 'S') == left);
    EXPECT_EQ(ReadFile(set + "/SET.S121"), data[121]);
  }
}

// --from fetches the volumes one by one, the recovery volumes first: a set
// past 100 volumes with volumes lost reads back through them.
TEST_P(WideRecovery, AFetchedSetReadsThroughItsRecoveryVolumes) {
  const std::string file = FileFor(300, 1024, 13);
  const std::string store = dir / "store", out = dir / "out";
  ASSERT_EQ(Chop(store, GetParam(), 1024, 3, file).exit_code, 0);
  std::remove((store + "/SET.S07").c_str());
  std::remove((store + "/SET.S150").c_str());
  mkdir(out.c_str(), 0755);
  for (const std::string& program : {GetParam(), OtherProgram(GetParam())}) {
    RunResult spliced = RunIn(out, program, {"s", "--from=cat ../store/$FILE", "set", "-"});
    EXPECT_EQ(spliced.exit_code, 0);
    EXPECT_TRUE(spliced.out == ReadFile(file));
    EXPECT_EQ(RunIn(out, program, {"t", "--from=cat ../store/$FILE", "set"}).exit_code, 2);
  }
}

// Every volume of the set is open at once while recovery volumes are
// computed or read: a soft limit of open files below the set's volumes is
// raised as far as the run needs.
TEST_P(WideRecovery, ASetOfMoreVolumesThanTheSoftLimitOfOpenFiles) {
  const std::string file = FileFor(300, 1024, 11);
  const std::string where = dir / "set";
  mkdir(where.c_str(), 0755);
  auto limited = [&](const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "ulimit -Sn 128 && exec \"$0\" \"$@\"", GetParam()};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunIn(where, "/bin/sh", shell);
  };
  RunResult c = limited({"c", "-l", "-s:1024", "-r:2", "set", DosPath(file)});
  ASSERT_EQ(c.exit_code, 0) << c.out.substr(c.out.size() - std::min<size_t>(c.out.size(), 500));
  const std::vector<std::pair<std::string, std::string>> whole = FilesOf(where);
  ASSERT_GT(whole.size(), 256u);
  std::remove((where + "/SET.S17").c_str());
  std::remove((where + "/SET.R01").c_str());
  EXPECT_EQ(limited({"t", "set"}).exit_code, 2);
  RunResult r = limited({"r", "set"});
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 500));
  EXPECT_TRUE(FilesOf(where) == whole);
}

// Every command peaks below 8 MiB; a sanitizer's shadow memory is many
// times the program's own, and there the bound is not checked.
bool WithinMemoryBound(int64_t peak_kb) {
#if defined(__SANITIZE_ADDRESS__) || defined(SUNDRA_TSAN_PROGRAMS)
  return peak_kb > 0;
#else
  return peak_kb > 0 && peak_kb < 8 << 10;
#endif
}

// Writing the recovery volumes of a set of about 3000 volumes takes what a
// set of a few takes: the data volumes are read at offsets through one
// buffer, and the chunks narrow so that the CRCs of their spans stay within
// a budget.
TEST_P(WideRecovery, RecoveryVolumesOfThousandsOfVolumesStayWithinTheMemoryBound) {
  const std::string file = FileFor(3000, 10000, 13);
  const std::string where = dir / "set";
  mkdir(where.c_str(), 0755);
  const RunResult c = RunMeasuredIn(where, GetParam(), {"c", "-l", "-s:10000", "-r:2", "set", DosPath(file)});
  ASSERT_EQ(c.exit_code, 0) << c.out.substr(c.out.size() - std::min<size_t>(c.out.size(), 500));
  EXPECT_TRUE(WithinMemoryBound(c.peak_memory_kb)) << c.peak_memory_kb;
  ASSERT_GT(Volumes(where, 'S').size(), 2900u);
  const std::string rows[] = {ReadFile(where + "/SET.R00"), ReadFile(where + "/SET.R01")};
  std::remove((where + "/SET.R00").c_str());
  std::remove((where + "/SET.R01").c_str());
  RunResult r = RunMeasuredIn(where, GetParam(), {"r", "-r:2", "set"});
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 500));
  EXPECT_TRUE(WithinMemoryBound(r.peak_memory_kb)) << r.peak_memory_kb;
  EXPECT_EQ(ReadFile(where + "/SET.R00"), rows[0]);
  EXPECT_EQ(ReadFile(where + "/SET.R01"), rows[1]);
}

// Where the hard limit of open files is below what the set needs, the run
// says so and stops: no volume is taken for lost because it could not be
// opened.
TEST_P(WideRecovery, AHardLimitOfOpenFilesBelowTheSetStopsTheRunWithAMessage) {
  const std::string file = FileFor(300, 1024, 12);
  const std::string where = dir / "set";
  ASSERT_EQ(Chop(where, GetParam(), 1024, 2, file).exit_code, 0);
  const size_t n = Volumes(where, 'S').size();
  auto limited = [&](const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "ulimit -n 200 && exec \"$0\" \"$@\"", GetParam()};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunIn(where, "/bin/sh", shell);
  };
  const std::string needs = "\nA set of " + std::to_string(n + 2) + " sundra files needs " +
                            std::to_string(2 * (n + 2) + 64) +
                            " files open at once, and this system allows 200 (ulimit -Hn): raise the limit. Halted.\n";
  std::remove((where + "/SET.S17").c_str());
  RunResult t = limited({"t", "set"});
  EXPECT_EQ(t.exit_code, 1);
  EXPECT_NE(t.out.find(needs), std::string::npos) << t.out.substr(t.out.size() - std::min<size_t>(t.out.size(), 500));
  ASSERT_EQ(Chop(where, GetParam(), 1024, 0, file).exit_code, 0);
  RunResult r = limited({"r", "-r:2", "set"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nA set of " + std::to_string(n) + " sundra files needs " + std::to_string(n + 164) +
                       " files open at once, and this system allows 200 (ulimit -Hn): raise the limit. Halted.\n"),
            std::string::npos)
      << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 500));
}

// A set of thousands of small volumes: the rebuild holds a window for each
// volume it rebuilds, not for each volume of the set, so r and s stay below
// the memory of every command, and give the set's bytes back.
TEST_P(WideRecovery, ARebuildOfThousandsOfVolumesStaysWithinTheMemoryBound) {
  const std::string file = FileFor(3000, 1024, 21);
  const std::string where = dir / "set";
  ASSERT_EQ(Chop(where, GetParam(), 1024, 3, file).exit_code, 0);
  const std::vector<std::pair<std::string, std::string>> whole = FilesOf(where);
  ASSERT_GT(whole.size(), 3000u);
  auto damage = [&]() {
    std::remove((where + "/SET.S07").c_str());
    std::remove((where + "/SET.S1999").c_str());
    std::string bytes = ReadFile(where + "/SET.S2500");
    bytes[600] ^= 0x40;
    WriteFile(where + "/SET.S2500", bytes);
  };
  for (const std::string& program : {GetParam(), OtherProgram(GetParam())}) {
    damage();
    RunResult repaired = RunMeasuredIn(where, program, {"r", "set"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.out.substr(repaired.out.size() -
                                                            std::min<size_t>(repaired.out.size(), 500));
    EXPECT_TRUE(FilesOf(where) == whole) << program;
    EXPECT_TRUE(WithinMemoryBound(repaired.peak_memory_kb)) << program << " " << repaired.peak_memory_kb;
    damage();
    RunResult spliced = RunMeasuredIn(where, program, {"s", "set", "-"});
    EXPECT_EQ(spliced.exit_code, 0) << program;
    EXPECT_TRUE(spliced.out == ReadFile(file)) << program;
    EXPECT_TRUE(WithinMemoryBound(spliced.peak_memory_kb)) << program << " " << spliced.peak_memory_kb;
    for (const auto& [name, bytes] : whole) WriteFile(where + "/" + name, bytes);
  }
}

// Past 256 volumes, where the code over GF(2^8) has no points left, the
// volumes of c --filter are those of the same chop into files, the recovery
// volumes among them; so are those of floppy-less gathering in both
// programs.
TEST_P(WideRecovery, FilterGivesTheVolumesOfTheSameChopIntoFiles) {
  const std::string file = FileFor(300, 1024, 9);
  const std::string plain = dir / "plain", run = dir / "run", out = run + "/out";
  ASSERT_EQ(Chop(plain, OtherProgram(GetParam()), 1024, 3, file).exit_code, 0);
  mkdir(run.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  RunResult through = Chop(run, GetParam(), 1024, 3, file, {"--filter=cat > out/$FILE"});
  ASSERT_EQ(through.exit_code, 0) << through.out.substr(through.out.size() - std::min<size_t>(through.out.size(), 500));
  ASSERT_GT(Volumes(out, 'S').size(), 256u);
  EXPECT_EQ(Volumes(out, 'R').size(), 3u);
  EXPECT_TRUE(FilesOf(out) == FilesOf(plain));
}

}  // namespace

BOTH_BINARIES(WideRecovery);
