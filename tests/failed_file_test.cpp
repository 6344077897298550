// A file that fails its check does not end the run where the next record can
// still be found: splice and test go on with the files after it, end with the
// summary and a line naming the files that failed, and exit with 1. Where the
// failed record's end is not known (a coded stream read out of step), the run
// ends there as before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
const char* const NAMES[] = {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"};
const char* const MODE_NAMES[] = {"Stored", "RLE8", "Huffman"};
constexpr size_t FILE_SIZE = 4000;
const timespec STORED_TIME[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01

// Bytes no two neighbours of which are equal, so that RLE8 codes them as
// literal runs: a control byte, then 127 of the bytes as they are.
std::string Unrepeated(uint32_t seed) {
  std::string bytes(FILE_SIZE, '\0');
  for (size_t i = 0; i < FILE_SIZE; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 8) + seed * 31);
  return bytes;
}

class FailedFile : public BothBinaries {
 protected:
  const std::string out = dir / "out";
  std::vector<std::string> contents;

  void SetUp() override {
    mkdir(out.c_str(), 0755);
    for (uint32_t i = 0; i < 5; ++i) {
      contents.push_back(Unrepeated(i));
      WriteFile(dir / NAMES[i], contents.back());
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / NAMES[i]).c_str(), STORED_TIME, 0), 0);
    }
  }

  // The set SET of the five files in one volume, with one byte of C.DAT's
  // record changed `from` its header; gives the volume's length.
  size_t MakeDamagedSet(int mode, size_t from) {
    std::vector<std::string> args = {"c", "-c:" + std::to_string(mode), "set"};
    args.insert(args.end(), std::begin(NAMES), std::end(NAMES));
    EXPECT_EQ(Run(args).exit_code, 0);
    std::string volume = ReadFile(dir / "SET.S00");
    size_t header = volume.find("C.DAT");
    EXPECT_NE(header, std::string::npos);
    volume[header + from] ^= 0x40;
    WriteFile(dir / "SET.S00", volume);
    return volume.size();
  }

  std::string Listed(int i, int mode) {
    DosStamp stamp = DosStampOf(dir / NAMES[i]);
    return ListedFile(NAMES[i], FILE_SIZE, stamp.time, stamp.date, ArchiveCrc(contents[i]), MODE_NAMES[mode]);
  }
};

std::string Splicing(const std::string& volume) { return "\nSplicing " + volume + " :             "; }
std::string Extracting(const std::string& name) {
  return std::string(12, '\b') + name + std::string(12 - name.size(), ' ');
}

constexpr size_t IN_THE_DATA = 26 + 1;  // a data byte: in RLE8 the first of a literal run
constexpr size_t IN_THE_CRC = 21;       // the header's CRC field

TEST_P(FailedFile, TheFilesAfterABadOneAreRebuiltAndTheBadOneNamed) {
  const std::string set = DosPath(dir / "set");
  const std::string failed = "1 file failed: C.DAT\nRuntime: # seconds.\n";
  for (int mode = 0; mode <= 2; ++mode) {
    // A changed data byte leaves a stored or RLE8 record's end where it was;
    // the CRC field changes no record's end.
    for (size_t from : {IN_THE_DATA, IN_THE_CRC}) {
      if (mode == 2 && from == IN_THE_DATA) continue;
      size_t length = MakeDamagedSet(mode, from);
      for (bool existed : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (from == IN_THE_CRC ? ", the CRC" : ", a data byte") +
                     (existed ? ", over the user's C.DAT" : ""));
        for (const std::string& name : ListNames(out)) unlink((out + "/" + name).c_str());
        if (existed) WriteFile(out + "/C.DAT", "the user's own");
        const time_t before = time(nullptr);
        RunResult s = RunIn(out, GetParam(), {"s", set});
        EXPECT_EQ(s.exit_code, 1);
        EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("A.DAT") + Extracting("B.DAT") +
                                      Extracting("C.DAT") + "\nFailed CRC!" + Splicing(set + ".s00") +
                                      Extracting("D.DAT") + Extracting("E.DAT") +
                                      "\n5 files extracted from 1 sundra file.\n" + failed);
        ASSERT_EQ(ListNames(out), (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"}));
        for (int i : {0, 1, 3, 4}) {
          EXPECT_TRUE(ReadFile(out + "/" + NAMES[i]) == contents[i]) << NAMES[i];
          struct stat st;
          ASSERT_EQ(stat((out + "/" + NAMES[i]).c_str(), &st), 0);
          EXPECT_EQ(st.st_mtime, STORED_TIME[1].tv_sec) << NAMES[i];
        }
        struct stat st;
        ASSERT_EQ(stat((out + "/C.DAT").c_str(), &st), 0);
        if (existed) {
          EXPECT_EQ(ReadFile(out + "/C.DAT"), "the user's own");
        } else {
          // The bad file keeps the time of the run, never the stored one.
          EXPECT_GE(st.st_mtime, before - 1);
          EXPECT_LE(st.st_mtime, time(nullptr) + 1);
        }
      }
      RunResult t = Run({"t", "set"});
      EXPECT_EQ(t.exit_code, 1);
      EXPECT_EQ(Console(t.out), BANNER + "\n" + COLUMNS + ListedVolume("SET.S00", static_cast<int64_t>(length)) +
                                    Listed(0, mode) + Listed(1, mode) + "\nFailed CRC!\n" + Listed(3, mode) +
                                    Listed(4, mode) + "\n5 files tested in 1 sundra file.\n" + failed);
    }
  }
}

// Where the failed record's end is not known, nothing after it is taken for
// a header: the Huffman code read out of step, or an RLE8 control byte
// changed, so that the next header would be read at the wrong place. The run
// ends there, with the files before the bad one rebuilt.
TEST_P(FailedFile, ARecordWhoseEndIsLostEndsTheRun) {
  const std::string set = DosPath(dir / "set");
  struct Case {
    int mode;
    size_t from;
  };
  for (const Case& c : {Case{2, IN_THE_DATA}, Case{1, IN_THE_DATA - 1}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    MakeDamagedSet(c.mode, c.from);
    for (const std::string& name : ListNames(out)) unlink((out + "/" + name).c_str());
    RunResult s = RunIn(out, GetParam(), {"s", set});
    RunResult t = Run({"t", "set"});
    for (const RunResult* r : {&s, &t}) {
      EXPECT_EQ(r->exit_code, 1);
      EXPECT_EQ(r->out.find("files extracted"), std::string::npos) << r->out;
      EXPECT_EQ(r->out.find("files tested"), std::string::npos) << r->out;
      EXPECT_EQ(r->out.find("D.DAT"), std::string::npos) << r->out;
    }
    if (c.mode == 1) {
      EXPECT_TRUE(EndsWith(s.out, "\nFailed CRC!\n\nDamaged record header in " + Upper(set) + ".S00.\n")) << s.out;
    }
    EXPECT_TRUE(ReadFile(out + "/A.DAT") == contents[0]);
    EXPECT_TRUE(ReadFile(out + "/B.DAT") == contents[1]);
    EXPECT_FALSE(FileExists(out + "/D.DAT"));
    EXPECT_FALSE(FileExists(out + "/E.DAT"));
  }
}

BOTH_BINARIES(FailedFile);

}  // namespace
