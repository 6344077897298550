// Floppy mode on a real disk of 1,474,560 bytes: a prompt before every volume,
// every volume as large as the free space of the disk in the drive, and the set
// read back disk by disk, the way a user swapping disks would run it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "recovery_sets.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

constexpr int64_t DISK_BYTES = 1474560;
const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";

void MoveFile(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  unlink(from.c_str());
}

struct DiskRun {
  RunResult result;
  std::vector<int64_t> free;  // bytes free on the disk as each volume's key was pressed
};

class Floppy : public BothBinaries {
 protected:
  const std::string disk = dir / "disk";  // the drive: a file system of one floppy's size
  const std::string held = dir / "held";  // the disks taken out of the drive
  const std::string src = dir / "src";
  const std::string out = dir / "out";
  bool mounted = false;

  void SetUp() override {
    for (const std::string& d : {disk, held, src, out}) mkdir(d.c_str(), 0755);
    std::string failure = EnterPrivateMounts();
    if (failure.empty() && mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1474560") != 0) {
      failure = std::string("mount: ") + std::strerror(errno);
    }
    if (!failure.empty()) GTEST_SKIP() << "no disk of 1,474,560 bytes can be mounted: " << failure;
    mounted = true;
  }

  void TearDown() override {
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
  }

  int64_t FreeOnDisk() const {
    struct statvfs fs;
    if (statvfs(disk.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail * fs.f_frsize);
  }

  void TakeVolumesOut() {
    for (const std::string& name : ListNames(disk)) {
      if (name.rfind("WORK.S", 0) == 0) MoveFile(disk + "/" + name, held + "/" + name);
    }
  }

  // Chop, answering every prompt with an empty disk; while volume `crowded` is
  // written the disk also holds a file of 100,000 bytes.
  DiskRun ChopDiskByDisk(const std::string& cwd, const std::vector<std::string>& args, int crowded = -1) {
    DiskRun run;
    Session session = StartIn(cwd, GetParam(), args);
    for (std::string prompt; !(prompt = WaitForPrompt(session)).empty();) {
      int index = static_cast<int>(run.free.size());
      EXPECT_EQ(prompt, PromptFor("work", index));
      TakeVolumesOut();
      if (index == crowded) WriteFile(disk + "/OTHER.DAT", std::string(100000, 'o'));
      if (index == crowded + 1) unlink((disk + "/OTHER.DAT").c_str());
      run.free.push_back(FreeOnDisk());
      PressKey(session);
    }
    run.result = Finish(session);
    TakeVolumesOut();
    return run;
  }

  // Test or splice, answering the prompt for volume n with the disk of volume n.
  RunResult ReadDiskByDisk(const std::string& cwd, const std::vector<std::string>& args, int volumes) {
    Session session = StartIn(cwd, GetParam(), args);
    int index = 0;
    for (std::string prompt; !(prompt = WaitForPrompt(session)).empty(); ++index) {
      EXPECT_EQ(prompt, PromptFor("work", index));
      for (const std::string& name : ListNames(disk)) unlink((disk + "/" + name).c_str());
      WriteFile(disk + "/" + VolumeFile("WORK", index), ReadFile(held + "/" + VolumeFile("WORK", index)));
      PressKey(session);
    }
    EXPECT_EQ(index, volumes);
    return Finish(session);
  }

  std::vector<std::string> HeldVolumes(int count) const {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(VolumeFile("WORK", i));
    return names;
  }
};

// The volume size is the free space in whole 512-byte sectors; a disk this
// small needs one sector per cluster.
int64_t Capacity(int64_t free_bytes) { return free_bytes / 512 * 512; }

TEST_P(Floppy, StoresAFileLargerThanTheDiskOnePromptPerDisk) {
  const std::string data = RandomBytes(3500000, 11);
  const std::string input = src + "/BIG.BIN";
  WriteFile(input, data);
  const DosStamp stamp = DosStampOf(input);
  const uint32_t crc = ArchiveCrc(data);

  // The program runs on the disk (A: is the current directory) and reads the file by its rooted path.
  DiskRun chop = ChopDiskByDisk(disk, {"c", "-f:a", "work", input}, 1);
  ASSERT_EQ(chop.result.exit_code, 0) << chop.result.out;
  ASSERT_EQ(chop.free.size(), 3u) << chop.result.out;
  EXPECT_EQ(chop.free[0], DISK_BYTES);
  EXPECT_EQ(chop.free[1], DISK_BYTES - 102400);  // the other file takes 25 pages of 4096 bytes
  EXPECT_EQ(chop.free[2], DISK_BYTES);
  ASSERT_EQ(ListNames(held), HeldVolumes(3));

  // Each disk is filled to the byte; the last one holds the rest and the end record.
  const std::string stream = Header("BIG.BIN", stamp.time, stamp.date, 3500000, crc, 0) + data + EndRecord();
  std::vector<int64_t> sizes;
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t room = i < 2 ? static_cast<size_t>(Capacity(chop.free[i]) - 12) : stream.size() - at;
    std::string volume = ReadFile(held + "/" + VolumeFile("WORK", i));
    EXPECT_TRUE(volume == Signature() + stream.substr(at, room)) << VolumeFile("WORK", i) << " holds " << volume.size();
    sizes.push_back(static_cast<int64_t>(volume.size()));
    at += room;
  }
  EXPECT_EQ(sizes[0], DISK_BYTES);
  EXPECT_EQ(sizes[1], DISK_BYTES - 102400);
  EXPECT_EQ(sizes[2], 12 + 3500000 - (DISK_BYTES - 38) - (DISK_BYTES - 102400 - 12) + 26);

