// Damaged sets: small sets in each mode, with every single byte changed in two
// ways, cut at every length and each volume deleted, read by t and s. A damaged set must end in one
// of three ways: exit 0 with everything verified, exit 1 with one of the
// program's messages last on the console, or exit 1 after going on past the
// files that failed, which it names. Never a signal, never a run that
// does not end, never a file written beside the volumes or outside the
// current directory, never a rebuilt file accepted whose bytes are not those
// of a file that was stored (but for bit 0 of a byte in a 2.0 set, which the
// archive CRC does not see).
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// A run that went on past files that failed their checks ends with its
// summary, the line that names them, and exit code 1; so does a run that went
// on past a volume missing or cut short, which it named, where no file failed
// without the line.
const std::regex WENT_ON(
    "files (tested in|extracted from) [0-9]+ sundra files?\\.\n([0-9]+ files? failed: ([^\n]*)\n)?"
    "Runtime: [0-9]+ seconds\\.\n$");
const std::regex NAMED_GAP(
    "\n(Missing sundra file [^\n]+|Sundra file [^\n]+ is cut short: [0-9]+ of [0-9]+ bytes)\\.\n");

bool WentOn(const std::string& out, std::smatch& went_on) {
  return std::regex_search(out, went_on, WENT_ON) && (went_on[2].matched || std::regex_search(out, NAMED_GAP));
}

// What t and s may print last when they stop on a damaged set; %s is a path
// or a stored name.
const char* const READER_MESSAGES[] = {
    "Unable to open sundra file %s. Halted.\n",
    "\nNot a sundra file or wrong version.\n",
    "\nDamaged record header in %s.\n",
    "Premature end of stream found.\n",
    "No end of stream found.\n",
    "\nUnknown compression type.\n",
    "\nCorrupt Huffman stream found.\n",
    "Fatal error in InputBit!\n",
    "\nFailed CRC!\n",
    "\nUnable to create %s.",
    "\nError writing %s.\n",
};

bool EndsWithReaderMessage(const std::string& out) {
  for (std::string message : READER_MESSAGES) {
    size_t hole = message.find("%s");
    if (hole == std::string::npos) {
      if (EndsWith(out, message)) return true;
      continue;
    }
    std::string before = message.substr(0, hole), after = message.substr(hole + 2);
    if (!EndsWith(out, after)) continue;
    size_t end = out.size() - after.size();
    size_t start = out.rfind(before, end);
    if (start != std::string::npos && start + before.size() <= end && end - start - before.size() <= 300) return true;
  }
  return false;
}

// Thousands of small trees: on a disk file system removing them costs more
// than the runs, so they go to /dev/shm when it is a tmpfs.
struct RunsRoot {
  std::string path;
  explicit RunsRoot(const std::string& fallback) {
    struct statfs fs;
    std::string pattern =
        (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC ? std::string("/dev/shm") : fallback) +
        "/sundra-damage-XXXXXX";
    path = mkdtemp(&pattern[0]) != nullptr ? pattern : fallback;
  }
  ~RunsRoot() {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
};

struct SetRecipe {
  const char* label;
  std::vector<std::string> chop_args;  // before the set's name and the files
  std::vector<std::string> files;
  bool dense;  // every byte changed both ways; otherwise one way, alternating
};

struct Damaged {
  std::string what;
  std::vector<std::string> volumes;
  size_t deleted = std::string::npos;  // the volume not written
};

std::string Describe(const char* how, size_t volume, size_t position) {
  char text[128];
  std::snprintf(text, sizeof text, "%s at byte %zu of volume %02zu", how, position, volume);
  return text;
}

// SUNDRA_DAMAGE_EVERY=N keeps about one damaged copy in N, spread over every
// kind of damage and every byte, for the slow builds of the sanitizers; all
// of them by default.
size_t DamageSampleEvery() {
  const char* every = std::getenv("SUNDRA_DAMAGE_EVERY");
  long n = every != nullptr ? std::atol(every) : 1;
  return n > 1 ? static_cast<size_t>(n) : 1;
}

bool InSample(size_t k, size_t every) {
  return every == 1 || (static_cast<uint32_t>(k * 2654435761u) >> 16) % every == 0;
}

std::vector<Damaged> DamagedCopies(const std::vector<std::string>& volumes, bool dense) {
  std::vector<Damaged> copies;
  for (size_t v = 0; v < volumes.size(); ++v) {
    for (size_t p = 0; p < volumes[v].size(); ++p) {
      for (uint8_t change : {uint8_t{0xFF}, uint8_t{0x01}}) {
        if (!dense && (p % 2 == 0) != (change == 0xFF)) continue;
        Damaged d{Describe(change == 0xFF ? "all bits flipped" : "low bit flipped", v, p), volumes};
        d.volumes[v][p] = static_cast<char>(d.volumes[v][p] ^ change);
        copies.push_back(d);
      }
    }
    for (size_t length = 0; length < volumes[v].size(); ++length) {
      Damaged d{Describe("cut", v, length), volumes};
      d.volumes[v].resize(length);
      copies.push_back(d);
    }
    copies.push_back({Describe("deleted", v, 0), volumes, v});
  }
  return copies;
}

// The archive CRC cannot see bit 0 of a byte: entries 2k and 2k + 1 of its
// table are equal, so a byte whose low bit has flipped gives the same CRC.
// A stored byte of a 2.0 set damaged so is accepted by design; every other
// change is caught, and in a long-form set, whose CRC-32C sees every bit, that one too.
std::string WithoutLowBits(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(c & ~1);
  return bytes;
}

const std::vector<std::string> SMALL = {"A.TXT", "B.BIN", "C.TXT"};
const SetRecipe RECIPES[] = {
    {"stored", {"-c:0"}, SMALL, true},
    {"rle8", {"-c:1"}, SMALL, true},
    {"huffman", {"-c:2"}, SMALL, true},
    {"rle8_volumes", {"-c:1", "-s:1024"}, {"LONG.BIN", "C.TXT"}, false},
    {"huffman_volumes", {"-c:2", "-s:1024"}, {"LONG.TXT", "A.TXT"}, false},
    {"long_stored", {"-l", "-c:0"}, SMALL, true},
    {"long_rle8_volumes", {"-l", "-c:1", "-s:1024"}, {"LONG.BIN", "C.TXT"}, false},
    {"long_huffman_volumes", {"-l", "-c:2", "-s:1024"}, {"LONG.TXT", "A.TXT"}, false},
};

// One case per program and recipe, so that ctest spreads the sweeps.
class Damage : public ::testing::TestWithParam<std::tuple<std::string, size_t>> {
 protected:
  TempDir dir;
  std::vector<std::string> originals;
  const std::string& Binary() const { return std::get<0>(GetParam()); }
  const SetRecipe& Recipe() const { return RECIPES[std::get<1>(GetParam())]; }

