// Round trips: files of every kind chopped in every mode and to every kind of
// limit, tested, and spliced back elsewhere byte for byte. The other program
// writes the same volumes and splices what this one wrote.
#include <algorithm>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// Drives both programs through one table of cases, each giving switches, input files and optional
// masks. For each case the inputs are written to a fresh directory and chopped there, and the
// volumes are checked against headers and sizes computed here. The same directory then gets a
// second set from the other program, the first set is tested, and finally it is spliced into a
// second directory. Later steps reuse what earlier ones read: the volume bytes serve the
// comparison of the two sets and the sizes in the listing, so the order of the steps matters.
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
// Indexed by the result of ModeOf, so the order must follow the digit of the -c switch.
const char* const MODE_NAMES[] = {"Stored", "RLE8", "Huffman"};

std::string Zeros(size_t count) { return std::string(count, '\0'); }

// Runs of 1 to 300 equal bytes, of values that include the RLE8 control range.
std::string Runs(size_t count, uint32_t seed) {
  // Two bytes more than asked for, so there is a length and a value to pick even for a tiny count.
  const std::string choice = RandomBytes(count + 2, seed);
  std::string bytes;
  // Bytes are taken in pairs, the first for the length and the second for the value. Short runs
  // can use up the string before count is reached, so the indexes wrap around.
  for (size_t i = 0; bytes.size() < count; i += 2) {
    // Scales a byte to a run length: 0 gives 1, 128 gives 151 and 255 gives 299. The cast matters
    // where char is signed: a negative value would turn into a huge unsigned length.
    size_t run = 1 + (static_cast<unsigned char>(choice[i % choice.size()]) * 300u) / 256u;
    bytes.append(run, choice[(i + 1) % choice.size()]);
  }
  // The last run may overshoot; this cuts it to the exact size.
  bytes.resize(count);
  return bytes;
}

// Half the bytes 0, the rest random.
std::string Skewed(size_t count, uint32_t seed) {
  std::string bytes = RandomBytes(count, seed);
  // The other seed keeps the coin independent of the data. With the same seed the coin would be
  // the byte's own low bit, so just the odd bytes would be zeroed and no odd value would survive.
  const std::string coin = RandomBytes(count, seed + 1000);
  for (size_t i = 0; i < count; ++i) {
    if (coin[i] & 1) bytes[i] = 0;
  }
  return bytes;
}

// The two names differ in case and sometimes in length: LongDocumentName.html is stored as
// LONGDOCU.HTM.
struct Input {
  std::string host_name;   // as written on disk
  std::string short_name;  // as stored and rebuilt
  std::string data;
};

struct RoundTripCase {
  std::vector<std::string> switches;
  std::vector<Input> files;        // in the order the set holds them
  std::vector<std::string> masks;  // the file arguments; the host names when empty
};

