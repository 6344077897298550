// The limits of a set: 100 volumes in each mode, and nothing read past them;
// in the long form volumes past 99, NAME.S100 ..., and the recovery volumes'
// limit of 100.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

class Limits : public BothBinaries {};

TEST_P(Limits, ReadsSetsOfAHundredVolumesInEveryMode) {
  // Stored: 986 bytes in the first volume, 1012 in each further one, and the
  // last one ends with the end record. Random bytes grow a little when coded.
  struct Case {
    const char* mode;
    size_t size;
  };
  const Case cases[] = {{"-c:0", 986 + 98 * 1012 + 986}, {"-c:1", 99800}, {"-c:2", 100200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir set, out;
    std::string data = RandomBytes(c.size, 100);
    WriteFile(set / "BIG.BIN", data);
    ASSERT_EQ(RunIn(set.path, GetParam(), {"c", c.mode, "-s:1024", "x", "big.bin"}).exit_code, 0);
    ASSERT_TRUE(FileExists(set / "X.S99"));
    RunResult tested = RunIn(set.path, GetParam(), {"t", "x"});
    EXPECT_EQ(tested.exit_code, 0);
    EXPECT_NE(tested.out.find("\n1 files tested in 100 sundra files.\n"), std::string::npos) << tested.out;
    RunResult spliced = RunIn(out.path, GetParam(), {"s", DosPath(set / "x")});
    EXPECT_EQ(spliced.exit_code, 0);
    EXPECT_NE(spliced.out.find("\n1 files extracted from 100 sundra files.\n"), std::string::npos);
    EXPECT_EQ(ReadFile(out / "BIG.BIN"), data);
  }
}

// More files than a 16-bit count holds: every count is whole, and 32 768
// files that fail their CRC still fail the run.
TEST_P(Limits, CountsMoreFilesThanASixteenBitCountHolds) {
  constexpr int FILES = 32770;
  TempDir stored, set;
  for (int i = 0; i < FILES; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    WriteFile(stored / name, "x");
  }
  RunResult chopped = RunIn(set.path, GetParam(), {"c", "set", DosPath(stored / "*.DAT")});
  ASSERT_EQ(chopped.exit_code, 0);
  EXPECT_NE(chopped.out.find("\n32770 files added to 1 sundra file.\n"), std::string::npos);
  RunResult tested = RunIn(set.path, GetParam(), {"t", "set"});
  EXPECT_EQ(tested.exit_code, 0);
  EXPECT_NE(tested.out.find("\n32770 files tested in 1 sundra file.\n"), std::string::npos);

  // 100 volumes of 328 failing records each, the last one fewer: a failed
  // record is read again through the volume it ends in, so they stay small.
  const std::string record = Header("F.DAT", 0, 0x21, 1, ArchiveCrc("x") ^ 1, 0) + "x";
  for (int index = 0, left = FILES; index < 100; ++index) {
    std::string volume = Signature();
    for (int i = 0; i < 328 && left > 0; ++i, --left) volume += record;
    WriteFile(set / VolumeFile("BAD", index), index == 99 ? volume + EndRecord() : volume);
  }
  RunResult failed = RunIn(set.path, GetParam(), {"t", "bad"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find("\n32770 files tested in 100 sundra files.\n32770 files failed: "), std::string::npos);
}

TEST_P(Limits, ReadsNothingPastVolume99) {
  // A stored record that runs on past X.S99, in volumes of one size, and a
  // file named like a 101st volume that would complete it.
  std::string data(100 + 99 * 126 + 5, 'd');
  WriteFile(dir / VolumeFile("X", 0),
            Signature() + Header("F", 0, 0, uint32_t(data.size()), ArchiveCrc(data), 0) + data.substr(0, 100));
  for (int index = 1; index <= 99; ++index)
    WriteFile(dir / VolumeFile("X", index), Signature() + data.substr(100 + 126 * (index - 1), 126));
  WriteFile(dir / "X.S100", Signature() + data.substr(data.size() - 5) + EndRecord());
  for (const char* command : {"t", "s"}) {
    TempDir out;
    RunResult r = RunIn(out.path, GetParam(), {command, DosPath(dir / "x")});
    EXPECT_EQ(r.exit_code, 1) << command;
    const std::string tail = "Unable to open sundra file " + Upper(DosPath(dir / "X.S100")) + ". Halted.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << command;
  }
}

// The long form's volumes with -s:1024: 1012 bytes of the stream in each,
// the header and the end record, each with its check, never cut.
constexpr size_t VOLUME_BYTES = 1024 - SIGNATURE_BYTES;
constexpr size_t LONG_END_BYTES = LONG_HEADER_BYTES + CHECK_BYTES;

size_t LongHeaderBytes(size_t host_name_bytes) { return LONG_HEADER_BYTES + host_name_bytes + CHECK_BYTES; }

size_t LongVolumesFor(size_t header_bytes, size_t data_bytes) {
  size_t stream = header_bytes + data_bytes;
  return stream / VOLUME_BYTES + (VOLUME_BYTES - stream % VOLUME_BYTES < LONG_END_BYTES ? 2 : 1);
}

std::vector<std::string> VolumeNames(const std::string& set, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(VolumeFile(set, i));
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Past X.S99 come X.S100 ... X.S999, X.S1000 ...: every volume is laid out
// as the first 100 are, each a signature and the next 1012 bytes of the
// stream, and the set reads back whole, through c, t and s, from a file and
// from standard input, by either program.
TEST_P(Limits, LongFormGoesOnPastVolume99) {
  struct Case {
    bool piped;
    size_t size;
  };
  const Case cases[] = {{false, 149 * VOLUME_BYTES}, {true, 1003 * VOLUME_BYTES + 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piped ? "standard input" : "file");
    TempDir set, out;
    const std::string data = RandomBytes(c.size, 27);
    WriteFile(set / "big.bin", data);
    RunResult chopped =
        RunIn(set.path, GetParam(), {"c", "-l", "-s:1024", "x", c.piped ? "-" : "big.bin"}, c.piped ? data : "");
    ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
    const std::string first = ReadFile(set / "X.S00");
    ASSERT_GT(first.size(), SIGNATURE_BYTES + LONG_HEADER_BYTES);
    const size_t header = LongHeaderBytes(static_cast<uint8_t>(first[SIGNATURE_BYTES + AT_HOST_NAME_SIZE]));
    const size_t count = LongVolumesFor(header, data.size());
    ASSERT_GT(count, c.piped ? 1000u : 100u);
    std::vector<std::string> names = VolumeNames("X", count);
    names.push_back("big.bin");
    EXPECT_EQ(ListNames(set.path), Sorted(names));
    std::string stream, last;
    for (size_t i = 0; i < count; ++i) {
      const std::string volume = ReadFile(set / VolumeFile("X", i));
      ASSERT_EQ(volume.substr(0, SIGNATURE_BYTES), LongSignature()) << i;
      if (i + 1 < count) {
        ASSERT_EQ(volume.size(), 1024u) << i;
      }
      stream += volume.substr(SIGNATURE_BYTES);
      last = volume;
    }
    // Each check names the volume it lies in: 0 for the header, the last
    // volume's number, past 99 and past 255, for the end record.
    EXPECT_EQ(stream.substr(0, header), Checked(stream.substr(0, header - CHECK_BYTES), 0, SIGNATURE_BYTES));
    EXPECT_TRUE(stream.substr(header, data.size()) == data);
    EXPECT_EQ(stream.substr(header + data.size()), Checked(LongEndRecord(), count - 1, last.size() - LONG_END_BYTES));
    const std::string summary = "\n1 files added to " + std::to_string(count) + " sundra files.\n";
    const std::string console = Console(chopped.out);
    EXPECT_NE(console.find("\nChopping X.S99 :             \nChopping X.S100 :             \n"), std::string::npos);
    EXPECT_NE(console.find(summary), std::string::npos);

    for (const std::string& reader : {GetParam(), OtherProgram(GetParam())}) {
      RunResult tested = RunIn(set.path, reader, {"t", "x"});
      EXPECT_EQ(tested.exit_code, 0);
      EXPECT_NE(tested.out.find(ListedVolume("X.S99", 1024) + ListedVolume("X.S100", 1024)), std::string::npos);
      EXPECT_NE(tested.out.find("\n1 files tested in " + std::to_string(count) + " sundra files.\n"),
                std::string::npos);
      RunResult spliced = RunIn(out.path, reader, {"s", DosPath(set / "x")});
      EXPECT_EQ(spliced.exit_code, 0);
      EXPECT_NE(Console(spliced.out).find("x.s100 :             \nSplicing "), std::string::npos);
      EXPECT_NE(spliced.out.find("\n1 files extracted from " + std::to_string(count) + " sundra files.\n"),
                std::string::npos);
      const std::vector<std::string> rebuilt = ListNames(out.path);
      ASSERT_EQ(rebuilt.size(), 1u);
      EXPECT_TRUE(ReadFile(out / rebuilt[0]) == data);
    }
  }
}

// Floppy mode asks for the disks past 99 by their volumes' names, as the
// set's directory holds them, and reads them back so.
TEST_P(Limits, FloppyModeGoesOnPastDisk99) {
  const std::string data = RandomBytes(101 * VOLUME_BYTES, 33);
  WriteFile(dir / "big.bin", data);
  const size_t count = LongVolumesFor(LongHeaderBytes(7), data.size());
  const std::string keys(count, 'k');
  RunResult chopped = Run({"c", "-l", "-f:a", "-s:1024", "x", "big.bin"}, keys);
  ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
  EXPECT_NE(chopped.out.find("\n" + Prompted(PromptFor("x", 100)) + "Chopping A:X.S100 :"), std::string::npos);
  EXPECT_NE(chopped.out.find("\n1 files added to " + std::to_string(count) + " sundra files.\n"), std::string::npos);
  std::vector<std::string> names = VolumeNames("X", count);
  names.push_back("big.bin");
  EXPECT_EQ(ListNames(dir.path), Sorted(names));
  RunResult tested = Run({"t", "-f:a", "x"}, keys);
  EXPECT_EQ(tested.exit_code, 0);
  EXPECT_NE(tested.out.find(Prompted(PromptFor("x", 100)) + ListedVolume("X.S100", 1024)), std::string::npos);
  EXPECT_NE(tested.out.find("\n1 files tested in " + std::to_string(count) + " sundra files.\n"), std::string::npos);
  ASSERT_EQ(std::remove((dir / "big.bin").c_str()), 0);
  RunResult spliced = Run({"s", "-f:a", "x"}, keys);
  EXPECT_EQ(spliced.exit_code, 0);
  EXPECT_TRUE(ReadFile(dir / "big.bin") == data);
}

// t --json lists every volume past 99 by its name, good, none of them read
// from a rebuilt volume.
TEST_P(Limits, ListsVolumesPast99AsGoodInJson) {
  WriteFile(dir / "big.bin", RandomBytes(160 * VOLUME_BYTES, 35));
  ASSERT_EQ(Run({"c", "-l", "-s:1024", "x", "big.bin"}).exit_code, 0);
  ASSERT_TRUE(FileExists(dir / "X.S160"));
  RunSetup setup;
  setup.error_path = dir / "screen";
  RunResult r = RunWith(dir.path, GetParam(), {"t", "--json", "x"}, setup);
  EXPECT_EQ(r.exit_code, 0);
  for (int number : {0, 99, 100, 150, 160}) {
    const std::string object =
        "{\"number\": " + std::to_string(number) + ", \"name\": \"" + VolumeFile("X", number) + "\", \"size\": ";
    EXPECT_NE(r.out.find(object), std::string::npos) << number;
  }
  EXPECT_EQ(r.out.find("\"rebuilt\""), std::string::npos);
  size_t good = 0;
  for (size_t at = r.out.find("\"status\": \"good\""); at != std::string::npos;
       at = r.out.find("\"status\": \"good\"", at + 1)) {
    ++good;
  }
  EXPECT_EQ(good, 161u);
}

// A volume past 99 is that name alone: with X.S100 lost, X.S10 is never read
// in its place, and the loss is named as any lost volume is.
TEST_P(Limits, ReadsNoOtherVolumeForALostOnePast99) {
  const std::string data = RandomBytes(120 * VOLUME_BYTES, 28);
  WriteFile(dir / "big.bin", data);
  ASSERT_EQ(Run({"c", "-l", "-s:1024", "x", "big.bin"}).exit_code, 0);
  ASSERT_TRUE(FileExists(dir / "X.S120"));
  ASSERT_EQ(std::remove((dir / "X.S100").c_str()), 0);
  for (const char* command : {"t", "s"}) {
    TempDir out;
    RunResult r = RunIn(out.path, GetParam(), {command, DosPath(dir / "x")});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_NE(r.out.find("\nMissing sundra file " + Upper(DosPath(dir / "X.S100")) + ".\n"), std::string::npos)
        << command;
    EXPECT_NE(r.out.find("\n1 files " + std::string(command[0] == 't' ? "tested in" : "extracted from") +
                         " 121 sundra files.\n1 file failed: big.bin\n"),
              std::string::npos)
        << command << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
  }
}

// A new set takes the place of an older one of the name whose volumes go on
// further: every one of them past the new set's last goes, those past 99
// too, and the files the run stored stay.
TEST_P(Limits, RemovesAnOlderSetsVolumesPast99) {
  WriteFile(dir / "big.bin", RandomBytes(150 * VOLUME_BYTES, 29));
  ASSERT_EQ(Run({"c", "-l", "-s:1024", "x", "big.bin"}).exit_code, 0);
  ASSERT_TRUE(FileExists(dir / "X.S150"));
  WriteFile(dir / "small.bin", RandomBytes(2 * VOLUME_BYTES, 30));
  RunResult r = Run({"c", "-l", "-s:1024", "x", "small.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"X.S00", "X.S01", "X.S02", "big.bin", "small.bin"}));
  RunResult tested = Run({"t", "x"});
  EXPECT_EQ(tested.exit_code, 0);
}

// Recovery volumes cover a long-form set past volume 99: c -r writes them
// for 131 data volumes as r -r:1 writes them for the same set, and the set
// tests whole. The 2.00 form stops at its own limit, as it always has, and
// leaves the older set as it was.
TEST_P(Limits, RecoveryVolumesCoverALongSetPastAHundredVolumes) {
  WriteFile(dir / "small.bin", RandomBytes(3000, 31));
  ASSERT_EQ(Run({"c", "-l", "-r:1", "-s:1024", "x", "small.bin"}).exit_code, 0);
  const std::vector<std::string> older = ListNames(dir.path);
  ASSERT_EQ(older, (std::vector<std::string>{"X.R00", "X.S00", "X.S01", "X.S02", "X.S03", "small.bin"}));
  std::vector<std::string> bytes;
  for (const std::string& name : older) bytes.push_back(ReadFile(dir / name));
  auto unchanged = [&] {
    EXPECT_EQ(ListNames(dir.path), older);
    for (size_t i = 0; i < older.size(); ++i) EXPECT_TRUE(ReadFile(dir / older[i]) == bytes[i]) << older[i];
  };

  // A file stored as it is is known not to fit before anything is written;
  // standard input only once volume 99 is full.
  TempDir source;
  const std::string big = RandomBytes(130 * VOLUME_BYTES, 32);
  WriteFile(source / "big.bin", big);
  const std::string too_many = "\nToo many sundra files. Choose a larger size.\n";
  for (bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "-c:0 -" : "-c:0 big.bin");
    RunResult r =
        Run({"c", "-c:0", "-r:1", "-s:1024", "x", piped ? "-" : DosPath(source / "big.bin")}, piped ? big : "");
    EXPECT_EQ(r.exit_code, 1);
    if (piped) {
      EXPECT_TRUE(EndsWith(Console(r.out), "\nChopping X.S99 :             " + too_many))
          << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
    } else {
      EXPECT_EQ(r.out, BANNER + too_many);
    }
    unchanged();
  }

  TempDir chopped, protect;
  for (const TempDir* set : {&chopped, &protect}) {
    const bool with_recovery = set == &chopped;
    std::vector<std::string> args = {"c", "-l", "-s:1024", "x", DosPath(source / "big.bin")};
    if (with_recovery) args.insert(args.begin() + 1, "-r:1");
    RunResult c = RunIn(set->path, GetParam(), args);
    ASSERT_EQ(c.exit_code, 0) << c.out;
    ASSERT_TRUE(FileExists(*set / "X.S130"));
  }
  RunResult made = RunIn(protect.path, OtherProgram(GetParam()), {"r", "-r:1", "x"});
  EXPECT_EQ(made.exit_code, 0) << made.out;
  EXPECT_NE(made.out.find("\n1 files tested in 131 sundra files.\n"), std::string::npos);
  EXPECT_EQ(ListNames(protect.path), ListNames(chopped.path));
  for (const std::string& name : ListNames(chopped.path)) {
    EXPECT_TRUE(ReadFile(chopped / name) == ReadFile(protect / name)) << name;
  }
  EXPECT_EQ(RunIn(chopped.path, GetParam(), {"t", "x"}).exit_code, 0);
}

BOTH_BINARIES(Limits);

// 65535 volumes, whose files take a quarter of a gigabyte of disk blocks: with
// the large files, one at a time.
class LongSetLargeFiles : public BothBinaries {};

// The long form's last volume is X.S65534: a set that fills it to its end
// record reads back whole, and one byte more is refused with the long form's
// own message, leaving nothing.
TEST_P(LongSetLargeFiles, EndsAtVolume65534) {
  const size_t header = LongHeaderBytes(7);
  const size_t fits = 65535 * VOLUME_BYTES - LONG_END_BYTES - header;
  ASSERT_EQ(LongVolumesFor(header, fits), 65535u);
  ASSERT_EQ(LongVolumesFor(header, fits + 1), 65536u);
  {
    TempDir set, out;
    const std::string data = RandomBytes(fits, 34);
    WriteFile(set / "big.bin", data);
    RunResult chopped = RunIn(set.path, GetParam(), {"c", "-l", "-s:1024", "x", "big.bin"});
    ASSERT_EQ(chopped.exit_code, 0);
    EXPECT_TRUE(EndsWith(Console(chopped.out),
                         "\nChopping X.S65534 :             \n1 files added to 65535 sundra "
                         "files.\nRuntime: # seconds.\n"));
    EXPECT_EQ(ReadFile(set / "X.S65534"), LongSignature() + data.substr(data.size() - (VOLUME_BYTES - LONG_END_BYTES)) +
                                              Checked(LongEndRecord(), 65534, 1024 - LONG_END_BYTES));
    EXPECT_EQ(ListNames(set.path).size(), 65536u);
    RunResult tested = RunIn(set.path, GetParam(), {"t", "x"});
    EXPECT_EQ(tested.exit_code, 0);
    EXPECT_NE(tested.out.find("\n1 files tested in 65535 sundra files.\n"), std::string::npos);
    RunResult spliced = RunIn(out.path, GetParam(), {"s", DosPath(set / "x")});
    EXPECT_EQ(spliced.exit_code, 0);
    EXPECT_TRUE(ReadFile(out / "big.bin") == data);
  }
  // A file stored as it is that cannot fit is refused before anything is
  // written; standard input stops the run once X.S65534 is full.
  for (bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "standard input" : "file");
    TempDir set, source;
    // Standard input from a file: the console's lines would fill the pipe
    // long before a test could write the input into another. Its record's
    // Linux name, X, is shorter than big.bin.
    WriteFile((piped ? source : set) / "big.bin", std::string(piped ? fits + 7 : fits + 1, 'z'));
    RunSetup setup;
    if (piped) setup.input_path = source / "big.bin";
    RunResult r = RunWith(set.path, GetParam(), {"c", "-l", "-s:1024", "x", piped ? "-" : "big.bin"}, setup);
    EXPECT_EQ(r.exit_code, 1);
    const std::string message = "\nToo many sundra files: a set holds at most 65535. Choose a larger size.\n";
    if (piped) {
      EXPECT_TRUE(EndsWith(Console(r.out), "\nChopping X.S65534 :             " + message));
      EXPECT_TRUE(ListNames(set.path).empty());
    } else {
      EXPECT_EQ(r.out, BANNER + message);
      EXPECT_EQ(ListNames(set.path), std::vector<std::string>{"big.bin"});
    }
  }
}

BOTH_BINARIES(LongSetLargeFiles);

}  // namespace
