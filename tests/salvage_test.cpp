// A set without recovery volumes that has lost a volume, or holds one cut
// short, still gives back what it can: t and s name the volume, fail the file
// it cuts, and end with the summary, the line that names the failed files and
// exit code 1. Every stored file that the lost bytes do not touch is given
// back byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

constexpr int FILES = 10;
constexpr size_t VOLUME_SIZE = 5000;

std::string FileName(int i) { return "FILE" + std::to_string(i) + ".DAT"; }

// Where a record lies in the set's stream: its header's first byte, the
// header's end, and where the next header begins. Positions count the bytes
// after each volume's signature, volume after volume.
struct Span {
  size_t begin = 0, data = 0, end = 0;
};

// What a damaged copy of the set should give back.
struct Expected {
  std::vector<int> given;   // files given back whole
  std::vector<int> failed;  // files named as failed
};

class Salvage : public BothBinaries {
 protected:
  std::vector<std::string> contents;
  std::vector<std::string> volumes;  // the set as chop wrote it
  std::vector<Span> spans;

  // Ten files of 3000 to 3900 random bytes, which no mode makes smaller, in volumes of VOLUME_SIZE bytes, in
  // `mode` and the 2.0 or the long form.
  void MakeSet(int mode, bool long_form) {
    contents.clear();
    std::vector<std::string> args = {"c", "-c:" + std::to_string(mode), "-s:" + std::to_string(VOLUME_SIZE)};
    if (long_form) args.push_back("-l");
    args.push_back("set");
    for (int i = 0; i < FILES; ++i) {
      contents.push_back(RandomBytes(3000 + 100 * i, i));
      WriteFile(dir / FileName(i), contents.back());
      args.push_back(FileName(i));
    }
    ASSERT_EQ(Run(args).exit_code, 0);
    volumes.clear();
    for (size_t v = 0; FileExists(dir / VolumeFile("SET", v)); ++v)
      volumes.push_back(ReadFile(dir / VolumeFile("SET", v)));
    ASSERT_GE(volumes.size(), 5u);
    // The headers, found by their name fields.
    spans.assign(FILES, Span{});
    const size_t header = long_form ? LONG_HEADER_BYTES + FileName(0).size() + CHECK_BYTES : HEADER_BYTES;
    size_t from = 0;
    for (int i = 0; i < FILES; ++i) {
      std::string field = FileName(i);
      field.resize(NAME_BYTES, '\0');
      size_t at = std::string::npos;
      for (size_t v = 0; v < volumes.size() && at == std::string::npos; ++v) {
        size_t found = volumes[v].find(field, SIGNATURE_BYTES);
        if (found != std::string::npos) at = StreamPosition(v, found);
      }
      ASSERT_NE(at, std::string::npos) << FileName(i);
      ASSERT_GE(at, from);
      spans[i].begin = at;
      spans[i].data = at + header;
      if (i > 0) spans[i - 1].end = at;
      from = at;
    }
    spans[FILES - 1].end = StreamPosition(volumes.size() - 1, volumes.back().size()) - (long_form ? 49 : 26);
  }

  size_t StreamPosition(size_t volume, size_t offset) const {
    size_t position = 0;
    for (size_t v = 0; v < volume; ++v) position += volumes[v].size() - SIGNATURE_BYTES;
    return position + offset - SIGNATURE_BYTES;
  }

  // The bytes from `lost` to `found` are gone: every file they do not touch
  // is given back, and the one whose header lies before them but whose data
  // runs into them fails. A file whose header they hold is lost unnamed.
  Expected Gap(size_t lost, size_t found) const {
    Expected e;
    for (int i = 0; i < FILES; ++i) {
      if (spans[i].end <= lost || spans[i].begin >= found) {
        e.given.push_back(i);
      } else if (spans[i].data <= lost) {
        e.failed.push_back(i);
      }
    }
    return e;
  }

  std::string FailedLine(const Expected& e) const {
    if (e.failed.empty()) return "";
    std::string line = std::to_string(e.failed.size()) + (e.failed.size() > 1 ? " files failed: " : " file failed: ");
    for (size_t k = 0; k < e.failed.size(); ++k) line += (k > 0 ? ", " : "") + FileName(e.failed[k]);
    return line + "\n";
  }

