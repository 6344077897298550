// t --json: standard output holds one JSON document and nothing else, read
// here by Python's json module, strictly (UTF-8, no duplicate keys, nothing
// after the document), and held against the set itself: its volumes as they
// lie in the directory, the records found in their bytes, the files' CRCs
// and DOS times computed here. The screen goes to standard error as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// The document flattened to one line per value, "path=value", the value as
// JSON gives it back; an object's keys in the order written.
const char* const FLATTEN = R"(
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        sys.exit("duplicate key")
    return dict(items)
doc = json.loads(sys.stdin.buffer.read().decode("utf-8"), object_pairs_hook=pairs)
def flat(path, value):
    if isinstance(value, dict):
        for key, item in value.items():
            flat(path + "." + key if path else key, item)
    elif isinstance(value, list):
        if not value:
            print(path + "=[]")
        for i, item in enumerate(value):
            flat("%s[%d]" % (path, i), item)
    else:
        print(path + "=" + json.dumps(value, ensure_ascii=False))
flat("", doc)
)";

const timespec STORED_TIME[2] = {{978352496, 0}, {978352496, 0}};  // 2001-01-01 12:34:56 UTC

struct Listed {
  std::string flat;    // the document, flattened; "" when it does not parse
  std::string screen;  // standard error
  int exit_code = -1;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"%08X\"", value);
  return text;
}

// The DOS time of a file as ISO 8601, from its packed fields.
std::string IsoOf(const DosStamp& stamp) {
  char text[40];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", (stamp.date >> 9) + 1980,
                (stamp.date >> 5) & 15, stamp.date & 31, stamp.time >> 11, (stamp.time >> 5) & 63,
                (stamp.time & 31) * 2);
  return text;
}

// Where each record lies: its header's volume, and the volume of its last
// byte, the one before the next header (or the end record) in the bytes of
// the volumes after their signatures.
std::vector<std::pair<int, int>> Spans(const std::vector<std::string>& volumes, const std::vector<std::string>& names) {
  std::string stream;
  std::vector<size_t> starts;
  for (const std::string& volume : volumes) {
    starts.push_back(stream.size());
    stream += volume.substr(SIGNATURE_BYTES);
  }
  auto volume_of = [&](size_t at) {
    int v = 0;
    while (v + 1 < static_cast<int>(starts.size()) && starts[v + 1] <= at) ++v;
    return v;
  };
  std::vector<size_t> headers;
  for (const std::string& name : names) headers.push_back(stream.find(name + std::string(1, '\0')));
  std::vector<std::pair<int, int>> spans;
  for (size_t i = 0; i < headers.size(); ++i) {
    size_t end = i + 1 < headers.size() ? headers[i + 1] : stream.rfind(std::string(NAME_BYTES, '\0'));
    spans.emplace_back(volume_of(headers[i]), volume_of(end - 1));
  }
  return spans;
}

class JsonListing : public BothBinaries {
 protected:
  const std::vector<std::string> names = {"A.DAT", "B.DAT", "C.TXT"};
  std::vector<std::string> contents;

  void SetUp() override {
    contents = {RandomBytes(6000, 1), RandomBytes(30000, 2), TextLike(9000, 3)};
    for (size_t i = 0; i < names.size(); ++i) {
      std::string host = names[i];
      for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      WriteFile(dir / host, contents[i]);
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / host).c_str(), STORED_TIME, 0), 0);
    }
  }

  std::string Host(size_t i) {
    std::string host = names[i];
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
  }

  void Chop(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("set");
    for (size_t i = 0; i < names.size(); ++i) args.push_back(Host(i));
    ASSERT_EQ(Run(args).exit_code, 0);
  }

  std::vector<std::string> Volumes() {
    std::vector<std::string> volumes;
    for (size_t v = 0; FileExists(dir / VolumeFile("SET", v)); ++v)
      volumes.push_back(ReadFile(dir / VolumeFile("SET", v)));
    return volumes;
  }

  Listed List(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {"t", "--json"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("set");
    RunSetup setup;
    setup.error_path = dir / "screen";
    RunResult run = RunWith(dir.path, GetParam(), args, setup);
    Listed listed;
    listed.exit_code = run.exit_code;
    listed.screen = ReadFile(dir / "screen");
    RunResult parsed = RunIn(dir.path, "/usr/bin/python3", {"-c", FLATTEN}, run.out);
    EXPECT_EQ(parsed.exit_code, 0) << run.out;
    if (parsed.exit_code == 0) listed.flat = parsed.out;
    return listed;
  }

  // The lines of file `i` of the listing, as it was stored and with the
  // volumes it spans.
  std::string FileLines(size_t i, bool long_form, const char* mode, const char* status, std::pair<int, int> span) {
    const std::string at = "files[" + std::to_string(i) + "].";
    std::string lines = at + "name=" + Quoted(names[i]) + "\n";
    if (long_form) lines += at + "host_name=" + Quoted(Host(i)) + "\n";
    lines += at + "size=" + std::to_string(contents[i].size()) + "\n";
    lines += at + "time=" + IsoOf(DosStampOf(dir / Host(i))) + "\n";
    lines += at + "mode=" + Quoted(mode) + "\n";
    if (long_form) lines += at + "permissions=\"0644\"\n";
    lines += at + "crc=" + Hex8(ArchiveCrc(contents[i])) + "\n";
    if (long_form) lines += at + "crc32c=" + Hex8(Crc32c(contents[i])) + "\n";
    lines += at + "status=" + Quoted(status) + "\n";
    for (int v = span.first; v <= span.second; ++v) {
      lines += at + "volumes[" + std::to_string(v - span.first) + "]=" + std::to_string(v) + "\n";
    }
    return lines;
  }

  static std::string VolumeLines(size_t v, const std::string& name, size_t size, const std::string& status,
                                 const std::string& kind = "volumes") {
    const std::string at = kind + "[" + std::to_string(v) + "].";
    return at + "number=" + std::to_string(v) + "\n" + at + "name=" + Quoted(name) + "\n" + at +
           "size=" + std::to_string(size) + "\n" + at + "status=" + Quoted(status) + "\n";
  }
};

