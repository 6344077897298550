// Recovery volumes written by c -r:<k>: the data volumes are those of the same
// run without -r, and each recovery volume is its index and its row of the
// Reed-Solomon code over the data volumes, recomputed here byte by byte.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// GF(2^8) over x^8+x^4+x^3+x^2+1, by shift and add.
uint8_t Mul(uint8_t a, uint8_t b) {
  unsigned product = 0, x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1 << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(product);
}

uint8_t Inv(uint8_t a) {
  for (int b = 1; b < 256; ++b) {
    if (Mul(a, static_cast<uint8_t>(b)) == 1) return static_cast<uint8_t>(b);
  }
  return 0;
}

uint64_t BlocksOf(uint64_t length, uint64_t block) { return (length + block - 1) / block; }

// The recovery volumes of a set's data volumes, as the layout of the manual
// gives them.
std::vector<std::string> ExpectedRecovery(const std::vector<std::string>& data, int k) {
  const uint64_t n = data.size();
  uint64_t longest = 0;
  for (const std::string& v : data) longest = std::max<uint64_t>(longest, v.size());
  auto index_size = [&](uint64_t block) {
    uint64_t blocks = 0;
    for (const std::string& v : data) blocks += BlocksOf(v.size(), block);
    return 44 + 12 * n + 4 * blocks + 4 * k * BlocksOf(longest, block) + 4;
  };
  uint64_t block = 4096;
  while (block < 512 * (n + k)) block *= 2;
  while (block < (1u << 26) && !(99 * index_size(block) < BlocksOf(longest, block) * block)) block *= 2;
  const uint64_t m = BlocksOf(longest, block);

  std::string volume_table, data_crcs;
  for (const std::string& v : data) {
    volume_table += Le64(v.size()) + Le32(Crc32c(v));
    for (uint64_t at = 0; at < v.size(); at += block) data_crcs += Le32(Crc32c(v.substr(at, block)));
  }
  std::vector<std::string> rows(k, std::string(m * block, '\0'));
  std::string row_crcs;
  for (int r = 0; r < k; ++r) {
    for (uint64_t c = 0; c < n; ++c) {
      std::array<uint8_t, 256> times{};
      const uint8_t coef = Inv(static_cast<uint8_t>((128 + r) ^ c));
      for (int x = 0; x < 256; ++x) times[x] = Mul(coef, static_cast<uint8_t>(x));
      for (size_t i = 0; i < data[c].size(); ++i)
        rows[r][i] ^= static_cast<char>(times[static_cast<uint8_t>(data[c][i])]);
    }
    for (uint64_t j = 0; j < m; ++j) row_crcs += Le32(Crc32c(rows[r].substr(j * block, block)));
  }
  const std::string identity = Le32(Crc32c(volume_table)) + Le32(Crc32c(data_crcs));
  std::vector<std::string> volumes;
  for (int r = 0; r < k; ++r) {
    std::string index = std::string("SUNDRA REC\x1A\0", 12) + identity + Le16(static_cast<uint16_t>(n)) +
                        Le16(static_cast<uint16_t>(k)) + Le16(static_cast<uint16_t>(r)) + Le16(0) +
                        Le32(static_cast<uint32_t>(block)) + Le64(m) + Le32(static_cast<uint32_t>(index_size(block))) +
                        volume_table + data_crcs + row_crcs;
    index += Le32(Crc32c(index));
    volumes.push_back(index + rows[r]);
  }
  return volumes;
}

std::vector<std::string> SetVolumes(const std::string& dir, const std::string& set, char kind) {
  std::vector<std::string> volumes;
  for (int i = 0; i < 100; ++i) {
    std::string path = dir + "/" + set + "." + kind + (i < 10 ? "0" : "") + std::to_string(i);
    if (!FileExists(path)) break;
    volumes.push_back(ReadFile(path));
  }
  return volumes;
}

struct RecoveryCase {
  std::vector<std::string> switches;  // besides -r
  int k;
  std::vector<size_t> sizes;  // of the files stored, random bytes and text in turn
};

const RecoveryCase CASES[] = {
    {{}, 1, {1000}},                      // one volume
    {{"-s:1024"}, 2, {5000, 300}},        // an uneven last volume
    {{"-s:2048", "-c:2"}, 3, {20000}},    // Huffman code
    {{"-s:4096", "-l"}, 5, {30000, 7}},   // the long form; more rows than are written at once
    {{"-s:1024", "-c:1"}, 4, {40000}},    // 30 volumes and more
    {{"-s:70000"}, 2, {300000, 100000}},  // volumes of many blocks
    {{"-s:600000"}, 5, {1500000}},        // volumes of several chunks, each written as the next is computed
    {{"-s:1024"}, 10, {90000}},           // blocks wider than a chunk
};

class Recovery : public BothBinaries {
 protected:
  // The files of a case in `where`, and the same set of them written with
  // and without -r in two directories of their own.
  std::vector<std::string> Chop(const RecoveryCase& c, const std::string& where, const std::string& set_dir,
                                bool recovery) {
    mkdir(set_dir.c_str(), 0755);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    if (recovery) args.push_back("-r:" + std::to_string(c.k));
    args.push_back(DosPath(set_dir + "/set"));
    for (size_t i = 0; i < c.sizes.size(); ++i) args.push_back(DosPath(where + "/f" + std::to_string(i)));
    return args;
  }
};