  std::string console = BANNER;
  for (int i = 0; i < 3; ++i) {
    console += "\n" + Prompted(PromptFor("work", i)) + "Chopping A:" + VolumeFile("WORK", i) + " :             ";
    if (i == 0) console += PAD + Upper(input);
  }
  EXPECT_EQ(LongConsole(chop.result.out), console + "\n1 files added to 3 sundra files.\nRuntime: # seconds.\n");

  // Test, with the set named on A: from the disk's own directory.
  RunResult test = ReadDiskByDisk(disk, {"t", "a:work"}, 3);
  EXPECT_EQ(test.exit_code, 0);
  console = BANNER + "\n" + COLUMNS;
  for (int i = 0; i < 3; ++i) console += Prompted(PromptFor("work", i)) + ListedVolume(VolumeFile("WORK", i), sizes[i]);
  console += ListedFile("BIG.BIN", 3500000, stamp.time, stamp.date, crc, "Stored");
  EXPECT_EQ(LongConsole(test.out), console + "\n1 files tested in 3 sundra files.\nRuntime: # seconds.\n");

  // Splice into another directory, the disk named by -f and its rooted path.
  RunResult splice = ReadDiskByDisk(out, {"s", "-f:a", DosPath(disk) + "\\work"}, 3);
  EXPECT_EQ(splice.exit_code, 0);
  console = BANNER;
  for (int i = 0; i < 3; ++i) {
    char line[32];
    snprintf(line, sizeof line, "\\work.s%02d", i);
    console += "\n" + Prompted(PromptFor("work", i)) + "Splicing " + DosPath(disk) + line + " :             ";
    if (i == 0) console += PAD + "BIG.BIN     ";
  }
  EXPECT_EQ(LongConsole(splice.out), console + "\n1 files extracted from 3 sundra files.\nRuntime: # seconds.\n");
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"BIG.BIN"});
  EXPECT_TRUE(ReadFile(out + "/BIG.BIN") == data);
}

// A size limit replaces the free space even when the disk cannot hold it: the
// disk fills up and the run stops, the volume kept as far as it was written.
TEST_P(Floppy, StopsWhenALimitLargerThanTheDiskFillsIt) {
  const std::string data = RandomBytes(2500000, 12);
  const std::string input = src + "/BIG.BIN";
  WriteFile(input, data);
  const DosStamp stamp = DosStampOf(input);
  DiskRun chop = ChopDiskByDisk(disk, {"c", "-f:a", "-s:2000000", "work", input});
  EXPECT_EQ(chop.result.exit_code, 1);
  EXPECT_EQ(chop.free.size(), 1u);
  EXPECT_EQ(LongConsole(chop.result.out), BANNER + "\n" + Prompted(PromptFor("work", 0)) +
                                              "Chopping A:WORK.S00 :             " + PAD + Upper(input) +
                                              "Disk full.\n");
  ASSERT_EQ(ListNames(held), HeldVolumes(1));
  const std::string volume = ReadFile(held + "/" + VolumeFile("WORK", 0));
  EXPECT_EQ(static_cast<int64_t>(volume.size()), DISK_BYTES);
  const std::string stream = Header("BIG.BIN", stamp.time, stamp.date, 2500000, ArchiveCrc(data), 0) + data;
  EXPECT_TRUE(volume == Signature() + stream.substr(0, volume.size() - 12));
}

