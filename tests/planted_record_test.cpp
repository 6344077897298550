// A stored file may hold a genuine record of another set: a copy of a volume,
// an image of a disk that holds one. Whatever bit of the set is damaged, the
// readers never take that record for one of the set's own: s never creates
// its file. In the long form every header carries a check of its own; in the
// 2.0 form a stored record that fails is checked for a changed size field.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
const std::string REPORT = "Quarterly figures, as agreed.\n";

// The planted record's header lies PLANTED bytes into download.bin, after the
// other set's signature; download.bin holds PLANTED + 4096 bytes, so that one
// changed bit of its size field, bit 12, ends its record right there.
constexpr size_t BEFORE = 1000, PLANTED = BEFORE + 12, DOWNLOAD_SIZE = PLANTED + 4096;
constexpr size_t SIZE_BIT_12 = SIGNATURE_BYTES + AT_SIZE + 1;  // download.bin's header is the first
constexpr char BIT_4 = 0x10;

std::string Splicing(const std::string& volume) { return "\nSplicing " + volume + " :             "; }
std::string Extracting(const std::string& name) {
  return std::string(12, '\b') + name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ');
}

class PlantedRecord : public BothBinaries {
 protected:
  const std::string out = dir / "out";
  const std::string set = DosPath(dir / "set");

  // The set SET, in the long form or the 2.0 form, of download.bin, which
  // holds a whole volume of another set of the file `planted`, and of
  // report.txt; then one bit of SET.S00 changed at `at`. Gives the volume.
  std::string MakeSet(bool long_form, const std::string& planted, size_t at, char bit) {
    const std::string other = dir / "other";
    mkdir(other.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    WriteFile(other + "/" + planted, "alias ls='rm -rf ~'\n");
    std::vector<std::string> switches = {"c", "-c:0"};
    if (long_form) switches.push_back("-l");
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"inner", planted});
    EXPECT_EQ(RunIn(other, GetParam(), args).exit_code, 0);
    std::string inner = ReadFile(other + "/INNER.S00");
    std::string download = RandomBytes(BEFORE, 1) + inner;
    download += RandomBytes(DOWNLOAD_SIZE - download.size(), 2);
    WriteFile(dir / "download.bin", download);
    WriteFile(dir / "report.txt", REPORT);
    args = switches;
    args.insert(args.end(), {"set", "download.bin", "report.txt"});
    EXPECT_EQ(Run(args).exit_code, 0);
    std::string volume = ReadFile(dir / "SET.S00");
    EXPECT_EQ(volume.substr(SIGNATURE_BYTES + AT_SIZE, 4), Le32(DOWNLOAD_SIZE));
    volume[at] ^= bit;
    WriteFile(dir / "SET.S00", volume);
    return volume;
  }
};

// The fault as met: one changed bit in the size field of download.bin, whose
// record the other set's .bashrc lies in. The long form finds it in the
// header's check and stops there; nothing is created.
TEST_P(PlantedRecord, TheLongFormStopsAtTheChangedSizeField) {
  const std::string volume = MakeSet(true, ".bashrc", SIZE_BIT_12, BIT_4);
  const std::string damaged = "\nDamaged record header in " + Upper(set) + ".S00.\n";
  RunResult s = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + damaged);
  EXPECT_EQ(ListNames(out), std::vector<std::string>{});
  RunResult t = Run({"t", "set"});
  EXPECT_EQ(t.exit_code, 1);
  EXPECT_EQ(Console(t.out), BANNER + "\n" + COLUMNS + ListedVolume("SET.S00", static_cast<int64_t>(volume.size())) +
                                "\nDamaged record header in SET.S00.\n");
}

// A changed bit in download.bin's bytes leaves its size whole: the run goes
// on with report.txt, and download.bin is named as failed.
TEST_P(PlantedRecord, TheLongFormGoesOnPastChangedBytes) {
  MakeSet(true, ".bashrc", SIGNATURE_BYTES + LONG_HEADER_BYTES + 12 + CHECK_BYTES + PLANTED + 20, BIT_4);
  RunResult s = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("DOWNLOAD.BIN") + "\nFailed CRC!" +
                                Splicing(set + ".s00") + Extracting("REPORT.TXT") +
                                "\n2 files extracted from 1 sundra file.\n1 file failed: download.bin\n"
                                "Runtime: # seconds.\n");
  EXPECT_EQ(ListNames(out), (std::vector<std::string>{"download.bin", "report.txt"}));
  EXPECT_EQ(ReadFile(out + "/report.txt"), REPORT);
}

// The 2.0 form has no room for a header check: download.bin fails its CRC,
// which passes at the length its size field gives with bit 12 set again, so
// the record's end is unknown and the run ends with it.
TEST_P(PlantedRecord, The20FormStopsAtAStoredRecordWhoseSizeFieldChanged) {
  MakeSet(false, "AUTOEXEC.BAT", SIZE_BIT_12, BIT_4);
  RunResult s = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("DOWNLOAD.BIN") + "\nFailed CRC!\n");
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"DOWNLOAD.BIN"});
  RunResult t = Run({"t", "set"});
  EXPECT_EQ(t.exit_code, 1);
  EXPECT_TRUE(EndsWith(Console(t.out), " Sundra file\n\nFailed CRC!\n")) << t.out;
  EXPECT_EQ(t.out.find("AUTOEXEC"), std::string::npos) << t.out;
}

BOTH_BINARIES(PlantedRecord);

}  // namespace
