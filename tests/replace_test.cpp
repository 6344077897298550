// Splice replaces a file of a stored name only with the whole rebuilt file: a
// run cut short by a signal, by a volume that is missing or by a full disk
// leaves the file that was there exactly as it was and no temporary file
// beside it; where there was none, the bytes rebuilt so far are kept under
// the name. A file that fails a check of its record never replaces one of its
// name; nothing of a run is left behind that the run would not leave at a
// fatal stop, whatever signal ends it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "trace.h"
#include "volume_sets.h"

namespace {

class Replace : public BothBinaries {
 protected:
  const std::string src = dir / "src";
  const std::string out = dir / "out";
  const std::string first = TextLike(3000, 1);
  const std::string big = RandomBytes(300000, 2);
  const std::string old_big = RandomBytes(40000, 3);
  const std::string keep = "an earlier file";
  bool mounted = false;

  void SetUp() override {
    for (const std::string& d : {src, out}) mkdir(d.c_str(), 0755);
    WriteFile(src + "/FIRST.TXT", first);
    WriteFile(src + "/BIG.BIN", big);
  }
  void TearDown() override {
    if (mounted) umount2(out.c_str(), MNT_DETACH);
  }

  // The set SET of FIRST.TXT and BIG.BIN in `where`, in volumes of 100000 bytes.
  std::string MakeSet(const std::string& where, const char* mode) {
    mkdir(where.c_str(), 0755);
    EXPECT_EQ(RunIn(where, GetParam(), {"c", mode, "-s:100000", "set", "../src/FIRST.TXT", "../src/BIG.BIN"}).exit_code,
              0);
    EXPECT_TRUE(FileExists(where + "/SET.S03"));
    return DosPath(where) + "\\set";
  }

  // The current directory of splice as each case finds it: BIG.BIN there or not.
  void FillOut(bool with_big) {
    for (const std::string& name : ListNames(out)) {
      if (unlink((out + "/" + name).c_str()) != 0) rmdir((out + "/" + name).c_str());
    }
    WriteFile(out + "/KEEP.DAT", keep);
    if (with_big) WriteFile(out + "/BIG.BIN", old_big);
  }

  // What a splice cut short inside BIG.BIN leaves: FIRST.TXT whole, BIG.BIN as
  // it was or, where there was none, a true part of it, and nothing else.
  void ExpectCutShort(bool with_big) {
    EXPECT_EQ(ListNames(out), (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "KEEP.DAT"}));
    EXPECT_EQ(ReadFile(out + "/FIRST.TXT"), first);
    EXPECT_EQ(ReadFile(out + "/KEEP.DAT"), keep);
    std::string left = ReadFile(out + "/BIG.BIN");
    if (with_big) {
      EXPECT_TRUE(left == old_big) << "BIG.BIN holds " << left.size() << " other bytes";
    } else {
      EXPECT_LT(left.size(), big.size());
      EXPECT_TRUE(IsPrefixOf(left, big));
    }
  }
};

TEST_P(Replace, ASignalInTheMiddleOfAFileKeepsTheOneItWouldReplace) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  for (const char* mode : {"-c:0", "-c:2"}) {
    const std::string set = MakeSet(dir / (std::string("set") + mode[3]), mode);
    for (bool with_big : {true, false}) {
      for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(std::string(mode) + (with_big ? " over BIG.BIN" : " with no BIG.BIN") + " signal " +
                     std::to_string(signal_number));
        FillOut(with_big);
        // FIRST.TXT is written at once; the third write in the directory is in BIG.BIN.
        Session session;
        ASSERT_TRUE(StartAndStopAt(session, out, GetParam(), {"s", set}, {FileCall::WRITE, out + "/", "", 3}));
        Interrupt(session, signal_number);
        RunResult r = Finish(session);
        EXPECT_EQ(r.exit_code, 128 + signal_number);
        ExpectCutShort(with_big);
      }
    }
  }
}

TEST_P(Replace, AFatalStopInTheMiddleOfAFileKeepsTheOneItWouldReplace) {
  const std::string whole = dir / "whole", cut = dir / "cut";
  MakeSet(whole, "-c:0");
  mkdir(cut.c_str(), 0755);
  // SET.S02 is there, but is no volume: the run stops where it opens it.
  for (int i = 0; i < 4; ++i) {
    std::string volume = ReadFile(whole + "/" + VolumeFile("SET", i));
    WriteFile(cut + "/" + VolumeFile("SET", i), i != 2 ? volume : std::string(volume.size(), 'x'));
  }
  for (bool with_big : {true, false}) {
    SCOPED_TRACE(with_big ? "over BIG.BIN" : "with no BIG.BIN");
    FillOut(with_big);
    RunResult r = RunIn(out, GetParam(), {"s", DosPath(cut) + "\\set"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, "\nNot a sundra file or wrong version.\n")) << r.out;
    ExpectCutShort(with_big);
  }
}