  std::vector<std::string> ChopSet(const SetRecipe& recipe) {
    std::string where = dir / recipe.label;
    mkdir(where.c_str(), 0755);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), recipe.chop_args.begin(), recipe.chop_args.end());
    args.push_back("set");
    for (const std::string& f : recipe.files) args.push_back("..\\src\\" + f);
    RunResult r = RunIn(where, Binary(), args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> volumes;
    for (size_t i = 0; FileExists(where + "/" + VolumeFile("SET", i)); ++i)
      volumes.push_back(ReadFile(where + "/" + VolumeFile("SET", i)));
    return volumes;
  }

  // Runs t and s over every copy, each in a tree of its own: VOL/ holds the
  // volumes, T/ and S/ are the current directories of the two commands.
  // Gives the number of faults found, reporting the first few.
  int Sweep(const std::string& label, const std::vector<Damaged>& copies, bool exact) {
    RunsRoot runs(dir.path);
    const std::string& root = runs.path;
    std::vector<Job> tests, splices;
    for (size_t k = 0; k < copies.size(); ++k) {
      std::string tree = root + "/" + std::to_string(k);
      for (const std::string& d : {tree, tree + "/VOL", tree + "/T", tree + "/S"}) mkdir(d.c_str(), 0755);
      for (size_t v = 0; v < copies[k].volumes.size(); ++v) {
        if (v != copies[k].deleted) WriteFile(tree + "/VOL/" + VolumeFile("SET", v), copies[k].volumes[v]);
      }
      tests.push_back({tree + "/T", {"t", "..\\VOL\\set"}});
      splices.push_back({tree + "/S", {"s", "..\\VOL\\set"}});
    }
    std::vector<RunResult> tested = RunAll(Binary(), tests, 30);
    std::vector<RunResult> spliced = RunAll(Binary(), splices, 30);

    static const std::regex tested_all("files tested in [0-9]+ sundra files?\\.\nRuntime: [0-9]+ seconds\\.\n$");
    static const std::regex spliced_all("files extracted from [0-9]+ sundra files?\\.\nRuntime: [0-9]+ seconds\\.\n$");
    std::set<std::string> stored;
    for (const std::string& original : originals) stored.insert(exact ? original : WithoutLowBits(original));
    int faults = 0;
    auto fault = [&](size_t k, const std::string& what, const RunResult& r) {
      if (++faults <= 10) ADD_FAILURE() << label << ", " << copies[k].what << ": " << what << "\n" << r.out;
    };
    for (size_t k = 0; k < copies.size(); ++k) {
      std::string tree = root + "/" + std::to_string(k);
      for (int command = 0; command < 2; ++command) {
        const RunResult& r = command == 0 ? tested[k] : spliced[k];
        const char* name = command == 0 ? "t" : "s";
        if (r.exit_code == TIMED_OUT)
          fault(k, std::string(name) + " did not end", r);
        else if (r.exit_code == 0 && !std::regex_search(r.out, command == 0 ? tested_all : spliced_all)) {
          fault(k, std::string(name) + " ended with 0 without its summary", r);
        } else if (std::smatch went_on; r.exit_code == 1 && !EndsWithReaderMessage(r.out) && !WentOn(r.out, went_on)) {
          fault(k, std::string(name) + " ended with 1 without one of its messages", r);
        } else if (r.exit_code != 0 && r.exit_code != 1) {
          fault(k, std::string(name) + " ended with " + std::to_string(r.exit_code), r);
        }
      }
      if (ListNames(tree) != std::vector<std::string>{"S", "T", "VOL"}) fault(k, "a file beside the trees", spliced[k]);
      if (!ListNames(tree + "/T").empty()) fault(k, "t wrote a file", tested[k]);
      std::vector<std::string> volumes = ListNames(tree + "/VOL");
      const size_t written = copies[k].volumes.size() - (copies[k].deleted == std::string::npos ? 0 : 1);
      if (volumes.size() != written) fault(k, "a file beside the volumes", spliced[k]);
      for (size_t v = 0; v < copies[k].volumes.size(); ++v) {
        if (v != copies[k].deleted && ReadFile(tree + "/VOL/" + VolumeFile("SET", v)) != copies[k].volumes[v])
          fault(k, "a volume was changed", spliced[k]);
      }
      // A run that went on past a failed file accepts every file it does not name.
      std::smatch went_on;
      std::string failed_names;
      bool accepted_all = spliced[k].exit_code == 0;
      if (spliced[k].exit_code == 1 && WentOn(spliced[k].out, went_on)) {
        failed_names = ", " + went_on[3].str() + ", ";
        accepted_all = true;
      }
      for (const std::string& made : ListNames(tree + "/S")) {
        struct stat st;
        std::string path = tree + "/S/" + made;
        bool failed = failed_names.find(", " + made + ", ") != std::string::npos;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
          fault(k, "s made something other than a file", spliced[k]);
        else if (accepted_all && !failed &&
                 stored.count(exact ? ReadFile(path) : WithoutLowBits(ReadFile(path))) == 0) {
          fault(k, "s accepted " + made + " with bytes that were never stored", spliced[k]);
        }
      }
    }
    return faults;
  }
};