// Built on the first call and kept, so references into the table stay valid. No host name may
// begin with SET.S or TWIN.S, or VolumesOf would count that file as a volume.
const std::vector<RoundTripCase>& Cases() {
  static const std::vector<RoundTripCase> cases = {
      // Stored.
      {{}, {{"empty.dat", "EMPTY.DAT", ""}}, {}},
      {{}, {{"one", "ONE", "x"}}, {}},
      {{"-s:1024"}, {{"a.bin", "A.BIN", RandomBytes(5000, 1)}}, {}},
      {{"-s:1024"}, {{"Zeros.Data", "ZEROS.DAT", Zeros(20000)}}, {}},
      {{"-s:1111"},
       {{"p.bin", "P.BIN", RandomBytes(500, 2)},
        {"q.bin", "Q.BIN", RandomBytes(26, 3)},
        {"r.bin", "R.BIN", "r"},
        {"s.bin", "S.BIN", RandomBytes(2000, 4)}},
       {}},
      {{"-c:0", "-s:4096"},
       {{"text.txt", "TEXT.TXT", TextLike(10000, 5)},
        {"nil.txt", "NIL.TXT", ""},
        {"LongDocumentName.html", "LONGDOCU.HTM", RandomBytes(7777, 6)}},
       {}},
      {{"-s:65536"}, {{"big.bin", "BIG.BIN", RandomBytes(300000, 7)}}, {}},
      {{}, {{"t.txt", "T.TXT", TextLike(250000, 8)}, {"u.bin", "U.BIN", RandomBytes(100000, 9)}}, {}},
      // RLE8.
      {{"-c:1"}, {{"z.bin", "Z.BIN", Zeros(100000)}}, {}},
      {{"-c:1"}, {{"empty", "EMPTY", ""}}, {}},
      {{"-c:1", "-s:1024"}, {{"runs.bin", "RUNS.BIN", Runs(50000, 10)}}, {}},
      {{"-c:1", "-s:1037"}, {{"runs.bin", "RUNS.BIN", Runs(30000, 11)}}, {}},
      {{"-c:1", "-s:1500"}, {{"noise", "NOISE", RandomBytes(20000, 12)}}, {}},
      {{"-c:1"}, {{"doc.txt", "DOC.TXT", TextLike(200000, 13)}}, {}},
      {{"-c:1", "-s:2048"},
       {{"a.run", "A.RUN", Runs(3000, 14)},
        {"b.nil", "B.NIL", ""},
        {"c.rnd", "C.RND", RandomBytes(1000, 15)},
        {"d.zer", "D.ZER", Zeros(5000)}},
       {}},
      {{"-c:1", "-s:2147483647"}, {{"max.txt", "MAX.TXT", TextLike(1000, 33)}}, {}},
      {{"-c:1", "-s:100000"}, {{"mix.bin", "MIX.BIN", Runs(200000, 16) + RandomBytes(200000, 17)}}, {}},
      // Huffman.
      {{"-c:2"}, {{"empty.huf", "EMPTY.HUF", ""}}, {}},
      {{"-c"}, {{"words.txt", "WORDS.TXT", TextLike(300000, 18)}}, {}},
      {{"-c:2", "-s:1024"}, {{"words.txt", "WORDS.TXT", TextLike(60000, 19)}}, {}},
      {{"-c:2", "-s:1024"}, {{"noise.bin", "NOISE.BIN", RandomBytes(30000, 20)}}, {}},
      {{"-c:2", "-s:1063"}, {{"skew.bin", "SKEW.BIN", Skewed(40000, 21)}}, {}},
      {{"-c:2", "-s:10000"}, {{"zeros.bin", "ZEROS.BIN", Zeros(400000)}}, {}},
      {{"-c:2", "-s:4096"},
       {{"a.txt", "A.TXT", TextLike(9000, 22)},
        {"b.run", "B.RUN", Runs(8000, 23)},
        {"c.bin", "C.BIN", RandomBytes(7000, 24)},
        {"d.one", "D.ONE", "d"}},
       {}},
      {{"-c:2"}, {{"noise.bin", "NOISE.BIN", RandomBytes(200000, 25)}}, {}},
      {{"-c:2", "-s:50000"}, {{"skew.bin", "SKEW.BIN", Skewed(300000, 26)}}, {}},
      // Masks: every match of each mask in the order of the 8.3 names; the
      // set's own volumes, matched by *.*, are skipped.
      {{"-c:1", "-s:5000"},
       {{"b.txt", "B.TXT", TextLike(4000, 27)}, {"c.bin", "C.BIN", Runs(6000, 28)}, {"d", "D", RandomBytes(3000, 29)}},
       {"*.*"}},
      {{"-c:2", "-s:3000"},
       {{"a.txt", "A.TXT", TextLike(5000, 30)},
        {"c.txt", "C.TXT", TextLike(100, 31)},
        {"b.bin", "B.BIN", Skewed(4000, 32)},
        {"bz.dat", "BZ.DAT", ""}},
       {"*.txt", "b*.*"}},
  };
  return cases;
}

// Without a switch the mode is 0, and a bare -c means 2. Otherwise the character after the colon
// counts, so -c:1 gives 1; it must be 0 to 2, as it indexes MODE_NAMES.
int ModeOf(const RoundTripCase& c) {
  int mode = 0;
  for (const std::string& s : c.switches) {
    if (s == "-c") mode = 2;
    if (s.rfind("-c:", 0) == 0) mode = s[3] - '0';
  }
  return mode;
}

// Returns -1 when no -s switch is given, which makes Check skip the size limits.
int64_t LimitOf(const RoundTripCase& c) {
  int64_t limit = -1;
  for (const std::string& s : c.switches) {
    if (s.rfind("-s:", 0) == 0) limit = std::stoll(s.substr(3));
  }
  return limit;
}

// Keeps the order of ListNames, which Check relies on when it compares the names with the Chopping
// lines and with the numbers from 00 up.
std::vector<std::string> VolumesOf(const std::string& dir, const std::string& set) {
  std::vector<std::string> volumes;
  for (const std::string& name : ListNames(dir)) {
    if (name.rfind(set + ".S", 0) == 0) volumes.push_back(name);
  }
  return volumes;
}

