// Chop in modes 1 and 2 codes several files at once when it may use more than
// one processor. Whatever happens, a run must give what the same run on one
// processor gives: the same console, exit code, volumes and directory, also
// when a file in the middle fails and the run stops there.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

struct InputFile {
  std::string name;
  std::string bytes;
  int64_t sparse_size = 0;  // a file of this size with no data, when not 0
};

// Runs with the affinity of this thread, which the program inherits, cut to
// its first processor: the program then codes one file after the other.
RunResult RunOnOneProcessor(const std::string& dir, const std::string& binary, const std::vector<std::string>& args) {
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  RunResult result = RunIn(dir, binary, args);
  sched_setaffinity(0, sizeof all, &all);
  return result;
}

int ProcessorsHere() {
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  return CPU_COUNT(&all);
}

void PutFiles(const std::string& dir, const std::vector<InputFile>& files) {
  for (const InputFile& file : files) {
    std::string path = dir + "/" + file.name;
    size_t slash = file.name.find('/');
    if (slash != std::string::npos) mkdir((dir + "/" + file.name.substr(0, slash)).c_str(), 0755);
    WriteFile(path, file.bytes);
    if (file.sparse_size != 0) {
      ASSERT_EQ(truncate(path.c_str(), file.sparse_size), 0) << path;
    }
    // One time for every copy, so that two runs' headers agree however long
    // the copies took to write.
    const timespec times[2] = {{978352496, 0}, {978352496, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
}

// Everything a run leaves in `dir`: each name and its bytes; sparse inputs by name only.
std::string DirectoryState(const std::string& dir) {
  std::string state;
  for (const std::string& name : ListNames(dir)) {
    struct stat status;
    stat((dir + "/" + name).c_str(), &status);
    state += name + "\n";
    if (status.st_size < (int64_t{1} << 24)) state += ReadFile(dir + "/" + name) + "\n";
  }
  return state;
}

std::string Runs(const std::string& text, size_t count, uint32_t seed) {
  std::string bytes;
  uint32_t x = seed;
  while (bytes.size() < count) {
    x = x * 1103515245u + 12345u;
    bytes.append(1 + (x >> 16) % 400, static_cast<char>(text[(x >> 8) % text.size()]));
  }
  bytes.resize(count);
  return bytes;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class ParallelChop : public BothBinaries {
 protected:
  void SetUp() override {
    if (ProcessorsHere() < 2) GTEST_SKIP() << "one processor: every run codes one file at a time";
  }
};

struct SetCase {
  const char* name;
  std::vector<std::string> switches;
  std::vector<InputFile> files;
  int exit_code;
  std::vector<std::string> masks = {"*.*"};
};

TEST_P(ParallelChop, GivesWhatOneProcessorGives) {
  const std::string volume_of_another_set = Signature() + EndRecord();
  const std::vector<InputFile> mixed = {
      {"EMPTY.DAT", ""},
      {"ONE.DAT", "x"},
      {"NOTE.TXT", TextLike(100, 1)},
      {"CROSSES.TXT", TextLike(70000, 2)},  // past one buffer of input
      {"NOISE.BIN", RandomBytes(150000, 3)},
      {"RUNS.BIN", Runs("ab\n", 200000, 4)},
      {"LONG.TXT", TextLike(300000, 5)},
      {"TINY.TXT", TextLike(30, 6)},
      {"ZERO.BIN", std::string(90000, '\0')},
  };
  std::vector<InputFile> with_volume_names = mixed;
  // A file named as a volume this run would write before its turn, which
  // stops the run there, and a volume of another set.
  with_volume_names.push_back({"SET.S01", TextLike(5000, 7)});
  with_volume_names.push_back({"OLD.S00", volume_of_another_set});
  std::vector<InputFile> too_large = mixed;
  too_large.push_back({"MIDDLE.BIN", "", int64_t{1} << 32});
  // Two different files of one stored name, the second in the middle of its mask's files.
  std::vector<InputFile> one_name_twice;
  for (const char* folder : {"A", "B"}) {
    for (const char* name : {"F1.TXT", "F2.TXT", "SAME.TXT", "F3.TXT"}) {
      one_name_twice.push_back(
          {std::string(folder) + "/" + name, TextLike(20000, static_cast<uint32_t>(folder[0] + name[1]))});
    }
  }
  one_name_twice.pop_back();

  const SetCase cases[] = {
      {"RLE8, several volumes", {"-c:1", "-s:60000"}, mixed, 0},
      {"Huffman, several volumes", {"-c:2", "-s:60000"}, mixed, 0},
      {"Huffman, one volume", {"-c:2"}, mixed, 0},
      {"RLE8, names of volumes among the files", {"-c:1", "-s:20000"}, with_volume_names, 1},
      {"Huffman, names of volumes among the files", {"-c:2", "-s:20000"}, with_volume_names, 1},
      {"RLE8, a file too large in the middle", {"-c:1", "-s:60000"}, too_large, 1},
      {"Huffman, a file too large in the middle", {"-c:2", "-s:60000"}, too_large, 1},
      {"RLE8, a second file of a stored name", {"-c:1", "-s:30000"}, one_name_twice, 1, {"A\\*.*", "B\\*.*"}},
      {"Huffman, a second file of a stored name", {"-c:2", "-s:30000"}, one_name_twice, 1, {"A\\*.*", "B\\*.*"}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir one, many;
    PutFiles(one.path, c.files);
    PutFiles(many.path, c.files);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("set");
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    RunResult serial = RunOnOneProcessor(one.path, GetParam(), args);
    RunResult parallel = RunIn(many.path, GetParam(), args);
    EXPECT_EQ(serial.exit_code, c.exit_code) << serial.out;
    EXPECT_EQ(parallel.exit_code, serial.exit_code);
    EXPECT_EQ(Console(parallel.out), Console(serial.out));
    EXPECT_TRUE(DirectoryState(many.path) == DirectoryState(one.path));  // bytes too many for a diff
  }
}

// The encoders copy the work files into the places the writer lays out for
// them: a volume's end falls where one processor puts it, right after a work
// file, right after a header, short of a header, which then goes whole into
// the next volume, and within a work file that spans three volumes.
TEST_P(ParallelChop, VolumeEndsFallWhereOneProcessorPutsThem) {
  const std::vector<InputFile> files = {{"A.BIN", RandomBytes(90000, 41)},
                                        {"B.BIN", TextLike(80000, 42)},
                                        {"C.BIN", RandomBytes(70000, 43)},
                                        {"D.BIN", Runs("xy", 60000, 44)}};
  for (const char* mode : {"-c:1", "-c:2"}) {
    SCOPED_TRACE(mode);
    // The first record's header and coded bytes, from a set of it alone and
    // one of an empty file of a name as long.
    auto first_volume = [&](const InputFile& file) {
      TempDir alone;
      PutFiles(alone.path, {file});
      EXPECT_EQ(RunIn(alone.path, GetParam(), {"c", mode, "set", file.name}).exit_code, 0);
      return static_cast<int64_t>(ReadFile(alone.path + "/SET.S00").size() - Signature().size() - EndRecord().size());
    };
    const int64_t header = first_volume({"E.BIN", ""});
    const int64_t record = first_volume(files[0]);
    ASSERT_GT(record, 3 * header);
    const int64_t signature = static_cast<int64_t>(Signature().size());
    const struct {
      const char* name;
      int64_t limit;
    } limits[] = {
        {"a work file ends a volume", signature + record},
        {"a header ends a volume", signature + record + header},
        {"a header does not fit", signature + record + header - 1},
        {"a work file spans three volumes", signature + record / 3},
    };
    for (const auto& limit : limits) {
      SCOPED_TRACE(limit.name);
      TempDir one, many;
      PutFiles(one.path, files);
      PutFiles(many.path, files);
      const std::vector<std::string> args = {"c", mode, "-s:" + std::to_string(limit.limit), "set", "*.BIN"};
      RunResult serial = RunOnOneProcessor(one.path, GetParam(), args);
      RunResult parallel = RunIn(many.path, GetParam(), args);
      EXPECT_EQ(serial.exit_code, 0) << serial.out;
      EXPECT_EQ(parallel.exit_code, 0);
      EXPECT_EQ(Console(parallel.out), Console(serial.out));
      EXPECT_TRUE(DirectoryState(many.path) == DirectoryState(one.path));
    }
  }
}

// With -p the writer, waiting for a file the encoders prepare ahead, shows
// its passes as its encoder notes them: each file's lines, in the order of
// the files, are its passes in the order they run, each rising to 100 %,
// and its copy into the volumes last. The first file's coding outlasts the
// handing in of the files, so its coding pass is seen; the console and the
// volumes are those of the run without -p.
TEST_P(ParallelChop, ProgressShowsThePassesTheWriterWaitsFor) {
  std::vector<InputFile> files;
  for (int i = 0; i < 4; ++i) files.push_back({"F" + std::to_string(i) + ".BIN", RandomBytes(4000000, 20 + i)});
  static const std::regex LINE(
      "(F[0-9])\\.BIN: (CRC pass, |coding pass, )?([0-9]+) of 4000000 bytes, ([0-9]+)%, [0-9]+\\.[0-9] MB/s, [0-9:?]+ "
      "left");
  const std::vector<std::string> order = {"CRC pass, ", "coding pass, ", ""};
  TempDir plain, shown;
  PutFiles(plain.path, files);
  PutFiles(shown.path, files);
  RunResult without = RunIn(plain.path, GetParam(), {"c", "-c:2", "-s:3000000", "set", "*.BIN"});
  RunSetup setup;
  setup.error_path = dir / "errors";
  RunResult with = RunWith(shown.path, GetParam(), {"c", "-p", "-c:2", "-s:3000000", "set", "*.BIN"}, setup);
  ASSERT_EQ(with.exit_code, 0) << with.out;
  EXPECT_EQ(Console(with.out), Console(without.out));
  EXPECT_TRUE(DirectoryState(shown.path) == DirectoryState(plain.path));  // bytes too many for a diff
  const std::string errors = ReadFile(dir / "errors");
  std::vector<std::pair<std::string, size_t>> groups;  // (file, pass) in the order shown
  int last_percent = 0;
  for (size_t start = 0, end; (end = errors.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = errors.substr(start, end - start);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, LINE)) << line;
    const size_t pass = static_cast<size_t>(std::find(order.begin(), order.end(), parts[2]) - order.begin());
    if (groups.empty() || groups.back() != std::make_pair(std::string(parts[1]), pass)) {
      if (!groups.empty()) {
        EXPECT_EQ(last_percent, 100) << line;
        EXPECT_LT(groups.back(), std::make_pair(std::string(parts[1]), pass)) << line;
      }
      groups.emplace_back(parts[1], pass);
      last_percent = -1;
    }
    EXPECT_GT(std::stoi(parts[4]), last_percent) << line;
    last_percent = std::stoi(parts[4]);
  }
  EXPECT_EQ(last_percent, 100);
  for (int i = 0; i < 4; ++i) {
    const std::pair<std::string, size_t> copy = {"F" + std::to_string(i), 2};
    EXPECT_NE(std::find(groups.begin(), groups.end(), copy), groups.end()) << errors;
  }
  EXPECT_NE(std::find(groups.begin(), groups.end(), std::make_pair(std::string("F0"), size_t{1})), groups.end())
      << errors;
}

// The work files lie in the current directory, here a small disk, and the
// volumes elsewhere. The files coded ahead of the writer hold their work
// files at once: the run must still fail only where and as the run on one
// processor fails, and succeed where it succeeds.
TEST_P(ParallelChop, AFullDiskUnderTheWorkFilesStopsWhereOneProcessorStops) {
  std::string failure = EnterPrivateMounts();
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;
  std::vector<InputFile> each_fits;
  for (int i = 0; i < 6; ++i) each_fits.push_back({"F" + std::to_string(i) + ".BIN", RandomBytes(60000, 20 + i)});
  std::vector<InputFile> middle_too_big = each_fits;
  middle_too_big[3].bytes = RandomBytes(200000, 30);
  const SetCase cases[] = {
      {"RLE8, every work file fits alone", {"-c:1", "-s:50000"}, each_fits, 0},
      {"Huffman, every work file fits alone", {"-c:2", "-s:50000"}, each_fits, 0},
      {"RLE8, the middle work file does not fit", {"-c:1", "-s:50000"}, middle_too_big, 1},
      {"Huffman, the middle work file does not fit", {"-c:2", "-s:50000"}, middle_too_big, 1},
  };
  constexpr int64_t DISK = 40 * 4096;
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir src, one, many;
    PutFiles(src.path, c.files);
    RunResult runs[2];
    for (int run = 0; run < 2; ++run) {
      const std::string& out = run == 0 ? one.path : many.path;
      std::string disk = out + "/disk";
      mkdir(disk.c_str(), 0755);
      std::string size = "size=" + std::to_string(DISK);
      ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()), 0) << std::strerror(errno);
      std::vector<std::string> args = {"c"};
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      args.push_back(DosPath(out + "/set"));
      args.push_back(DosPath(src.path + "/*.*"));
      runs[run] = run == 0 ? RunOnOneProcessor(disk, GetParam(), args) : RunIn(disk, GetParam(), args);
      EXPECT_TRUE(ListNames(disk).empty() || c.exit_code != 0) << "the work file was not removed";
      umount2(disk.c_str(), MNT_DETACH);
      rmdir(disk.c_str());
    }
    EXPECT_EQ(runs[0].exit_code, c.exit_code) << runs[0].out;
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
    // The volumes' directories differ in name only.
    EXPECT_EQ(Console(Replace(runs[1].out, Upper(DosPath(many.path)), "OUT")),
              Console(Replace(runs[0].out, Upper(DosPath(one.path)), "OUT")));
    EXPECT_TRUE(DirectoryState(many.path) == DirectoryState(one.path));  // bytes too many for a diff
  }
}

// The volumes' disk fills: the encoders' copies, which write in any order,
// stop short of it, and the run stops at the record where one processor
// stops, with its console.
TEST_P(ParallelChop, AFullDiskUnderTheVolumesStopsWhereOneProcessorStops) {
  std::string failure = EnterPrivateMounts();
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;
  std::vector<InputFile> files;
  for (int i = 0; i < 8; ++i) files.push_back({"F" + std::to_string(i) + ".BIN", RandomBytes(60000, 50 + i)});
  for (const char* mode : {"-c:1", "-c:2"}) {
    SCOPED_TRACE(mode);
    TempDir src, one, many;
    PutFiles(src.path, files);
    RunResult runs[2];
    for (int run = 0; run < 2; ++run) {
      const std::string& out = run == 0 ? one.path : many.path;
      std::string disk = out + "/disk";
      mkdir(disk.c_str(), 0755);
      ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=163840"), 0) << std::strerror(errno);
      const std::vector<std::string> args = {"c", mode, "-s:50000", DosPath(disk + "/set"), DosPath(src.path + "/*.*")};
      runs[run] = run == 0 ? RunOnOneProcessor(out, GetParam(), args) : RunIn(out, GetParam(), args);
      EXPECT_TRUE(ListNames(disk).empty()) << "a volume of the stopped run was left";
      umount2(disk.c_str(), MNT_DETACH);
      rmdir(disk.c_str());
    }
    EXPECT_EQ(runs[0].exit_code, 1) << runs[0].out;
    EXPECT_EQ(runs[1].exit_code, 1);
    EXPECT_EQ(Console(Replace(runs[1].out, Upper(DosPath(many.path)), "OUT")),
              Console(Replace(runs[0].out, Upper(DosPath(one.path)), "OUT")));
    EXPECT_TRUE(DirectoryState(many.path) == DirectoryState(one.path));
  }
}

BOTH_BINARIES(ParallelChop);

}  // namespace
