// c --filter=COMMAND: every volume and recovery volume goes into a command as
// it is made. The volumes the command receives are those the same chop
// writes into files, but for standard input of the long form, whose size and
// CRCs follow its bytes in a trailer that both programs read; the recovery
// volumes are those of the same data volumes without the command; a command
// that fails stops the run with the volumes before it delivered; real
// uploaders (rclone, to a directory and to a WebDAV server) and gpg carry the
// volumes there and back.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "support/webdav_server.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

constexpr const char* INTO_OUT = "--filter=cat > out/$FILE";
constexpr size_t LONG_END_RECORD_BYTES = 49;
constexpr size_t TRAILER_BYTES = 20;

// Every file of a directory, by name.
std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListNames(dir)) files[name] = ReadFile(dir + "/" + name);
  return files;
}

// The volumes of set SET, without the recovery volumes.
std::map<std::string, std::string> DataVolumes(const std::string& dir) {
  std::map<std::string, std::string> volumes;
  for (const auto& [name, bytes] : FilesIn(dir)) {
    if (name.rfind("SET.S", 0) == 0) volumes[name] = bytes;
  }
  return volumes;
}

std::map<std::string, std::string> RecoveryVolumes(const std::string& dir) {
  std::map<std::string, std::string> volumes;
  for (const auto& [name, bytes] : FilesIn(dir)) {
    if (name.rfind("SET.R", 0) == 0) volumes[name] = bytes;
  }
  return volumes;
}

