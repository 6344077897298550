// Splice replaces a file of a stored name only with the whole rebuilt file: a
// run cut short by a signal, by a volume that is missing or by a full disk
// leaves the file that was there exactly as it was and no temporary file
// beside it; where there was none, the bytes rebuilt so far are kept under
// the name. A file that fails its CRC stands whole under its name.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"
#include "trace.h"
#include "volume_sets.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsPrefixOf(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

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
    for (const std::string& name : ListNames(out)) unlink((out + "/" + name).c_str());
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
  for (int i = 0; i < 4; ++i) {
    if (i != 2) WriteFile(cut + "/" + VolumeFile("SET", i), ReadFile(whole + "/" + VolumeFile("SET", i)));
  }
  for (bool with_big : {true, false}) {
    SCOPED_TRACE(with_big ? "over BIG.BIN" : "with no BIG.BIN");
    FillOut(with_big);
    RunResult r = RunIn(out, GetParam(), {"s", DosPath(cut) + "\\set"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, "Unable to open sundra file " + Upper(DosPath(cut)) + "\\SET.S02. Halted.\n")) << r.out;
    ExpectCutShort(with_big);
  }
}

TEST_P(Replace, AFileThatFailsItsCrcStandsWholeUnderItsName) {
  const std::string set = MakeSet(dir / "damaged", "-c:0");
  // A byte of BIG.BIN's data in volume 01.
  std::string volume = ReadFile(dir / "damaged/SET.S01");
  volume[5000] = static_cast<char>(volume[5000] ^ 0x40);
  WriteFile(dir / "damaged/SET.S01", volume);
  std::string damaged = big;
  size_t at = 5000 - 12 + (100000 - 12 - 26 - 3000 - 26);
  damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
  FillOut(true);
  RunResult r = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.out, "\nFailed CRC!\n")) << r.out;
  EXPECT_EQ(ListNames(out), (std::vector<std::string>{"BIG.BIN", "FIRST.TXT", "KEEP.DAT"}));
  EXPECT_TRUE(ReadFile(out + "/BIG.BIN") == damaged);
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

BOTH_BINARIES(Replace);

}  // namespace
