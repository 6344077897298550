// Chop's volumes to the byte, and its console lines.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// 1993-10-01 14:35:08 in DOS packed form.
constexpr uint16_t TIME = 14 * 2048 + 35 * 32 + 4;
// The year counts from 1980 and the month from 1, so 1993 gives 13 * 512 and October 10 * 32. TIME
// above holds the seconds halved, 8 becoming 4, so an odd second could not be expected back. Put
// sets this same moment on its files, and the three must change together.
constexpr uint16_t DATE = 13 * 512 + 10 * 32 + 1;

const std::string SIG = Signature();
// Twelve backspaces take the cursor back over the 12-column name field, so that the next name is
// written over what stands there.
const std::string PAD(12, '\b');

class ChopLayout : public BothBinaries {
 protected:
  // Put sets its file times through timegm, in UTC, while a DOS stamp holds local time and no
  // zone. Only with TZ at UTC do the headers carry TIME and DATE whatever zone the machine is in.
  void SetUp() override { setenv("TZ", "UTC", 1); }

  // A file with a known last-write time.
  void Put(const std::string& name, const std::string& bytes) {
    WriteFile(dir / name, bytes);
    std::tm moment{};
    // std::tm counts years from 1900 and months from 0, so 93 is 1993 and 9 is October.
    moment.tm_year = 93;
    moment.tm_mon = 9;
    moment.tm_mday = 1;
    moment.tm_hour = 14;
    moment.tm_min = 35;
    moment.tm_sec = 8;
    // utimensat takes the access time first and the last-write time second; both get the same
    // moment.
    timespec times[2] = {{timegm(&moment), 0}, {timegm(&moment), 0}};
    utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
  }
  std::string Volume(const std::string& name) { return ReadFile(dir / name); }
};

std::string Chopping(const std::string& path) { return "\nChopping " + path + " :             "; }
// A name is filled up with spaces to 12 columns but never cut: "A" is followed by 11 spaces, and a
// longer path is shown whole.
std::string Added(const std::string& path) {
  std::string field = path;
  if (field.size() < 12) field.resize(12, ' ');
  return PAD + field;
}

