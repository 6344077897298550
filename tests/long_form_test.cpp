// The long form (-l): what chop writes, byte for byte, how t lists and checks
// it, damaged long headers, and sets that one program writes and the other
// reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
const char* const MODE_NAMES[] = {"Stored", "RLE8", "Huffman"};

// DOS stamps hold 1980 to 2107: earlier and later times are held at the ends.
constexpr DosStamp EARLIEST = {0, 0x21};
constexpr DosStamp LATEST = {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};

void SetModified(const std::string& path, int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  int64_t seconds = ns / 1000000000, rest = ns % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = rest;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file to store, each in a directory of its own, so that its 8.3 alias
// depends on nothing else.
struct Stored {
  std::string folder;
  std::string host_name;
  std::string bytes;
  int64_t modified_ns;
  uint16_t permissions;
  bool clamped_early, clamped_late;  // its DOS stamp is held at an end
};

const Stored FILES[] = {
    {"a", "backup-2026-12-22.tar.gz", TextLike(3000, 1), 1620284889123456789LL, 0640, false, false},
    {"b", "README.TXT", RandomBytes(500, 2), -14182940LL * 1000000000 + 500000001, 0755, true, false},
    {"c", "two words and \xC3\xBC.txt", "", 7263259200LL * 1000000000 + 1, 0600, false, true},
    {"d", "tab\there", "x", 0, 0444, true, false},
    {"e", std::string(250, 'L') + ".text", RandomBytes(100, 5), 1700000000987654321LL, 0604, false, false},
};
// The files whose names splice can create.
const char* const PLAIN_FOLDERS[] = {"a", "b", "c", "e"};

// A name as t shows it: control characters as '?'.
std::string Shown(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return name;
}

class LongForm : public BothBinaries {
 protected:
  std::string Other() const { return OtherProgram(GetParam()); }

  void MakeFiles() {
    for (const Stored& f : FILES) {
      std::string folder = dir / f.folder;
      mkdir(folder.c_str(), 0755);
      std::string path = folder + "/" + f.host_name;
      WriteFile(path, f.bytes);
      ASSERT_EQ(chmod(path.c_str(), f.permissions), 0);
      SetModified(path, f.modified_ns);
    }
  }

  DosStamp StampOf(const Stored& f) {
    if (f.clamped_early) return EARLIEST;
    if (f.clamped_late) return LATEST;
    return DosStampOf(dir / f.folder + "/" + f.host_name);
  }

  // The 8.3 alias and the coded data of a file, from a 2.0 set of it alone.
  struct Short {
    std::string alias, data;
  };
  Short ShortFormOf(const Stored& f, int mode) {
    std::string where = dir / ("short-" + f.folder + std::to_string(mode));
    mkdir(where.c_str(), 0755);
    RunResult r = RunIn(where, GetParam(), {"c", "-c:" + std::to_string(mode), "set", "..\\" + f.folder + "\\*.*"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string volume = ReadFile(where + "/SET.S00");
    const size_t data = SIGNATURE_BYTES + HEADER_BYTES;
    if (volume.size() < data + HEADER_BYTES) return {};
    std::string field = volume.substr(SIGNATURE_BYTES + AT_NAME, NAME_BYTES);
    return {field.substr(0, field.find('\0')), volume.substr(data, volume.size() - data - HEADER_BYTES)};
  }

  LongRecord RecordOf(const Stored& f, int mode, const Short& s) {
    LongFields fields{f.modified_ns, f.permissions, Crc32c(f.bytes), f.host_name};
    DosStamp stamp = StampOf(f);
    return {LongHeader(s.alias, stamp.time, stamp.date, f.bytes.size(), ArchiveCrc(f.bytes), mode, fields), s.data};
  }
};

// The long form's records hold the 2.0 header, the high half of the size, the
// time to the nanosecond, the permission bits, the CRC-32C, the host name and
// the header's check; the data are those of the 2.0 form in each mode. t lists each record with
// its alias and, where it differs, its host name.
TEST_P(LongForm, WritesAndListsEveryRecordInEveryMode) {
  MakeFiles();
  if (HasFatalFailure()) return;
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    std::string where = dir / ("long" + std::to_string(mode));
    mkdir(where.c_str(), 0755);
    RunResult r = RunIn(where, GetParam(),
                        {"c", "-l", "-c:" + std::to_string(mode), "set", "..\\a\\*.*", "..\\b\\*.*", "..\\c\\*.*",
                         "..\\d\\*.*", "..\\e\\*.*"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<LongRecord> records;
    std::string listing;
    std::string chopping;
    std::string failed;
    for (const Stored& f : FILES) {
      Short s = ShortFormOf(f, mode);
      records.push_back(RecordOf(f, mode, s));
      DosStamp stamp = StampOf(f);
      listing += ListedLongFile(s.alias, f.bytes.size(), stamp.time, stamp.date, ArchiveCrc(f.bytes), MODE_NAMES[mode],
                                Shown(f.host_name));
      // A host name with a control character is not created by s: t marks
      // the record and fails it, as s does.
      if (Shown(f.host_name) != f.host_name) {
        listing.insert(listing.size() - 1, "  Name cannot be created");
        failed = "1 file failed: " + Shown(f.host_name) + "\n";
      }
      std::string path = Upper("..\\" + f.folder + "\\" + s.alias);
      chopping += PAD + path + (path.size() < 12 ? std::string(12 - path.size(), ' ') : "");
    }
    records.push_back({LongEndRecord(), ""});
    const std::string expected = LongVolume(0, records);
    EXPECT_EQ(ReadFile(where + "/SET.S00"), expected);
    EXPECT_EQ(ListNames(where), std::vector<std::string>{"SET.S00"});
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + chopping +
                                  "\n5 files added to 1 sundra file.\nRuntime: # seconds.\n");

    RunResult t = RunIn(where, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, failed.empty() ? 0 : 1);
    EXPECT_EQ(Console(t.out), BANNER + "\n" + COLUMNS + ListedVolume("SET.S00", static_cast<int64_t>(expected.size())) +
                                  listing + "\n5 files tested in 1 sundra file.\n" + failed + "Runtime: # seconds.\n");
    // -l means something to chop only.
    EXPECT_EQ(Console(RunIn(where, GetParam(), {"t", "-l", "set"}).out), Console(t.out));
  }
}

// s creates every file under its host name, with its time to the nanosecond
// and its permission bits less the umask; only an entry of exactly that name
// is replaced.
TEST_P(LongForm, SplicesEveryFileUnderItsHostNameWithItsTimeAndBits) {
  MakeFiles();
  if (HasFatalFailure()) return;
  const mode_t old_mask = umask(027);
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    std::string sets = dir / ("sets" + std::to_string(mode)), out = dir / ("out" + std::to_string(mode));
    mkdir(sets.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    std::vector<std::string> args = {"c", "-l", "-c:" + std::to_string(mode), "-s:2000", "set"};
    for (const char* folder : PLAIN_FOLDERS) args.push_back("..\\" + std::string(folder) + "\\*.*");
    ASSERT_EQ(RunIn(sets, GetParam(), args).exit_code, 0);
    // Beside the files to be made: one of another case, which stays, and one
    // of exactly a stored name, which is replaced.
    WriteFile(out + "/readme.txt", "mine");
    WriteFile(out + "/" + FILES[0].host_name, "older");

    RunResult r = RunIn(out, GetParam(), {"s", "..\\" + std::string("sets") + std::to_string(mode) + "\\set"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(Console(r.out).find("files extracted from"), std::string::npos);
    std::vector<std::string> expected = {"readme.txt"};
    for (const Stored& f : FILES) {
      if (f.folder == "d") continue;
      expected.push_back(f.host_name);
      std::string path = out + "/" + f.host_name;
      EXPECT_EQ(ReadFile(path), f.bytes) << f.host_name;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << f.host_name;
      EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, f.modified_ns)
          << f.host_name;
      EXPECT_EQ(st.st_mode & 07777, f.permissions & ~027u) << f.host_name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(out), expected);
    EXPECT_EQ(ReadFile(out + "/readme.txt"), "mine");
  }
  umask(old_mask);
}

// A host name that holds a '/' or a control character, or is "." or "..", is
// never created; a set-id or sticky bit is never set.
TEST_P(LongForm, CreatesNothingButAPlainNameWithPlainBits) {
  const std::string data = "123456789";
  auto record = [&data](const std::string& host_name, uint16_t permissions) {
    LongFields fields{0, permissions, Crc32c(data), host_name};
    return LongVolume(
        0, {{LongHeader("X.TXT", 0, 0x21, data.size(), ArchiveCrc(data), 0, fields), data}, {LongEndRecord(), ""}});
  };
  struct Case {
    std::string host_name, shown;
  };
  const Case refused[] = {
      {"a/b", "a/b"},      {"..", ".."},
      {".", "."},          {"tab\there", "tab?here"},
      {"del\x7F", "del?"}, {std::string("nul\0", 4), "nul?"},
      {"/etc", "/etc"},
  };
  for (const Case& c : refused) {
    TempDir out;
    WriteFile(dir / "X.S00", record(c.host_name, 0644));
    RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
    EXPECT_EQ(r.exit_code, 1) << c.shown;
    // Passed over like a failed file.
    EXPECT_EQ(Console(r.out), BANNER + "\nSplicing " + DosPath(dir.path) + "\\x.s00 :             \nUnable to create " +
                                  c.shown + ".\n\n1 files extracted from 1 sundra file.\n1 file failed: " + c.shown +
                                  "\nRuntime: # seconds.\n")
        << c.shown;
    EXPECT_TRUE(ListNames(out.path).empty()) << c.shown;
  }

  // Bits beyond 0777 in a header are never set; a name with ':' and '\\'
  // is a plain Linux name.
  const mode_t old_mask = umask(0);
  TempDir out;
  WriteFile(dir / "X.S00", record("c:\\x", 07777));
  RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
  umask(old_mask);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  struct stat st;
  ASSERT_EQ(stat((out / "c:\\x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(ReadFile(out / "c:\\x"), data);
}

// A name from a set reaches the terminal only through the filter that shows a
// control character as '?': the long form's 8.3 field as well, in splice's
// line, test's listing and the line that names a file that failed.
TEST_P(LongForm, ShowsNoControlCharacterOfANameField) {
  const std::string data = "123456789", alias = "\x1B[2J\x1B]0;\x07.T";
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "failing its CRC" : "whole");
    LongFields fields{0, 0644, Crc32c(data), "plain.txt"};
    WriteFile(
        dir / "X.S00",
        LongVolume(0, {{LongHeader(alias, 0, 0x21, data.size(), ArchiveCrc(data) ^ (damaged ? 1 : 0), 0, fields), data},
                       {LongEndRecord(), ""}}));
    TempDir out;
    RunResult s = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
    RunResult t = Run({"t", "x"});
    EXPECT_EQ(s.exit_code, damaged ? 1 : 0);
    EXPECT_EQ(t.exit_code, damaged ? 1 : 0);
    for (const RunResult* r : {&s, &t}) {
      EXPECT_EQ(r->out.find_first_of("\x1B\x07"), std::string::npos) << r->out;
    }
    EXPECT_NE(s.out.find("?[2J?]0;?.T"), std::string::npos) << s.out;
    // The line of the failed files names the host name.
    if (damaged) {
      EXPECT_NE(s.out.find("1 file failed: plain.txt\n"), std::string::npos) << s.out;
    }
  }
}

// A header is never cut: a volume with less room than the header to be
// written (45 bytes, the name and the check), or than the long end record
// (45 bytes and the check), is closed.
TEST_P(LongForm, PutsAHeaderThatDoesNotFitIntoTheNextVolume) {
  const std::string name255(255, 'n');
  WriteFile(dir / "a", RandomBytes(700, 3));
  WriteFile(dir / name255, "ten bytes!");
  chmod((dir / "a").c_str(), 0644);
  chmod((dir / name255).c_str(), 0644);
  SetModified(dir / "a", 0);
  SetModified(dir / name255, 0);
  // 1012 bytes after the signature: the first record takes 50 + 700, leaving
  // 262, fewer than the second header's 304.
  RunResult r = Run({"c", "-l", "-s:1024", "set", "a", "n*"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "SET.S00").size(), 12u + 50 + 700);
  std::string second = ReadFile(dir / "SET.S01");
  EXPECT_EQ(second.size(), 12u + 304 + 10 + 49);
  EXPECT_EQ(second.substr(0, 12), LongSignature());
  EXPECT_EQ(second.substr(SIGNATURE_BYTES + AT_HOST_NAME_SIZE, 1 + 255), std::string(1, '\xFF') + name255);
  EXPECT_EQ(second.substr(12 + 304, 10), "ten bytes!");
  EXPECT_FALSE(FileExists(dir / "SET.S02"));
  EXPECT_EQ(Run({"t", "set"}).exit_code, 0);

  // 50 + 916 leave 46 bytes, fewer than the end record's 49.
  WriteFile(dir / "a", RandomBytes(916, 4));
  SetModified(dir / "a", 0);
  r = Run({"c", "-l", "-s:1024", "end", "a"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "END.S00").size(), 1024u - 46);
  EXPECT_EQ(ReadFile(dir / "END.S01"), LongVolume(1, {{LongEndRecord(), ""}}));
  EXPECT_EQ(Run({"t", "end"}).exit_code, 0);
}

// A name of no bytes, a name that runs past the volume's end, a size of 2^63
// or more, a header cut short, and a header or end record whose check fails
// (one changed bit anywhere, or a whole header of another place) are damage,
// in t and in s: nothing is listed or created under a damaged header.
TEST_P(LongForm, StopsAtADamagedLongHeader) {
  const std::string data = "123456789";
  const LongFields fields{0, 0644, Crc32c(data), "digits.txt"};
  const std::string good = LongHeader("DIGITS.TXT", 0, 0x21, data.size(), ArchiveCrc(data), 0, fields);
  const size_t after = SIGNATURE_BYTES + good.size() + CHECK_BYTES + data.size();  // where the end record lies
  auto with = [](std::string bytes, size_t at, char byte) {
    bytes[at] = byte;
    return bytes;
  };
  auto flipped = [](std::string bytes, size_t at, char bit) {
    bytes[at] ^= bit;
    return bytes;
  };
  const std::string checked = Checked(good, 0, SIGNATURE_BYTES), end = Checked(LongEndRecord(), 0, after);
  struct Case {
    std::string record;
    bool first_whole;  // DIGITS.TXT is read and only the end record is damaged
    // The volume ends inside the header, which is never cut: the volume is,
    // and the least it should hold is the header and the end record.
    const char* cut = nullptr;
  };
  const Case damaged[] = {
      {Checked(with(good, AT_HOST_NAME_SIZE, '\0'), 0, SIGNATURE_BYTES) + data, false},
      {good.substr(0, AT_HOST_NAME) + "digits", false, "Sundra file X.S00 is cut short: 63 of 120 bytes."},
      {Checked(with(good, AT_SIZE_HIGH + 3, '\x80'), 0, SIGNATURE_BYTES) + data, false},
      {good.substr(0, AT_HOST_NAME_SIZE), false, "Sundra file X.S00 is cut short: 56 of 106 bytes."},
      {flipped(checked, AT_NAME + 1, 0x01) + data + end, false},       // DIGITS.TXT as DHGITS.TXT
      {flipped(checked, AT_HOST_NAME + 2, 0x20) + data + end, false},  // digits.txt as diGits.txt
      {flipped(checked, AT_SIZE, 0x02) + data + end, false},           // 11 bytes
      {flipped(checked, good.size() + 3, 0x40) + data + end, false},   // the check itself
      {Checked(good, 0, SIGNATURE_BYTES + 1) + data + end, false},     // a header made for another place
      {checked + data + flipped(end, AT_MODE, 0x01), true},            // the end record
      {checked + data + Checked(LongEndRecord(), 1, after), true},     // an end record of another volume
  };
  for (const Case& c : damaged) {
    const std::string volume = LongSignature() + c.record;
    WriteFile(dir / "X.S00", volume);
    RunResult t = Run({"t", "x"});
    EXPECT_EQ(t.exit_code, 1);
    const std::string listed =
        c.first_whole ? ListedLongFile("DIGITS.TXT", 9, 0, 0x21, ArchiveCrc(data), "Stored", "digits.txt") : "";
    const std::string ending = c.cut == nullptr ? std::string("\nDamaged record header in X.S00.\n")
                                                : "\n" + std::string(c.cut) + "\n\n0 files ";
    const std::string summary = c.cut == nullptr ? "" : " 1 sundra file.\nRuntime: # seconds.\n";
    EXPECT_EQ(Console(t.out), BANNER + "\n" + COLUMNS + ListedVolume("X.S00", static_cast<int64_t>(volume.size())) +
                                  listed + ending + (c.cut == nullptr ? "" : "tested in") + summary);
    RunResult s = Run({"s", "x"});
    EXPECT_EQ(s.exit_code, 1);
    const std::string extracted = c.first_whole ? PAD + "DIGITS.TXT  " : "";
    EXPECT_EQ(Console(s.out), BANNER + "\nSplicing x.s00 :             " + extracted + ending +
                                  (c.cut == nullptr ? "" : "extracted from") + summary);
    std::vector<std::string> names = {"X.S00"};
    if (c.first_whole) names.push_back("digits.txt");
    EXPECT_EQ(ListNames(dir.path), names);
    unlink((dir / "digits.txt").c_str());
  }
}

// The long form's first revision, whose signature ends in 0x01 and whose
// headers and end record carry no check, is read as it always was: listed as
// version 2.01, rebuilt under its host names, and gone on past a file that
// fails.
TEST_P(LongForm, ReadsASetOfItsFirstRevision) {
  const std::string first = "first file\n", second = "second file\n";
  auto record = [](const std::string& alias, const std::string& host_name, const std::string& data, uint32_t crc) {
    return LongHeader(alias, 0, 0x21, data.size(), crc, 0, {1700000000123456789LL, 0640, Crc32c(data), host_name}) +
           data;
  };
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the first file failing its CRC" : "whole");
    const std::string volume = FirstLongSignature() +
                               record("FIRST.TXT", "first file.txt", first, ArchiveCrc(first) ^ (damaged ? 4 : 0)) +
                               record("SECOND.TXT", "second.txt", second, ArchiveCrc(second)) + LongEndRecord();
    WriteFile(dir / "X.S00", volume);
    RunResult t = Run({"t", "x"});
    EXPECT_EQ(t.exit_code, damaged ? 1 : 0);
    const std::string listed_first = damaged ? "\nFailed CRC!\n"
                                             : ListedLongFile("FIRST.TXT", first.size(), 0, 0x21, ArchiveCrc(first),
                                                              "Stored", "first file.txt", "2.01");
    EXPECT_EQ(
        Console(t.out),
        BANNER + "\n" + COLUMNS + ListedVolume("X.S00", static_cast<int64_t>(volume.size())) + listed_first +
            ListedLongFile("SECOND.TXT", second.size(), 0, 0x21, ArchiveCrc(second), "Stored", "second.txt", "2.01") +
            "\n2 files tested in 1 sundra file.\n" + (damaged ? "1 file failed: first file.txt\n" : "") +
            "Runtime: # seconds.\n");
    TempDir out;
    RunResult s = RunIn(out.path, GetParam(), {"s", DosPath(dir / "x")});
    EXPECT_EQ(s.exit_code, damaged ? 1 : 0);
    EXPECT_EQ(ListNames(out.path), (std::vector<std::string>{"first file.txt", "second.txt"}));
    EXPECT_EQ(ReadFile(out / "second.txt"), second);
    struct stat st;
    ASSERT_EQ(stat((out / "second.txt").c_str(), &st), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, 1700000000123456789LL);
    if (!damaged) {
      EXPECT_EQ(ReadFile(out / "first file.txt"), first);
    }
  }
}

// The archive CRC cannot see bit 0 of a byte; the long form's CRC-32C does.
TEST_P(LongForm, FailsAFlippedLowBitThatTheArchiveCrcPasses) {
  WriteFile(dir / "DIGITS.TXT", "123456789");
  ASSERT_EQ(Run({"c", "short", "DIGITS.TXT"}).exit_code, 0);
  ASSERT_EQ(Run({"c", "-l", "long", "DIGITS.TXT"}).exit_code, 0);
  for (const char* set : {"SHORT.S00", "LONG.S00"}) {
    std::string volume = ReadFile(dir / set);
    size_t data = volume.find("123456789");
    ASSERT_NE(data, std::string::npos);
    volume[data + 4] ^= 1;
    WriteFile(dir / set, volume);
  }
  RunResult passed = Run({"t", "short"});
  EXPECT_EQ(passed.exit_code, 0);
  RunResult failed = Run({"t", "long"});
  EXPECT_EQ(failed.exit_code, 1);
  const std::string listed = BANNER + "\n" + COLUMNS + ListedVolume("LONG.S00", 12 + 49 + 10 + 9 + 49);
  const std::string failed_crc =
      "\nFailed CRC!\n\n1 files tested in 1 sundra file.\n1 file failed: DIGITS.TXT\nRuntime: # seconds.\n";
  EXPECT_EQ(Console(failed.out), listed + failed_crc);

  // A CRC-32C field that does not match the bytes fails as well, in a header
  // whose check is made for it.
  WriteFile(dir / "DIGITS.TXT", "123456789");
  ASSERT_EQ(Run({"c", "-l", "long", "DIGITS.TXT"}).exit_code, 0);
  std::string volume = ReadFile(dir / "LONG.S00");
  const size_t header_end = SIGNATURE_BYTES + LONG_HEADER_BYTES + 10;
  std::string header = volume.substr(SIGNATURE_BYTES, header_end - SIGNATURE_BYTES);
  header[AT_CRC32C] ^= 0x10;
  volume =
      volume.substr(0, SIGNATURE_BYTES) + Checked(header, 0, SIGNATURE_BYTES) + volume.substr(header_end + CHECK_BYTES);
  WriteFile(dir / "LONG.S00", volume);
  failed = Run({"t", "long"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(Console(failed.out), listed + failed_crc);
}

// What the README and the manual say of the 2.00 form's CRC: it cannot see a
// flipped bit 0 of a byte, so t and s pass such a volume and s gives the file
// back wrong; the long form's CRC-32C and the recovery volumes catch it.
TEST_P(LongForm, OnlyTheLongFormAndRecoveryVolumesCatchAFlippedBitZero) {
  struct FlipCase {
    std::vector<std::string> switches;
    int tested;   // t's exit status
    int spliced;  // s's
    bool given_back;
  };
  const FlipCase cases[] = {
      {{}, 0, 0, false},
      {{"-l"}, 1, 1, false},
      {{"-r:1"}, 2, 0, true},
  };
  const std::string digits = "123456789";
  for (const FlipCase& c : cases) {
    SCOPED_TRACE(c.switches.empty() ? "2.00" : c.switches.front());
    TempDir here;
    WriteFile(here / "DIGITS.TXT", digits);
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"set", "DIGITS.TXT"});
    ASSERT_EQ(RunIn(here.path, GetParam(), args).exit_code, 0);
    std::string volume = ReadFile(here / "SET.S00");
    size_t data = volume.find(digits);
    ASSERT_NE(data, std::string::npos);
    volume[data + 4] ^= 1;  // '5' becomes '4'
    WriteFile(here / "SET.S00", volume);
    EXPECT_EQ(RunIn(here.path, GetParam(), {"t", "set"}).exit_code, c.tested);
    TempDir out;
    EXPECT_EQ(RunIn(out.path, GetParam(), {"s", DosPath(here / "set")}).exit_code, c.spliced);
    if (c.spliced == 0) {
      EXPECT_EQ(ReadFile(out / "DIGITS.TXT") == digits, c.given_back);
    }
  }
}

// Both programs write the same bytes, and each reads the other's sets alike.
TEST_P(LongForm, IsTheSameInBothPrograms) {
  MakeFiles();
  if (HasFatalFailure()) return;
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"c",          "-l",         "-c:" + std::to_string(mode),
                                     "-s:1024",    "set",        "..\\a\\*.*",
                                     "..\\b\\*.*", "..\\c\\*.*", "..\\d\\*.*",
                                     "..\\e\\*.*"};
    std::string mine = dir / ("mine" + std::to_string(mode)), theirs = dir / ("theirs" + std::to_string(mode));
    mkdir(mine.c_str(), 0755);
    mkdir(theirs.c_str(), 0755);
    ASSERT_EQ(RunIn(mine, GetParam(), args).exit_code, 0);
    ASSERT_EQ(RunIn(theirs, Other(), args).exit_code, 0);
    EXPECT_EQ(ListNames(mine), ListNames(theirs));
    for (const std::string& name : ListNames(mine))
      EXPECT_EQ(ReadFile(mine + "/" + name), ReadFile(theirs + "/" + name));
    RunResult by_me = RunIn(theirs, GetParam(), {"t", "set"});
    RunResult by_other = RunIn(mine, Other(), {"t", "set"});
    // 1: the set holds a host name with a tab, which s does not create.
    EXPECT_EQ(by_me.exit_code, 1);
    EXPECT_EQ(by_other.exit_code, 1);
    EXPECT_NE(by_me.out.find("\n1 file failed: tab?here\n"), std::string::npos) << by_me.out;
    EXPECT_EQ(Console(by_me.out), Console(by_other.out));
  }
}

BOTH_BINARIES(LongForm);

}  // namespace
