// Files of several GiB, sparse on disk and never held in memory: stored in one
// volume and in volumes of a gigabyte, tested and spliced back; a file of 4 GiB
// or more cannot be stored without -l, since a 2.0 record's size field has 32 bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

constexpr int64_t THREE_GIB = 3LL << 30;
constexpr int64_t FOUR_GIB = 4LL << 30;
const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";

// Zeros, with a few marks: at the start, across the end of the first volume of
// a gigabyte, across 2 GiB, and at the very end.
const std::vector<std::pair<int64_t, std::string>> MARKS = {
    {0, "first bytes"},
    {1000000000 - 38 - 5, "across the volume end"},
    {(2LL << 30) - 3, "across 2 GiB"},
    {THREE_GIB - 8, "the end."},
};

void MakeSparse(const std::string& path, int64_t size, const std::vector<std::pair<int64_t, std::string>>& marks) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (const auto& mark : marks) {
    ASSERT_EQ(pwrite(fd, mark.second.data(), mark.second.size(), mark.first), static_cast<ssize_t>(mark.second.size()));
  }
  close(fd);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

int64_t SizeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

std::string ReadAt(const std::string& path, int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  ssize_t n = fd >= 0 ? pread(fd, &bytes[0], count, offset) : -1;
  if (fd >= 0) close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Where two files first differ, or -1 when they are equal, sizes included.
int64_t FirstDifference(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  std::vector<char> x(1 << 20), y(1 << 20);
  int64_t at = 0, differs = -1;
  while (fa >= 0 && fb >= 0 && differs < 0) {
    ssize_t n = read(fa, x.data(), x.size()), m = read(fb, y.data(), y.size());
    if (n != m) differs = at;
    if (n <= 0 || differs >= 0) break;
    for (ssize_t i = 0; i < n && differs < 0; ++i) {
      if (x[i] != y[i]) differs = at + i;
    }
    at += n;
  }
  if (fa < 0 || fb < 0) differs = 0;
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return differs;
}

// The bytes of the set's stream (all volumes without their signatures) from `position` on.
std::string StreamAt(const std::string& dir, const std::vector<int64_t>& sizes, int64_t position, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < sizes.size() && bytes.size() < count; ++i) {
    int64_t room = sizes[i] - 12;
    if (position >= room) {
      position -= room;
      continue;
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(room - position, static_cast<int64_t>(count - bytes.size())));
    bytes += ReadAt(dir + "/" + VolumeFile("BIG", static_cast<int>(i)), 12 + position, n);
    position = 0;
  }
  return bytes;
}

std::string Plural(size_t count) { return count > 1 ? "s" : ""; }

class LargeFiles : public BothBinaries {
 protected:
  void RoundTrip(const std::vector<std::string>& switches, const std::vector<int64_t>& expected_sizes);
};