// A rebuilt file replaces the user's only once every check of its record has
// passed. One that fails leaves the user's file exactly as it was; where there
// was none it stands under the name, but with the time of the run and the
// default permission bits, never the stored ones.
TEST_P(Replace, AFileThatFailsACheckNeverReplacesTheOneOfItsName) {
  const std::string notes = TextLike(5000, 7), users = "the user's own notes";
  WriteFile(src + "/NOTES.TXT", notes);
  ASSERT_EQ(chmod((src + "/NOTES.TXT").c_str(), 0700), 0);
  const timespec stored[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (src + "/NOTES.TXT").c_str(), stored, 0), 0);
  const mode_t mask = umask(022);
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    bool crc;  // "Failed CRC!", or the Huffman code going on past its size
  };
  const Case cases[] = {{"a damaged byte, stored", {"-c:0"}, true},
                        {"a damaged byte, long form", {"-c:0", "-l"}, true},
                        {"no end of stream", {"-c:2"}, false},
                        {"no end of stream, long form", {"-c:2", "-l"}, false}};
  for (const Case& c : cases) {
    const std::string where = dir / ("set" + std::to_string(&c - cases));
    mkdir(where.c_str(), 0755);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"notes", "../src/NOTES.TXT"});
    ASSERT_EQ(RunIn(where, GetParam(), args).exit_code, 0);
    std::string volume = ReadFile(where + "/NOTES.S00");
    size_t header = volume.find("NOTES.TXT");
    ASSERT_NE(header, std::string::npos);
    if (c.crc) {
      volume[header + 500] ^= 0x40;
    } else {
      volume[header + 17] = static_cast<char>(volume[header + 17] - 1);  // the size, one short
      // The long form's header is sealed again, so that the check passes it.
      const size_t long_header = LONG_HEADER_BYTES + std::string("NOTES.TXT").size();
      if (volume.compare(0, 12, LongSignature()) == 0) {
        volume = volume.substr(0, header) + Checked(volume.substr(header, long_header), 0, header) +
                 volume.substr(header + long_header + CHECK_BYTES);
      }
    }
    WriteFile(where + "/NOTES.S00", volume);
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over the user's NOTES.TXT" : ", with no NOTES.TXT"));
      for (const std::string& name : ListNames(out)) unlink((out + "/" + name).c_str());
      if (existed) {
        WriteFile(out + "/NOTES.TXT", users);
        ASSERT_EQ(chmod((out + "/NOTES.TXT").c_str(), 0600), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (out + "/NOTES.TXT").c_str(), stored, 0), 0);
      }
      const time_t before = time(nullptr);
      RunResult r = RunIn(out, GetParam(), {"s", DosPath(where) + "\\notes"});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(EndsWith(Console(r.out), c.crc ? "\nFailed CRC!\n\n1 files extracted from 1 sundra file.\n"
                                                   "1 file failed: NOTES.TXT\nRuntime: # seconds.\n"
                                                 : "No end of stream found.\n"))
          << r.out;
      ASSERT_EQ(ListNames(out), std::vector<std::string>{"NOTES.TXT"});
      struct stat st;
      ASSERT_EQ(stat((out + "/NOTES.TXT").c_str(), &st), 0);
      if (existed) {
        EXPECT_EQ(ReadFile(out + "/NOTES.TXT"), users);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_mtime, stored[1].tv_sec);
      } else {
        EXPECT_NE(ReadFile(out + "/NOTES.TXT"), notes);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_GE(st.st_mtime, before - 1);
        EXPECT_LE(st.st_mtime, time(nullptr) + 1);
      }
    }
  }
  umask(mask);
}

// Every signal whose default ends a program, and SIGKILL, which no program
// can catch.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2,  SIGALRM, SIGTERM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGRTMIN, SIGKILL};

