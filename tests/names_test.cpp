// How names travel between Linux and the 8.3 names of a set: the file named is
// the file stored, a set's volumes carry its whole name, and splice replaces a
// file only under the stored name itself, never through a made-up 8.3 name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";
constexpr uint16_t TIME = 9 * 2048 + 0 * 32 + 0;  // 09:00:00
constexpr uint16_t DATE = 45 * 512 + 7 * 32 + 4;  // 07/04/25

std::string Field(const std::string& name) {
  std::string field = name;
  if (field.size() < 12) field.resize(12, ' ');
  return field;
}

using Files = std::vector<std::pair<std::string, std::string>>;  // host name, contents

class Names : public BothBinaries {};

// A set that holds IMG_20~1.JPG, made where two such photos lay side by side,
// spliced where the user's own photos lie: their 8.3 names are for finding
// files to read, never for replacing one.
TEST_P(Names, SpliceReplacesOnlyAFileOfTheStoredName) {
  struct SpliceCase {
    std::string stored;
    Files present;  // in the current directory before the splice
    Files after;    // the whole directory after it
  };
  const std::string data = "the stored photo";
  const SpliceCase cases[] = {
      {"IMG_20~1.JPG",
       {{"IMG_20250704_090000.jpg", "the user's own photo"}, {"IMG_20250704_090001.jpg", "another"}},
       {{"IMG_20250704_090000.jpg", "the user's own photo"},
        {"IMG_20250704_090001.jpg", "another"},
        {"IMG_20~1.JPG", data}}},
      {"REPORT.DOC",
       {{"report.docx", "the user's report"}},
       {{"REPORT.DOC", data}, {"report.docx", "the user's report"}}},
      {"MY_FILE.TXT", {{"my file.txt", "mine"}}, {{"MY_FILE.TXT", data}, {"my file.txt", "mine"}}},
      {"PHOTO.JPG", {{"photo.jpeg", "mine"}}, {{"PHOTO.JPG", data}, {"photo.jpeg", "mine"}}},
      // The stored name ignoring case is the same file, as on DOS.
      {"README.TXT", {{"readme.txt", "old"}}, {{"readme.txt", data}}},
      {"README.TXT",
       {{"README.TXT", "old"}, {"readme.txt", "old too"}},
       {{"README.TXT", data}, {"readme.txt", "old too"}}},
      {"NOTES.TXT", {{"Notes.txt", "old"}, {"notes.txt", "old too"}}, {{"Notes.txt", data}, {"notes.txt", "old too"}}},
  };
  TempDir set;
  for (const SpliceCase& c : cases) {
    SCOPED_TRACE(c.stored + " beside " + c.present.front().first);
    WriteFile(set / "SET.S00",
              Signature() + Header(c.stored, TIME, DATE, static_cast<uint32_t>(data.size()), ArchiveCrc(data), 0) +
                  data + EndRecord());
    TempDir here;
    for (const auto& file : c.present) WriteFile(here / file.first, file.second);
    RunResult r = RunIn(here.path, GetParam(), {"s", DosPath(set / "set")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Console(r.out), BANNER + "\nSplicing " + DosPath(set.path) + "\\set.s00 :             " + PAD +
                                  Field(c.stored) + "\n1 files extracted from 1 sundra file.\nRuntime: # seconds.\n");
    std::vector<std::string> names;
    for (const auto& file : c.after) {
      names.push_back(file.first);
      EXPECT_EQ(ReadFile(here / file.first), file.second) << file.first;
    }
    EXPECT_EQ(ListNames(here.path), names);
  }
}

// The file a name without wildcards names is the one stored, under its 8.3
// name; only when there is none of that name is it looked for in another case,
// then by the 8.3 names the listing shows.
TEST_P(Names, ChopStoresTheFileNamed) {
  struct ChopCase {
    Files present;
    std::string typed;
    std::string shown;   // the file's path on the Chopping line
    std::string stored;  // its name in the set
    std::string data;
  };
  const ChopCase cases[] = {
      {{{"REPORT.DOC", "short"}, {"report.docx", "long"}}, "report.docx", "REPORT~1.DOC", "REPORT~1.DOC", "long"},
      {{{"REPORT.DOC", "short"}, {"report.docx", "long"}}, "REPORT.DOCX", "REPORT~1.DOC", "REPORT~1.DOC", "long"},
      {{{"REPORT.DOC", "short"}, {"report.docx", "long"}}, "report.doc", "REPORT.DOC", "REPORT.DOC", "short"},
      {{{"REPORT.DOC", "short"}, {"report.docx", "long"}}, "REPORT~1.DOC", "REPORT~1.DOC", "REPORT~1.DOC", "long"},
      {{{"Jan/report.txt", "upper"}, {"jan/report.txt", "lower"}},
       "jan/report.txt",
       "JAN/REPORT.TXT",
       "REPORT.TXT",
       "lower"},
      {{{"Jan/report.txt", "upper"}, {"jan/report.txt", "lower"}},
       "Jan\\report.txt",
       "JAN\\REPORT.TXT",
       "REPORT.TXT",
       "upper"},
      {{{"longfilename.text", "cut"}}, "longfilename.text", "LONGFILE.TEX", "LONGFILE.TEX", "cut"},
      {{{"longfilename.text", "cut"}}, "LONGFILE.TEX", "LONGFILE.TEX", "LONGFILE.TEX", "cut"},
  };
  for (const ChopCase& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir here;
    for (const auto& file : c.present) {
      size_t slash = file.first.find('/');
      if (slash != std::string::npos) mkdir((here / file.first.substr(0, slash)).c_str(), 0755);
      WriteFile(here / file.first, file.second);
    }
    RunResult r = RunIn(here.path, GetParam(), {"c", "up", c.typed});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping UP.S00 :             " + PAD + Field(c.shown) +
                                  "\n1 files added to 1 sundra file.\nRuntime: # seconds.\n");
    std::string host = c.present.front().first;
    for (const auto& file : c.present) {
      if (file.second == c.data) host = file.first;
    }
    DosStamp stamp = DosStampOf(here / host);
    EXPECT_TRUE(ReadFile(here / "UP.S00") == Signature() +
                                                 Header(c.stored, stamp.time, stamp.date,
                                                        static_cast<uint32_t>(c.data.size()), ArchiveCrc(c.data), 0) +
                                                 c.data + EndRecord());
  }
}