uint64_t LittleEndian(const std::string& bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class Filter : public BothBinaries {
 protected:
  const std::string src = dir / "src";      // the files stored
  const std::string plain = dir / "plain";  // a chop into files
  const std::string run = dir / "run";      // a chop through the command, into run/out
  const std::string out = run + "/out";
  void SetUp() override {
    for (const std::string& d : {src, plain, run, out}) MakeDir(d);
    WriteFile(src + "/A.TXT", TextLike(150000, 1));
    WriteFile(src + "/B.BIN", RandomBytes(70000, 2));
  }
  RunResult RunAt(const std::string& where, const std::vector<std::string>& args, const std::string& input = "") {
    return RunIn(where, GetParam(), args, input);
  }
};

const std::vector<std::vector<std::string>> kSwitches = {
    {"-c:0"}, {"-c:1"}, {"-c:2"}, {"-l", "-c:0"}, {"-l", "-c:1"}, {"-l", "-c:2"},
};

TEST_P(Filter, FilesGoIntoTheCommandAsTheyGoIntoVolumeFiles) {
  for (const std::vector<std::string>& switches : kSwitches) {
    const std::string label = switches.back() + (switches.size() > 1 ? " -l" : "");
    Shell("rm -f " + plain + "/* " + out + "/*");
    const std::vector<std::string> files = {"set", "../src/A.TXT", "../src/B.BIN"};
    RunResult into_files = RunAt(plain, With(With({"c", "-s:40K"}, switches), files));
    RunResult through = RunAt(run, With(With({"c", "-s:40K", INTO_OUT}, switches), files));
    ASSERT_EQ(into_files.exit_code, 0) << label << into_files.out;
    ASSERT_EQ(through.exit_code, 0) << label << through.out;
    EXPECT_EQ(Console(through.out), Console(into_files.out)) << label;
    EXPECT_EQ(FilesIn(out), FilesIn(plain)) << label;
    EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"}) << label;

    RunResult back = RunIn(out, OtherProgram(GetParam()), {"s", "set"});
    ASSERT_EQ(back.exit_code, 0) << label << back.out;
    EXPECT_EQ(ReadFile(out + "/A.TXT"), ReadFile(src + "/A.TXT")) << label;
    EXPECT_EQ(ReadFile(out + "/B.BIN"), ReadFile(src + "/B.BIN")) << label;
  }
}

// The long form's record of standard input: its header claims the largest
// size, its bytes go in segments, and its last volume ends with the segment
// of no length, the trailer and the end record.
TEST_P(Filter, StandardInputOfTheLongFormEndsWithATrailerThatBothProgramsRead) {
  const std::string bytes = RandomBytes(300000, 3);
  RunResult r = RunAt(run, {"c", "-l", "-s:50K", "-r:1", INTO_OUT, "set", "-"}, bytes);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::map<std::string, std::string> volumes = DataVolumes(out);
  ASSERT_EQ(volumes.size(), 6u);
  const std::string& first = volumes.at("SET.S00");
  // Version 2.03, which a reader of 2.02 refuses at the first volume.
  for (const auto& [name, volume] : volumes) EXPECT_EQ(volume.substr(0, 12), std::string("SUNDRA 2.0\x1A\x03", 12)) << name;
  const size_t header = SIGNATURE_BYTES;
  EXPECT_EQ(LittleEndian(first, header + AT_SIZE, 4) | LittleEndian(first, header + AT_SIZE_HIGH, 4) << 32,
            0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(LittleEndian(first, header + AT_CRC, 4), 0u);
  const std::string& last = volumes.at("SET.S05");
  ASSERT_GE(last.size(), LONG_END_RECORD_BYTES + TRAILER_BYTES + 4);
  const size_t trailer = last.size() - LONG_END_RECORD_BYTES - TRAILER_BYTES;
  EXPECT_EQ(LittleEndian(last, trailer - 4, 4), 0u);  // the segment of no length
  EXPECT_EQ(LittleEndian(last, trailer, 8), bytes.size());
  // Its number of volumes was known only at its end: the code over GF(2^16)
  // from the first (F = 1), not both codes' rows summed while it might end
  // within 100 volumes.
  EXPECT_EQ(RecoveryVolumes(out).at("SET.R00")[26], 1);

  for (const std::string& reader : {GetParam(), OtherProgram(GetParam())}) {
    RunResult listed = RunIn(out, reader, {"t", "set"});
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    EXPECT_NE(listed.out.find("SET             300000 "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("1 files tested in 6 sundra files."), std::string::npos) << listed.out;
    RunResult spliced = RunIn(out, reader, {"s", "set", "-"});
    EXPECT_EQ(spliced.exit_code, 0);
    EXPECT_EQ(spliced.out, bytes);
    RunResult repaired = RunIn(out, reader, {"r", "set"});
    EXPECT_EQ(repaired.exit_code, 0) << repaired.out;
    EXPECT_EQ(DataVolumes(out), volumes);
  }
}

// The 2.00 form has no trailer: standard input is spooled first, and its
// volumes are those of the chop without the command, but for the time.
TEST_P(Filter, StandardInputOfThe200FormIsSpooledAndWrittenAsWithoutTheCommand) {
  const std::string bytes = RandomBytes(120000, 4);
  RunResult into_files = RunAt(plain, {"c", "-s:50K", "set", "-"}, bytes);
  RunResult through = RunAt(run, {"c", "-s:50K", INTO_OUT, "set", "-"}, bytes);
  ASSERT_EQ(into_files.exit_code, 0) << into_files.out;
  ASSERT_EQ(through.exit_code, 0) << through.out;
  EXPECT_EQ(Console(through.out), Console(into_files.out));
  std::map<std::string, std::string> expected = FilesIn(plain), got = FilesIn(out);
  for (auto* volumes : {&expected, &got}) (*volumes)["SET.S00"].replace(SIGNATURE_BYTES + AT_TIME, 4, 4, '#');
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"});
}

struct DamageCase {
  const char* field;
  size_t at;  // in the trailer
};
const DamageCase kTrailerDamage[] = {{"size", 0}, {"CRC", 9}, {"CRC-32C", 14}, {"check", 17}};

TEST_P(Filter, ADamagedTrailerIsSaidSoByBothPrograms) {
  const std::string bytes = RandomBytes(120000, 5);
  RunResult r = RunAt(run, {"c", "-l", "-s:50K", INTO_OUT, "set", "-"}, bytes);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_EQ(DataVolumes(out).size(), 3u);
  const std::string last_path = out + "/SET.S02";
  const std::string last = ReadFile(last_path);
  const size_t trailer = last.size() - LONG_END_RECORD_BYTES - TRAILER_BYTES;
  for (const DamageCase& c : kTrailerDamage) {
    std::string damaged = last;
    damaged[trailer + c.at] = static_cast<char>(damaged[trailer + c.at] ^ 0x10);
    WriteFile(last_path, damaged);
    for (const std::string& reader : {GetParam(), OtherProgram(GetParam())}) {
      for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"t", "set"}, {"s", "set", "-"}}) {
        RunSetup setup;
        setup.error_path = dir / "errors";
        RunResult read = RunWith(out, reader, args, setup);
        EXPECT_EQ(read.exit_code, 1) << c.field << " " << args[0];
        const std::string said = read.out + ReadFile(dir / "errors");
        EXPECT_NE(said.find("\nDamaged record trailer in SET.S02.\n"), std::string::npos) << c.field << said;
      }
    }
  }
  WriteFile(last_path, last);
}