TEST_P(Damage, EveryDamagedSetEndsCleanly) {
  const std::string src = dir / "src";
  mkdir(src.c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> files = {{"A.TXT", TextLike(300, 1)},
                                                                  {"B.BIN", RandomBytes(100, 2)},
                                                                  {"C.TXT", ""},
                                                                  {"LONG.TXT", TextLike(4000, 3)},
                                                                  {"LONG.BIN", RandomBytes(2500, 4)}};
  for (const auto& [name, bytes] : files) {
    WriteFile(src + "/" + name, bytes);
    originals.push_back(bytes);
  }
  const SetRecipe& recipe = Recipe();
  std::vector<std::string> volumes = ChopSet(recipe);
  ASSERT_FALSE(volumes.empty()) << recipe.label;
  const std::vector<std::string>& a = recipe.chop_args;
  if (std::find(a.begin(), a.end(), "-s:1024") != a.end()) {
    EXPECT_GE(volumes.size(), 2u) << recipe.label;
  }
  std::vector<Damaged> copies;
  const size_t every = DamageSampleEvery();
  size_t k = 0;
  for (Damaged& d : DamagedCopies(volumes, recipe.dense)) {
    if (InSample(k++, every)) copies.push_back(std::move(d));
  }
  bool long_form = std::find(a.begin(), a.end(), "-l") != a.end();
  EXPECT_EQ(Sweep(recipe.label, copies, long_form), 0) << recipe.label;
  std::cout << "[ damage   ] " << copies.size() << " damaged sets, each read by t and s\n";
  RecordProperty("damaged_sets", static_cast<int>(copies.size()));
}

INSTANTIATE_TEST_SUITE_P(Both, Damage,
                         ::testing::Combine(::testing::ValuesIn(ProgramsUnderTest()),
                                            ::testing::Range(size_t{0}, std::size(RECIPES))),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, size_t>>& param_info) {
                           const bool i386 = std::get<0>(param_info.param).find("sundra386") != std::string::npos;
                           return std::string(i386 ? "i386_" : "native_") +
                                  RECIPES[std::get<1>(param_info.param)].label;
                         });

}  // namespace
