// Faults on a real file system: a disk that runs full at a chosen byte of a
// volume or of a rebuilt file, a current directory that is read-only, an input
// that cannot be read, a volume that went away. Each run must stop with exit 1
// and its message, never report success, leave every input as it was and
// every output complete or a true prefix of what it would have been; a
// chop's set, written under temporary names, leaves nothing.
//
// The disk is a tmpfs of a few pages in a mount namespace of this process's
// own. tmpfs hands out whole pages of 4096 bytes, so "full at byte n" means a
// disk of n / 4096 pages.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

constexpr int64_t PAGE = 4096;

// The line a failure of the system adds on standard error: "sundra: PATH:
// REASON", PATH being `name` as typed or the file as found, in a directory.
bool SaysWhy(const std::string& errors, const std::string& name, const std::string& reason) {
  const std::string tail = name + ": " + reason + "\n";
  return errors.rfind("sundra: ", 0) == 0 && std::count(errors.begin(), errors.end(), '\n') == 1 &&
         (errors == "sundra: " + tail || EndsWith(errors, "/" + tail));
}

// Root reads any file whatever its mode. The program is run here without the
// two capabilities that allow it, so a file of mode 000 is unreadable to it
// as to anyone else; without root nothing needs taking away.
void DropReadOverride() {
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return;
  uint32_t mask = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  data[0].effective &= mask;
  data[0].permitted &= mask;
  data[0].inheritable &= mask;
  syscall(SYS_capset, &header, data);
}