// The points where a splice of BIG.BIN may be ended: in the middle of its
// bytes, between its last write and the link that names it, and at that link
// (a file that replaces another is first linked under a temporary name).
struct EndPoint {
  const char* what;
  StopPoint point;
};
std::vector<EndPoint> EndPoints(const std::string& out, int last_write, bool with_big) {
  return {{"in the middle of BIG.BIN", {FileCall::WRITE, out + "/", "", 3}},
          {"after the last write of BIG.BIN", {FileCall::WRITE, out + "/", "", last_write}},
          {"at the link of BIG.BIN", {FileCall::NAME, with_big ? ".~SUNDRA~" : "BIG.BIN", "", 1}}};
}

TEST_P(Replace, EverySignalThatEndsARunLeavesNoTemporaryFile) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  for (const char* mode : {"-c:0", "-c:2"}) {
    const std::string set = MakeSet(dir / (std::string("set") + mode[3]), mode);
    FillOut(false);
    int last_write = CountCalls(out, GetParam(), {"s", set}, {FileCall::WRITE, out + "/", "", 1});
    for (bool with_big : {true, false}) {
      for (const EndPoint& end : EndPoints(out, last_write, with_big)) {
        for (int signal_number : ENDING_SIGNALS) {
          // Past the middle of the file, SIGINT and SIGKILL stand for the rest.
          if (end.point.occurrence != 3 && signal_number != SIGINT && signal_number != SIGKILL) continue;
          SCOPED_TRACE(std::string(mode) + (with_big ? " over BIG.BIN " : " with no BIG.BIN ") + end.what +
                       ", signal " + std::to_string(signal_number));
          FillOut(with_big);
          Session session;
          ASSERT_TRUE(StartAndStopAt(session, out, GetParam(), {"s", set}, end.point));
          Interrupt(session, signal_number);
          RunResult r = Finish(session);
          EXPECT_EQ(r.exit_code, 128 + signal_number);
          // SIGKILL ends the run where it stands, before the call it stopped at.
          bool linked = end.point.call == FileCall::NAME && signal_number != SIGKILL;
          bool named = with_big || linked || signal_number != SIGKILL;
          const std::vector<std::string> all = {"BIG.BIN", "FIRST.TXT", "KEEP.DAT"},
                                         without = {"FIRST.TXT", "KEEP.DAT"};
          EXPECT_EQ(ListNames(out), named ? all : without);
          EXPECT_EQ(ReadFile(out + "/FIRST.TXT"), first);
          EXPECT_EQ(ReadFile(out + "/KEEP.DAT"), keep);
          if (!named) continue;
          // The link is made with the signals held: the whole file is in place when it comes.
          std::string left = ReadFile(out + "/BIG.BIN");
          if (linked) {
            EXPECT_TRUE(left == big) << "BIG.BIN holds " << left.size() << " other bytes";
          } else if (with_big) {
            EXPECT_TRUE(left == old_big) << "BIG.BIN holds " << left.size() << " other bytes";
          } else {
            EXPECT_TRUE(IsPrefixOf(left, big)) << "BIG.BIN holds " << left.size() << " other bytes";
          }
        }
      }
    }
  }
}

// Another run, or the user, makes BIG.BIN while this splice writes its own:
// nothing of this run's BIG.BIN ever takes the name, whatever ends it.
TEST_P(Replace, AFileThatAppearsWhileItIsRebuiltIsNeverReplaced) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  const std::string whole = dir / "whole", cut = dir / "cut";
  const std::string set = MakeSet(whole, "-c:0");
  mkdir(cut.c_str(), 0755);
  for (int i = 0; i < 4; ++i) {
    if (i != 2) WriteFile(cut + "/" + VolumeFile("SET", i), ReadFile(whole + "/" + VolumeFile("SET", i)));
  }
  const std::string cut_set = DosPath(cut) + "\\set";
  const std::string other = "another run's BIG.BIN, complete";
  FillOut(false);
  int last_write = CountCalls(out, GetParam(), {"s", set}, {FileCall::WRITE, out + "/", "", 1});
  struct Ending {
    const char* what;
    std::string set;
    StopPoint point;
    int signal_number;  // 0: the run goes on to its own end
  };
  const Ending endings[] = {
      {"SIGINT in the middle", set, {FileCall::WRITE, out + "/", "", 3}, SIGINT},
      {"SIGTERM after the last write", set, {FileCall::WRITE, out + "/", "", last_write}, SIGTERM},
      {"SIGKILL in the middle", set, {FileCall::WRITE, out + "/", "", 3}, SIGKILL},
      {"a missing volume", cut_set, {FileCall::WRITE, out + "/", "", 3}, 0},
      {"its own link", set, {FileCall::NAME, "BIG.BIN", "", 1}, 0},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    FillOut(false);
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, out, GetParam(), {"s", e.set}, e.point));
    WriteFile(out + "/BIG.BIN", other);
    if (e.signal_number != 0) {
      Interrupt(session, e.signal_number);
    } else {
      Resume(session);
    }
    RunResult r = Finish(session);
    EXPECT_EQ(r.exit_code, e.signal_number != 0 ? 128 + e.signal_number : 1) << r.out;
    EXPECT_EQ(ListNames(out), (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "KEEP.DAT"}));
    EXPECT_EQ(ReadFile(out + "/BIG.BIN"), other);
  }
}