// Against the recovery volumes of the same data volumes made from the files:
// those of the same chop without the command, and for standard input, whose
// time differs from run to run, those r -r:2 gives the volumes delivered.
TEST_P(Filter, RecoveryVolumesAreThoseOfTheSameDataVolumesWithoutTheCommand) {
  const std::string bytes = TextLike(90000, 6) + RandomBytes(60000, 7);
  const std::string again = dir / "again";
  MakeDir(again);
  for (const std::vector<std::string>& switches : kSwitches) {
    for (bool piped : {false, true}) {
      const std::string label = switches.back() + (switches.size() > 1 ? " -l" : "") + (piped ? " stdin" : " files");
      Shell("rm -f " + plain + "/* " + out + "/* " + again + "/*");
      const std::vector<std::string> files =
          piped ? std::vector<std::string>{"set", "-"} : std::vector<std::string>{"set", "../src/A.TXT", "../src/B.BIN"};
      RunResult through = RunAt(run, With(With({"c", "-s:30K", "-r:2", INTO_OUT}, switches), files), bytes);
      ASSERT_EQ(through.exit_code, 0) << label << through.out;
      ASSERT_EQ(RecoveryVolumes(out).size(), 2u) << label;
      std::map<std::string, std::string> expected;
      if (piped) {
        for (const auto& [name, volume] : DataVolumes(out)) WriteFile(again + "/" + name, volume);
        RunResult made = RunAt(again, {"r", "-r:2", "set"});
        ASSERT_EQ(made.exit_code, 0) << label << made.out;
        expected = RecoveryVolumes(again);
      } else {
        RunResult into_files = RunAt(plain, With(With({"c", "-s:30K", "-r:2"}, switches), files));
        ASSERT_EQ(into_files.exit_code, 0) << label << into_files.out;
        EXPECT_EQ(Console(through.out), Console(into_files.out)) << label;
        EXPECT_EQ(DataVolumes(out), DataVolumes(plain)) << label;
        expected = RecoveryVolumes(plain);
      }
      EXPECT_EQ(RecoveryVolumes(out), expected) << label;
      EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"}) << label;
    }
  }
}

// Volumes of several chunks of the gathering, the last shorter and of odd
// length, so that the rows are summed in many pieces at once and a shorter
// volume leaves the sums past its end as they were.
TEST_P(Filter, RecoveryVolumesOfVolumesLongerThanAChunkAreThoseWithoutTheCommand) {
  struct LongVolumesCase {
    std::vector<std::string> switches;
    size_t size;  // the last volume's length odd in each form
  };
  const LongVolumesCase cases[] = {{{"-c:0"}, 2900001}, {{"-l", "-c:0"}, 2900002}};
  for (const LongVolumesCase& c : cases) {
    const std::string label = c.switches.size() > 1 ? "-l" : "2.00";
    WriteFile(src + "/BIG.BIN", RandomBytes(c.size, 9));
    Shell("rm -f " + plain + "/* " + out + "/*");
    const std::vector<std::string> files = {"set", "../src/BIG.BIN"};
    RunResult through = RunAt(run, With(With({"c", "-s:1100K", "-r:3", INTO_OUT}, c.switches), files));
    ASSERT_EQ(through.exit_code, 0) << label << through.out;
    RunResult into_files = RunAt(plain, With(With({"c", "-s:1100K", "-r:3"}, c.switches), files));
    ASSERT_EQ(into_files.exit_code, 0) << label << into_files.out;
    const std::map<std::string, std::string> volumes = DataVolumes(out);
    ASSERT_EQ(volumes.size(), 3u) << label;
    EXPECT_EQ(volumes.at("SET.S02").size() % 2, 1u) << label;
    EXPECT_EQ(volumes, DataVolumes(plain)) << label;
    ASSERT_EQ(RecoveryVolumes(out).size(), 3u) << label;
    EXPECT_EQ(RecoveryVolumes(out), RecoveryVolumes(plain)) << label;
  }
}

struct FailureCase {
  const char* what;
  const char* filter;
  const char* message;
  const char* said;  // on standard error, by the command
  size_t delivered;
};
const FailureCase kFailures[] = {
    {"fails on the third volume", "--filter=case $FILE in *S02) echo refused >&2; exit 3;; esac; cat > out/$FILE",
     "\nThe command for sundra file SET.S02 exited with code 3. Halted.\n", "refused\n", 2},
    {"exits without reading", "--filter=exit 0",
     "\nThe command for sundra file SET.S00 stopped reading before the end of it. Halted.\n", "", 0},
    {"reads part", "--filter=head -c 1000 > /dev/null",
     "\nThe command for sundra file SET.S00 stopped reading before the end of it. Halted.\n", "", 0},
    {"is killed by a signal", "--filter=case $FILE in *S01) kill -KILL $$;; esac; cat > out/$FILE",
     "\nThe command for sundra file SET.S01 was ended by signal 9 (Killed). Halted.\n", "", 1},
};