  // Writes the damaged copy into damaged/, runs t and s on it and checks what
  // they give back, and that each prints `lines`.
  void Check(const std::vector<std::string>& copy, const std::vector<std::string>& lines, const Expected& e) {
    const std::string damaged = dir / "damaged", out = damaged + "/out";
    std::string command = "rm -rf '" + damaged + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    mkdir(damaged.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    for (size_t v = 0; v < copy.size(); ++v) {
      if (copy[v] != "-") WriteFile(damaged + "/" + VolumeFile("SET", v), copy[v]);
    }
    RunResult t = RunIn(damaged, GetParam(), {"t", "set"});
    RunResult s = RunIn(out, GetParam(), {"s", "..\\set"});
    for (const RunResult* r : {&t, &s}) {
      const std::string console = Console(r->out);
      EXPECT_EQ(r->exit_code, 1) << console;
      for (const std::string& line : lines) {
        EXPECT_NE(console.find(r == &t ? line : SplicedLine(line)), std::string::npos) << line << "\n" << console;
      }
      const std::string summary =
          std::to_string(e.given.size() + e.failed.size()) + (r == &t ? " files tested in " : " files extracted from ");
      EXPECT_NE(console.find(summary), std::string::npos) << console;
      EXPECT_TRUE(EndsWith(console, FailedLine(e) + "Runtime: # seconds.\n")) << console;
    }
    for (int i = 0; i < FILES; ++i) {
      bool given = std::find(e.given.begin(), e.given.end(), i) != e.given.end();
      bool failed = std::find(e.failed.begin(), e.failed.end(), i) != e.failed.end();
      EXPECT_EQ(t.out.find("\n" + FileName(i) + " ") != std::string::npos, given) << FileName(i) << "\n" << t.out;
      if (given) {
        EXPECT_TRUE(ReadFile(out + "/" + FileName(i)) == contents[i]) << FileName(i);
      } else if (!failed) {
        EXPECT_FALSE(FileExists(out + "/" + FileName(i))) << FileName(i);
      }
    }
  }

  // s names the volume by the path it opens, here in the directory above.
  static std::string SplicedLine(const std::string& line) {
    size_t at = line.find("SET.S");
    return at == std::string::npos ? line : line.substr(0, at) + "..\\" + line.substr(at);
  }
};

std::string CutLine(size_t volume, size_t length, size_t whole) {
  char text[128];
  std::snprintf(text, sizeof text, "\nSundra file SET.S%02zu is cut short: %zu of %zu bytes.\n", volume, length, whole);
  return text;
}
std::string MissingLine(size_t volume) {
  char text[64];
  std::snprintf(text, sizeof text, "\nMissing sundra file SET.S%02zu.\n", volume);
  return text;
}

TEST_P(Salvage, AMissingVolumeIsNamed) {
  for (bool long_form : {false, true}) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(std::string(long_form ? "long form" : "2.0 form") + ", mode " + std::to_string(mode));
      MakeSet(mode, long_form);
      std::vector<std::string> copy = volumes;
      copy[2] = "-";
      Check(copy, {MissingLine(2)}, Gap(StreamPosition(2, SIGNATURE_BYTES), StreamPosition(3, SIGNATURE_BYTES)));
    }
  }
}

TEST_P(Salvage, AVolumeCutShortIsNamed) {
  for (bool long_form : {false, true}) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(std::string(long_form ? "long form" : "2.0 form") + ", mode " + std::to_string(mode));
      MakeSet(mode, long_form);
      std::vector<std::string> copy = volumes;
      const size_t cut = VOLUME_SIZE * 3 / 4;
      copy[3].resize(cut);
      Check(copy, {CutLine(3, cut, VOLUME_SIZE)}, Gap(StreamPosition(3, cut), StreamPosition(4, SIGNATURE_BYTES)));
    }
  }
}

// The last volume cut before its end record is named itself, with the least
// it should hold: the rest of a stored file it cuts, and the end record.
TEST_P(Salvage, TheLastVolumeCutShortIsNamed) {
  for (bool long_form : {false, true}) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(std::string(long_form ? "long form" : "2.0 form") + ", mode " + std::to_string(mode));
      MakeSet(mode, long_form);
      std::vector<std::string> copy = volumes;
      const size_t last = volumes.size() - 1, cut = volumes[last].size() / 2;
      copy[last].resize(cut);
      const Expected e = Gap(StreamPosition(last, cut), std::string::npos);
      ASSERT_EQ(e.failed.size(), 1u);
      const size_t end_record = long_form ? 49 : 26;
      // A stored file's end is known from its size; a coded one's is not.
      size_t least = cut + end_record;
      if (mode == 0)
        least = spans[e.failed[0]].end - StreamPosition(last, SIGNATURE_BYTES) + SIGNATURE_BYTES + end_record;
      Check(copy, {CutLine(last, cut, least)}, e);
      EXPECT_TRUE(RunIn(dir / "damaged", GetParam(), {"t", "set"}).out.find("SET.S0" + std::to_string(last + 1)) ==
                  std::string::npos);
    }
  }
}