// A Huffman set read back disk by disk: a volume that the decoder needs in the
// middle of a code is asked for like any other, but gets no Splicing line and
// no line in the listing. Where the codes are cut is fixed by the data.
TEST_P(Floppy, AsksForADiskInTheMiddleOfAHuffmanCode) {
  // Half the bytes are 0 and the rest random: codes of 1 bit and of about 9,
  // so that a code can run over a whole byte and beyond it.
  std::string data = RandomBytes(4800000, 1001);
  const std::string coin = RandomBytes(data.size(), 1);
  for (size_t i = 0; i < data.size(); ++i) {
    if (coin[i] & 1) data[i] = 0;
  }
  WriteFile(src + "/big.bin", data);
  const DosStamp stamp = DosStampOf(src + "/big.bin");
  const uint32_t crc = ArchiveCrc(data);
  const std::string set = "a:" + disk + "/work";  // the work file stays in the current directory, off the disk

  DiskRun chop = ChopDiskByDisk(src, {"c", "-c:2", set, "big.bin"});
  ASSERT_EQ(chop.result.exit_code, 0) << chop.result.out;
  ASSERT_EQ(chop.free.size(), 3u) << chop.result.out;
  ASSERT_EQ(ListNames(held), HeldVolumes(3));
  EXPECT_EQ(ListNames(src), std::vector<std::string>{"big.bin"});
  std::string stream;
  std::vector<int64_t> sizes;
  for (int i = 0; i < 3; ++i) {
    std::string volume = ReadFile(held + "/" + VolumeFile("WORK", i));
    EXPECT_EQ(volume.substr(0, 12), Signature());
    if (i < 2) {
      EXPECT_EQ(static_cast<int64_t>(volume.size()), DISK_BYTES);
    }
    sizes.push_back(static_cast<int64_t>(volume.size()));
    stream += volume.substr(12);
  }
  EXPECT_EQ(stream.substr(0, 26), Header("BIG.BIN", stamp.time, stamp.date, 4800000, crc, 2));
  EXPECT_EQ(stream.substr(stream.size() - 26), EndRecord());
  std::string console = BANNER;
  for (int i = 0; i < 3; ++i) {
    console += "\n" + Prompted(PromptFor("work", i)) + "Chopping A:" + Upper(disk) + "/" + VolumeFile("WORK", i) +
               " :             ";
    if (i == 0) console += PAD + "BIG.BIN     ";
  }
  EXPECT_EQ(LongConsole(chop.result.out), console + "\n1 files added to 3 sundra files.\nRuntime: # seconds.\n");

  const std::set<int> opened_by_decoder = {1};
  RunResult test = ReadDiskByDisk(src, {"t", set}, 3);
  EXPECT_EQ(test.exit_code, 0);
  console = BANNER + "\n" + COLUMNS;
  for (int i = 0; i < 3; ++i) {
    console += Prompted(PromptFor("work", i));
    if (opened_by_decoder.count(i) == 0) console += ListedVolume(VolumeFile("WORK", i), sizes[i]);
  }
  console += ListedFile("BIG.BIN", 4800000, stamp.time, stamp.date, crc, "Huffman");
  EXPECT_EQ(LongConsole(test.out), console + "\n1 files tested in 3 sundra files.\nRuntime: # seconds.\n");

  RunResult splice = ReadDiskByDisk(out, {"s", set}, 3);
  EXPECT_EQ(splice.exit_code, 0);
  console = BANNER;
  for (int i = 0; i < 3; ++i) {
    if (opened_by_decoder.count(i) != 0) {
      console += Prompted(PromptFor("work", i));
      continue;
    }
    char line[32];
    snprintf(line, sizeof line, "/work.s%02d", i);
    console += "\n" + Prompted(PromptFor("work", i)) + "Splicing " + disk + line + " :             ";
    if (i == 0) console += PAD + "BIG.BIN     ";
  }
  EXPECT_EQ(LongConsole(splice.out), console + "\n1 files extracted from 3 sundra files.\nRuntime: # seconds.\n");
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"BIG.BIN"});
  EXPECT_TRUE(ReadFile(out + "/BIG.BIN") == data);
}