TEST_P(Filter, ACommandThatFailsStopsTheRunWithTheVolumesBeforeItDelivered) {
  const std::vector<std::string> files = {"set", "../src/A.TXT", "../src/B.BIN"};
  ASSERT_EQ(RunAt(plain, With({"c", "-s:40K"}, files)).exit_code, 0);
  const std::map<std::string, std::string> whole = FilesIn(plain);
  for (const FailureCase& c : kFailures) {
    Shell("rm -f " + out + "/*");
    RunSetup setup;
    setup.error_path = dir / "errors";
    RunResult r = RunWith(run, GetParam(), With({"c", "-s:40K", c.filter}, files), setup);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << r.out;
    EXPECT_EQ(ReadFile(dir / "errors"), c.said) << c.what;
    EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"}) << c.what;
    // What was delivered is what the chop into files wrote, and tests as
    // those volumes of that set do alone.
    const std::map<std::string, std::string> delivered = FilesIn(out);
    ASSERT_EQ(delivered.size(), c.delivered) << c.what;
    const std::string partial = dir / "partial";
    Shell("rm -rf " + partial);
    MakeDir(partial);
    for (const auto& [name, bytes] : delivered) {
      EXPECT_EQ(bytes, whole.at(name)) << c.what << " " << name;
      WriteFile(partial + "/" + name, bytes);
    }
    if (c.delivered == 0) continue;
    RunResult tested = RunAt(out, {"t", "set"});
    RunResult expected = RunAt(partial, {"t", "set"});
    EXPECT_EQ(tested.exit_code, expected.exit_code) << c.what;
    EXPECT_EQ(Console(tested.out), Console(expected.out)) << c.what;
  }
}

struct RefusalCase {
  std::vector<std::string> args;
  const char* message;
};