RunResult RunWithoutReadOverride(const std::string& dir, const std::string& binary,
                                 const std::vector<std::string>& args, const std::string& errors) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    int error_file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(error_file, 2);
    close(error_file);
    close(out_pipe[0]);
    close(out_pipe[1]);
    DropReadOverride();
    ExecIn(dir, binary, args);
  }
  close(out_pipe[1]);
  RunResult result;
  char buffer[65536];
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Whether a file of mode 000 stays closed to a process set up as above.
bool ModeZeroKeepsOut(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    DropReadOverride();
    _exit(open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A directory of the test's tree, named like TempDir's.
struct Place {
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  operator const std::string&() const { return path; }
  const char* c_str() const { return path.c_str(); }
};

class Faults : public BothBinaries {
 protected:
  const Place disk{dir / "disk"};  // the small file system
  const Place src{dir / "src"};    // the files to store, never on the disk
  const Place ref{dir / "ref"};    // the same set written where there is room
  bool mounted = false;

  void SetUp() override {
    for (const Place& d : {disk, src, ref}) mkdir(d.c_str(), 0755);
  }
  void TearDown() override {
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
  }

  // Mounts a disk of `bytes` (whole pages); "" or the reason it cannot be done.
  std::string MountDisk(int64_t bytes, bool read_only = false) {
    std::string failure = EnterPrivateMounts();
    if (!failure.empty()) return failure;
    std::string size = "size=" + std::to_string(bytes);
    if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    mounted = true;
    if (read_only &&
        mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
      return std::string("read-only remount: ") + std::strerror(errno);
    }
    return "";
  }

  void PutSource(const std::string& name, const std::string& bytes) { WriteFile(src / name, bytes); }

  // Standard error of the runs below, in the test's tree, never on the disk.
  const std::string errors_path = dir / "errors";
  std::string Errors() { return ReadFile(errors_path); }
  RunResult RunNoting(const std::string& where, const std::vector<std::string>& args) {
    RunSetup setup;
    setup.error_path = errors_path;
    return RunWith(where, GetParam(), args, setup);
  }

  // Chop of files from src/ into a set named SET in `where`.
  RunResult ChopInto(const std::string& where, const std::vector<std::string>& switches,
                     const std::vector<std::string>& files) {
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("set");
    for (const std::string& f : files) args.push_back(DosPath(src / f));
    return RunNoting(where, args);
  }

  // Every file in src/ as it was written.
  void ExpectSourcesUntouched(const std::vector<std::pair<std::string, std::string>>& sources) {
    for (const auto& [name, bytes] : sources) EXPECT_EQ(ReadFile(src / name), bytes) << name << " was changed";
  }
};

struct ChopFault {
  const char* where;
  int64_t disk_bytes;
  std::vector<std::string> switches;
  std::vector<std::pair<std::string, size_t>> files;  // name and length of random contents
  const char* message;                                // what the run ends with
  const char* full_file;  // what standard error names: the volume, or the directory of an unnamed work file
};

// Byte positions in a set of one volume without a size limit: signature 12,
// then each file's header of 26 and its data, then the end record of 26.
const ChopFault CHOP_FAULTS[] = {
    // The disk ends at 65536, inside the data of a file of 200000 bytes.
    {"in a data chunk", 16 * PAGE, {}, {{"BIG.BIN", 200000}}, "Disk full.\n", "SET.S00"},
    // A.BIN ends at 12 + 26 + 4048 = 4086: the disk ends inside B.BIN's header.
    {"in a header", PAGE, {}, {{"A.BIN", 4048}, {"B.BIN", 100}}, "\nError writing sundra file SET.S00.\n", "SET.S00"},
    // Volume 00 is 8192 bytes, the whole disk: volume 01 cannot take its signature.
    {"in the signature",
     2 * PAGE,
     {"-s:8192"},
     {{"BIG.BIN", 10000}},
     "\nError writing sundra file SET.S01.\n",
     "SET.S01"},
    // The same for a file that goes in in one pass.
    {"in the signature, in one pass",
     64 * PAGE,
     {"-s:262144"},
     {{"BIG.BIN", 300000}},
     "\nError writing sundra file SET.S01.\n",
     "SET.S01"},
    // The end record would stand at 4086 to 4112.
    {"in the end record", PAGE, {}, {{"A.BIN", 4048}}, "\nError writing sundra file SET.S00.\n", "SET.S00"},
    // The work file of a compressing chop lies in the current directory.
    {"in the work file of RLE8", 16 * PAGE, {"-c:1"}, {{"BIG.BIN", 200000}}, "\nError writing work file.\n", "disk"},
    {"in the work file of Huffman", 16 * PAGE, {"-c:2"}, {{"BIG.BIN", 200000}}, "Fatal error in OutputBit!\n", "disk"},
};

TEST_P(Faults, ChopOnAFullDiskStopsAndLeavesNothing) {
  std::string failure = MountDisk(16 * PAGE);
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;
  umount2(disk.c_str(), MNT_DETACH);
  mounted = false;
  uint32_t seed = 1;
  for (const ChopFault& fault : CHOP_FAULTS) {
    SCOPED_TRACE(fault.where);
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<std::string> names;
    for (const auto& [name, length] : fault.files) {
      sources.push_back({name, RandomBytes(length, seed++)});
      PutSource(name, sources.back().second);
      names.push_back(name);
    }
    ASSERT_EQ(MountDisk(fault.disk_bytes), "");

    RunResult r = ChopInto(disk, fault.switches, names);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, fault.message)) << r.out;
    EXPECT_TRUE(SaysWhy(Errors(), fault.full_file, "No space left on device")) << Errors();
    // Neither the summary nor the run time is printed for a set that did not
    // reach the disk whole.
    EXPECT_EQ(r.out.find("files added"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Runtime:"), std::string::npos) << r.out;
    ExpectSourcesUntouched(sources);
    // The volumes are written under temporary names and take their names
    // only as a whole set, and a work file is unnamed and goes with the run:
    // the disk is left as it was found.
    EXPECT_TRUE(ListNames(disk).empty());
    umount2(disk.c_str(), MNT_DETACH);
    mounted = false;
  }
}

// A chop -r over an older set on a disk that fills at any page, in the data
// volumes or in the recovery volumes: the run either finishes or leaves the
// older set, recovery volumes included, exactly as it was, and nothing else.
// The same for r -r over a set's recovery volumes.
TEST_P(Faults, WritingRecoveryOnAFullDiskLeavesTheOlderSetWhole) {
  std::string failure = MountDisk(16 * PAGE);
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;
  umount2(disk.c_str(), MNT_DETACH);
  mounted = false;
  PutSource("OLD.BIN", RandomBytes(20000, 11));
  PutSource("NEW.BIN", RandomBytes(20000, 12));
  ASSERT_EQ(ChopInto(ref, {"-s:8192", "-r:2"}, {"OLD.BIN"}).exit_code, 0);
  int64_t pages = 0;  // what the older set takes
  for (const std::string& name : ListNames(ref)) {
    pages += (static_cast<int64_t>(ReadFile(ref / name).size()) + PAGE - 1) / PAGE;
  }
  struct Writer {
    const char* what;
    std::vector<std::string> older_switches;  // of the set there before
    std::vector<std::string> args;            // of the run on a full disk
  };
  const std::string new_bin = DosPath(src / "NEW.BIN");
  const Writer writers[] = {
      {"c -r", {"-s:8192", "-r:2"}, {"c", "-s:8192", "-r:2", "set", new_bin}},
      {"r -r", {"-s:8192", "-r:1"}, {"r", "-r:2", "set"}},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.what);
    int finished = 0, stopped_in_recovery = 0;
    for (int64_t size = pages / 2; size <= 2 * pages + 2; ++size) {
      SCOPED_TRACE(size);
      ASSERT_EQ(MountDisk(size * PAGE), "");
      if (ChopInto(disk, writer.older_switches, {"OLD.BIN"}).exit_code != 0) {
        umount2(disk.c_str(), MNT_DETACH);
        mounted = false;
        continue;
      }
      std::vector<std::pair<std::string, std::string>> older;
      for (const std::string& name : ListNames(disk)) older.push_back({name, ReadFile(disk / name)});
      RunResult r = RunIn(disk, GetParam(), writer.args);
      if (r.exit_code == 0) {
        ++finished;
        EXPECT_EQ(RunIn(disk, GetParam(), {"t", "set"}).exit_code, 0);
      } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out.find("added"), std::string::npos) << r.out;
        if (EndsWith(r.out, "\nError writing recovery file SET.R00.\n") ||
            EndsWith(r.out, "\nError writing recovery file SET.R01.\n")) {
          ++stopped_in_recovery;
        }
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : ListNames(disk)) after.push_back({name, ReadFile(disk / name)});
        EXPECT_TRUE(after == older) << "the older set was changed: " << r.out;
      }
      umount2(disk.c_str(), MNT_DETACH);
      mounted = false;
    }
    EXPECT_GT(finished, 0);
    EXPECT_GT(stopped_in_recovery, 0);
  }
}