TEST_P(Recovery, DataVolumesStayAndRecoveryVolumesAreTheCode) {
  int number = 0;
  for (const RecoveryCase& c : CASES) {
    const std::string where = dir / ("case" + std::to_string(++number));
    mkdir(where.c_str(), 0755);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      WriteFile(where + "/f" + std::to_string(i),
                i % 2 ? TextLike(c.sizes[i], 40 + i) : RandomBytes(c.sizes[i], 40 + i));
    }
    ASSERT_EQ(Run(Chop(c, where, where + "/plain", false)).exit_code, 0);
    RunResult result = Run(Chop(c, where, where + "/with", true));
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const std::vector<std::string> data = SetVolumes(where + "/with", "SET", 'S');
    EXPECT_TRUE(data == SetVolumes(where + "/plain", "SET", 'S')) << number;
    EXPECT_TRUE(SetVolumes(where + "/with", "SET", 'R') == ExpectedRecovery(data, c.k)) << number << " " << data.size();
    EXPECT_EQ(SetVolumes(where + "/with", "SET", 'R').size(), static_cast<size_t>(c.k));
    EXPECT_EQ(SetVolumes(where + "/plain", "SET", 'R').size(), 0u);
  }
}

TEST_P(Recovery, SaysWhatItWrote) {
  WriteFile(dir / "a", RandomBytes(1500, 3));
  RunResult result = Run({"c", "-s:1024", "/R:2", "t", "a"});
  EXPECT_EQ(Console(result.out), BANNER + "\nChopping T.S00 :             " + std::string(12, '\b') +
                                     "A           \nChopping T.S01 :             " +
                                     "\nWriting recovery files T.R00 to T.R01 : \n1 files added to 2 sundra files." +
                                     "\n2 recovery files added.\nRuntime: # seconds.\n");
  result = Run({"c", "-r:1", "t", "a"});
  EXPECT_EQ(Console(result.out), BANNER + "\nChopping T.S00 :             " + std::string(12, '\b') + "A           " +
                                     "\nWriting recovery file T.R00 : \n1 files added to 1 sundra file." +
                                     "\n1 recovery file added.\nRuntime: # seconds.\n");
  // Rows an earlier set had beyond the new ones are gone.
  EXPECT_TRUE(FileExists(dir / "T.R00"));
  EXPECT_FALSE(FileExists(dir / "T.R01"));
}

// A set written again without -r keeps none of the older set's recovery
// volumes; a file of such a name that is not one stays.
TEST_P(Recovery, ASetWrittenAgainWithoutRecoveryKeepsNoneOfTheOld) {
  WriteFile(dir / "a", RandomBytes(1500, 3));
  ASSERT_EQ(Run({"c", "-r:3", "t", "a"}).exit_code, 0);
  WriteFile(dir / "T.R02", "not a recovery volume");
  ASSERT_EQ(Run({"c", "t", "a"}).exit_code, 0);
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"T.R02", "T.S00", "a"}));
  EXPECT_EQ(ReadFile(dir / "T.R02"), "not a recovery volume");
}

// A mask never stores a recovery volume, of this set or another.
TEST_P(Recovery, MasksSkipRecoveryVolumes) {
  const std::string where = dir / "w";
  mkdir(where.c_str(), 0755);
  WriteFile(where + "/a.bin", RandomBytes(3000, 5));
  ASSERT_EQ(Run({"c", "-r:2", DosPath(where + "/old"), DosPath(where + "/a.bin")}).exit_code, 0);
  RunResult result = Run({"c", DosPath(where + "/new"), DosPath(where + "/*.*")});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  EXPECT_NE(result.out.find("1 files added to 1 sundra file."), std::string::npos) << result.out;
}

// r makes lost and damaged recovery volumes of a set of several windows
// anew, beside a lost data volume, as the layout gives them.
TEST_P(Recovery, RepairMakesRecoveryVolumesAnewAsTheLayoutGivesThem) {
  WriteFile(dir / "a", RandomBytes(2500000, 21));
  WriteFile(dir / "b", TextLike(400000, 22));
  ASSERT_EQ(Run({"c", "-c:0", "-s:700000", "-r:4", "set", "a", "b"}).exit_code, 0);
  const std::vector<std::string> data = SetVolumes(dir.path, "SET", 'S');
  const std::vector<std::string> expected = ExpectedRecovery(data, 4);
  ASSERT_TRUE(SetVolumes(dir.path, "SET", 'R') == expected);
  unlink((dir / "SET.R01").c_str());
  unlink((dir / "SET.S02").c_str());
  std::string damaged = expected[3];
  damaged[damaged.size() / 2] ^= 0x5A;
  WriteFile(dir / "SET.R03", damaged);
  RunResult r = Run({"r", "set"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(SetVolumes(dir.path, "SET", 'S') == data);
  EXPECT_TRUE(SetVolumes(dir.path, "SET", 'R') == expected);
}

// The two programs write the same recovery volumes, of the same files.
TEST(RecoveryBothPrograms, WriteTheSameBytes) {
  TempDir dir;
  WriteFile(dir / "a", RandomBytes(200000, 9));
  WriteFile(dir / "b", TextLike(50000, 10));
  for (const std::string& binary : {std::string(SUNDRA_BIN), std::string(SUNDRA386_BIN)}) {
    const std::string set = binary == SUNDRA_BIN ? "native" : "i386";
    mkdir((dir / set).c_str(), 0755);
    ASSERT_EQ(RunIn(dir.path, binary, {"c", "-s:30000", "-c:2", "-r:3", set + "\\set", "a", "b"}).exit_code, 0);
  }
  EXPECT_TRUE(SetVolumes(dir / "native", "SET", 'S') == SetVolumes(dir / "i386", "SET", 'S'));
  EXPECT_TRUE(SetVolumes(dir / "native", "SET", 'R') == SetVolumes(dir / "i386", "SET", 'R'));
  EXPECT_EQ(SetVolumes(dir / "native", "SET", 'R').size(), 3u);
}

BOTH_BINARIES(Recovery);

}  // namespace