std::string Ending(int files, int volumes, int failed, int status, const std::string& meaning,
                   const std::string& error = "null") {
  return "summary.files=" + std::to_string(files) + "\nsummary.volumes=" + std::to_string(volumes) +
         "\nsummary.failed=" + std::to_string(failed) + "\nexit.status=" + std::to_string(status) +
         "\nexit.meaning=" + Quoted(meaning) + "\nerror=" + error + "\n";
}

struct WholeCase {
  std::vector<std::string> switches;
  const char* mode;
  bool long_form;
};
const WholeCase WHOLE_CASES[] = {
    {{"-s:8000"}, "Stored", false},
    {{"-c:1", "-s:5000"}, "RLE8", false},
    {{"-c:2", "-s:5000"}, "Huffman", false},
    {{"-l", "-s:8000"}, "Stored", true},
    {{"-l", "-c:2", "-s:5000"}, "Huffman", true},
};

// Every volume good, every file passed and placed where its bytes lie; the
// screen on standard error is t's without --json.
TEST_P(JsonListing, ListsAWholeSet) {
  for (const WholeCase& c : WHOLE_CASES) {
    Chop(c.switches);
    std::vector<std::string> volumes = Volumes();
    ASSERT_GE(volumes.size(), 3u);
    std::vector<std::pair<int, int>> spans = Spans(volumes, names);
    std::string expected = "set=\"set\"\nversion=" + std::string(c.long_form ? "\"2.02\"" : "\"2.00\"") + "\n";
    for (size_t v = 0; v < volumes.size(); ++v)
      expected += VolumeLines(v, VolumeFile("SET", v), volumes[v].size(), "good");
    expected += "recovery_volumes=[]\n";
    for (size_t i = 0; i < names.size(); ++i) expected += FileLines(i, c.long_form, c.mode, "passed", spans[i]);
    expected += Ending(3, static_cast<int>(volumes.size()), 0, 0, "every file passed its checks");
    Listed listed = List();
    EXPECT_EQ(listed.flat, expected) << c.mode;
    EXPECT_EQ(listed.exit_code, 0);
    RunResult screen = Run({"t", "set"});
    EXPECT_EQ(Console(listed.screen), Console(screen.out));
  }
}

// A file that fails its CRC is listed as failed, the volumes it lies in as
// damaged, and the run goes on with exit status 1.
TEST_P(JsonListing, ListsAFileThatFailsItsCrc) {
  for (bool long_form : {false, true}) {
    Chop(long_form ? std::vector<std::string>{"-l", "-s:8000"} : std::vector<std::string>{"-s:8000"});
    std::vector<std::string> volumes = Volumes();
    std::vector<std::pair<int, int>> spans = Spans(volumes, names);
    ASSERT_LT(spans[1].first, spans[1].second);
    // A byte of B.DAT in its last volume, past the next header: its bits
    // above the lowest, which the 2.00 CRC sees.
    std::string& last = volumes[spans[1].second];
    last[SIGNATURE_BYTES + 10] ^= 0x40;
    WriteFile(dir / VolumeFile("SET", spans[1].second), last);

    std::string expected = "set=\"set\"\nversion=" + std::string(long_form ? "\"2.02\"" : "\"2.00\"") + "\n";
    for (size_t v = 0; v < volumes.size(); ++v) {
      bool damaged = static_cast<int>(v) >= spans[1].first && static_cast<int>(v) <= spans[1].second;
      expected += VolumeLines(v, VolumeFile("SET", v), volumes[v].size(), damaged ? "damaged" : "good");
    }
    expected += "recovery_volumes=[]\n";
    for (size_t i = 0; i < names.size(); ++i) {
      expected += FileLines(i, long_form, "Stored", i == 1 ? "failed" : "passed", spans[i]);
    }
    expected += Ending(3, static_cast<int>(volumes.size()), 1, 1, "a file failed its checks");
    Listed listed = List();
    EXPECT_EQ(listed.flat, expected);
    EXPECT_EQ(listed.exit_code, 1);
  }
}