// Applies to "sundra file" only; the programs print "files" even for a single one, as in "1 files
// added to 1 sundra file."
std::string Plural(size_t count) { return count > 1 ? "s" : ""; }

// GetParam() chops and tests, while Other() writes the second set and splices.
class RoundTrip : public BothBinaries {
 protected:
  std::string Other() const { return OtherProgram(GetParam()); }
  void Check(const RoundTripCase& c);
};

// An ASSERT that fails returns from this function only, so the remaining cases still run.
void RoundTrip::Check(const RoundTripCase& c) {
  const int mode = ModeOf(c);
  const int64_t limit = LimitOf(c);
  TempDir in, out;
  std::vector<std::string> host_names;
  for (const Input& f : c.files) {
    WriteFile(in / f.host_name, f.data);
    host_names.push_back(f.host_name);
  }
  std::vector<std::string> chop_args = {"c"};
  chop_args.insert(chop_args.end(), c.switches.begin(), c.switches.end());
  chop_args.push_back("set");
  const std::vector<std::string>& masks = c.masks.empty() ? host_names : c.masks;
  chop_args.insert(chop_args.end(), masks.begin(), masks.end());

  RunResult chop = RunIn(in.path, GetParam(), chop_args);
  ASSERT_EQ(chop.exit_code, 0) << chop.out;
  const std::vector<std::string> volumes = VolumesOf(in.path, "SET");
  ASSERT_FALSE(volumes.empty());
  const size_t files = c.files.size();
  const std::string chop_end = "\n" + std::to_string(files) + " files added to " + std::to_string(volumes.size()) +
                               " sundra file" + Plural(volumes.size()) + ".\nRuntime: # seconds.\n";
  const std::string chop_console = LongConsole(chop.out);
  // Guards the subtraction below, which would wrap around on a shorter console and make substr
  // throw.
  ASSERT_GE(chop_console.size(), chop_end.size());
  EXPECT_EQ(chop_console.substr(chop_console.size() - chop_end.size()), chop_end);

  // Volumes SET.S00 on, each opened by its own Chopping line, each within the
  // limit and only short of it where a header would not have fitted.
  std::vector<std::string> chopped;
  // Matches exactly two digits, so a case needing more than 100 volumes would not pass here.
  static const std::regex chopping("\nChopping (SET\\.S[0-9]{2}) :             ");
  for (std::sregex_iterator m(chop_console.begin(), chop_console.end(), chopping), end; m != end; ++m) {
    chopped.push_back((*m)[1]);
  }
  EXPECT_EQ(chopped, volumes);
  std::string stream;
  std::vector<std::string> volume_bytes;
  for (size_t i = 0; i < volumes.size(); ++i) {
    char expected_name[32];
    snprintf(expected_name, sizeof expected_name, "SET.S%02d", static_cast<int>(i));
    EXPECT_EQ(volumes[i], expected_name);
    std::string bytes = ReadFile(in / volumes[i]);
    EXPECT_EQ(bytes.substr(0, 12), Signature()) << volumes[i];
    if (limit != -1) {
      EXPECT_LE(static_cast<int64_t>(bytes.size()), limit) << volumes[i];
      if (i + 1 < volumes.size()) {
        // A volume before the last has at most 25 bytes free, since 26 would have held a header.
        // With a limit of 1024 it is 999 to 1024 bytes long.
        EXPECT_GT(static_cast<int64_t>(bytes.size()), limit - 26) << volumes[i];
      }
    }
    // Without the signatures the volumes join into one stream, in which a record runs on across
    // volume borders. Of 5000 stored bytes under a limit of 1024, the first volume holds 986,
    // after 12 bytes of signature and 26 of header.
    stream += bytes.substr(12);
    volume_bytes.push_back(bytes);
  }
  // Must come before the second set is written, which adds its own volumes to this directory.
  EXPECT_EQ(ListNames(in.path).size(), files + volumes.size()) << "a work file was left behind";

  std::vector<std::string> headers;
  for (const Input& f : c.files) {
    // The stamp is read from the disk because the file got its time when it was written above.
    DosStamp stamp = DosStampOf(in / f.host_name);
    headers.push_back(
        Header(f.short_name, stamp.time, stamp.date, static_cast<uint32_t>(f.data.size()), ArchiveCrc(f.data), mode));
  }
  // Stored data can be predicted in full. For coded data only the first header and the end record
  // are known here; the bytes between are covered by the twin set and the splice.
  if (mode == 0) {
    std::string expected;
    for (size_t i = 0; i < files; ++i) expected += headers[i] + c.files[i].data;
    EXPECT_TRUE(stream == expected + EndRecord()) << "the stored stream differs";
  } else {
    EXPECT_EQ(stream.substr(0, 26), headers[0]);
    EXPECT_EQ(stream.substr(stream.size() - 26), EndRecord());
  }

  // The other program writes the very same volumes.
  std::vector<std::string> twin_args = chop_args;
  // The set name follows "c" and the switches: with two switches it is at index 3.
  twin_args[c.switches.size() + 1] = "twin";
  RunResult twin = RunIn(in.path, Other(), twin_args);
  ASSERT_EQ(twin.exit_code, 0) << twin.out;
  const std::vector<std::string> twins = VolumesOf(in.path, "TWIN");
  ASSERT_EQ(twins.size(), volumes.size());
  // With the mask *.* this run also meets the SET volumes, so equal bytes show that they were not
  // stored as files.
  for (size_t i = 0; i < twins.size(); ++i) EXPECT_TRUE(ReadFile(in / twins[i]) == volume_bytes[i]) << twins[i];

  // Test lists every file with its CRC, and the volumes it opens between or at
  // the start of records; a stored record never makes a decoder open one.
  RunResult test = RunIn(in.path, GetParam(), {"t", "set"});
  EXPECT_EQ(test.exit_code, 0) << test.out;
  std::string listing = LongConsole(test.out);
  for (size_t i = 0; i < volumes.size(); ++i) {
    std::string line = ListedVolume(volumes[i], static_cast<int64_t>(volume_bytes[i].size()));
    size_t at = listing.find(line);
    if (mode == 0 || i == 0) {
      EXPECT_NE(at, std::string::npos) << volumes[i];
    }
    // Where a volume line appears depends on the data, so each is taken out once it is found. What
    // remains must equal the expected text exactly, and a line printed twice would show up there.
    if (at != std::string::npos) listing.erase(at, line.size());
  }
  std::string expected = BANNER + "\n" + COLUMNS;
  for (const Input& f : c.files) {
    DosStamp stamp = DosStampOf(in / f.host_name);
    expected += ListedFile(f.short_name, static_cast<uint32_t>(f.data.size()), stamp.time, stamp.date,
                           ArchiveCrc(f.data), MODE_NAMES[mode]);
  }
  expected += "\n" + std::to_string(files) + " files tested in " + std::to_string(volumes.size()) + " sundra file" +
              Plural(volumes.size()) + ".\nRuntime: # seconds.\n";
  EXPECT_EQ(listing, expected);

  // Splice elsewhere, by the other program, the set named by its rooted path.
  RunResult splice = RunIn(out.path, Other(), {"s", DosPath(in / "set")});
  EXPECT_EQ(splice.exit_code, 0) << splice.out;
  const std::string splice_console = LongConsole(splice.out);
  const std::string splice_end = "\n" + std::to_string(files) + " files extracted from " +
                                 std::to_string(volumes.size()) + " sundra file" + Plural(volumes.size()) +
                                 ".\nRuntime: # seconds.\n";
  ASSERT_GE(splice_console.size(), splice_end.size());
  EXPECT_EQ(splice_console.substr(splice_console.size() - splice_end.size()), splice_end);
  std::vector<std::string> rebuilt;
  for (const Input& f : c.files) {
    rebuilt.push_back(f.short_name);
    EXPECT_TRUE(ReadFile(out / f.short_name) == f.data) << f.short_name;
  }
  // The files stand in set order, the directory listing in name order: A.TXT, C.TXT, B.BIN, BZ.DAT
  // becomes A.TXT, B.BIN, BZ.DAT, C.TXT. Equality also shows that the splice left nothing else
  // behind.
  std::sort(rebuilt.begin(), rebuilt.end());
  EXPECT_EQ(ListNames(out.path), rebuilt);
}

TEST_P(RoundTrip, RebuildsEveryFileByteForByte) {
  for (size_t k = 0; k < Cases().size(); ++k) {
    const RoundTripCase& c = Cases()[k];
    // Labels each failure with its case, for example "case 2: -s:1024 a.bin(5000)", since all
    // cases share one test.
    std::string shown = "case " + std::to_string(k) + ":";
    for (const std::string& s : c.switches) shown += " " + s;
    for (const Input& f : c.files) shown += " " + f.host_name + "(" + std::to_string(f.data.size()) + ")";
    SCOPED_TRACE(shown);
    Check(c);
  }
}

BOTH_BINARIES(RoundTrip);

}  // namespace