// A header is never cut by a volume end: a volume that ends inside one is cut short there.
TEST_P(Salvage, AVolumeCutInItsFirstHeaderIsNamed) {
  for (bool long_form : {false, true}) {
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(std::string(long_form ? "long form" : "2.0 form") + ", mode " + std::to_string(mode));
      MakeSet(mode, long_form);
      // The first volume after 00 whose first header does not begin it.
      size_t volume = 0, header = 0;
      for (size_t v = 1; v + 1 < volumes.size() && volume == 0; ++v) {
        for (const Span& span : spans) {
          if (span.begin > StreamPosition(v, SIGNATURE_BYTES) && span.begin < StreamPosition(v, volumes[v].size())) {
            volume = v;
            header = span.begin - StreamPosition(v, SIGNATURE_BYTES) + SIGNATURE_BYTES;
            break;
          }
        }
      }
      ASSERT_NE(volume, 0u);
      std::vector<std::string> copy = volumes;
      copy[volume].resize(header + 10);
      Check(copy, {CutLine(volume, header + 10, VOLUME_SIZE)},
            Gap(StreamPosition(volume, header + 10), StreamPosition(volume + 1, SIGNATURE_BYTES)));
    }
  }
}

// A record whose stored name s does not create is passed over like a failed
// file, and t marks it and fails it too: the two agree on what the set gives
// back. Both run beside the volumes, where SET.S03 is one of them.
TEST_P(Salvage, ARecordWhoseNameCannotBeCreatedIsPassedOver) {
  struct Case {
    std::string field, shown;
  };
  const Case cases[] = {{"\x06ILE5.DAT", "?ILE5.DAT"}, {"SET.S03", "SET.S03"}, {"..", ".."}};
  for (int mode = 0; mode <= 2; ++mode) {
    MakeSet(mode, false);
    for (const Case& c : cases) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + c.shown);
      std::vector<std::string> copy = volumes;
      size_t volume = 0, at = std::string::npos;
      std::string field = FileName(5);
      field.resize(NAME_BYTES, '\0');
      for (; at == std::string::npos; ++volume) at = copy[volume].find(field);
      std::string stored = c.field;
      stored.resize(NAME_BYTES, '\0');
      copy[volume - 1].replace(at, NAME_BYTES, stored);
      const std::string damaged = dir / "damaged", out = damaged;
      std::string command = "rm -rf '" + damaged + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
      mkdir(damaged.c_str(), 0755);
      for (size_t v = 0; v < copy.size(); ++v) WriteFile(damaged + "/" + VolumeFile("SET", v), copy[v]);
      RunResult t = RunIn(damaged, GetParam(), {"t", "set"});
      RunResult s = RunIn(out, GetParam(), {"s", "set"});
      const std::string tail = "\n1 file failed: " + c.shown + "\nRuntime: # seconds.\n";
      EXPECT_EQ(t.exit_code, 1);
      EXPECT_TRUE(
          EndsWith(Console(t.out), "\n10 files tested in " + std::to_string(copy.size()) + " sundra files." + tail))
          << t.out;
      const size_t line = t.out.rfind("\n" + c.shown + std::string(13 - c.shown.size(), ' '));
      ASSERT_NE(line, std::string::npos) << t.out;
      EXPECT_TRUE(EndsWith(t.out.substr(0, t.out.find('\n', line + 1)), "  Name cannot be created")) << t.out;
      EXPECT_EQ(s.exit_code, 1);
      EXPECT_NE(s.out.find("\nUnable to create " + c.shown + ".\n"), std::string::npos) << s.out;
      EXPECT_TRUE(EndsWith(Console(s.out),
                           "\n10 files extracted from " + std::to_string(copy.size()) + " sundra files." + tail))
          << s.out;
      std::vector<std::string> made;
      for (size_t v = 0; v < copy.size(); ++v) made.push_back(VolumeFile("SET", v));
      for (int i = 0; i < FILES; ++i) {
        if (i == 5) continue;
        made.push_back(FileName(i));
        EXPECT_TRUE(ReadFile(out + "/" + FileName(i)) == contents[i]) << FileName(i);
      }
      std::sort(made.begin(), made.end());
      EXPECT_EQ(ListNames(out), made);
      for (size_t v = 0; v < copy.size(); ++v) EXPECT_TRUE(ReadFile(damaged + "/" + VolumeFile("SET", v)) == copy[v]);
    }
  }
}

