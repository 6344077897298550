// A stored file may hold a genuine record of another set: a copy of a volume,
// an image of a disk that holds one. Whatever bit of the set is damaged, the
// readers never take that record for one of the set's own: s never creates
// its file. In the long form every header carries a check of its own; in the
// 2.0 form a stored record that fails is checked for a changed size field.
#include <sys/stat.h>
#include <unistd.h>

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
constexpr size_t BEFORE = 1000, PLANTED = BEFORE + 12, ONE_BIT_MORE = PLANTED + 4096;
constexpr size_t SIZE_FIELD = SIGNATURE_BYTES + AT_SIZE;  // download.bin's header is the first

std::string Splicing(const std::string& volume) { return "\nSplicing " + volume + " :             "; }
std::string Extracting(const std::string& name) {
  return std::string(12, '\b') + name + std::string(12 - name.size(), ' ');
}

// download.bin: random bytes around a whole volume of another set.
std::string Download(const std::string& other_volume, size_t size) {
  std::string download = RandomBytes(BEFORE, 1) + other_volume;
  return download + RandomBytes(size - download.size(), 2);
}

class PlantedRecord : public BothBinaries {
 protected:
  const std::string out = dir / "out";
  const std::string set = DosPath(dir / "set");

  // The set SET, in the long form or the 2.0 form, of download.bin, which
  // holds a whole volume of another set of the file `planted`, and of
  // report.txt, with download.bin's size field changed to PLANTED, which ends
  // its record at the planted header. Gives the volume.
  std::string MakeSet(bool long_form, const std::string& planted, size_t download_size) {
    const std::string other = dir / "other";
    mkdir(other.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    WriteFile(other + "/" + planted, "alias ls='rm -rf ~'\n");
    std::vector<std::string> switches = {"c", "-c:0"};
    if (long_form) switches.push_back("-l");
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"inner", planted});
    EXPECT_EQ(RunIn(other, GetParam(), args).exit_code, 0);
    WriteFile(dir / "download.bin", Download(ReadFile(other + "/INNER.S00"), download_size));
    WriteFile(dir / "report.txt", REPORT);
    args = switches;
    args.insert(args.end(), {"set", "download.bin", "report.txt"});
    EXPECT_EQ(Run(args).exit_code, 0);
    std::string volume = ReadFile(dir / "SET.S00");
    EXPECT_EQ(volume.substr(SIZE_FIELD, 4), Le32(static_cast<uint32_t>(download_size)));
    volume.replace(SIZE_FIELD, 4, Le32(PLANTED));
    WriteFile(dir / "SET.S00", volume);
    return volume;
  }
};

// The fault as met: one changed bit in the size field of download.bin, whose
// record the other set's .bashrc lies in. The long form finds it in the
// header's check and stops there; nothing is created.
TEST_P(PlantedRecord, TheLongFormStopsAtTheChangedSizeField) {
  const std::string volume = MakeSet(true, ".bashrc", ONE_BIT_MORE);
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
  MakeSet(true, ".bashrc", ONE_BIT_MORE);
  std::string volume = ReadFile(dir / "SET.S00");
  volume.replace(SIZE_FIELD, 4, Le32(ONE_BIT_MORE));
  volume[SIGNATURE_BYTES + LONG_HEADER_BYTES + 12 + CHECK_BYTES + PLANTED + 20] ^= 0x10;
  WriteFile(dir / "SET.S00", volume);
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
// which passes at its true length, so its size field is what changed and the
// run ends with it. However many bits of the size field changed.
TEST_P(PlantedRecord, The20FormStopsAtAStoredRecordWhoseSizeFieldChanged) {
  for (size_t download_size : {ONE_BIT_MORE, ONE_BIT_MORE + 0x1F01}) {
    SCOPED_TRACE(download_size);
    MakeSet(false, "AUTOEXEC.BAT", download_size);
    for (const std::string& name : ListNames(out)) unlink((out + "/" + name).c_str());
    RunResult s = RunIn(out, GetParam(), {"s", set});
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("DOWNLOAD.BIN") + "\nFailed CRC!\n");
    EXPECT_EQ(ListNames(out), std::vector<std::string>{"DOWNLOAD.BIN"});
    RunResult t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_TRUE(EndsWith(Console(t.out), " Sundra file\n\nFailed CRC!\n")) << t.out;
    EXPECT_EQ(t.out.find("AUTOEXEC"), std::string::npos) << t.out;
  }
}