// A disk may be taken out at the prompt for the next one or once the summary
// is shown: in floppy mode each volume is synced to its disk before either,
// and a sync that fails is a write error of that volume. Outside floppy mode
// nothing is synced, so failing syncs change nothing there.
TEST_P(Floppy, SyncsEachVolumeBeforeTheNextPromptAndTheSummary) {
  WriteFile(src + "/FILE.BIN", RandomBytes(2000, 13));
  const std::string input = "../src/FILE.BIN";
  const std::string first =
      "\n" + Prompted(PromptFor("work", 0)) + "Chopping A:WORK.S00 :             " + PAD + "../SRC/FILE.BIN";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string console;
    int exit_code;
    std::vector<std::string> volumes;
    std::string errors;  // the system's reason on standard error, after the volume's directory
  };
  const Case cases[] = {
      {"before the next prompt",
       {"c", "-f:a", "-s:1024", "work", input},
       BANNER + first + "\nError writing sundra file A:WORK.S00.\n",
       1,
       {"WORK.S00"},
       "/WORK.S00: Input/output error\n"},
      {"before the summary",
       {"c", "-f:a", "work", input},
       BANNER + first + "\nError writing sundra file A:WORK.S00.\n",
       1,
       {"WORK.S00"},
       "/WORK.S00: Input/output error\n"},
      {"outside floppy mode",
       {"c", "-s:1024", "work", input},
       BANNER + "\nChopping WORK.S00 :             " + PAD + "../SRC/FILE.BIN" + "\nChopping WORK.S01 :             " +
           "\nChopping WORK.S02 :             " + "\n1 files added to 3 sundra files.\nRuntime: # seconds.\n",
       0,
       {"WORK.S00", "WORK.S01", "WORK.S02"},
       ""},
  };
  RunSetup failing;
  failing.failing_sync = true;
  failing.error_path = src + "/errors";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : ListNames(disk)) unlink((disk + "/" + name).c_str());
    RunResult r = RunWith(disk, GetParam(), c.args, failing, "\r\r\r");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(Console(r.out), c.console);
    EXPECT_EQ(ListNames(disk), c.volumes);
    const std::string errors = ReadFile(src + "/errors");
    if (c.errors.empty()) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_EQ(errors, "sundra: " + disk + c.errors);
    }
  }
}

// Chop with -r: every prompt answered with an empty disk, whatever the disk
// held taken out.
TEST_P(Floppy, WritesEachRecoveryVolumeOntoADiskOfItsOwn) {
  WriteFile(src + "/BIG.BIN", RandomBytes(1000000, 21));
  const std::string set = DosPath(disk) + "\\work";
  auto take_out = [&] {
    for (const std::string& name : ListNames(disk)) MoveFile(disk + "/" + name, held + "/" + name);
  };
  Session session = StartIn(src, GetParam(), {"c", "-f:a", "-s:700000", "-r:2", set, "BIG.BIN"});
  std::vector<std::string> prompts;
  for (std::string prompt; !(prompt = WaitForPrompt(session)).empty();) {
    prompts.push_back(prompt);
    take_out();
    PressKey(session);
  }
  RunResult chop = Finish(session);
  take_out();
  ASSERT_EQ(chop.exit_code, 0) << chop.out;
  EXPECT_EQ(prompts, (std::vector<std::string>{PromptFor("work", 0), PromptFor("work", 1),
                                               "Insert disk for work.r00 into drive A: and press a key...",
                                               "Insert disk for work.r01 into drive A: and press a key..."}));
  EXPECT_NE(chop.out.find("Writing recovery file A:" + Upper(set) + ".R01 : "), std::string::npos) << chop.out;
  EXPECT_NE(chop.out.find("\n1 files added to 2 sundra files.\n2 recovery files added.\n"), std::string::npos);

  // The same volumes as outside floppy mode, recovery volumes and all.
  const std::string plain = dir / "plain";
  mkdir(plain.c_str(), 0755);
  ASSERT_EQ(RunIn(src, GetParam(), {"c", "-s:700000", "-r:2", "..\\plain\\work", "BIG.BIN"}).exit_code, 0);
  EXPECT_EQ(ListNames(held), (std::vector<std::string>{"WORK.R00", "WORK.R01", "WORK.S00", "WORK.S01"}));
  for (const std::string& name : ListNames(plain)) {
    EXPECT_TRUE(ReadFile(held + "/" + name) == ReadFile(plain + "/" + name)) << name;
  }
}