void LargeFiles::RoundTrip(const std::vector<std::string>& switches, const std::vector<int64_t>& expected_sizes) {
  const std::string in = dir / "in", out = dir / "out";
  mkdir(in.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const std::string source = in + "/big.bin";
  MakeSparse(source, THREE_GIB, MARKS);
  if (HasFatalFailure()) return;
  const DosStamp stamp = DosStampOf(source);
  static const uint32_t crc = ArchiveCrcOfFile(source);  // the same file every time
  const size_t count = expected_sizes.size();

  std::vector<std::string> args = {"c"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.insert(args.end(), {"big", "big.bin"});
  RunResult chop = RunIn(in, GetParam(), args);
  ASSERT_EQ(chop.exit_code, 0) << LongConsole(chop.out);
  std::string console = BANNER;
  for (size_t i = 0; i < count; ++i) {
    console += "\nChopping " + VolumeFile("BIG", static_cast<int>(i)) + " :             ";
    if (i == 0) console += PAD + "BIG.BIN     ";
  }
  console +=
      "\n1 files added to " + std::to_string(count) + " sundra file" + Plural(count) + ".\nRuntime: # seconds.\n";
  EXPECT_EQ(LongConsole(chop.out), console);

  std::vector<int64_t> sizes;
  for (size_t i = 0; i < count; ++i) sizes.push_back(SizeOf(in + "/" + VolumeFile("BIG", static_cast<int>(i))));
  ASSERT_EQ(sizes, expected_sizes);
  EXPECT_EQ(SizeOf(in + "/" + VolumeFile("BIG", static_cast<int>(count))), -1);
  EXPECT_EQ(ReadAt(in + "/BIG.S00", 0, 38),
            Signature() + Header("BIG.BIN", stamp.time, stamp.date, static_cast<uint32_t>(THREE_GIB), crc, 0));
  for (const auto& mark : MARKS) EXPECT_EQ(StreamAt(in, sizes, 26 + mark.first, mark.second.size()), mark.second);
  EXPECT_EQ(StreamAt(in, sizes, 26 + THREE_GIB, 27), EndRecord());

  RunResult test = RunIn(in, GetParam(), {"t", "big"});
  EXPECT_EQ(test.exit_code, 0);
  console = BANNER + "\n" + COLUMNS;
  for (size_t i = 0; i < count; ++i) console += ListedVolume(VolumeFile("BIG", static_cast<int>(i)), sizes[i]);
  console += ListedFile("BIG.BIN", static_cast<uint32_t>(THREE_GIB), stamp.time, stamp.date, crc, "Stored");
  console +=
      "\n1 files tested in " + std::to_string(count) + " sundra file" + Plural(count) + ".\nRuntime: # seconds.\n";
  EXPECT_EQ(LongConsole(test.out), console);

  RunResult splice = RunIn(out, GetParam(), {"s", DosPath(in) + "\\big"});
  EXPECT_EQ(splice.exit_code, 0);
  console = BANNER;
  for (size_t i = 0; i < count; ++i) {
    char volume[32];
    snprintf(volume, sizeof volume, "\\big.s%02d", static_cast<int>(i));
    console += "\nSplicing " + DosPath(in) + volume + " :             ";
    if (i == 0) console += PAD + "BIG.BIN     ";
  }
  console +=
      "\n1 files extracted from " + std::to_string(count) + " sundra file" + Plural(count) + ".\nRuntime: # seconds.\n";
  EXPECT_EQ(LongConsole(splice.out), console);
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"BIG.BIN"});
  EXPECT_EQ(FirstDifference(out + "/BIG.BIN", source), -1);
}

TEST_P(LargeFiles, StoresThreeGiBInOneVolume) { RoundTrip({}, {12 + 26 + THREE_GIB + 26}); }

TEST_P(LargeFiles, StoresThreeGiBInVolumesOfAGigabyte) {
  // The first volume holds 1000000000 - 38 bytes of data, the next two 1000000000 - 12 each.
  RoundTrip({"-s:1000000000"}, {1000000000, 1000000000, 1000000000, 12 + THREE_GIB - 999999962 - 2 * 999999988 + 26});
}

// The 2.0 form's 32-bit size field, at its limit: sparse files, no round trip.
class FourGiBLimit : public BothBinaries {};

TEST_P(FourGiBLimit, RefusesAFileOfFourGiBOrMore) {
  MakeSparse(dir / "huge.bin", FOUR_GIB, {});
  MakeSparse(dir / "wraps.bin", 2 * FOUR_GIB + 5, {});  // 5 in 32 bits
  WriteFile(dir / "a.bin", "small");
  RunResult r = Run({"c", "set", "huge.bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, BANNER + "\nHUGE.BIN is too large: a file of 4 GB or more needs the -l switch.\n");
  r = Run({"c", "-c:2", "set", "wraps.bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, BANNER + "\nWRAPS.BIN is too large: a file of 4 GB or more needs the -l switch.\n");
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"a.bin", "huge.bin", "wraps.bin"}));

  // Files matched before it are stored, and the set, never complete, is left
  // out as a whole.
  r = Run({"c", "set", "*.bin"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + "A.BIN       " +
                                "\nHUGE.BIN is too large: a file of 4 GB or more needs the -l switch.\n");
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"a.bin", "huge.bin", "wraps.bin"}));
}