TEST_P(Faults, SpliceOnAFullDiskKeepsTheFilesBeforeIt) {
  std::string first = TextLike(3000, 7), big = RandomBytes(100000, 8);
  PutSource("FIRST.TXT", first);
  PutSource("BIG.BIN", big);
  ASSERT_EQ(ChopInto(ref, {"-s:40000"}, {"FIRST.TXT", "BIG.BIN"}).exit_code, 0);
  std::vector<std::string> volumes;
  for (int index = 0; FileExists(ref / VolumeFile("SET", index)); ++index)
    volumes.push_back(ReadFile(ref / VolumeFile("SET", index)));
  std::string failure = MountDisk(4 * PAGE);
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;

  RunResult r = RunNoting(disk, {"s", DosPath(ref / "set")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.out, "\nError writing BIG.BIN.\n")) << r.out;
  EXPECT_TRUE(SaysWhy(Errors(), "BIG.BIN", "No space left on device")) << Errors();
  EXPECT_EQ(r.out.find("Runtime:"), std::string::npos);
  EXPECT_EQ(ReadFile(disk / "FIRST.TXT"), first);
  std::string partial = ReadFile(disk / "BIG.BIN");
  EXPECT_LT(partial.size(), big.size());
  EXPECT_TRUE(IsPrefixOf(partial, big));
  for (size_t index = 0; index < volumes.size(); ++index)
    EXPECT_EQ(ReadFile(ref / VolumeFile("SET", int(index))), volumes[index]);
}

TEST_P(Faults, AReadOnlyCurrentDirectoryIsRefused) {
  std::string data = TextLike(500, 9);
  PutSource("A.TXT", data);
  ASSERT_EQ(ChopInto(ref, {}, {"A.TXT"}).exit_code, 0);
  std::string volume = ReadFile(ref / "SET.S00");
  std::string failure = MountDisk(16 * PAGE, true);
  if (!failure.empty()) GTEST_SKIP() << "no read-only tmpfs can be mounted: " << failure;

  RunResult spliced = RunNoting(disk, {"s", DosPath(ref / "set")});
  EXPECT_EQ(spliced.exit_code, 1);
  EXPECT_TRUE(EndsWith(spliced.out, "\nUnable to create A.TXT.")) << spliced.out;
  EXPECT_TRUE(SaysWhy(Errors(), "A.TXT", "Read-only file system")) << Errors();
  RunResult chopped = ChopInto(disk, {}, {"A.TXT"});
  EXPECT_EQ(chopped.exit_code, 1);
  EXPECT_TRUE(EndsWith(chopped.out, "\nUnable to create sundra file SET.S00. Halted.\n")) << chopped.out;
  EXPECT_TRUE(SaysWhy(Errors(), "SET.S00", "Read-only file system")) << Errors();
  EXPECT_TRUE(ListNames(disk).empty());
  EXPECT_EQ(ReadFile(ref / "SET.S00"), volume);
  EXPECT_EQ(ReadFile(src / "A.TXT"), data);
}