TEST_P(Filter, IsRefusedBeforeAnythingRunsWhereItCannotBe) {
  const RefusalCase cases[] = {
      {{"c", "--filter=cat > x", "-f:a", "set", "../src/A.TXT"},
       "Do not specify --filter in floppy mode: the volumes go into the command, not onto disks.\n"},
      {{"c", "--filter=cat > x", "a:set", "../src/A.TXT"},
       "Do not specify --filter in floppy mode: the volumes go into the command, not onto disks.\n"},
      {{"c", "--filter=cat > x", "--filter=cat > y", "set", "../src/A.TXT"},
       "Specify --filter only once: every volume goes through one command.\n"},
      {{"c", "--filter=", "set", "../src/A.TXT"},
       "No command specified: --filter=COMMAND, run by /bin/sh with $FILE.\n"},
      {{"t", "--filter=cat > x", "set"}, "Do not specify --filter with test command: only chop writes volumes.\n"},
      {{"s", "--filter=cat > x", "set"}, "Do not specify --filter with splice command: only chop writes volumes.\n"},
      {{"r", "--filter=cat > x", "set"}, "Do not specify --filter with repair command: only chop writes volumes.\n"},
  };
  for (const RefusalCase& c : cases) {
    RunResult r = RunAt(run, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_TRUE(EndsWith(r.out, c.message)) << r.out;
    EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"}) << c.args[1];
    EXPECT_TRUE(ListNames(out).empty());
  }
}

// A signal that ends the run ends the command it is feeding as well: the
// command here never reads, so the chop waits at the end of volume 00.
TEST_P(Filter, ASignalThatEndsTheRunEndsTheCommand) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    const std::string pid_file = run + "/command.pid";
    Session session =
        StartIn(run, GetParam(), {"c", "-s:40K", "--filter=echo $$ > command.pid.new; mv command.pid.new command.pid; exec sleep 60",
                                  "set", "../src/A.TXT"});
    ASSERT_GT(session.pid, 0);
    for (int wait = 0; wait < 1000 && !FileExists(pid_file); ++wait) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    ASSERT_TRUE(FileExists(pid_file));
    const int command = std::atoi(ReadFile(pid_file).c_str());
    ASSERT_GT(command, 0);
    unlink(pid_file.c_str());
    kill(session.pid, signal_number);
    RunResult r = Finish(session);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(kill(command, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"});
  }
}

// A tree through tar, as a backup goes: the bytes s gives back are tar's.
class FilterUploads : public Filter {
 protected:
  std::string tar_bytes;
  void SetUp() override {
    Filter::SetUp();
    MakeDir(src + "/tree");
    MakeDir(src + "/tree/sub");
    WriteFile(src + "/tree/one.txt", TextLike(40000, 8));
    WriteFile(src + "/tree/sub/two.bin", RandomBytes(90000, 9));
    ASSERT_EQ(Shell("tar cf " + dir / "tree.tar" + " -C " + src + " tree"), 0);
    tar_bytes = ReadFile(dir / "tree.tar");
    setenv("RCLONE_CONFIG", "/dev/null", 1);
  }
  // Chops the tar file from standard input through `filter`.
  void ChopTree(const std::string& filter) {
    RunSetup setup;
    setup.input_path = dir / "tree.tar";
    RunResult r = RunWith(run, GetParam(), {"c", "-l", "-s:20K", "-r:2", "--filter=" + filter, "set", "-"}, setup);
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  // The set in `where` gives back the tar file, by both programs.
  void ExpectTreeFrom(const std::string& where) {
    for (const std::string& reader : {GetParam(), OtherProgram(GetParam())}) {
      RunResult back = RunIn(where, reader, {"s", "set", "-"});
      EXPECT_EQ(back.exit_code, 0);
      EXPECT_TRUE(back.out == tar_bytes) << "the tar file differs";
    }
    EXPECT_EQ(RecoveryVolumes(where).size(), 2u);
    const std::string tree = dir / "extracted";
    Shell("rm -rf " + tree);
    MakeDir(tree);
    ASSERT_EQ(Shell("cd " + where + " && " + GetParam() + " s set - 2>/dev/null | tar xf - -C " + tree), 0);
    EXPECT_EQ(ReadFile(tree + "/tree/one.txt"), ReadFile(src + "/tree/one.txt"));
    EXPECT_EQ(ReadFile(tree + "/tree/sub/two.bin"), ReadFile(src + "/tree/sub/two.bin"));
  }
};

TEST_P(FilterUploads, RcloneTakesTheVolumesToADirectoryAndBack) {
  ChopTree("rclone rcat " + dir / "remote" + "/bucket/$FILE");
  const std::string back = dir / "back";
  ASSERT_EQ(Shell("rclone copy " + dir / "remote" + "/bucket " + back + " 2>/dev/null"), 0);
  ExpectTreeFrom(back);
  EXPECT_EQ(ListNames(run), std::vector<std::string>{"out"});
}

TEST_P(FilterUploads, RcloneTakesTheVolumesToAWebdavServerAndBack) {
  const std::string served = dir / "served";
  MakeDir(served);
  WebdavServer server;
  ASSERT_TRUE(StartWebdavServer(server, served));
  for (const auto& [name, value] : RemoteVariables(server, "w")) setenv(name.c_str(), value.c_str(), 1);
  ChopTree("rclone rcat w:bucket/$FILE");
  const std::string back = dir / "back";
  EXPECT_EQ(Shell("rclone copy w:bucket " + back + " 2>/dev/null"), 0);
  StopWebdavServer(server);
  EXPECT_EQ(FilesIn(back), FilesIn(served + "/bucket"));
  ExpectTreeFrom(back);
}

TEST_P(FilterUploads, GpgEncryptsEachVolumeAndDecryptsItBack) {
  const std::string home = dir / "gnupg";
  MakeDir(home);
  chmod(home.c_str(), 0700);
  setenv("GNUPGHOME", home.c_str(), 1);
  WriteFile(dir / "passphrase", "correct horse battery staple\n");
  ChopTree("gpg --batch --quiet --symmetric --passphrase-file " + dir / "passphrase" + " -o - > out/$FILE.gpg");
  const std::string back = dir / "back";
  MakeDir(back);
  size_t encrypted = 0;
  for (const auto& [name, bytes] : FilesIn(out)) {
    ASSERT_TRUE(EndsWith(name, ".gpg")) << name;
    EXPECT_EQ(bytes.find("SUNDRA"), std::string::npos) << name;
    const std::string volume = name.substr(0, name.size() - 4);
    ASSERT_EQ(Shell("gpg --batch --quiet --passphrase-file " + dir / "passphrase" + " -o " + back + "/" + volume +
                    " -d " + out + "/" + name + " 2>/dev/null"),
              0);
    ++encrypted;
  }
  Shell("gpgconf --homedir " + home + " --kill gpg-agent 2>/dev/null");
  EXPECT_GT(encrypted, 6u);
  ExpectTreeFrom(back);
}

BOTH_BINARIES(Filter);
BOTH_BINARIES(FilterUploads);

}  // namespace