// The shell's own expansion of * gives the long names; each is stored.
TEST_P(Names, ChopStoresEveryFileTheShellNames) {
  const Files files = {{"IMG_20250704_090000.jpg", "first photo"},
                       {"IMG_20250704_090001.jpg", "second photo"},
                       {"Read Me.md", "read me"},
                       {"notes.txt", "notes"}};
  std::vector<std::string> args = {"c", "all"};
  for (const auto& file : files) {
    WriteFile(dir / file.first, file.second);
    args.push_back(file.first);
  }
  RunResult r = Run(args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping ALL.S00 :             " + PAD + Field("IMG_20~1.JPG") + PAD +
                                Field("IMG_20~2.JPG") + PAD + Field("READ_ME.MD") + PAD + Field("NOTES.TXT") +
                                "\n4 files added to 1 sundra file.\nRuntime: # seconds.\n");
  TempDir out;
  r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "all")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ListNames(out.path), (std::vector<std::string>{"IMG_20~1.JPG", "IMG_20~2.JPG", "NOTES.TXT", "READ_ME.MD"}));
  EXPECT_EQ(ReadFile(out / "IMG_20~1.JPG"), "first photo");
  EXPECT_EQ(ReadFile(out / "IMG_20~2.JPG"), "second photo");
  EXPECT_EQ(ReadFile(out / "READ_ME.MD"), "read me");
  EXPECT_EQ(ReadFile(out / "NOTES.TXT"), "notes");
}