// With a recovery volume, a deleted volume and a damaged one are read
// through their rebuilt volumes and listed so, with what their own file is;
// the exit status is 2.
TEST_P(JsonListing, ListsRebuiltVolumes) {
  for (bool long_form : {false, true}) {
    for (bool deleted : {true, false}) {
      std::vector<std::string> switches = {"-r:1", "-c:2", "-s:5000"};
      if (long_form) switches.insert(switches.begin(), "-l");
      Chop(switches);
      std::vector<std::string> volumes = Volumes();
      const std::string recovery = ReadFile(dir / "SET.R00");
      std::vector<std::pair<int, int>> spans = Spans(volumes, names);
      if (deleted) {
        ASSERT_EQ(unlink((dir / "SET.S01").c_str()), 0);
      } else {
        std::string damaged = volumes[1];
        damaged[damaged.size() / 2] ^= 0x40;
        WriteFile(dir / "SET.S01", damaged);
      }
      std::string expected = "set=\"set\"\nversion=" + std::string(long_form ? "\"2.02\"" : "\"2.00\"") + "\n";
      for (size_t v = 0; v < volumes.size(); ++v) {
        expected += VolumeLines(v, VolumeFile("SET", v), volumes[v].size(), v == 1 ? "rebuilt" : "good");
        if (v == 1) expected += std::string("volumes[1].file=") + (deleted ? "\"missing\"" : "\"damaged\"") + "\n";
      }
      expected += VolumeLines(0, "SET.R00", recovery.size(), "good", "recovery_volumes");
      for (size_t i = 0; i < names.size(); ++i) expected += FileLines(i, long_form, "Huffman", "passed", spans[i]);
      expected += Ending(3, static_cast<int>(volumes.size()), 0, 2,
                         "every file passed its checks, but volumes are missing or damaged");
      Listed listed = List();
      EXPECT_EQ(listed.flat, expected) << deleted;
      EXPECT_EQ(listed.exit_code, 2);
    }
  }
}

// With more volumes lost than the recovery volumes rebuild, the check lists
// them as missing before the walk, which stops at the first.
TEST_P(JsonListing, ListsMissingVolumesThatCannotBeRebuilt) {
  Chop({"-r:1", "-s:8000"});
  std::vector<std::string> volumes = Volumes();
  const std::string recovery = ReadFile(dir / "SET.R00");
  ASSERT_GE(volumes.size(), 3u);
  ASSERT_EQ(unlink((dir / "SET.S00").c_str()), 0);
  ASSERT_EQ(unlink((dir / "SET.S02").c_str()), 0);
  std::string expected = "set=\"set\"\nversion=null\n";
  for (size_t v = 0; v < volumes.size(); ++v) {
    expected += VolumeLines(v, VolumeFile("SET", v), volumes[v].size(), v == 0 || v == 2 ? "missing" : "good");
  }
  expected += VolumeLines(0, "SET.R00", recovery.size(), "good", "recovery_volumes");
  expected += "files=[]\n";
  expected += Ending(0, 1, 0, 1, "the run stopped before the end of the set",
                     "\"Unable to open sundra file SET.S00. Halted.\\nsundra: SET.S00: No such file or directory\"");
  Listed listed = List();
  EXPECT_EQ(listed.flat, expected);
  EXPECT_EQ(listed.exit_code, 1);
}

// Without recovery volumes, a volume deleted from the middle is listed as
// missing, without a size, the record it cuts fails and the walk goes on.
TEST_P(JsonListing, AVolumeMissingFromTheMiddleIsListedAndTheRunGoesOn) {
  Chop({"-s:8000"});
  std::vector<std::string> volumes = Volumes();
  std::vector<std::pair<int, int>> spans = Spans(volumes, names);
  ASSERT_LT(spans[1].first, spans[1].second);
  const int gone = spans[1].first + 1;
  ASSERT_EQ(unlink((dir / VolumeFile("SET", gone)).c_str()), 0);
  std::string expected = "set=\"set\"\nversion=\"2.00\"\n";
  for (size_t v = 0; v < volumes.size(); ++v) {
    if (static_cast<int>(v) == gone) {
      const std::string at = "volumes[" + std::to_string(v) + "].";
      expected += at + "number=" + std::to_string(v) + "\n" + at + "name=" + Quoted(VolumeFile("SET", v)) + "\n" + at +
                  "size=null\n" + at + "status=\"missing\"\n";
    } else {
      expected += VolumeLines(v, VolumeFile("SET", v), volumes[v].size(), "good");
    }
  }
  expected += "recovery_volumes=[]\n";
  expected += FileLines(0, false, "Stored", "passed", spans[0]);
  expected += FileLines(1, false, "Stored", "failed", {spans[1].first, gone - 1});
  expected += FileLines(2, false, "Stored", "passed", spans[2]);
  expected += Ending(3, static_cast<int>(volumes.size()), 1, 1, "a file failed its checks");
  Listed listed = List();
  EXPECT_EQ(listed.flat, expected);
  EXPECT_EQ(listed.exit_code, 1);
}