// A long-form set past 100 disks: its recovery volumes, over GF(2^16), are
// gathered disk by disk into those of the same chop outside floppy mode.
TEST_P(Floppy, GathersTheRecoveryVolumesOfASetPastAHundredDisks) {
  WriteFile(src + "/BIG.BIN", RandomBytes(130000, 23));
  const std::string set = DosPath(disk) + "\\work";
  Session session = StartIn(src, GetParam(), {"c", "-f:a", "-l", "-s:1024", "-r:2", set, "BIG.BIN"});
  size_t prompts = 0;
  for (std::string prompt; !WaitForPrompt(session).empty(); ++prompts) {
    for (const std::string& name : ListNames(disk)) MoveFile(disk + "/" + name, held + "/" + name);
    PressKey(session);
  }
  RunResult chop = Finish(session);
  for (const std::string& name : ListNames(disk)) MoveFile(disk + "/" + name, held + "/" + name);
  ASSERT_EQ(chop.exit_code, 0) << chop.out.substr(chop.out.size() - std::min<size_t>(chop.out.size(), 500));
  const std::string plain = dir / "plain";
  mkdir(plain.c_str(), 0755);
  ASSERT_EQ(
      RunIn(src, OtherProgram(GetParam()), {"c", "-l", "-s:1024", "-r:2", "..\\plain\\work", "BIG.BIN"}).exit_code, 0);
  EXPECT_GT(ListNames(plain).size(), 102u);
  EXPECT_EQ(prompts, ListNames(plain).size());
  EXPECT_EQ(ListNames(held), ListNames(plain));
  for (const std::string& name : ListNames(plain)) {
    EXPECT_TRUE(ReadFile(held + "/" + name) == ReadFile(plain + "/" + name)) << name;
  }
}

// A recovery volume holds its index besides a row as long as the longest
// volume: after data volumes that fill their disks it cannot fit one.
TEST_P(Floppy, StopsWhenARecoveryVolumeDoesNotFitItsDisk) {
  WriteFile(src + "/BIG.BIN", RandomBytes(2000000, 22));
  const std::string set = DosPath(disk) + "\\work";
  Session session = StartIn(src, GetParam(), {"c", "-f:a", "-r:1", set, "BIG.BIN"});
  int prompts = 0;
  for (std::string prompt; !(prompt = WaitForPrompt(session)).empty(); ++prompts) {
    for (const std::string& name : ListNames(disk)) MoveFile(disk + "/" + name, held + "/" + name);
    PressKey(session);
  }
  RunResult chop = Finish(session);
  EXPECT_EQ(prompts, 3);
  EXPECT_EQ(chop.exit_code, 1);
  const std::string path = "A:" + Upper(set) + ".R00";
  const std::string text = "\nRecovery file " + path + " needs ";
  const size_t at = chop.out.find(text);
  ASSERT_NE(at, std::string::npos) << chop.out;
  EXPECT_EQ(chop.out.substr(chop.out.find(" bytes, ", at)),
            " bytes, and the disk has 1474560 free. The sundra files written are a complete set without it.\n");
  EXPECT_EQ(ListNames(disk), std::vector<std::string>{});
  EXPECT_EQ(ListNames(held), (std::vector<std::string>{"WORK.S00", "WORK.S01"}));
}

// Disks that hold an older set of the name with its recovery volumes: a chop
// without -r leaves none of them on a disk it writes, and a file of such a
// name that is no recovery volume stays.
TEST_P(Floppy, LeavesNoOlderRecoveryVolumeOnADiskItWrites) {
  WriteFile(src + "/BIG.BIN", RandomBytes(1000000, 23));
  const std::vector<std::string> older = RecoveryVolumes({RandomBytes(5000, 24), RandomBytes(3000, 25)}, 2);
  const std::string set = DosPath(disk) + "\\work";
  Session session = StartIn(src, GetParam(), {"c", "-f:a", "-s:700000", set, "BIG.BIN"});
  int prompts = 0;
  auto take_out = [&] {
    EXPECT_EQ(ListNames(disk), (std::vector<std::string>{"WORK.R02", VolumeFile("WORK", prompts - 1)}));
    for (const std::string& name : ListNames(disk)) unlink((disk + "/" + name).c_str());
  };
  for (std::string prompt; !(prompt = WaitForPrompt(session)).empty(); ++prompts) {
    if (prompts > 0) take_out();
    for (size_t row = 0; row < older.size(); ++row) WriteFile(disk + "/" + RecoveryFile("WORK", row), older[row]);
    WriteFile(disk + "/WORK.R02", "no recovery volume");
    PressKey(session);
  }
  RunResult chop = Finish(session);
  ASSERT_EQ(chop.exit_code, 0) << chop.out;
  EXPECT_EQ(prompts, 2);
  take_out();
}

BOTH_BINARIES(Floppy);

}  // namespace