// A directory takes the stored name while the file is rebuilt: the run fails
// and leaves the directory and nothing of the file.
TEST_P(Replace, ADirectoryThatTakesTheNameLeavesNothingBehind) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  const std::string set = MakeSet(dir / "set", "-c:0");
  for (bool with_big : {true, false}) {
    for (const StopPoint& point : {StopPoint{FileCall::WRITE, out + "/", "", 3},
                                   StopPoint{FileCall::NAME, with_big ? ".~SUNDRA~" : "BIG.BIN", "", 1}}) {
      SCOPED_TRACE(std::string(with_big ? "over BIG.BIN" : "with no BIG.BIN") +
                   (point.call == FileCall::NAME ? " at the link" : " in the middle"));
      FillOut(with_big);
      Session session;
      ASSERT_TRUE(StartAndStopAt(session, out, GetParam(), {"s", set}, point));
      unlink((out + "/BIG.BIN").c_str());
      ASSERT_EQ(mkdir((out + "/BIG.BIN").c_str(), 0755), 0);
      Resume(session);
      RunResult r = Finish(session);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(EndsWith(r.out, "\nError writing BIG.BIN.\n")) << r.out;
      EXPECT_EQ(ListNames(out), (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "KEEP.DAT"}));
      EXPECT_TRUE(ListNames(out + "/BIG.BIN").empty());
    }
  }
}

