// Splice and test over sets written by chop and sets written by hand.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// Twelve backspaces step back over the blank name field that ends a volume's line, so that the
// file's name lands on the blanks.
const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
// DOS packs a time as hours * 2048 + minutes * 32 + seconds / 2, so the 4 stands for 8 seconds.
// The dates below count years from 1980: 13 is 1993 and 20 is 2000, a leap year.
constexpr uint16_t TIME = 14 * 2048 + 35 * 32 + 4;  // 14:35:08
constexpr uint16_t DATE = 13 * 512 + 10 * 32 + 1;   // 10/01/93
constexpr uint16_t DATE_2000 = 20 * 512 + 2 * 32 + 29;

std::string Field(const std::string& name) {
  std::string field = name;
  if (field.size() < 12) field.resize(12, ' ');
  return field;
}
std::string Splicing(const std::string& volume) { return "\nSplicing " + volume + " :             "; }
std::string Extracting(const std::string& name) { return PAD + Field(name); }

// GetParam() is the program under test. Run works in `dir`, where Put writes; RunIn names another
// directory when the files spliced must not land among the sources.
class Reader : public BothBinaries {
 protected:
  void Put(const std::string& name, const std::string& bytes) { WriteFile(dir / name, bytes); }
  // A stored record of `data`, with the time and date above.
  static std::string Stored(const std::string& name, const std::string& data) {
    // The closing 0 is the mode byte of stored data. No end record is added: a test puts
    // EndRecord() where its set ends, or leaves it out to make the program look further.
    return Header(name, TIME, DATE, static_cast<uint32_t>(data.size()), ArchiveCrc(data), 0) + data;
  }
};

TEST_P(Reader, SplicesTwoFilesOfOneVolume) {
  Put("DATA.S00", Signature() + Stored("FILE1.TXT", "first") + Stored("FILE2.TXT", "second file") + EndRecord());
  TempDir out;
  // The set is named in lower case and without a suffix. DATA.S00 is found all the same, and the
  // Splicing line shows the name as typed.
  RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "data")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + Splicing(DosPath(dir.path) + "\\data.s00") + Extracting("FILE1.TXT") +
                                Extracting("FILE2.TXT") +
                                "\n2 files extracted from 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_EQ(ReadFile(out / "FILE1.TXT"), "first");
  EXPECT_EQ(ReadFile(out / "FILE2.TXT"), "second file");
}

TEST_P(Reader, ListsVolumesBeforeTheFilesThatRunIntoThem) {
  std::string a = RandomBytes(1500, 1), b = "tail";
  // Two headers and the end record, 26 bytes each, make 1582 bytes with the 1500 of A and the 4 of
  // B. DATA.S00 takes 1012 of them after its 12-byte signature; the other 570 and a signature give
  // DATA.S01 its 582.
  Put("A.BIN", a);
  Put("B.BIN", b);
  ASSERT_EQ(Run({"c", "-s:1024", "data", "a.bin", "b.bin"}).exit_code, 0);
  RunResult r = Run({"t", "data"});
  EXPECT_EQ(r.exit_code, 0);
  char crc[9];
  // The CRC of B is matched exactly. The CRC of A and the times, which come from files just
  // written, are matched by shape alone; the splice below compares A's bytes.
  snprintf(crc, sizeof crc, "%08X", ArchiveCrc(b));
  const std::string when = " [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}/[0-9]{2}/[0-9]{2} ";
  const std::regex listing("\nSundra  Version [^\n]*\n\n" + COLUMNS +
                           "DATA\\.S00          1024 ---------------------------------- Sundra file\n"
                           "DATA\\.S01           582 ---------------------------------- Sundra file\n"
                           "A\\.BIN             1500" +
                           when +
                           "2\\.00    [0-9A-F]{8} Stored\n"
                           "B\\.BIN                4" +
                           when + "2\\.00    " + crc +
                           " Stored\n"
                           "\n2 files tested in 2 sundra files\\.\nRuntime: # seconds\\.\n");
  EXPECT_TRUE(std::regex_match(Console(r.out), listing)) << Console(r.out);

  // The sources still lie in `dir`, so splice runs elsewhere: there, A.BIN and B.BIN can only come
  // from the set.
  TempDir copy;
  r = RunIn(copy.path, GetParam(), {"s", DosPath(dir / "data")});
  EXPECT_EQ(r.exit_code, 0);
  // The data of A runs on into DATA.S01: its line shows blanks until B begins.
  EXPECT_EQ(Console(r.out), BANNER + Splicing(DosPath(dir.path) + "\\data.s00") + Extracting("A.BIN") +
                                Splicing(DosPath(dir.path) + "\\data.s01") + Extracting("B.BIN") +
                                "\n2 files extracted from 2 sundra files.\nRuntime: # seconds.\n");
  EXPECT_EQ(ReadFile(copy / "A.BIN"), a);
  EXPECT_EQ(ReadFile(copy / "B.BIN"), b);
}

