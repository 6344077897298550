/*
 * Checks how program paths become Linux paths and how directory entries get the 8.3 names that
 * those look-ups fall back on. Most tests create files in a temporary directory, then compare a
 * listing or a resolved path with a literal expectation. They use relative names alongside the
 * fixture's `dir`, so the current directory has to be that same directory. The short-name tests
 * come first because the path tests build on their results: a name such as LONGFI~1 opens the
 * right file only if the listing hands out tails in a fixed order.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <vector>

#include "platform/short_names.h"
#include "support/temp_dir_test.h"

namespace {

// A host name and the 8.3 form it has by itself, before a colliding neighbour can force a numeric
// tail on it.
struct ShortNameCase {
  const char* name;
  const char* short_name;
};
// Only the last dot starts an extension: in archive.tar.gz the base archive.tar becomes
// ARCHIVE_TAR, is cut to ARCHIVE_ and keeps .GZ. Replacement works on bytes, so the two-byte é
// gives two underscores. The wildcards * and ? pass unchanged, which keeps masks usable.
const ShortNameCase kShortNameCases[] = {
    {"REPORT.DOC", "REPORT.DOC"},
    {"report.doc", "REPORT.DOC"},
    {"README", "README"},
    {"longfilename.text", "LONGFILE.TEX"},
    {"my file.txt", "MY_FILE.TXT"},
    {"a+b,c;d=.[x]", "A_B_C_D_._X_"},
    {"q\"r|s<t>.u:v", "Q_R_S_T_.U_V"},
    {"tab\there\x7F", "TAB_HERE"},
    {"caf\xC3\xA9.txt", "CAF__.TXT"},
    {"archive.tar.gz", "ARCHIVE_.GZ"},
    {"a..b", "A_.B"},
    {"abc.", "ABC"},
    {".profile", "_PROFILE"},
    {".config.json", "_CONFIG.JSO"},
    {"~~SWORK~~.TMP", "~~SWORK~.TMP"},
    {"(a)-b!#$.%&'", "(A)-B!#$.%&'"},
    {"x@^_`{}~.y", "X@^_`{}~.Y"},
    {"*.*", "*.*"},
    {"*", "*"},
    {"A?.TXT", "A?.TXT"},
    {"data.s*", "DATA.S*"},
};

TEST(ShortNameOf, BringsNamesIntoEightDotThreeForm) {
  for (const auto& c : kShortNameCases) EXPECT_EQ(ShortNameOf(c.name), c.short_name) << c.name;
}

using ListDirectoryTest = InTempDir;

// Host names are unique within a directory, so keying by them loses no entry, and the comparison
// does not depend on listing order.
std::map<std::string, std::string> ShortNamesOf(const std::string& dir) {
  std::map<std::string, std::string> names;
  for (const DirectoryEntry& entry : ListDirectory(dir)) names[entry.host_name] = entry.short_name;
  return names;
}

TEST_F(ListDirectoryTest, GivesCollidingNamesNumericTails) {
  // longfilename2.txt is created before longfilename1.txt yet expects the later tail: tails follow
  // the byte order of the host names, not the order of creation.
  const char* files[] = {"longfilename2.txt", "LONGFILE.TXT", "longfilename1.txt", "my+file.txt",    "my file.txt",
                         "report.doc",        "notes.txt",    "NOTES.TXT",         "readme.",        "readme",
                         ".hidden",           "_hidden",      "abcdefghij.txt",    "abcdefghik.txt", "abcdef~1.txt"};
  for (const char* name : files) WriteTestFile(name);
  // Directories share the name space of the files: the space becomes an underscore and the base is
  // cut after eight characters, giving SOME_DIR.
  ASSERT_EQ(mkdir("Some Directory", 0755), 0);
  std::map<std::string, std::string> expected = {
      {"LONGFILE.TXT", "LONGFILE.TXT"},  // its own 8.3 name comes first
      {"longfilename1.txt", "LONGFI~1.TXT"},
      {"longfilename2.txt", "LONGFI~2.TXT"},
      {"my file.txt", "MY_FIL~1.TXT"},  // ' ' sorts before '+'
      {"my+file.txt", "MY_FIL~2.TXT"},
      {"report.doc", "REPORT.DOC"},  // no other entry wants it
      {"NOTES.TXT", "NOTES.TXT"},
      {"notes.txt", "NOTES~1.TXT"},
      {"readme", "README"},  // a valid 8.3 name apart from case keeps it
      {"readme.", "README~1"},
      {"_hidden", "_HIDDEN"},  // a hidden file never displaces a visible one
      {".hidden", "_HIDDE~1"},
      {"abcdef~1.txt", "ABCDEF~1.TXT"},  // a tail never takes a name another entry holds
      {"abcdefghij.txt", "ABCDEF~2.TXT"},
      {"abcdefghik.txt", "ABCDEF~3.TXT"},
      {"Some Directory", "SOME_DIR"},
  };
  EXPECT_EQ(ShortNamesOf("."), expected);
}

// A name that is a valid 8.3 name apart from case keeps it whatever its
// neighbours; only names that were cut or changed depend on them.
TEST_F(ListDirectoryTest, KeepsAValidNameWhateverItsNeighbours) {
  struct Case {
    std::vector<const char*> files;
    std::map<std::string, std::string> names;
  };
  // In the photo case both photo.jpg and Photo.JPG want PHOTO.JPG. 'P' sorts before 'p', so
  // Photo.JPG keeps it and photo.jpg becomes PHOTO~1.JPG, while photo.jpeg is cut to PHOTO.JPE and
  // collides with neither.
  const Case cases[] = {
      {{"longfile.txt"}, {{"longfile.txt", "LONGFILE.TXT"}}},
      {{"longfile.txt", "LongFileName.txt"}, {{"longfile.txt", "LONGFILE.TXT"}, {"LongFileName.txt", "LONGFI~1.TXT"}}},
      {{"longfile.txt", "LongFileName.txt", "longfilename2.txt", "LONGFI~1.TXT"},
       {{"longfile.txt", "LONGFILE.TXT"},
        {"LongFileName.txt", "LONGFI~2.TXT"},
        {"longfilename2.txt", "LONGFI~3.TXT"},
        {"LONGFI~1.TXT", "LONGFI~1.TXT"}}},
      {{"photo.jpg", "photo.jpeg", "Photo.JPG"},
       {{"photo.jpg", "PHOTO~1.JPG"}, {"photo.jpeg", "PHOTO.JPE"}, {"Photo.JPG", "PHOTO.JPG"}}},
      {{"a.b", ".a.b"}, {{"a.b", "A.B"}, {".a.b", "_A.B"}}},
  };
  int32_t number = 0;
  for (const Case& c : cases) {
    // A directory for each case, since files left by an earlier one would count as neighbours and
    // could change the tails.
    std::string here = "case" + std::to_string(number++);
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    for (const char* name : c.files) WriteTestFile(here + "/" + name);
    EXPECT_EQ(ShortNamesOf(here), c.names) << here;
  }
}

TEST_F(ListDirectoryTest, ListsInByteOrderOfHostNames) {
  for (const char* name : {"b", "B", "a", "\xE4", "_"}) WriteTestFile(name);
  std::vector<std::string> order;
  for (const DirectoryEntry& entry : ListDirectory(dir)) order.push_back(entry.host_name);
  // Bytes compare as unsigned: 0xE4 comes last, where a signed char would put it first. Look-ups
  // that ignore case take the first match in this order, so a change here changes which file they
  // open.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "_", "a", "b", "\xE4"}));
}

// Checks lengths and dots only, not case or characters. A base of 1 to 8 may stand alone.
bool IsEightDotThree(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
  // With a dot, the extension needs 1 to 3 characters and no second dot. "DATA." fails, as 5 - 4 -
  // 1 leaves an extension of 0.
  return dot >= 1 && dot <= 8 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3 &&
         name.find('.', dot + 1) == std::string::npos;
}

// Every 8.3 name is one file's only: opening the name the search reports must
// open that very file, however the names around it collide.
TEST_F(ListDirectoryTest, EveryShortNameIsUniqueAndOpensItsOwnFile) {
  std::vector<std::string> names = {
      "Data.txt", "DATA.TXT", "data.txt", "data.TXT", "dAta.txt",     "DATA~1.TXT",   "data~2.txt",  "data.t",
      "data.",    "data",     ".data",    "_DATA",    "data.txt.bak", "DATA_TXT.BAK", "d a t a.txt", "d+a+t+a.txt"};
  for (int i = 0; i < 30; ++i) names.push_back("projectplan-" + std::to_string(i) + ".txt");
  // PROJEC~1 to PROJEC~9 are valid 8.3 names and hold the one-digit tails. PROJEC~10 to PROJEC~12
  // have nine-character bases, so they must be shortened too and compete with the thirty
  // projectplan files.
  for (int i = 1; i <= 12; ++i) names.push_back("PROJEC~" + std::to_string(i) + ".TXT");
  for (const std::string& name : names) WriteTestFile(name);
  std::vector<DirectoryEntry> entries = ListDirectory(dir);
  // 16 + 30 + 12 = 58 names. This needs a file system that tells case apart; otherwise Data.txt
  // and DATA.TXT would be one entry.
  ASSERT_EQ(entries.size(), names.size());
  std::set<std::string> seen;
  for (const DirectoryEntry& entry : entries) {
    EXPECT_TRUE(IsEightDotThree(entry.short_name)) << entry.short_name;
    EXPECT_TRUE(seen.insert(entry.short_name).second) << entry.short_name;
    // HostPath tries the exact name and then any case before it tries aliases, so a short name
    // equal to another entry's own name would open that other file and fail here.
    EXPECT_EQ(HostPath(entry.short_name), entry.host_name) << entry.short_name;
  }
}

using HostPathTest = InTempDir;

TEST_F(HostPathTest, FindsEachComponentWhateverItsCase) {
  WriteTestFile("report.doc");
  WriteTestFile("my file.txt");
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  WriteTestFile("Sub/Inner.txt");
  struct Case {
    const char* path;
    const char* host;
  };
  // "." and ".." are copied without a look-up, and empty components from doubled separators are
  // dropped. NEWDIR is not found, so everything below it keeps its spelling.
  const Case cases[] = {
      {"REPORT.DOC", "report.doc"},
      {"report.doc", "report.doc"},
      {"A:REPORT.DOC", "report.doc"},
      {"SUB\\INNER.TXT", "Sub/Inner.txt"},
      {"SUB/INNER.TXT", "Sub/Inner.txt"},
      {"b:sub\\\\inner.txt", "Sub/Inner.txt"},
      {".\\SUB\\..\\REPORT.DOC", "./Sub/../report.doc"},
      {"MY FILE.TXT", "my file.txt"},  // typed as it stands on disk
      {"MY_FILE.TXT", "my file.txt"},  // its 8.3 name
      {"NEW.TXT", "NEW.TXT"},          // not there yet: kept as spelled
      {"SUB\\New.Txt", "Sub/New.Txt"},
      {"SUB\\NEWDIR\\REPORT.DOC", "Sub/NEWDIR/REPORT.DOC"},
      {"C:", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.path), c.host) << c.path;
}

TEST_F(HostPathTest, ResolvesRootedPathsFromTheRoot) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  WriteTestFile("Sub/Inner.txt");
  EXPECT_EQ(HostPath(ProgramSpelling(dir) + "\\SUB\\INNER.TXT"), dir + "/Sub/Inner.txt");
  EXPECT_EQ(HostPath(ProgramSpelling(dir) + "/SUB/DATA.S00"), dir + "/Sub/DATA.S00");
  // After the drive prefix only the separator is left: it sets the result to "/", and the empty
  // component behind it adds nothing.
  EXPECT_EQ(HostPath("C:\\"), "/");
  EXPECT_EQ(HostPath("\\"), "/");
}

TEST_F(HostPathTest, PrefersTheExactNameThenAnyCaseThenTheShortName) {
  ASSERT_EQ(mkdir("one", 0755), 0);
  WriteTestFile("one/REPORT.DOC");
  WriteTestFile("one/report.doc");
  EXPECT_EQ(HostPath("ONE\\REPORT.DOC"), "one/REPORT.DOC");
  EXPECT_EQ(HostPath("ONE\\REPORT~1.DOC"), "one/report.doc");
  ASSERT_EQ(mkdir("two", 0755), 0);
  WriteTestFile("two/report.doc");
  WriteTestFile("two/Report.doc");
  // Neither file is spelled REPORT.DOC, so the first in byte order wins: Report.doc, which also
  // leaves report.doc with the ~1 alias below.
  EXPECT_EQ(HostPath("TWO\\REPORT.DOC"), "two/Report.doc");
  EXPECT_EQ(HostPath("TWO\\REPORT~1.DOC"), "two/report.doc");
  // A long name is that name, also when its cut form is another entry's.
  ASSERT_EQ(mkdir("three", 0755), 0);
  ASSERT_EQ(mkdir("three/archive-", 0755), 0);
  ASSERT_EQ(mkdir("three/archive-2024", 0755), 0);
  WriteTestFile("three/longfile");
  WriteTestFile("three/longfilename");
  EXPECT_EQ(HostPath("THREE\\ARCHIVE-2024\\X"), "three/archive-2024/X");
  EXPECT_EQ(HostPath("THREE\\ARCHIVE-\\X"), "three/archive-/X");
  EXPECT_EQ(HostPath("THREE\\LONGFILENAME"), "three/longfilename");
  EXPECT_EQ(HostPath("THREE\\LONGFILE"), "three/longfile");
  EXPECT_EQ(HostPath("THREE\\LONGFI~1"), "three/longfilename");
}

// A name that is no 8.3 name is that name alone: SET.S100 is never the file
// SET.S10 that its cut form would be, whether SET.S100 is there or not.
TEST_F(HostPathTest, NeverTakesALongNameForItsCutForm) {
  WriteTestFile("SET.S10");
  WriteTestFile("archive-2024");
  // SET.S100 cuts to SET.S10, which differs from it, so the look-up stops before comparing aliases
  // and the spelling is returned unchanged.
  EXPECT_EQ(HostPath("SET.S100"), "SET.S100");
  EXPECT_EQ(HostPath("ARCHIVE-2025"), "ARCHIVE-2025");
  EXPECT_EQ(HostPath("SET.S10"), "SET.S10");
  EXPECT_EQ(HostPath("ARCHIVE-"), "archive-2024");  // its own 8.3 name
  std::vector<DirectoryEntry> entries = ListDirectory(dir);
  // ListingHolds must agree with HostPath on the same names, although it searches a listing taken
  // once instead of the disk.
  EXPECT_FALSE(ListingHolds(entries, "SET.S100"));
  EXPECT_TRUE(ListingHolds(entries, "set.s10"));
  EXPECT_TRUE(ListingHolds(entries, "ARCHIVE-"));
  EXPECT_FALSE(ListingHolds(entries, "ARCHIVE-2025"));
}

// A file is created or replaced only under its own name, never through the
// 8.3 name of another.
TEST_F(HostPathTest, CreatesUnderTheNameItselfOrItsOtherCase) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  for (const char* name : {"readme.txt", "IMG_20250704_090000.jpg", "IMG_20250704_090001.jpg", "report.docx",
                           "my file.txt", "Sub/Data.S00", "NOTES.TXT", "notes.txt"}) {
    WriteTestFile(name);
  }
  struct Case {
    const char* path;
    const char* host;
  };
  // Aliases are left unresolved here: opening REPORT.DOC for writing must not overwrite
  // report.docx. Directories still resolve in full, so sub/DATA.S01 lands in Sub.
  const Case cases[] = {
      {"README.TXT", "readme.txt"},     {"readme.txt", "readme.txt"},
      {"IMG_20~1.JPG", "IMG_20~1.JPG"},                              // the alias of IMG_20250704_090000.jpg
      {"REPORT.DOC", "REPORT.DOC"},                                  // the alias of report.docx
      {"MY_FILE.TXT", "MY_FILE.TXT"},                                // the alias of "my file.txt"
      {"NOTES.TXT", "NOTES.TXT"},       {"Notes.txt", "NOTES.TXT"},  // of two spellings, the first in byte order
      {"notes.txt", "notes.txt"},       {"SUB\\DATA.S00", "Sub/Data.S00"},
      {"sub/DATA.S01", "Sub/DATA.S01"}, {"A:NEW.TXT", "NEW.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPathToCreate(c.path), c.host) << c.path;
}

TEST(HostDirectoryOf, TakesThePartBeforeTheName) {
  // The name part is split off before any look-up, so a mask is not searched for. An empty
  // directory part becomes ".", also when only a drive precedes the name.
  EXPECT_EQ(HostDirectoryOf("*.TXT"), ".");
  EXPECT_EQ(HostDirectoryOf("A:WORK.S00"), ".");
  EXPECT_EQ(HostDirectoryOf("C:\\"), "/");
  EXPECT_EQ(LastComponentOf("C:\\DIR\\*.TXT"), "*.TXT");
  EXPECT_EQ(LastComponentOf("A:WORK.S00"), "WORK.S00");
  EXPECT_EQ(LastComponentOf("SUB/X*.*"), "X*.*");
}

}  // namespace

TEST(ShellWord, QuotesWhatTheShellWouldNotTakeLiterally) {
  struct Case {
    const char* text;
    const char* word;
  };
  // A quote inside single quotes has to close them, add an escaped quote and open them again,
  // hence 'it'\''s'. A leading ~ would expand to a home directory, and an empty text needs '' to
  // remain a word at all. Bytes from 0x80 up count as plain, so UTF-8 names stay readable.
  const Case cases[] = {
      {"prot", "prot"},
      {"/mnt/usb/photos", "/mnt/usb/photos"},
      {"a:work", "a:work"},
      {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
      {"my set", "'my set'"},
      {"sub\\set", "'sub\\set'"},
      {"it's", "'it'\\''s'"},
      {"~/set", "'~/set'"},
      {"a*b", "'a*b'"},
      {"$HOME", "'$HOME'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.text), c.word) << c.text;
}