// A file it replaces passes on its permission bits 0777 alone: never a
// set-user-id, set-group-id or sticky bit, whoever made it.
TEST_P(Replace, AReplacedFileTakesOnlyThePermissionBitsOfTheOneItReplaces) {
  const std::string set = MakeSet(dir / "set", "-c:0");
  const mode_t mask = umask(022);
  struct Case {
    mode_t before, after;
  };
  for (const Case& c : {Case{04755, 0755}, Case{02750, 0750}, Case{01777, 0777}, Case{07700, 0700}, Case{0600, 0600}}) {
    SCOPED_TRACE(std::to_string(c.before));
    FillOut(true);
    ASSERT_EQ(chmod((out + "/BIG.BIN").c_str(), c.before), 0);
    RunResult r = RunIn(out, GetParam(), {"s", set});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat((out + "/BIG.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_TRUE(ReadFile(out + "/BIG.BIN") == big);
    // A new file has the default bits.
    ASSERT_EQ(stat((out + "/FIRST.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  umask(mask);
}

// A file that would grow past the file size limit is a failed write, reported
// as one, and the file that was there stays as it was.
TEST_P(Replace, AFileSizeLimitIsAWriteError) {
  const std::string set = MakeSet(dir / "set", "-c:0");
  RunSetup limited;
  limited.file_size_limit = 200000;
  for (bool with_big : {true, false}) {
    SCOPED_TRACE(with_big ? "over BIG.BIN" : "with no BIG.BIN");
    FillOut(with_big);
    RunResult r = RunWith(out, GetParam(), {"s", set}, limited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, "\nError writing BIG.BIN.\n")) << r.out;
    ExpectCutShort(with_big);
  }
  RunResult c = RunWith(dir.path, GetParam(), {"c", "-s:300000", "chopped", "src\\BIG.BIN"}, limited);
  EXPECT_EQ(c.exit_code, 1);
  // Chop's failed write of a volume's data.
  EXPECT_TRUE(EndsWith(c.out, " Disk full.\n")) << c.out;
}

// The disk has room for the file that is there and FIRST.TXT, not for a
// second BIG.BIN beside the first.
TEST_P(Replace, AFullDiskKeepsTheFileItWouldReplace) {
  const std::string set = MakeSet(dir / "set", "-c:0");
  std::string failure = EnterPrivateMounts();
  if (failure.empty() && mount("tmpfs", out.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=131072") != 0) {
    failure = std::string("mount: ") + std::strerror(errno);
  }
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;
  mounted = true;
  FillOut(true);
  RunResult r = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.out, "\nError writing BIG.BIN.\n")) << r.out;
  ExpectCutShort(true);
}

// Where unnamed files cannot be linked in (here: no /proc, through which they
// are), each file is written under a name of its own, which never stays
// behind, and replacing keeps every promise it keeps with unnamed files.
TEST_P(Replace, WithoutUnnamedFilesEveryFileStillReplacesOnlyWhole) {
#if defined(__SANITIZE_ADDRESS__)
  // The 32-bit AddressSanitizer runtime faults at exit where /proc is gone,
  // whatever the program it runs in.
  if (GetParam().find("sundra386") != std::string::npos) GTEST_SKIP() << "no 32-bit sanitizer run without /proc";
#endif
  const std::string set = MakeSet(dir / "set", "-c:0");
  const std::string damaged_dir = dir / "damaged", cut = dir / "cut";
  MakeSet(damaged_dir, "-c:0");
  std::string volume = ReadFile(damaged_dir + "/SET.S01");
  volume[5000] ^= 0x40;  // a byte of BIG.BIN
  WriteFile(damaged_dir + "/SET.S01", volume);
  mkdir(cut.c_str(), 0755);
  for (int i = 0; i < 4; ++i) {
    if (i != 2) WriteFile(cut + "/" + VolumeFile("SET", i), ReadFile(dir / "set/" + VolumeFile("SET", i)));
  }
  std::string failure = EnterPrivateMounts();
  if (failure.empty() && mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=4096") != 0) {
    failure = std::string("mount: ") + std::strerror(errno);
  }
  if (!failure.empty()) GTEST_SKIP() << "/proc cannot be hidden: " << failure;
  for (bool with_big : {true, false}) {
    SCOPED_TRACE(with_big ? "over BIG.BIN" : "with no BIG.BIN");
    FillOut(with_big);
    if (with_big) {
      ASSERT_EQ(chmod((out + "/BIG.BIN").c_str(), 04750), 0);
    }
    RunResult r = RunIn(out, GetParam(), {"s", set});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ListNames(out), (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "KEEP.DAT"}));
    EXPECT_TRUE(ReadFile(out + "/BIG.BIN") == big);
    struct stat st;
    ASSERT_EQ(stat((out + "/BIG.BIN").c_str(), &st), 0);
    if (with_big) {
      EXPECT_EQ(st.st_mode & 07777, 0750u);
    }

    FillOut(with_big);
    r = RunIn(out, GetParam(), {"s", DosPath(damaged_dir) + "\\set"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(ListNames(out), (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "KEEP.DAT"}));
    // A file that fails its CRC never replaces one; where there was none it stands whole.
    if (with_big) {
      EXPECT_TRUE(ReadFile(out + "/BIG.BIN") == old_big);
    } else {
      EXPECT_EQ(ReadFile(out + "/BIG.BIN").size(), big.size());
    }

    FillOut(with_big);
    r = RunIn(out, GetParam(), {"s", DosPath(cut) + "\\set"});
    EXPECT_EQ(r.exit_code, 1);
    ExpectCutShort(with_big);
  }
}

// A long-form file's write error names the file as the user knows it: its
// host name, never the 8.3 alias made up for it.
TEST_P(Replace, AWriteErrorOfALongFormFileNamesItsHostName) {
  WriteFile(src + "/big file.bin", big);
  const std::string where = dir / "long";
  mkdir(where.c_str(), 0755);
  ASSERT_EQ(RunIn(where, GetParam(), {"c", "-l", "long", "../src/big file.bin"}).exit_code, 0);
  std::string failure = EnterPrivateMounts();
  if (failure.empty() && mount("tmpfs", out.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=131072") != 0) {
    failure = std::string("mount: ") + std::strerror(errno);
  }
  if (!failure.empty()) GTEST_SKIP() << "no small tmpfs can be mounted: " << failure;
  mounted = true;
  RunResult r = RunIn(out, GetParam(), {"s", DosPath(where) + "\\long"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.out, "\nError writing big file.bin.\n")) << r.out;
}

BOTH_BINARIES(Replace);

}  // namespace