// One byte less is stored: its header's size field is 0xFFFFFFFF. Volumes of
// 1024 bytes run out long before the data does, which keeps the run short;
// in floppy mode the volumes of the run that stops stay on their disks.
TEST_P(FourGiBLimit, StoresAFileOfFourGiBLessOneByte) {
  MakeSparse(dir / "edge.bin", FOUR_GIB - 1, {{0, "mark"}});
  const DosStamp stamp = DosStampOf(dir / "edge.bin");
  RunResult r = Run({"c", "-f:a", "-s:1024", "edge", "edge.bin"}, std::string(100, 'k'));
  EXPECT_EQ(r.exit_code, 1);
  std::string console = BANNER;
  for (int i = 0; i < 100; ++i) {
    console += "\n" + Prompted(PromptFor("edge", i)) + "Chopping A:" + VolumeFile("EDGE", i) + " :             ";
    if (i == 0) console += PAD + "EDGE.BIN    ";
  }
  EXPECT_EQ(LongConsole(r.out), console + "\nToo many sundra files. Choose a larger size.\n");
  const std::string first = ReadFile(dir / "EDGE.S00");
  ASSERT_EQ(first.size(), 1024u);
  const std::string header = Header("EDGE.BIN", stamp.time, stamp.date, 0xFFFFFFFFu, 0, 0);
  EXPECT_EQ(first.substr(0, SIGNATURE_BYTES + AT_CRC), Signature() + header.substr(0, AT_CRC));  // up to the crc
  EXPECT_EQ(first.substr(SIGNATURE_BYTES + AT_MODE, 1), header.substr(AT_MODE, 1));
  EXPECT_EQ(first.substr(SIGNATURE_BYTES + HEADER_BYTES, 4), "mark");
  EXPECT_EQ(ReadFile(dir / "EDGE.S99").size(), 1024u);
  EXPECT_FALSE(FileExists(dir / "EDGE.S100"));
}

// The long form: files of 4 GiB and more, in every mode, with their names,
// times and permission bits, through chop, t and s. Each file is zeros with
// marks at its start, across 2^32 where it reaches that far, and at its end.
struct LongFile {
  std::string host_name;
  int64_t size;
};