// Splice rebuilds every file under its stored name, so chop never stores two
// different files of one name; one file matched twice is stored twice.
TEST_P(Names, ChopNeverStoresTwoFilesOfOneName) {
  mkdir((dir / "jan").c_str(), 0755);
  mkdir((dir / "feb").c_str(), 0755);
  WriteFile(dir / "jan/report.txt", "january");
  WriteFile(dir / "feb/report.txt", "february");
  const DosStamp stamp = DosStampOf(dir / "jan/report.txt");
  const std::string january = Header("REPORT.TXT", stamp.time, stamp.date, 7, ArchiveCrc("january"), 0) + "january";
  struct TwiceCase {
    std::vector<std::string> args;
    std::string first_shown;
    std::string second_shown;
  };
  const TwiceCase refused[] = {
      {{"c", "set", "jan/report.txt", "feb/report.txt"}, "JAN/REPORT.TXT", "FEB/REPORT.TXT"},
      {{"c", "set", "jan\\*.txt", "feb\\r*.*"}, "JAN\\REPORT.TXT", "FEB\\REPORT.TXT"},
  };
  for (const TwiceCase& c : refused) {
    SCOPED_TRACE(c.second_shown);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + Field(c.first_shown) +
                                  "\nCannot store " + c.second_shown + ": " + c.first_shown +
                                  " is already stored as REPORT.TXT.\n");
    // Nothing of the set is left.
    EXPECT_FALSE(FileExists(dir / "SET.S00"));
  }

  // The same file twice, by overlapping masks or through a second link.
  const TwiceCase stored[] = {
      {{"c", "set", "jan/report.txt", "jan/*.txt"}, "JAN/REPORT.TXT", "JAN/REPORT.TXT"},
      {{"c", "set", "jan/report.txt", "link/report.txt"}, "JAN/REPORT.TXT", "LINK/REPORT.TXT"},
  };
  mkdir((dir / "link").c_str(), 0755);
  ASSERT_EQ(link((dir / "jan/report.txt").c_str(), (dir / "link/report.txt").c_str()), 0);
  for (const TwiceCase& c : stored) {
    SCOPED_TRACE(c.second_shown);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + Field(c.first_shown) + PAD +
                                  Field(c.second_shown) + "\n2 files added to 1 sundra file.\nRuntime: # seconds.\n");
    EXPECT_TRUE(ReadFile(dir / "SET.S00") == Signature() + january + january + EndRecord());
  }
}

// A host name that is a valid 8.3 name apart from case is stored under that
// name, whatever lies beside it.
TEST_P(Names, AValidNameIsStoredAsItIsWhateverItsNeighbours) {
  struct NeighbourCase {
    std::vector<std::string> beside;
    std::vector<std::string> listed;  // the 8.3 names that *.txt matches, in byte order
  };
  const NeighbourCase cases[] = {
      {{}, {"LONGFILE.TXT"}},
      {{"LongFileName.txt"}, {"LONGFILE.TXT", "LONGFI~1.TXT"}},
      {{"LongFileName.txt", "longfile.txt.bak"}, {"LONGFILE.TXT", "LONGFI~1.TXT"}},
      {{"LONGFI~1.TXT", "LongFileName.txt"}, {"LONGFILE.TXT", "LONGFI~1.TXT", "LONGFI~2.TXT"}},
  };
  for (const NeighbourCase& c : cases) {
    SCOPED_TRACE(c.beside.empty() ? "alone" : c.beside.front());
    TempDir here;
    WriteFile(here / "longfile.txt", "the file");
    for (const std::string& name : c.beside) WriteFile(here / name, name);
    RunResult r = RunIn(here.path, GetParam(), {"c", "set", "*.txt"});
    EXPECT_EQ(r.exit_code, 0);
    std::string shown;
    for (const std::string& name : c.listed) shown += PAD + Field(name);
    EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + shown + "\n" +
                                  std::to_string(c.listed.size()) +
                                  " files added to 1 sundra file.\nRuntime: # seconds.\n");
    TempDir out;
    ASSERT_EQ(RunIn(out.path, GetParam(), {"s", DosPath(here / "set")}).exit_code, 0);
    EXPECT_EQ(ReadFile(out / "LONGFILE.TXT"), "the file");
  }
}