// A file in the middle of the set that is no volume stops the run: the
// document still comes, with what was read, the message in "error" and the
// record under way failed.
TEST_P(JsonListing, ARunThatStopsStillWritesTheDocument) {
  Chop({"-s:8000"});
  std::vector<std::string> volumes = Volumes();
  std::vector<std::pair<int, int>> spans = Spans(volumes, names);
  ASSERT_LT(spans[1].first, spans[1].second);
  const int foreign = spans[1].first + 1;
  WriteFile(dir / VolumeFile("SET", foreign), std::string(volumes[foreign].size(), 'x'));
  std::string expected = "set=\"set\"\nversion=\"2.00\"\n";
  for (int v = 0; v < foreign; ++v) {
    expected += VolumeLines(v, VolumeFile("SET", v), volumes[v].size(), v == foreign - 1 ? "damaged" : "good");
  }
  expected += "recovery_volumes=[]\n";
  expected += FileLines(0, false, "Stored", "passed", spans[0]);
  expected += FileLines(1, false, "Stored", "failed", {spans[1].first, foreign});
  Listed listed = List();
  const std::string stop = "Not a sundra file or wrong version.";
  expected += Ending(2, foreign + 1, 1, 1, "the run stopped before the end of the set", Quoted(stop));
  EXPECT_EQ(listed.flat, expected);
  EXPECT_EQ(listed.exit_code, 1);
  // The screen ends as t's does: a stop prints no run time.
  EXPECT_TRUE(EndsWith(Console(listed.screen), stop + "\n")) << listed.screen;
}

// Linux names are bytes: control characters are escaped, and a byte that is
// no part of a UTF-8 character is U+FFFD, with the name's bytes in hex.
TEST_P(JsonListing, EscapesNamesAndKeepsTheirBytes) {
  struct NameCase {
    std::string host;
    std::string shown;   // as JSON gives it back
    std::string hex;     // "" where the name is UTF-8
    const char* status;  // a name with control characters is not created by s, and fails
  };
  const NameCase cases[] = {
      {"caf\xC3\xA9 \"1\"", "\"caf\xC3\xA9 \\\"1\\\"\"", "", "passed"},
      {"tab\there\x01", "\"tab\\there\\u0001\"", "", "failed"},
      {"latin\xE9.txt", "\"latin\xEF\xBF\xBD.txt\"", "6c6174696ee92e747874", "passed"},
      {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\"", "6f766572c0af", "passed"},
  };
  for (const NameCase& c : cases) {
    WriteFile(dir / c.host, "x");
    ASSERT_EQ(Run({"c", "-l", "set", c.host}).exit_code, 0) << c.host;
    Listed listed = List();
    EXPECT_NE(listed.flat.find("files[0].host_name=" + c.shown + "\n"), std::string::npos) << listed.flat;
    if (c.hex.empty()) {
      EXPECT_EQ(listed.flat.find("host_name_hex"), std::string::npos) << listed.flat;
    } else {
      EXPECT_NE(listed.flat.find("files[0].host_name_hex=\"" + c.hex + "\"\n"), std::string::npos) << listed.flat;
    }
    EXPECT_NE(listed.flat.find("files[0].status=" + Quoted(c.status) + "\n"), std::string::npos) << listed.flat;
    EXPECT_EQ(listed.exit_code, std::string(c.status) == "passed" ? 0 : 1);
    unlink((dir / c.host).c_str());
  }
}

// A command line t refuses writes no document; the refusal goes to
// standard error with the rest of the screen.
TEST_P(JsonListing, ARefusedCommandLineWritesNothingOnStandardOutput) {
  RunSetup setup;
  setup.error_path = dir / "screen";
  RunResult run = RunWith(dir.path, GetParam(), {"t", "--json", "-s:1024", "set"}, setup);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(dir / "screen"), BANNER + "\nDo not specify file size parameter with test command.\n");
}

BOTH_BINARIES(JsonListing);

}  // namespace