void SetModified(const std::string& path, int64_t ns) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), ns % 1000000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A name as a regular expression that matches it alone.
std::string Escaped(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

int64_t ModifiedNs(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

class LongLargeFiles : public BothBinaries {
 protected:
  // Under the sanitizers these runs would take the better part of an hour;
  // the same paths run there on small files.
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "files of 4 GiB and more are left to the build without sanitizers";
#endif
  }

  // Chops `files` with -l, -c:`mode` and `switches`, checks the volume sizes
  // when given, lists the set if `list`, and splices it back. Splice checks
  // both CRCs as t does; every file is rebuilt, compared and removed.
  void RoundTrip(int mode, const std::vector<std::string>& switches, const std::vector<LongFile>& files,
                 const std::vector<int64_t>& expected_sizes, bool list);
};

void LongLargeFiles::RoundTrip(int mode, const std::vector<std::string>& switches, const std::vector<LongFile>& files,
                               const std::vector<int64_t>& expected_sizes, bool list) {
  const std::string in = dir / "in", out = dir / "out";
  mkdir(in.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  std::vector<std::string> args = {"c", "-l", "-c:" + std::to_string(mode)};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back("big");
  int64_t stamp = 1767225600123456789LL;  // 2026-01-01, to the nanosecond
  for (const LongFile& f : files) {
    std::vector<std::pair<int64_t, std::string>> marks = {{0, "start of " + f.host_name}, {f.size - 4, "end."}};
    if (f.size > FOUR_GIB + 8) marks.push_back({FOUR_GIB - 4, "across 2^32"});
    MakeSparse(in + "/" + f.host_name, f.size, marks);
    if (HasFatalFailure()) return;
    ASSERT_EQ(chmod((in + "/" + f.host_name).c_str(), 0751), 0);
    SetModified(in + "/" + f.host_name, stamp += 1000000007);
    args.push_back(f.host_name);
  }
  RunResult chop = RunIn(in, GetParam(), args);
  ASSERT_EQ(chop.exit_code, 0) << LongConsole(chop.out);
  std::vector<int64_t> sizes;
  for (size_t i = 0; FileExists(in + "/" + VolumeFile("BIG", i)); ++i)
    sizes.push_back(SizeOf(in + "/" + VolumeFile("BIG", i)));
  if (!expected_sizes.empty()) {
    EXPECT_EQ(sizes, expected_sizes);
  }
  // The first record's header: the 2.0 fields, then the size's high half, the
  // time, the bits, the CRC-32C, the name and the check.
  const LongFile& first = files[0];
  const size_t at = SIGNATURE_BYTES;
  std::string header = ReadAt(in + "/BIG.S00", 0, at + AT_HOST_NAME + first.host_name.size() + CHECK_BYTES);
  ASSERT_EQ(header.size(), at + AT_HOST_NAME + first.host_name.size() + CHECK_BYTES);
  EXPECT_EQ(header.substr(at), Checked(header.substr(at, header.size() - at - CHECK_BYTES), 0, at));
  header.resize(header.size() - CHECK_BYTES);
  EXPECT_EQ(header.substr(0, at), LongSignature());
  EXPECT_EQ(header.substr(at + AT_SIZE, 4), Le32(static_cast<uint32_t>(first.size)));
  EXPECT_EQ(header.substr(at + AT_MODE, 5), std::string(1, char(mode)) + Le32(static_cast<uint32_t>(first.size >> 32)));
  EXPECT_EQ(header.substr(at + AT_MODIFIED_NS, 10), Le64(1767225600123456789LL + 1000000007) + Le16(0751));
  EXPECT_EQ(header.substr(at + AT_HOST_NAME_SIZE), std::string(1, char(first.host_name.size())) + first.host_name);

  if (list) {
    RunResult test = RunIn(in, GetParam(), {"t", "big"});
    EXPECT_EQ(test.exit_code, 0) << LongConsole(test.out);
    const char* mode_names[] = {"Stored", "RLE8", "Huffman"};
    for (const LongFile& f : files) {
      const std::regex line("\n[A-Z0-9_~.-]+ +" + std::to_string(f.size) +
                            " [0-9:]{8} [0-9/]{8} 2\\.02    [0-9A-F]{8} " + mode_names[mode] + "  " +
                            Escaped(f.host_name) + "\n");
      EXPECT_TRUE(std::regex_search(LongConsole(test.out), line)) << f.host_name << "\n" << LongConsole(test.out);
    }
    EXPECT_NE(test.out.find("\n" + std::to_string(files.size()) + " files tested in "), std::string::npos);
  }

  RunResult splice = RunIn(out, GetParam(), {"s", DosPath(in) + "\\big"});
  EXPECT_EQ(splice.exit_code, 0) << LongConsole(splice.out);
  stamp = 1767225600123456789LL;
  for (const LongFile& f : files) {
    EXPECT_EQ(FirstDifference(out + "/" + f.host_name, in + "/" + f.host_name), -1) << f.host_name;
    struct stat status;
    ASSERT_EQ(stat((out + "/" + f.host_name).c_str(), &status), 0);
    EXPECT_EQ(ModifiedNs(status), stamp += 1000000007) << f.host_name;
    EXPECT_EQ(status.st_mode & 07777, 0751u & ~CurrentUmask()) << f.host_name;
    unlink((out + "/" + f.host_name).c_str());  // the disk holds one set at a time
  }
  EXPECT_EQ(ListNames(out), std::vector<std::string>{});
}

// A first volume of exactly 4 GiB - 1 bytes, the largest file of a FAT32
// disk, then the rest of 6 GiB; t lists its size in full.
TEST_P(LongLargeFiles, StoresSixGiBInAFirstVolumeOfFourGiBLessOneByte) {
  const std::string name = "disk image 2026-12-22.img";
  const int64_t six = 6LL << 30, first_room = 4294967295LL - 12 - 49 - static_cast<int64_t>(name.size());
  RoundTrip(0, {"-s:4294967295"}, {{name, six}}, {4294967295LL, 12 + six - first_room + 49}, true);
}

// Coded files past 2^32: every counter of the coders' callers crosses it. A
// file of exactly 4 GiB has 0 in the low half of its size, and one of
// 4 GiB + 5 has 5 there, which is all that a size cut to 32 bits would keep.
TEST_P(LongLargeFiles, RoundTripsFourGiBAndFiveBytesInRunLengthCode) {
  RoundTrip(1, {}, {{"edge+5.bin", FOUR_GIB + 5}}, {}, false);
}

TEST_P(LongLargeFiles, RoundTripsFourGiBInHuffmanCode) { RoundTrip(2, {}, {{"edge.bin", FOUR_GIB}}, {}, false); }

// Standard input of `size` zero bytes with `marks`, fed through a pipe as the
// program reads it; the run's output is collected once the input is in.
RunResult RunFed(const std::string& dir, const std::string& binary, const std::vector<std::string>& args, int64_t size,
                 const std::vector<std::pair<int64_t, std::string>>& marks) {
  Session session = StartIn(dir, binary, args);
  std::vector<char> block(1 << 20);
  for (int64_t at = 0; at < size;) {
    size_t count = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(block.size())));
    std::fill(block.begin(), block.end(), '\0');
    for (const auto& mark : marks) {
      for (size_t i = 0; i < mark.second.size(); ++i) {
        int64_t where = mark.first + static_cast<int64_t>(i) - at;
        if (where >= 0 && where < static_cast<int64_t>(count)) block[static_cast<size_t>(where)] = mark.second[i];
      }
    }
    size_t written = 0;
    while (written < count) {
      ssize_t n = write(session.to_program, block.data() + written, count - written);
      if (n <= 0) break;  // the program stopped reading
      written += static_cast<size_t>(n);
    }
    if (written < count) break;
    at += static_cast<int64_t>(count);
  }
  return Finish(session);
}