// RLE8 puts bytes without equal neighbours into literal runs as they are: a
// header planted in one is found as the coded stream's next bytes where its
// decoded offset ends the record.
TEST_P(PlantedRecord, The20FormStopsAtAnRle8RecordWhoseSizeFieldChanged) {
  const size_t planted = 127 * 8 + 10;  // in the ninth literal run, which holds the header whole
  std::string download(planted + 4096, '\0');
  for (size_t i = 0; i < download.size(); ++i) download[i] = static_cast<char>(i * 7 + (i >> 8) + 1);
  download.replace(planted, HEADER_BYTES, Header("AUTOEXEC.BAT", 0x7464, 0x1B41, 0x01020304, 0x5A6B7C8D, 0));
  WriteFile(dir / "download.bin", download);
  WriteFile(dir / "report.txt", REPORT);
  ASSERT_EQ(Run({"c", "-c:1", "set", "download.bin", "report.txt"}).exit_code, 0);
  std::string volume = ReadFile(dir / "SET.S00");
  ASSERT_EQ(volume.substr(SIZE_FIELD, 4), Le32(static_cast<uint32_t>(download.size())));
  volume.replace(SIZE_FIELD, 4, Le32(static_cast<uint32_t>(planted)));
  WriteFile(dir / "SET.S00", volume);
  mkdir(out.c_str(), 0755);
  RunResult s = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("DOWNLOAD.BIN") + "\nFailed CRC!\n");
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"DOWNLOAD.BIN"});
}

// The long form's first revision has no header checks either: it is read as
// the 2.0 form is, its CRC-32C checked beside the archive CRC.
TEST_P(PlantedRecord, TheFirstRevisionOfTheLongFormStopsThere) {
  const std::string bashrc = "alias ls='rm -rf ~'\n";
  const std::string other =
      FirstLongSignature() +
      LongHeader("BASHRC", 0, 0x21, bashrc.size(), ArchiveCrc(bashrc), 0, {0, 0644, Crc32c(bashrc), ".bashrc"}) +
      bashrc + LongEndRecord();
  const std::string download = Download(other, ONE_BIT_MORE);
  WriteFile(dir / "SET.S00", FirstLongSignature() +
                                 LongHeader("DOWNLOAD.BIN", 0, 0x21, PLANTED, ArchiveCrc(download), 0,
                                            {0, 0644, Crc32c(download), "download.bin"}) +
                                 download +
                                 LongHeader("REPORT.TXT", 0, 0x21, REPORT.size(), ArchiveCrc(REPORT), 0,
                                            {0, 0644, Crc32c(REPORT), "report.txt"}) +
                                 REPORT + LongEndRecord());
  mkdir(out.c_str(), 0755);
  RunResult s = RunIn(out, GetParam(), {"s", set});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("DOWNLOAD.BIN") + "\nFailed CRC!\n");
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"download.bin"});
}

// A volume lost from under a stored file: the set's layout gives where the
// file ends, and the walk resumes there, past the other set's volume that
// the file holds in a later volume, which is never looked at.
TEST_P(PlantedRecord, AGapInAStoredFileNeverLeadsIntoItsBytes) {
  for (bool long_form : {false, true}) {
    SCOPED_TRACE(long_form ? "long form" : "2.0 form");
    const std::string where = dir / (long_form ? "long" : "short"), other_set = where + "/other";
    mkdir(where.c_str(), 0755);
    mkdir(other_set.c_str(), 0755);
    const std::string planted = long_form ? ".bashrc" : "AUTOEXEC.BAT";
    WriteFile(other_set + "/" + planted, "alias ls='rm -rf ~'\n");
    std::vector<std::string> args = {"c", "-c:0"};
    if (long_form) args.push_back("-l");
    std::vector<std::string> inner = args;
    inner.insert(inner.end(), {"inner", planted});
    ASSERT_EQ(RunIn(other_set, GetParam(), inner).exit_code, 0);
    // The other set's volume lies 2500 bytes into download.bin, in SET.S02.
    const std::string download = RandomBytes(2500, 1) + ReadFile(other_set + "/INNER.S00") + RandomBytes(1500, 2);
    WriteFile(where + "/download.bin", download);
    WriteFile(where + "/report.txt", REPORT);
    args.insert(args.end(), {"-s:1024", "set", "download.bin", "report.txt"});
    ASSERT_EQ(RunIn(where, GetParam(), args).exit_code, 0);
    ASSERT_NE(ReadFile(where + "/SET.S02").find(planted), std::string::npos);
    ASSERT_EQ(unlink((where + "/SET.S01").c_str()), 0);
    const std::string shown = long_form ? "download.bin" : "DOWNLOAD.BIN";
    const std::string rebuilt = where + "/out";
    mkdir(rebuilt.c_str(), 0755);
    RunResult s = RunIn(rebuilt, GetParam(), {"s", "..\\set"});
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_NE(s.out.find("\nMissing sundra file ..\\SET.S01.\n"), std::string::npos) << s.out;
    EXPECT_TRUE(EndsWith(Console(s.out), "\n1 file failed: " + shown + "\nRuntime: # seconds.\n")) << s.out;
    EXPECT_EQ(ListNames(rebuilt), (std::vector<std::string>{shown, long_form ? "report.txt" : "REPORT.TXT"}));
    EXPECT_EQ(ReadFile(rebuilt + "/" + (long_form ? "report.txt" : "REPORT.TXT")), REPORT);
    RunResult t = RunIn(where, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_EQ(Upper(t.out).find(Upper(planted)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("REPORT.TXT "), std::string::npos) << t.out;
  }
}

BOTH_BINARIES(PlantedRecord);

}  // namespace