// Sets of long names that begin alike are two sets; each keeps its whole name.
TEST_P(Names, ASetKeepsItsWholeName) {
  WriteFile(dir / "a.tar", "first archive");
  WriteFile(dir / "b.tar", "second archive");
  RunResult r = Run({"c", "backup-2026-12-22", "a.tar"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping BACKUP-2026-12-22.S00 :             " + PAD + Field("A.TAR") +
                                "\n1 files added to 1 sundra file.\nRuntime: # seconds.\n");
  r = Run({"c", "backup-2026-12-23", "b.tar"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ListNames(dir.path),
            (std::vector<std::string>{"BACKUP-2026-12-22.S00", "BACKUP-2026-12-23.S00", "a.tar", "b.tar"}));

  // Found again whatever the case, listed and spliced under the name typed.
  ASSERT_EQ(rename((dir / "BACKUP-2026-12-23.S00").c_str(), (dir / "backup-2026-12-23.s00").c_str()), 0);
  struct ReadCase {
    std::string typed;
    std::string host_volume;
    std::string stored;
    std::string data;
  };
  const ReadCase reads[] = {
      {"backup-2026-12-22", "BACKUP-2026-12-22.S00", "A.TAR", "first archive"},
      {"Backup-2026-12-23", "backup-2026-12-23.s00", "B.TAR", "second archive"},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.typed);
    int64_t length = static_cast<int64_t>(ReadFile(dir / c.host_volume).size());
    DosStamp stamp = DosStampOf(dir / (c.stored == "A.TAR" ? "a.tar" : "b.tar"));
    r = Run({"t", c.typed});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Console(r.out), BANNER + "\n" + COLUMNS + ListedVolume(Upper(c.typed) + ".S00", length) +
                                  ListedFile(c.stored, static_cast<uint32_t>(c.data.size()), stamp.time, stamp.date,
                                             ArchiveCrc(c.data), "Stored") +
                                  "\n1 files tested in 1 sundra file.\nRuntime: # seconds.\n");
    TempDir out;
    r = RunIn(out.path, GetParam(), {"s", DosPath(dir / c.typed)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Console(r.out), BANNER + "\nSplicing " + DosPath(dir / c.typed) + ".s00 :             " + PAD +
                                  Field(c.stored) + "\n1 files extracted from 1 sundra file.\nRuntime: # seconds.\n");
    EXPECT_EQ(ReadFile(out / c.stored), c.data);
  }

  // A set of the 8.3 name that a long one would once have been cut to is
  // another set, and is left alone.
  ASSERT_EQ(Run({"c", "backup-2", "a.tar"}).exit_code, 0);
  const std::string short_set = ReadFile(dir / "BACKUP-2.S00");
  ASSERT_EQ(Run({"c", "backup-2026-12-24", "b.tar"}).exit_code, 0);
  EXPECT_TRUE(ReadFile(dir / "BACKUP-2.S00") == short_set);
  EXPECT_TRUE(FileExists(dir / "BACKUP-2026-12-24.S00"));
}

// Only a to z are upper-cased, and no name is cut inside a character.
TEST_P(Names, ASetNameKeepsItsCharacters) {
  const std::string name =
      "Fotos-B\xC3\xBC"
      "cher";
  WriteFile(dir / "a.jpg", "a photo");
  RunResult r = Run({"c", "-f:a", name, "a.jpg"}, "\r");
  EXPECT_EQ(r.exit_code, 0);
  const std::string volume =
      "FOTOS-B\xC3\xBC"
      "CHER.S00";
  EXPECT_EQ(Console(r.out), BANNER + "\n" + Prompted(PromptFor(name, 0)) + "Chopping A:" + volume + " :             " +
                                PAD + Field("A.JPG") + "\n1 files added to 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{volume, "a.jpg"}));
  r = Run({"t", name});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(ListedVolume(volume, static_cast<int64_t>(ReadFile(dir / volume).size()))), std::string::npos)
      << r.out;
}

// With -l a mask matches a Linux name by the shell's rules as well as an 8.3
// name by the rules of DOS; without -l, by the rules of DOS alone.
TEST_P(Names, LongFormMasksMatchTheLinuxNames) {
  const std::string resume =
      "R\xC3\xA9sum\xC3\xA9"
      ".pdf";
  const Files files = {{"IMG_20250704_090000.jpg", "first photo"},
                       {"IMG_20250704_090001.jpg", "second photo"},
                       {resume, "a resume"},
                       {"notes.txt", "notes"},
                       {"Makefile", "all:"}};
  struct MaskCase {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // on the Chopping line, in the order stored; none: "Cannot find"
    std::vector<std::string> host_names;
    std::string cannot_find;
  };
  const MaskCase cases[] = {
      {{"-l", "*"},
       {"IMG_20~1.JPG", "IMG_20~2.JPG", "MAKEFILE", "NOTES.TXT", "R__SUM__.PDF"},
       {"IMG_20250704_090000.jpg", "IMG_20250704_090001.jpg", "Makefile", "notes.txt", resume},
       ""},
      {{"-l", "IMG_2025*"},
       {"IMG_20~1.JPG", "IMG_20~2.JPG"},
       {"IMG_20250704_090000.jpg", "IMG_20250704_090001.jpg"},
       ""},
      {{"-l", "R\xC3\xA9sum\xC3\xA9*"}, {"R__SUM__.PDF"}, {resume}, ""},
      {{"-l", "R?sum?.pdf"}, {"R__SUM__.PDF"}, {resume}, ""},  // '?' is one character, of two bytes here
      {{"-l", "IMG_20250704_09000[1].jpg"}, {"IMG_20~2.JPG"}, {"IMG_20250704_090001.jpg"}, ""},
      {{"-l", "[Mn]*"}, {"MAKEFILE", "NOTES.TXT"}, {"Makefile", "notes.txt"}, ""},
      {{"-l", "*.TXT"}, {"NOTES.TXT"}, {"notes.txt"}, ""},  // by its 8.3 name
      {{"-l", "img_*"}, {}, {}, "IMG_*"},                   // a Linux name matches in its own case
      {{"*"}, {"MAKEFILE"}, {"Makefile"}, ""},              // DOS: a name without an extension
      {{"IMG_2025*"}, {}, {}, "IMG_2025"},
  };
  for (const auto& file : files) WriteFile(dir / file.first, file.second);
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    for (const std::string& name : ListNames(dir.path)) {
      if (name.compare(0, 4, "SET.") == 0) unlink((dir / name).c_str());
    }
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), c.args.begin(), c.args.end() - 1);
    args.push_back("set");
    args.push_back(c.args.back());
    RunResult r = Run(args);
    if (c.shown.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, BANNER + "\nCannot find " + c.cannot_find + ".\n");
      EXPECT_FALSE(FileExists(dir / "SET.S00"));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0);
    std::string chopping = BANNER + "\nChopping SET.S00 :             ";
    for (const std::string& name : c.shown) chopping += PAD + Field(name);
    EXPECT_EQ(Console(r.out), chopping + "\n" + std::to_string(c.shown.size()) +
                                  " files added to 1 sundra file.\nRuntime: # seconds.\n");
    TempDir out;
    EXPECT_EQ(RunIn(out.path, GetParam(), {"s", DosPath(dir / "set")}).exit_code, 0);
    std::vector<std::string> expected = c.args.front() == "-l" ? c.host_names : c.shown;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(out.path), expected);
  }
}