// In the long form a host name with a control character is never created:
// s passes over its file and rebuilds the ones after it, in every mode, and
// t marks it.
TEST_P(Salvage, ALongFormNameThatCannotBeCreatedIsPassedOver) {
  const std::string names[] = {"first.bin", "tab\there.bin", "last.bin"};
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::string where = dir / ("long" + std::to_string(mode)), out = where + "/out";
    mkdir(where.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    std::vector<std::string> args = {"c", "-l", "-c:" + std::to_string(mode), "-s:1024", "set"};
    for (int i = 0; i < 3; ++i) {
      WriteFile(where + "/" + names[i], RandomBytes(900, 20 + i));
      args.push_back(names[i]);
    }
    ASSERT_EQ(RunIn(where, GetParam(), args).exit_code, 0);
    const std::string tail = "\n1 file failed: tab?here.bin\nRuntime: # seconds.\n";
    RunResult t = RunIn(where, GetParam(), {"t", "set"});
    EXPECT_EQ(t.exit_code, 1);
    EXPECT_TRUE(EndsWith(Console(t.out), tail)) << t.out;
    EXPECT_NE(t.out.find("  tab?here.bin  Name cannot be created\n"), std::string::npos) << t.out;
    RunResult s = RunIn(out, GetParam(), {"s", "..\\set"});
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_NE(s.out.find("\nUnable to create tab?here.bin.\n"), std::string::npos) << s.out;
    EXPECT_TRUE(EndsWith(Console(s.out), "\n3 files extracted from " + std::to_string(ListNames(where).size() - 4) +
                                             " sundra files." + tail))
        << s.out;
    EXPECT_EQ(ListNames(out), (std::vector<std::string>{"first.bin", "last.bin"}));
    EXPECT_EQ(ReadFile(out + "/last.bin"), RandomBytes(900, 22));
  }
}

// A damaged mode byte in the 2.0 form fails its record, with the message it
// stopped the run with before, and the walk goes on at the next header: the
// one where the record's bytes stored would end, else the first that looks
// whole after its header.
TEST_P(Salvage, ADamagedModeByteFailsItsRecordAlone) {
  for (int mode = 0; mode <= 2; ++mode) {
    for (int damaged_file : {0, 5, 9}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + FileName(damaged_file));
      MakeSet(mode, false);
      std::vector<std::string> copy = volumes;
      std::string field = FileName(damaged_file);
      field.resize(NAME_BYTES, '\0');
      size_t volume = 0, at = std::string::npos;
      for (; at == std::string::npos; ++volume) at = copy[volume].find(field);
      copy[volume - 1][at + AT_MODE] = '\x07';
      Expected e;
      for (int i = 0; i < FILES; ++i) (i == damaged_file ? e.failed : e.given).push_back(i);
      Check(copy, {"\nUnknown compression type.\n"}, e);
      EXPECT_FALSE(FileExists(dir / "damaged/out/" + FileName(damaged_file)));
    }
  }
}

// A set written disk by disk and copied into a directory has volumes of as
// many lengths as the disks had room: where most volumes before the last are
// not of volume 00's length, the lengths say nothing and the set reads whole.
TEST_P(Salvage, ASetOfDisksOfManyLengthsReadsWhole) {
  const std::string data = RandomBytes(6000, 7);
  const size_t lengths[] = {2000, 1500, 1200};  // the room on each disk, the signature in it
  std::vector<std::string> copy;
  size_t at = 0;
  for (size_t v = 0; v < 3; ++v) {
    std::string volume = Signature();
    if (v == 0) volume += Header("DATA.BIN", 0x6000, 0x5821, static_cast<uint32_t>(data.size()), ArchiveCrc(data), 0);
    const size_t take = lengths[v] - volume.size();
    copy.push_back(volume + data.substr(at, take));
    at += take;
  }
  copy.push_back(Signature() + data.substr(at) + EndRecord());
  const std::string where = dir / "disks";
  mkdir(where.c_str(), 0755);
  for (size_t v = 0; v < copy.size(); ++v) WriteFile(where + "/" + VolumeFile("SET", v), copy[v]);
  RunResult t = RunIn(where, GetParam(), {"t", "set"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_TRUE(EndsWith(Console(t.out), "\n1 files tested in 4 sundra files.\nRuntime: # seconds.\n")) << t.out;
  const std::string out = where + "/out";
  mkdir(out.c_str(), 0755);
  RunResult s = RunIn(out, GetParam(), {"s", "..\\set"});
  EXPECT_EQ(s.exit_code, 0) << s.out;
  EXPECT_TRUE(ReadFile(out + "/DATA.BIN") == data);
}

BOTH_BINARIES(Salvage);

}  // namespace