// From a pipe, the 2.0 form stops where the input passes 4 GiB - 1 bytes: in
// mode 0 once the header is out, in mode 1 before any volume; either way
// nothing of the set is left.
TEST_P(LargeFiles, RefusesStandardInputOfFourGiBWithoutTheLongForm) {
  const std::string message = "\n- is too large: a file of 4 GB or more needs the -l switch.\n";
  RunResult r = RunFed(dir.path, GetParam(), {"c", "set", "-"}, FOUR_GIB, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LongConsole(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + "-           " + message);
  EXPECT_EQ(ListNames(dir.path), std::vector<std::string>{});

  r = RunFed(dir.path, GetParam(), {"c", "-c:1", "set", "-"}, FOUR_GIB, {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LongConsole(r.out), BANNER + message);
  EXPECT_EQ(ListNames(dir.path), std::vector<std::string>{});
}

BOTH_BINARIES(LargeFiles);
BOTH_BINARIES(FourGiBLimit);
// 4 GiB + 5 bytes from a pipe in one pass: the header gets the size, both
// halves of it, and both CRCs once the input has ended; splice gives them
// back on standard output.
TEST_P(LongLargeFiles, StoresFourGiBAndFiveBytesFromAPipe) {
  const std::string in = dir / "in", out = dir / "out";
  mkdir(in.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const int64_t size = FOUR_GIB + 5;
  const std::vector<std::pair<int64_t, std::string>> marks = {
      {0, "start"}, {FOUR_GIB - 4, "across"}, {size - 3, "end"}};
  RunResult chop = RunFed(in, GetParam(), {"c", "-l", "-s:3000000000", "big.img", "-"}, size, marks);
  ASSERT_EQ(chop.exit_code, 0) << LongConsole(chop.out);
  const size_t at = SIGNATURE_BYTES;
  // The header written again once the size is known, its check made anew.
  std::string header = ReadAt(in + "/BIG.S00", 0, at + AT_HOST_NAME + 7 + CHECK_BYTES);
  ASSERT_EQ(header.size(), at + AT_HOST_NAME + 7 + CHECK_BYTES);
  EXPECT_EQ(header.substr(at), Checked(header.substr(at, AT_HOST_NAME + 7), 0, at));
  header.resize(at + AT_HOST_NAME + 7);
  EXPECT_EQ(header.substr(at + AT_NAME, 8), std::string("BIG.IMG\0", 8));
  EXPECT_EQ(header.substr(at + AT_SIZE, 4), Le32(5));
  EXPECT_EQ(header.substr(at + AT_MODE, 5), std::string(1, '\0') + Le32(1));
  EXPECT_EQ(header.substr(at + AT_PERMISSIONS, 2), Le16(static_cast<uint16_t>(0644 & ~CurrentUmask())));
  EXPECT_EQ(header.substr(at + AT_HOST_NAME_SIZE), std::string(1, '\7') + "big.img");

  // And back through a pipe, into cmp.
  MakeSparse(in + "/expected", size, marks);
  RunResult splice =
      RunIn(out, "/bin/bash", {"-o", "pipefail", "-c", "'" + GetParam() + "' s ../in/big - | cmp - ../in/expected"});
  EXPECT_EQ(splice.exit_code, 0) << LongConsole(splice.out);
  EXPECT_EQ(ListNames(out), std::vector<std::string>{});
}

BOTH_BINARIES(LongLargeFiles);

}  // namespace