// The volume t found is gone when s comes to it: s names it, fails the file
// it cuts, and goes on in SET.S02, which holds the rest of SECOND.TXT, whose
// header was in SET.S01, and the end record.
TEST_P(Faults, AVolumeRemovedAfterTestIsNamedBySplice) {
  std::string first = RandomBytes(1500, 10), second = TextLike(800, 11);
  PutSource("FIRST.BIN", first);
  PutSource("SECOND.TXT", second);
  ASSERT_EQ(ChopInto(ref, {"-c:2", "-s:1024"}, {"FIRST.BIN", "SECOND.TXT"}).exit_code, 0);
  ASSERT_TRUE(FileExists(ref / "SET.S02"));
  ASSERT_EQ(RunIn(ref, GetParam(), {"t", "set"}).exit_code, 0);
  std::string kept0 = ReadFile(ref / "SET.S00"), kept2 = ReadFile(ref / "SET.S02");
  ASSERT_EQ(unlink((ref / "SET.S01").c_str()), 0);

  TempDir out;
  RunResult r = RunNoting(out.path, {"s", DosPath(ref / "set")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("FIRST.BIN   \nMissing sundra file " + Upper(DosPath(ref / "SET.S01")) + ".\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(EndsWith(Console(r.out),
                       "\n1 files extracted from 3 sundra files.\n1 file failed: FIRST.BIN\n"
                       "Runtime: # seconds.\n"))
      << r.out;
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(IsPrefixOf(ReadFile(out / "FIRST.BIN"), first));
  EXPECT_FALSE(FileExists(out / "SECOND.TXT"));
  EXPECT_EQ(ReadFile(ref / "SET.S00"), kept0);
  EXPECT_EQ(ReadFile(ref / "SET.S02"), kept2);
}

TEST_P(Faults, AnUnreadableInputIsRefused) {
  std::string data = TextLike(700, 12);
  PutSource("A.TXT", data);
  PutSource("LOCKED.TXT", "no one may read this");
  ASSERT_EQ(ChopInto(ref, {}, {"A.TXT"}).exit_code, 0);
  chmod((src / "LOCKED.TXT").c_str(), 0);
  chmod((ref / "SET.S00").c_str(), 0);
  for (const std::string& d : {dir.path, src.path, ref.path}) chmod(d.c_str(), 0777);
  if (!ModeZeroKeepsOut(src / "LOCKED.TXT")) GTEST_SKIP() << "a file of mode 000 stays readable here";

  TempDir out;
  chmod(out.path.c_str(), 0777);
  const std::string errors = out / "errors";
  RunResult chopped = RunWithoutReadOverride(out.path, GetParam(),
                                             {"c", "set", DosPath(src / "A.TXT"), DosPath(src / "LOCKED.TXT")}, errors);
  EXPECT_EQ(chopped.exit_code, 1);
  EXPECT_TRUE(EndsWith(chopped.out, "\nError opening " + Upper(DosPath(src / "LOCKED.TXT")) + ".\n")) << chopped.out;
  // The path as found, in the case it has, not upper-cased.
  EXPECT_EQ(ReadFile(errors), "sundra: " + src / "LOCKED.TXT" + ": Permission denied\n");
  EXPECT_EQ(chopped.out.find("Runtime:"), std::string::npos);
  for (const char* command : {"t", "s"}) {
    RunResult r = RunWithoutReadOverride(out.path, GetParam(), {command, DosPath(ref / "set")}, errors);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_TRUE(EndsWith(r.out, "Unable to open sundra file " + Upper(DosPath(ref / "SET.S00")) + ". Halted.\n"))
        << r.out;
    EXPECT_EQ(ReadFile(errors), "sundra: " + ref / "SET.S00" + ": Permission denied\n") << command;
  }
  EXPECT_FALSE(FileExists(out / "A.TXT"));
  chmod((src / "LOCKED.TXT").c_str(), 0644);
  chmod((ref / "SET.S00").c_str(), 0644);
  EXPECT_EQ(ReadFile(src / "A.TXT"), data);
  EXPECT_EQ(ReadFile(src / "LOCKED.TXT"), "no one may read this");
}

BOTH_BINARIES(Faults);

}  // namespace