// A directory named where a file is meant stops chop with the way to store a
// tree, on standard error, as "Cannot find" stops it.
TEST_P(Names, ChopRefusesADirectoryWithTheWayToStoreIt) {
  struct DirectoryCase {
    std::vector<std::string> args;
    std::string console;  // standard output
    std::string errors;
  };
  const std::string tar = " is a directory: store a tree with tar cf - ";
  const DirectoryCase cases[] = {
      {{"c", "set", "PHOTOS"}, BANNER, "sundra: PHOTOS" + tar + "PHOTOS | sundra c -l set -\n"},
      {{"c", "-l", "backup", "photos/"}, BANNER, "sundra: photos/" + tar + "photos/ | sundra c -l backup -\n"},
      {{"c", "-c:2", "x.tar", "Photos"}, BANNER, "sundra: Photos" + tar + "Photos | sundra c -l x.tar -\n"},
      // The run stops there: what was stored before goes with it.
      {{"c", "set", "a.txt", "photos", "b.txt"},
       BANNER + "\nChopping SET.S00 :             " + PAD + Field("A.TXT") + "\n",
       "sundra: photos" + tar + "photos | sundra c -l set -\n"},
      // A mask is no directory's name: it finds nothing.
      {{"c", "set", "PHOTOS*"}, BANNER + "\nCannot find PHOTOS*.\n", ""},
  };
  mkdir((dir / "PHOTOS").c_str(), 0755);
  WriteFile(dir / "PHOTOS/a.jpg", "a photo");
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "b.txt", "b");
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    RunSetup setup;
    setup.error_path = dir / "errors";
    RunResult r = RunWith(dir.path, GetParam(), c.args, setup);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(ReadFile(dir / "errors"), c.errors);
    unlink((dir / "errors").c_str());
    EXPECT_EQ(ListNames(dir.path), (std::vector<std::string>{"PHOTOS", "a.txt", "b.txt"}));
  }
}

BOTH_BINARIES(Names);

}  // namespace