TEST_P(Reader, ShowsTimesDatesAndModes) {
  // With no data to decode, even mode 7 passes and is just listed as Unknown; a mode without a
  // name fails a record that has data, as RefusesDamagedCodedRecords shows. The 90 bytes are the
  // signature, two headers and the end record: 12 + 3 * 26.
  Put("X.S00",
      Signature() + Header("OLD.TXT", TIME, DATE, 0, 0, 1) + Header("NEW.TXT", 0, DATE_2000, 0, 0, 7) + EndRecord());
  RunResult r = Run({"t", "x"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\n" + COLUMNS +
                                "X.S00               90 ---------------------------------- Sundra file\n"
                                "OLD.TXT              0 14:35:08 10/01/93 2.00    00000000 RLE8\n"
                                "NEW.TXT              0 00:00:00 02/29/00 2.00    00000000 Unknown\n"
                                "\n2 files tested in 1 sundra file.\nRuntime: # seconds.\n");
}

// A mode of -1 makes Header leave out the mode byte, so OLD.S00 has 12 + 25 + 2 = 39 bytes. The
// record then does not say how it is coded, and splice goes by the -c:2 given to it.
TEST_P(Reader, ReadsAVersion1SetWithTheModeOfTheCommandLine) {
  // One 0x41, coded with the adaptive Huffman code.
  Put("OLD.S00", Signature("1.0") + Header("A.TXT", TIME, DATE, 1, ArchiveCrc("A"), -1) + "\xA0\xC0");
  RunResult r = Run({"t", "-c:2", "old"});
  // Test reads a version 1.0 record as stored, whatever the switch: 0xA0 is not "A".
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out), BANNER + "\n" + COLUMNS +
                                "OLD.S00             39 ---------------------------------- Sundra file\n"
                                "\nFailed CRC!\n\n1 files tested in 1 sundra file.\n1 file failed: A.TXT\n"
                                "Runtime: # seconds.\n");

  TempDir out;
  r = RunIn(out.path, GetParam(), {"s", "-c:2", DosPath(dir / "old")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + Splicing(DosPath(dir.path) + "\\old.s00") + Extracting("A.TXT") +
                                "\n1 files extracted from 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_EQ(ReadFile(out / "A.TXT"), "A");

  // The walk ends after the three bytes that the size promises. The seven of "garbage" count in
  // the volume's length alone: 12 + 25 + 3 + 7 = 47.
  Put("PLAIN.S00", Signature("1.0") + Header("P.TXT", TIME, DATE, 3, ArchiveCrc("abc"), -1) + "abc" + "garbage");
  r = Run({"t", "plain"});
  EXPECT_EQ(r.exit_code, 0);
  // The CRC of "abc" is written out, not computed, so a change made to both ArchiveCrc and the
  // program would still fail here.
  EXPECT_EQ(Console(r.out), BANNER + "\n" + COLUMNS +
                                "PLAIN.S00           47 ---------------------------------- Sundra file\n"
                                "P.TXT                3 14:35:08 10/01/93 1.00    C6BC4EC4 Stored\n"
                                "\n1 files tested in 1 sundra file.\nRuntime: # seconds.\n");
}

TEST_P(Reader, GoesOnPastACrcMismatchLeavingTheFileComplete) {
  // The record with the wrong CRC is the last. The end record behind it must still be found, or
  // the output would also report a volume cut short or missing.
  Put("X.S00",
      Signature() + Stored("GOOD.TXT", "good") + Header("BAD.TXT", TIME, DATE, 3, 0x12345678, 0) + "bad" + EndRecord());
  RunResult r = Run({"t", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      Console(r.out), BANNER + "\n" + COLUMNS +
                          "X.S00               97 ---------------------------------- Sundra file\n" +
                          "GOOD.TXT             4 14:35:08 10/01/93 2.00    " +
                          [] {
                            char crc[9];
                            snprintf(crc, sizeof crc, "%08X", ArchiveCrc("good"));
                            return std::string(crc);
                          }() +
                          " Stored\n\nFailed CRC!\n\n2 files tested in 1 sundra file.\n1 file failed: BAD.TXT\n"
                          "Runtime: # seconds.\n");
  TempDir out;
  r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
  EXPECT_EQ(r.exit_code, 1);
  // Splice names a file before it has read the data, so BAD.TXT appears here, though the table of
  // test has no line for it.
  EXPECT_EQ(Console(r.out), BANNER + Splicing(DosPath(dir.path) + "\\x.s00") + Extracting("GOOD.TXT") +
                                Extracting("BAD.TXT") +
                                "\nFailed CRC!\n\n2 files extracted from 1 sundra file.\n1 file failed: BAD.TXT\n"
                                "Runtime: # seconds.\n");
  EXPECT_EQ(ReadFile(out / "BAD.TXT"), "bad");
}

TEST_P(Reader, RefusesDamagedCodedRecords) {
  // The message is all the output after the volume's line. It thus also fixes how the run ends:
  // the first two cases stop at once, the others go on to the counts.
  struct Case {
    std::string record;
    std::string message;
  };
  // U leaves a volume of 12 + 26 + 1 = 39 bytes, and the end record still due makes 65. The data
  // of R is split into two literals because a and b are hex digits, which "\x85ab" would take into
  // the escape.
  const Case cases[] = {
      // The stream of one 0x41 ends after one byte: two were promised.
      {Header("P", 0, 0, 2, 0, 2) + "\xA0\xC0" + EndRecord(), "Premature end of stream found.\n"},
      // The stream of four 0x41 does not end after the first.
      {Header("M", 0, 0, 1, 0, 2) + "\xA0\xB6" + EndRecord(), "No end of stream found.\n"},
      // A mode byte that names no mode fails the record; the walk looks for
      // the next header, and finds the set's end missing.
      {Header("U", 0, 0, 1, 0, 3) + "x",
       "\nUnknown compression type.\n\nSundra file X.S00 is cut short: 39 of 65 bytes.\n\n1 files tested in 1 sundra "
       "file.\n1 file failed: U\nRuntime: # seconds.\n"},
      // An RLE8 run that would need a byte beyond the volume, the set's last:
      // it is cut short, and the least it should hold is the end record more.
      {Header("R", 0, 0, 5, 0, 1) + "\x85"
                                    "ab",
       "\nSundra file X.S00 is cut short: 41 of 67 bytes.\n\n1 files tested in 1 sundra file.\n1 file failed: R\n"
       "Runtime: # seconds.\n"},
  };
  for (const auto& c : cases) {
    Put("X.S00", Signature() + c.record);
    RunResult r = Run({"t", "x"});
    EXPECT_EQ(r.exit_code, 1) << c.message;
    // Twelve is the length of "Sundra file\n". The messages go on with a volume name after "Sundra
    // file", not a line end, so rfind stops at the volume's line in the table.
    EXPECT_EQ(Console(r.out).substr(Console(r.out).rfind("Sundra file\n") + 12), c.message);
  }
}

TEST_P(Reader, RefusesWhatIsNotAVolume) {
  struct Case {
    std::string volume;
    std::string splice_out;  // after the banner and the Splicing line
  };
  // These are the first eleven bytes of the signature; each case adds the twelfth. A 4 there is
  // refused although the version is right. A zero needs a std::string of its own, since a plain
  // literal would end at it.
  const std::string v2 = "SUNDRA 2.0\x1A";
  // The cut header gives 12 + 20 = 32 bytes, where signature, header and end record need 64. The
  // last case has a header's full 26 bytes, but no zero ends the name in its first 13.
  const Case cases[] = {
      {v2 + "\x04" + EndRecord(), "\nNot a sundra file or wrong version.\n"},
      {"SUNDRA 3.0\x1A" + std::string(1, '\0') + EndRecord(), "\nNot a sundra file or wrong version.\n"},
      {"SUNDRA", "\nNot a sundra file or wrong version.\n"},
      // A header is never cut: the volume is.
      {Signature() + Header("CUT", 0, 0, 0, 0, 0).substr(0, 20),
       "\nSundra file X.S00 is cut short: 32 of 64 bytes.\n\n0 files extracted from 1 sundra file.\nRuntime: # "
       "seconds.\n"},
      {Signature() + std::string(13, 'N') + std::string(13, '\0'), "\nDamaged record header in X.S00.\n"},
  };
  for (const auto& c : cases) {
    Put("X.S00", c.volume);
    RunResult r = Run({"s", "x"});
    EXPECT_EQ(r.exit_code, 1);
    // Splice prints its Splicing line before it judges the volume, so a refused one is named too.
    EXPECT_EQ(Console(r.out), BANNER + Splicing("x.s00") + c.splice_out);
  }
}

TEST_P(Reader, EndsAtAnEndRecordWithoutItsLastByte) {
  Put("X.S00", Signature() + Stored("F", "data") + EndRecord().substr(0, 25));
  RunResult r = Run({"t", "x"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\n1 files tested in 1 sundra file.\n"), std::string::npos);
}

TEST_P(Reader, FollowsTheSetIntoEveryVolume) {
  // A header at byte 12 of the next volume, and a missing volume at the end.
  Put("X.S00", Signature() + Stored("A", "aaaa"));
  Put("X.S01", Signature() + Stored("B", "bb"));
  RunResult r = Run({"t", "x"});
  EXPECT_EQ(r.exit_code, 1);
  std::string out = Console(r.out);
  EXPECT_NE(out.find("X.S01               40 -"), std::string::npos);
  const std::string tail =
      "Stored\n\nMissing sundra file X.S02.\n\n2 files tested in 2 sundra files.\nRuntime: # seconds.\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  // A volume with nothing but a signature and an end record completes the set, and still counts as
  // the third.
  Put("X.S02", Signature() + EndRecord());
  TempDir copy;
  r = RunIn(copy.path, GetParam(), {"s", DosPath(dir / "x")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\n2 files extracted from 3 sundra files.\n"), std::string::npos);
  EXPECT_EQ(ReadFile(copy / "B"), "bb");
}

// Chop opens a volume between two records only for the next header: a volume
// that holds its signature alone there has lost its files, which test and
// splice report, naming the volume cut short and going on at the next
// header, unless a recovery volume brings them back.
TEST_P(Reader, ReportsAVolumeCutBackToItsSignature) {
  const std::string set = DosPath(dir / "set");
  const char* const names[] = {"A.DAT", "B.DAT", "C.DAT"};
  for (bool long_form : {false, true}) {
    SCOPED_TRACE(long_form ? "long form" : "2.0 form");
    // A and B fill a volume of 1024 bytes each, so that B and C begin volumes.
    const size_t header = long_form ? LONG_HEADER_BYTES + 5 + CHECK_BYTES : HEADER_BYTES;
    // In the 2.0 form this is 1024 - 12 - 26 = 986 bytes: the record ends on the volume's last
    // byte, and the next header has to open a new volume.
    const size_t sizes[] = {1024 - SIGNATURE_BYTES - header, 1024 - SIGNATURE_BYTES - header, 300};
    std::string contents[3];
    for (int i = 0; i < 3; ++i) {
      contents[i] = RandomBytes(sizes[i], i + 1);
      Put(names[i], contents[i]);
    }
    // Stored data keeps its size; a packed record would end elsewhere and undo the sizes chosen
    // above. The one recovery volume serves the last part of the test.
    std::vector<std::string> chop = {"c", "-s:1024", "-c:0", "-r:1", "set", "a.dat", "b.dat", "c.dat"};
    if (long_form) chop.insert(chop.begin() + 1, "-l");
    ASSERT_EQ(Run(chop).exit_code, 0);
    std::string volumes[3];
    for (int i = 0; i < 3; ++i) volumes[i] = ReadFile(dir / VolumeFile("SET", i));
    // Cutting SET.S01 proves something only if B starts right after its signature and C does so in
    // SET.S02. The length of 6 keeps the zero behind the name in the comparison.
    ASSERT_EQ(volumes[1].substr(SIGNATURE_BYTES, 6), std::string("B.DAT\0", 6));
    ASSERT_EQ(volumes[2].substr(SIGNATURE_BYTES, 6), std::string("C.DAT\0", 6));
    Put("SET.S01", volumes[1].substr(0, SIGNATURE_BYTES));
    auto listed = [&](int i) {
      DosStamp stamp = DosStampOf(dir / names[i]);
      uint32_t crc = ArchiveCrc(contents[i]);
      return long_form ? ListedLongFile(names[i], sizes[i], stamp.time, stamp.date, crc, "Stored", names[i])
                       : ListedFile(names[i], static_cast<uint32_t>(sizes[i]), stamp.time, stamp.date, crc, "Stored");
    };

    // Under a name outside the set the recovery volume cannot help, so the next two runs show the
    // loss itself: B has no line, no file and no place in the count.
    std::rename((dir / "SET.R00").c_str(), (dir / "R00").c_str());
    RunResult t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 1);
    const std::string cut = ".S01 is cut short: 12 of 1024 bytes.\n";
    EXPECT_EQ(Console(t.out), BANNER + "\n" + COLUMNS + ListedVolume("SET.S00", 1024) + listed(0) +
                                  ListedVolume("SET.S01", 12) + "\nSundra file SET" + cut +
                                  ListedVolume("SET.S02", static_cast<int64_t>(volumes[2].size())) + listed(2) +
                                  "\n2 files tested in 3 sundra files.\nRuntime: # seconds.\n");
    TempDir out;
    RunResult s = RunIn(out.path, GetParam(), {"s", set});
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_EQ(Console(s.out), BANNER + Splicing(set + ".s00") + Extracting("A.DAT") + Splicing(set + ".s01") +
                                  "\nSundra file " + Upper(set) + cut + "\n" + Splicing(set + ".s02").substr(1) +
                                  Extracting("C.DAT") +
                                  "\n2 files extracted from 3 sundra files.\n"
                                  "Runtime: # seconds.\n");
    EXPECT_EQ(ListNames(out.path), (std::vector<std::string>{"A.DAT", "C.DAT"}));

    std::rename((dir / "R00").c_str(), (dir / "SET.R00").c_str());
    t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 2);
    // With SET.R00 back, the cut volume is listed at its full 1024 bytes and B is tested too. Exit
    // code 2 tells this set, readable but in need of repair, from one with files lost.
    EXPECT_EQ(Console(t.out), BANNER + "\n" + COLUMNS + ListedVolumeState("SET.S01", 1024, "Damaged, can be rebuilt") +
                                  ListedVolume("SET.S00", 1024) + listed(0) + ListedVolume("SET.S01", 1024) +
                                  listed(1) + ListedVolume("SET.S02", static_cast<int64_t>(volumes[2].size())) +
                                  listed(2) + "\n3 files tested in 3 sundra files.\n\n" +
                                  "Sundra files missing or damaged: enter sundra r set to rebuild them.\n" +
                                  "Runtime: # seconds.\n");
  }
}

TEST_P(Reader, ReplacesAnExistingFileOfTheStoredName) {
  Put("X.S00", Signature() + Stored("README.TXT", "new") + EndRecord());
  TempDir out;
  // The old contents are longer than the new, so a rewrite that did not shorten the file would
  // leave a tail. The file keeps its lower-case name, and no second one appears beside it.
  WriteFile(out / "readme.txt", "old contents, longer");
  RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ListNames(out.path), std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(ReadFile(out / "readme.txt"), "new");
}

// A stored record of several MiB in several volumes, as the readers take it
// a few MiB at a time, and the same set with one byte changed in the middle.
TEST_P(Reader, ReadsALargeStoredRecordAcrossVolumes) {
  std::string big = RandomBytes((9 << 20) + 77, 21), small = "small one";
  const std::string stream = Stored("BIG.BIN", big) + Stored("SMALL.TXT", small) + EndRecord();
  const size_t room = 3000000;  // no header lies across a volume's end
  // The stream has 9437348 bytes, hence four volumes. BIG.BIN ends 437287 bytes into the data of
  // the last, and SMALL.TXT follows there.
  size_t volumes = (stream.size() + room - 1) / room;
  // The whole set has to come first: the damaged pass changes `big`, from which the expected CRCs
  // are computed.
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    for (size_t index = 0; index < volumes; ++index) {
      std::string part = stream.substr(index * room, room);
      if (damaged && index == 2) part[1000] ^= 0x40;
      Put(VolumeFile("X", index), Signature() + part);
    }
    // Test lists a file after reading its data, so all four volumes stand before BIG.BIN. Splice
    // names it at its header, right after the first volume.
    std::string listing = BANNER + "\n" + COLUMNS, spliced = BANNER;
    for (size_t index = 0; index < volumes; ++index) {
      char line[80];
      std::snprintf(line, sizeof line, "%-12s %9zu ---------------------------------- Sundra file\n",
                    VolumeFile("X", index).c_str(), 12 + std::min(room, stream.size() - index * room));
      listing += line;
      spliced += Splicing(DosPath(dir.path) + "\\x.s0" + std::to_string(index));
      if (index == 0) spliced += Extracting("BIG.BIN");
    }
    char files[160];
    std::snprintf(files, sizeof files,
                  "BIG.BIN      %9zu 14:35:08 10/01/93 2.00    %08X Stored\n"
                  "SMALL.TXT    %9zu 14:35:08 10/01/93 2.00    %08X Stored\n",
                  big.size(), ArchiveCrc(big), small.size(), ArchiveCrc(small));
    // A failed file gets no line in the table, so the damaged pass expects the text from here on,
    // SMALL.TXT alone.
    const size_t files_first_line = std::string(files).find('\n') + 1;
    TempDir out;
    RunResult t = Run({"t", "x"});
    RunResult s = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
    if (damaged) {
      // The record's end is known from its size: the run goes on with SMALL.TXT.
      const std::string failed = "1 file failed: BIG.BIN\nRuntime: # seconds.\n";
      EXPECT_EQ(t.exit_code, 1);
      EXPECT_EQ(Console(t.out), listing + "\nFailed CRC!\n" + std::string(files).substr(files_first_line) +
                                    "\n2 files tested in 4 sundra files.\n" + failed);
      EXPECT_EQ(s.exit_code, 1);
      // The failure message breaks into the line of x.s03, so that line is printed a second time
      // before SMALL.TXT is named.
      EXPECT_EQ(Console(s.out), spliced + "\nFailed CRC!" + Splicing(DosPath(dir.path) + "\\x.s03") +
                                    Extracting("SMALL.TXT") + "\n2 files extracted from 4 sundra files.\n" + failed);
      // Byte 1000 of the third part is byte 6001000 of the stream and, less the 26 of the header,
      // byte 6000974 of `big`. The same flip here gives the bytes splice must have written.
      big[2 * room - Stored("BIG.BIN", "").size() + 1000] ^= 0x40;
      EXPECT_EQ(ReadFile(out / "BIG.BIN"), big);
      EXPECT_EQ(ReadFile(out / "SMALL.TXT"), small);
    } else {
      EXPECT_EQ(t.exit_code, 0);
      EXPECT_EQ(Console(t.out), listing + files + "\n2 files tested in 4 sundra files.\nRuntime: # seconds.\n");
      EXPECT_EQ(s.exit_code, 0);
      EXPECT_EQ(Console(s.out),
                spliced + Extracting("SMALL.TXT") + "\n2 files extracted from 4 sundra files.\nRuntime: # seconds.\n");
      EXPECT_EQ(ReadFile(out / "BIG.BIN"), big);
      EXPECT_EQ(ReadFile(out / "SMALL.TXT"), small);
    }
  }
}

// TEST_P only defines the tests; they run once they are instantiated with the programs to try.
BOTH_BINARIES(Reader);

}  // namespace