// Each volume spends 12 bytes on its signature, and the first also 26 on the header. With a limit
// of 1024, volume 00 takes 1024 - 12 - 26 = 986 bytes of data and volume 01 takes 1012. The last 2
// of the 2000 bytes share volume 02 with the end record.
TEST_P(ChopLayout, CutsAFileIntoVolumesOfTheLimit) {
  std::string data = RandomBytes(2000, 1);
  Put("file.bin", data);
  RunResult r = Run({"c", "-s:1024", "set", "file.bin"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + Chopping("SET.S00") + Added("FILE.BIN") + Chopping("SET.S01") +
                                Chopping("SET.S02") + "\n1 files added to 3 sundra files.\nRuntime: # seconds.\n");
  // The header gives the size and CRC of the whole file, not of the 986 bytes that follow it in
  // this volume. The later volumes carry on with bare data and no header of their own.
  std::string header = Header("FILE.BIN", TIME, DATE, 2000, ArchiveCrc(data), 0);
  EXPECT_EQ(Volume("SET.S00"), SIG + header + data.substr(0, 986));
  EXPECT_EQ(Volume("SET.S01"), SIG + data.substr(986, 1012));
  EXPECT_EQ(Volume("SET.S02"), SIG + data.substr(1998) + EndRecord());
}

// The extension typed for the set gives way to .S00, and its name is put in upper case: "Docs.Zip"
// makes DOCS.S00. Records follow one another with no padding, and the one end record comes after
// the last file.
TEST_P(ChopLayout, PutsEverythingIntoOneVolumeWithoutALimit) {
  std::string a = TextLike(70000, 2), b = RandomBytes(5, 3);
  Put("a.txt", a);
  Put("b.txt", b);
  RunResult r = Run({"c", "Docs.Zip", "*.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + Chopping("DOCS.S00") + Added("A.TXT") + Added("B.TXT") +
                                "\n2 files added to 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_EQ(Volume("DOCS.S00"), SIG + Header("A.TXT", TIME, DATE, 70000, ArchiveCrc(a), 0) + a +
                                    Header("B.TXT", TIME, DATE, 5, ArchiveCrc(b), 0) + b + EndRecord());
}

// 12 + 26 + 986 bytes make exactly 1024, so a fills volume 00 to the last byte and nothing of b
// may appear there. On the console the new volume is announced before b's name.
TEST_P(ChopLayout, StartsTheNextHeaderAtByte12WhenDataEndsAVolume) {
  std::string a = RandomBytes(986, 4), b = RandomBytes(10, 5);
  Put("a", a);
  Put("b", b);
  RunResult r = Run({"c", "-s:1024", "x", "a", "b"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Volume("X.S00"), SIG + Header("A", TIME, DATE, 986, ArchiveCrc(a), 0) + a);
  EXPECT_EQ(Volume("X.S01"), SIG + Header("B", TIME, DATE, 10, ArchiveCrc(b), 0) + b + EndRecord());
  EXPECT_EQ(Console(r.out), BANNER + Chopping("X.S00") + Added("A") + Chopping("X.S01") + Added("B") +
                                "\n2 files added to 2 sundra files.\nRuntime: # seconds.\n");
}

// The data fills volume 00 exactly, which leaves no room for the 26 bytes of the end record.
// Volume 01 then holds only signature and end record, and it counts in the total of sundra files.
TEST_P(ChopLayout, GivesTheEndRecordAVolumeOfItsOwnAfterAFullOne) {
  std::string a = RandomBytes(986, 6);
  Put("a", a);
  RunResult r = Run({"c", "-s:1024", "x", "a"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Volume("X.S00").size(), 1024u);
  EXPECT_EQ(Volume("X.S01"), SIG + EndRecord());
  EXPECT_EQ(Console(r.out), BANNER + Chopping("X.S00") + Added("A") + Chopping("X.S01") +
                                "\n1 files added to 2 sundra files.\nRuntime: # seconds.\n");
}

// 12 + 26 + 960 bytes leave 26, just enough for b's header. A header may thus end a volume without
// a byte of its data, which starts right after the signature of the next one.
TEST_P(ChopLayout, AHeaderThatFillsTheVolumeHasItsDataInTheNext) {
  std::string a = RandomBytes(960, 7), b = RandomBytes(100, 8);
  Put("a", a);
  Put("b", b);
  RunResult r = Run({"c", "-s:1024", "x", "a", "b"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Volume("X.S00"),
            SIG + Header("A", TIME, DATE, 960, ArchiveCrc(a), 0) + a + Header("B", TIME, DATE, 100, ArchiveCrc(b), 0));
  EXPECT_EQ(Volume("X.S01"), SIG + b + EndRecord());
}

TEST_P(ChopLayout, NeverCutsAHeaderOrTheEndRecord) {
  // 10 bytes are left after a: b's header goes whole into the next volume,
  // and so does the end record after b.
  std::string a = RandomBytes(976, 9), b = RandomBytes(980, 10);
  Put("a", a);
  Put("b", b);
  RunResult r = Run({"c", "-s:1024", "x", "a", "b"});
  EXPECT_EQ(r.exit_code, 0);
  // This volume ends at 12 + 26 + 976 = 1014 bytes. It stays short of the limit, with no filling
  // for the 10 bytes left over. The next ends at 1018, and its 6 free bytes are too few for the
  // end record.
  EXPECT_EQ(Volume("X.S00"), SIG + Header("A", TIME, DATE, 976, ArchiveCrc(a), 0) + a);
  EXPECT_EQ(Volume("X.S01"), SIG + Header("B", TIME, DATE, 980, ArchiveCrc(b), 0) + b);
  EXPECT_EQ(Volume("X.S02"), SIG + EndRecord());
  EXPECT_EQ(Console(r.out), BANNER + Chopping("X.S00") + Added("A") + Chopping("X.S01") + Added("B") +
                                Chopping("X.S02") + "\n2 files added to 3 sundra files.\nRuntime: # seconds.\n");
}

// A stored file goes in a few MiB at a time, and its header before its CRC is
// known. The volumes hold what a copy through a buffer gives, wherever a
// volume ends against those pieces: inside one, at the end of one, or with
// the header's volume closed long before the last byte is in.
TEST_P(ChopLayout, StoresALargeFileWholeWhereverItsVolumesEnd) {
  std::string big = RandomBytes((9 << 20) + 123, 11), small = TextLike(5000, 12);
  Put("big.bin", big);
  Put("small.txt", small);
  const std::string big_header = Header("BIG.BIN", TIME, DATE, static_cast<uint32_t>(big.size()), ArchiveCrc(big), 0);
  const std::string small_header = Header("SMALL.TXT", TIME, DATE, 5000, ArchiveCrc(small), 0);
  // The whole set as one run of bytes, without signatures. Each volume must be a signature and the
  // next slice of it, which holds only as long as no header or end record has to move on whole to
  // the next volume.
  const std::string stream = big_header + big + small_header + small + EndRecord();
  const size_t small_at = big_header.size() + big.size();
  // No header and no end record lies across a volume's end in these sets.
  struct Case {
    std::string set;
    std::vector<std::string> limit;
    size_t room;  // stream bytes per volume
  };
  // The stream is 9442385 bytes long, which makes 1 volume for ONE, 4 for CUT and 3 for EVEN. A
  // limit is the room plus the 12 bytes of the signature: 4194342 leaves 4194330, that is a header
  // and 4 MiB of data. New sizes must keep headers and the end record clear of the cuts.
  const Case cases[] = {
      {"ONE", {}, stream.size()},
      {"CUT", {"-s:3000000"}, 3000000 - 12},
      {"EVEN", {"-s:4194342"}, (4 << 20) + 26},  // the first volume's data is 4 MiB
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    args.insert(args.end(), {c.set, "big.bin", "small.txt"});
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << c.set;
    // Rounds up, so that a last volume that is only partly filled is counted too.
    size_t volumes = (stream.size() + c.room - 1) / c.room;
    std::string console = BANNER;
    for (size_t index = 0; index < volumes; ++index) {
      console += Chopping(VolumeFile(c.set, index));
      if (index == 0) console += Added("BIG.BIN");
      // The division gives the volume in which the second header starts: for CUT, 9437333 /
      // 2999988 is 3, the last of the four.
      if (small_at / c.room == index) console += Added("SMALL.TXT");
      EXPECT_EQ(Volume(VolumeFile(c.set, index)), SIG + stream.substr(index * c.room, c.room)) << c.set << " " << index;
    }
    EXPECT_FALSE(FileExists(dir / VolumeFile(c.set, volumes))) << c.set;
    console += "\n2 files added to " + std::to_string(volumes) + " sundra file" + (volumes > 1 ? "s" : "") +
               ".\nRuntime: # seconds.\n";
    EXPECT_EQ(Console(r.out), console) << c.set;
  }
}

// A file without bytes still gets a header, with size 0 and CRC 0. Modes 0 and 1 add no data,
// while mode 2 writes one zero byte, which the expected record has to include. Each run writes
// X.S00 anew, and the work file must be gone after it.
TEST_P(ChopLayout, StoresZeroLengthFilesInEveryMode) {
  Put("empty", "");
  const std::pair<const char*, std::string> modes[] = {
      {"-c:0", Header("EMPTY", TIME, DATE, 0, 0, 0)},
      {"-c:1", Header("EMPTY", TIME, DATE, 0, 0, 1)},
      {"-c:2", Header("EMPTY", TIME, DATE, 0, 0, 2) + std::string(1, '\0')},
  };
  for (const auto& [mode, record] : modes) {
    RunResult r = Run({"c", mode, "x", "empty"});
    EXPECT_EQ(r.exit_code, 0) << mode;
    EXPECT_EQ(Volume("X.S00"), SIG + record + EndRecord()) << mode;
    EXPECT_FALSE(FileExists(dir / "~~SWORK~~.TMP")) << mode;
  }
}

TEST_P(ChopLayout, CodedRecordsDescribeTheFileAsFound) {
  std::string a = std::string(300, 'A') + "AAAA";
  Put("a", a);
  RunResult r = Run({"c", "-c:2", "x", "a"});
  EXPECT_EQ(r.exit_code, 0);
  std::string volume = Volume("X.S00");
  EXPECT_EQ(volume.substr(0, SIGNATURE_BYTES + HEADER_BYTES), SIG + Header("A", TIME, DATE, 304, ArchiveCrc(a), 2));
  // The bound leaves out the end record's 26 bytes, so the coded data has to come to less than 278
  // bytes, not merely less than 304.
  EXPECT_LT(volume.size(), SIGNATURE_BYTES + HEADER_BYTES + 304);
  EXPECT_FALSE(FileExists(dir / "~~SWORK~~.TMP"));

  r = Run({"c", "-c:1", "x", "a"});
  // The run of 304 is coded as length and byte pairs: 127 + 127 + 50, that is 0x7F, 0x7F and 0x32.
  // The literals are kept apart because A is a hex digit, and "\x7FA" would be read as a single
  // escape. The header still gives the 304 bytes of the file as found.
  EXPECT_EQ(Volume("X.S00"), SIG + Header("A", TIME, DATE, 304, ArchiveCrc(a), 1) +
                                 "\x7F"
                                 "A"
                                 "\x7F"
                                 "A"
                                 "\x32"
                                 "A" +
                                 EndRecord());
}

// SHORT.TXT matches both masks and is stored twice, once for each, which makes 3 files out of two.
// Its 5 bytes are fewer than a signature has, and that must not make it fail or be skipped.
// Neither OLD.S00 nor the set's own ALL.S00 is among the names.
TEST_P(ChopLayout, SkipsVolumesButNotShortFiles) {
  Put("old.s00", Signature() + EndRecord());
  Put("other.bin", "SUNDRA is a name");
  Put("short.txt", "SUNDR");
  RunResult r = Run({"c", "all", "*.txt", "*.*"});
  EXPECT_EQ(r.exit_code, 0);
  // Only a whole signature makes a volume: "SUNDRA is a name" is stored.
  EXPECT_EQ(Console(r.out), BANNER + Chopping("ALL.S00") + Added("SHORT.TXT") + Added("OTHER.BIN") +
                                Added("SHORT.TXT") + "\n3 files added to 1 sundra file.\nRuntime: # seconds.\n");
  std::string record = Header("SHORT.TXT", TIME, DATE, 5, ArchiveCrc("SUNDR"), 0) + "SUNDR";
  std::string other = Header("OTHER.BIN", TIME, DATE, 16, ArchiveCrc("SUNDRA is a name"), 0) + "SUNDRA is a name";
  EXPECT_EQ(Volume("ALL.S00"), SIG + record + other + record + EndRecord());
}

// A mask whose matches are all skipped has still matched, so the run succeeds with 0 files, unlike
// a mask that finds nothing.
TEST_P(ChopLayout, MakesAVolumeForTheEndRecordWhenEveryMatchIsSkipped) {
  Put("old.s00", Signature() + EndRecord());
  RunResult r = Run({"c", "new", "*.s00"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + Chopping("NEW.S00") + "\n0 files added to 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_EQ(Volume("NEW.S00"), SIG + EndRecord());
}

// The masks are worked through in order, so A.TXT is already stored when the second one fails. The
// volume begun by then has to be removed again.
TEST_P(ChopLayout, StopsAtAMaskThatMatchesNothing) {
  Put("a.txt", "abc");
  RunResult r = Run({"c", "x", "a.txt", "sub\\*.doc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out), BANNER + Chopping("X.S00") + Added("A.TXT") + "\nCannot find SUB\\*.DOC.\n");
  EXPECT_FALSE(FileExists(dir / "X.S00"));
}

// A set that needs more than 100 volumes stops at volume 99 where its size
// is not known beforehand: coded data may shrink to almost nothing.
TEST_P(ChopLayout, EndsAtVolume99) {
  // 986 bytes in the first volume, 1012 in each further one; the end record
  // needs 26 bytes of the last. RLE8 makes random bytes longer.
  struct Case {
    std::string mode;
    std::string data;
    int exit_code;
    size_t last_volume;
  };
  const Case cases[] = {{"-c:0", std::string(986 + 98 * 1012 + 986, 'z'), 0, 1024},
                        {"-c:1", RandomBytes(100 * 1012, 7), 1, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir fresh;
    WriteFile(fresh / "big", c.data);
    RunResult r = RunIn(fresh.path, GetParam(), {"c", c.mode, "-s:1024", "x", "big"});
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::string out = Console(r.out);
    std::string tail = c.exit_code == 0
                           ? Chopping("X.S99") + "\n1 files added to 100 sundra files.\nRuntime: # seconds.\n"
                           : Chopping("X.S99") + "\nToo many sundra files. Choose a larger size.\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    if (c.exit_code != 0) {
      // A set that does not fit leaves nothing.
      EXPECT_EQ(ListNames(fresh.path), std::vector<std::string>{"big"});
      continue;
    }
    EXPECT_EQ(ReadFile(fresh / "X.S99").size(), c.last_volume);
    EXPECT_EQ(ReadFile(fresh / "X.S00").substr(SIGNATURE_BYTES + AT_CRC, 4), Le32(ArchiveCrc(c.data)));
  }
}

// Files whose headers and stored bytes alone take more than 100 volumes of
// the size given are refused before a volume is written. What the run never
// reaches or never stores does not count: a mask that matches nothing stops
// the run first, a volume found by a mask is skipped, coded data may shrink.
TEST_P(ChopLayout, RefusesASetThatCannotFitBeforeWritingAnything) {
  const std::string too_many = "\nToo many sundra files. Choose a larger size.\n";
  struct Case {
    std::vector<std::string> args;  // after "c"
    std::string out;                // after the banner; "" for a set that is made
  };
  const Case cases[] = {
      {{"-s:1024", "x", "big.101"}, too_many},          // one byte more than 100 volumes hold
      {{"-s:1024", "-r:1", "x", "big.101"}, too_many},  // the 2.00 form keeps its limit with recovery volumes
      {{"-s:1024", "x", "big.100"}, ""},
      {{"-s:1024", "x", "half.*", "half.*"}, too_many},  // each file's bytes count each time it is stored
      // The long form's header is longer: the set goes on past X.S99, with
      // recovery volumes or without.
      {{"-s:1024", "-l", "-r:1", "x", "big.100"}, ""},
      {{"-s:1024", "-l", "x", "big.100"}, ""},
      {{"-s:1024", "x", "big.101", "-"}, too_many},  // standard input is not waited for
      {{"/s:1K", "x", "missing.txt", "big.101"}, "\nCannot find MISSING.TXT.\n"},
      {{"-s:1024", "-c:2", "x", "big.101"}, ""},
      {{"-s:1024", "x", "*.s00", "small"}, ""},
  };
  Put("big.100", std::string(100 * 1012 - 52, 'z'));
  Put("big.101", std::string(100 * 1012 - 51, 'z'));
  Put("half.bin", std::string(50 * 1012, 'h'));
  Put("old.s00", SIG + std::string(200000, 'v'));
  Put("small", "small");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult r = Run(args, std::string(5000, 'p'));
    if (c.out.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      ASSERT_EQ(system(("rm -f " + (dir / "X.S*")).c_str()), 0);
      continue;
    }
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"big.100", "big.101", "half.bin", "old.s00", "small"}));
  }
}

BOTH_BINARIES(ChopLayout);

}  // namespace
