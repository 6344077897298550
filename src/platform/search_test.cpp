#include "platform/search.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "support/temp_dir_test.h"

namespace {

// Keeps the order in which the matches come, so that comparing lists checks it too. FindFirstFile
// must tell whether there is a match at all, and a search that has run out must stay so.
std::vector<std::string> Search(const std::string& mask) {
  std::vector<std::string> names;
  DirectorySearch search;
  bool any = FindFirstFile(search, mask);
  FoundFile found;
  while (FindNextFile(search, found)) names.push_back(found.name);
  EXPECT_EQ(any, !names.empty()) << mask;
  EXPECT_FALSE(FindNextFile(search, found));
  return names;
}

class SearchTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    // Created out of order, so that the order of the matches is the search's own.
    for (const char* name : {"X.Y", "README", "DATA.S01", "b.txt", "AB.TXT", "longfilename.text", "A.TXT", "ABC.TX",
                             "DATA.S00", ".H.TXT"}) {
      WriteTestFile(name);
    }
    ASSERT_EQ(mkdir("DIR.TXT", 0755), 0);
    // A link counts by what it leads to: LINK.TXT reaches a regular file and is expected to match,
    // DEAD.TXT reaches nothing.
    ASSERT_EQ(symlink("A.TXT", "LINK.TXT"), 0);
    ASSERT_EQ(symlink("nowhere", "DEAD.TXT"), 0);
    ASSERT_EQ(mkfifo("PIPE.TXT", 0644), 0);
    // TZ belongs to the whole process, so a test that sets it would otherwise affect later ones.
    saved.Save();
  }
  void TearDown() override {
    saved.Restore();
    InTempDir::TearDown();
  }
  SavedTimeZone saved;
};

using Names = std::vector<std::string>;

TEST_F(SearchTest, MatchesMasksFieldByField) {
  struct Case {
    const char* mask;
    Names matches;
  };
  // Name and extension are matched apart, each padded to its full width. So '*' alone asks for an
  // empty extension and finds just README, and DATA.S0 misses DATA.S00, whose last place is not
  // padding. The hidden .H.TXT has the 8.3 form _H.TXT, yet that mask must not find it.
  const Case cases[] = {
      {"*.*",
       {"A.TXT", "AB.TXT", "ABC.TX", "B.TXT", "DATA.S00", "DATA.S01", "LINK.TXT", "LONGFILE.TEX", "README", "X.Y"}},
      {"*", {"README"}},
      {"*.", {"README"}},
      {"?.TXT", {"A.TXT", "B.TXT"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},  // '?' also matches the padding
      {"A*.TX?", {"A.TXT", "AB.TXT", "ABC.TX"}},
      {"*.T*", {"A.TXT", "AB.TXT", "ABC.TX", "B.TXT", "LINK.TXT", "LONGFILE.TEX"}},
      {"*.TXT", {"A.TXT", "AB.TXT", "B.TXT", "LINK.TXT"}},
      {"DATA.S??", {"DATA.S00", "DATA.S01"}},
      {"DATA.S0", {}},
      {"??????", {"README"}},
      {"?????", {}},
      {"R*E", {"README"}},                      // nothing after '*' counts
      {"LONGFILENAME.TEXT", {"LONGFILE.TEX"}},  // the mask is brought into 8.3 form
      {"B.TXT", {"B.TXT"}},
      {"_H.TXT", {}},  // hidden
      {"DIR.TXT", {}},
      {"DEAD.TXT", {}},
      {"PIPE.TXT", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.mask), c.matches) << c.mask;
}

// The directory part is found in any case and with either slash; a drive letter without a slash
// leaves the search in the current directory.
TEST_F(SearchTest, SearchesTheDirectoryOfTheMask) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  WriteTestFile("Sub/inner.txt");
  WriteTestFile("Sub/other.doc");
  EXPECT_EQ(Search("SUB\\*.TXT"), Names{"INNER.TXT"});
  EXPECT_EQ(Search("sub/*.*"), (Names{"INNER.TXT", "OTHER.DOC"}));
  EXPECT_EQ(Search(ProgramSpelling(dir) + "\\SUB\\*.DOC"), Names{"OTHER.DOC"});
  EXPECT_EQ(Search("A:?.TXT"), (Names{"A.TXT", "B.TXT"}));
  EXPECT_EQ(Search("NOSUCH\\*.*"), Names{});
}

// A name typed without wildcards finds the file of that very name first, then
// one that differs only in case; never a file whose 8.3 name it is.
TEST_F(SearchTest, FindsTheFileANameNames) {
  // Both names come to REPORT.DOC in 8.3 form. The first is spelled so already and keeps it; the
  // second becomes REPORT~1.DOC, its 6 letters and the tail just filling the 8 places.
  WriteTestFile("REPORT.DOC", "short");
  WriteTestFile("report.docx", "long");
  ASSERT_EQ(mkdir("Jan", 0755), 0);
  ASSERT_EQ(mkdir("jan", 0755), 0);
  WriteTestFile("Jan/report.txt", "upper");
  WriteTestFile("jan/report.txt", "lower");
  struct Case {
    const char* path;
    const char* name;       // the 8.3 name it is stored under
    const char* host_path;  // "" when nothing is found
  };
  const Case cases[] = {
      {"report.docx", "REPORT~1.DOC", "./report.docx"},
      {"c:report.docx", "REPORT~1.DOC", "./report.docx"},
      {"REPORT.DOCX", "REPORT~1.DOC", "./report.docx"},
      {"REPORT.DOC", "REPORT.DOC", "./REPORT.DOC"},
      {"report.doc", "REPORT.DOC", "./REPORT.DOC"},
      {"jan/report.txt", "REPORT.TXT", "jan/report.txt"},
      {"Jan/report.txt", "REPORT.TXT", "Jan/report.txt"},
      {"JAN\\REPORT.TXT", "REPORT.TXT", "Jan/report.txt"},
      {"longfilename.text", "LONGFILE.TEX", "./longfilename.text"},
      {"REPORT~1.DOC", "", ""},  // an 8.3 name is for the search proper
      {"LONGFILE.TEX", "", ""},
      {"DIR.TXT", "", ""},  // a directory
      {"PIPE.TXT", "", ""},
  };
  for (const Case& c : cases) {
    DirectorySearch search;
    bool found = FindNamedFile(search, c.path);
    EXPECT_EQ(found, c.host_path[0] != '\0') << c.path;
    FoundFile match;
    if (!found || !FindNextFile(search, match)) continue;
    EXPECT_STREQ(match.name, c.name) << c.path;
    EXPECT_EQ(match.host_path, c.host_path) << c.path;
    EXPECT_TRUE(match.identity.exists) << c.path;
    EXPECT_FALSE(FindNextFile(search, match)) << c.path;
  }
}

// The long form's masks match the Linux names by the shell's rules, with the
// C library's fnmatch as the oracle on ASCII names: every pattern against
// every name.
TEST(HostPattern, MatchesAsFnmatchDoes) {
  const char* const patterns[] = {
      "*",
      "?",
      "??",
      "*.*",
      "*.jpg",
      "IMG_2025*",
      "IMG_*_09*.jpg",
      "*a*b*c",
      "a*",
      "*a",
      "a?c",
      "[abc]",
      "[!abc]",
      "[^abc]*",
      "[a-c]x",
      "[]a]",
      "[!]a]",
      "[a-]",
      "[-a]",
      "[",
      "a[",
      "[a",
      "[]",
      "[!]",
      "*[0-9]",
      "[[:digit:]]*",
      "[[:upper:][:digit:]]*",
      "[[:alpha:]_]*",
      "*[[:space:]]*",
      "[z-a]",
      ".*",
      "*.tar.gz",
      "**",
      "*?*",
      "a*a*a*a*b",
      "[.]*",
      "]",
      "x]y",
      "[a]]",
  };
  const char* const names[] = {"a",        "b",       "ab",        "abc",       "aXbYc",     "acb",
                               "a.b",      "A.TXT",   "photo.jpg", "photo.JPG", ".hidden",   "IMG_20250704_090000.jpg",
                               "IMG_2025", "x",       "]",         "-",         "[",         "a[",
                               "7",        "Read Me", "_under",    "z",         "aaaaaaaab", "aaaaaaaa",
                               "x.tar.gz", "x]y",     "a]",        "",          "9lives"};
  for (const char* pattern : patterns) {
    for (const char* name : names) {
      EXPECT_EQ(MatchesHostPattern(pattern, name), fnmatch(pattern, name, 0) == 0)
          << "pattern " << pattern << " name " << name;
    }
  }
}

// A character of a UTF-8 name is its whole sequence, for '?' and for a
// class, which fnmatch in the C locale takes byte by byte; bytes that are
// no UTF-8 are characters of their own.
TEST(HostPattern, TakesUtf8CharactersWhole) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"R\xC3\xA9sum\xC3\xA9*", "R\xC3\xA9sum\xC3\xA9.pdf", true},
      {"R?sum?.pdf", "R\xC3\xA9sum\xC3\xA9.pdf", true},
      {"R??sum??.pdf", "R\xC3\xA9sum\xC3\xA9.pdf", false},
      {"?", "\xE2\x82\xAC", true},      // the euro sign, 3 bytes
      {"?", "\xF0\x9F\x93\xB7", true},  // a camera, 4 bytes
      {"??", "\xF0\x9F\x93\xB7", false},
      {"[\xC3\xA9"
       "e]t\xC3\xA9",
       "\xC3\xA9t\xC3\xA9", true},
      {"[!\xC3\xA9]t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // a range of code points: a-grave to y-diaeresis
      {"[a-z]", "\xC3\xA9", false},
      {"r\xC3\xA9sum\xC3\xA9*", "R\xC3\xA9sum\xC3\xA9.pdf", false},  // case counts
      {"R\xC3\x89sum\xC3\xA9*", "R\xC3\xA9sum\xC3\xA9.pdf", false},  // and is not folded beyond ASCII either
      {"?.txt", "\xE9.txt", true},                                   // a Latin-1 byte alone
      {"??.txt", "\xC3.txt", false},                                 // a lead byte without its continuation
      {"[\xE9]", "\xE9", true},
      {"[\xE9]", "\xC3\xA9", false},
      {"*\xC3\xA9", "caf\xC3\xA9", true},
      {"*?", "\xC3\xA9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesHostPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(SearchTest, MatchesLinuxNamesByAHostPattern) {
  WriteTestFile("IMG_20250704_090000.jpg");
  WriteTestFile("R\xC3\xA9sum\xC3\xA9.pdf");
  struct Case {
    const char* mask;
    const char* pattern;
    Names matches;
  };
  const Case cases[] = {
      {"*",
       "*",
       {"A.TXT", "AB.TXT", "ABC.TX", "B.TXT", "DATA.S00", "DATA.S01", "IMG_2025.JPG", "LINK.TXT", "LONGFILE.TEX",
        "README", "R__SUM__.PDF", "X.Y"}},
      {"IMG_2025", "IMG_2025*", {"IMG_2025.JPG"}},
      {"R\xC3\xA9sum", "R\xC3\xA9sum\xC3\xA9*", {"R__SUM__.PDF"}},
      {"*.TXT", "*.txt", {"A.TXT", "AB.TXT", "B.TXT", "LINK.TXT"}},  // b.txt by both rules, the rest by the 8.3 names
      {"L*", "l*", {"LONGFILE.TEX"}},  // not LINK.TXT: case counts, and L* of DOS wants no extension
      {"?.TXT", "?.TXT", {"A.TXT", "B.TXT"}},
      {"X", "x", {}},
      {"*.S0?", "*.S0?", {"DATA.S00", "DATA.S01"}},
      {"*.H", ".H*", {}},                                            // hidden, whatever matches it
      {"*.TXT", "*.TXT", {"A.TXT", "AB.TXT", "B.TXT", "LINK.TXT"}},  // neither a directory, a dead link nor a FIFO
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    DirectorySearch search;
    FindFirstFile(search, c.mask, c.pattern);
    for (FoundFile found; FindNextFile(search, found);) names.push_back(found.name);
    EXPECT_EQ(names, c.matches) << c.pattern;
  }
}

TEST_F(SearchTest, TellsADirectory) {
  ASSERT_EQ(mkdir("Photos", 0755), 0);
  for (const char* path : {"Photos", "PHOTOS", "photos/", "./Photos", "c:photos", "DIR.TXT"})
    EXPECT_TRUE(NamesDirectory(path)) << path;
  for (const char* path : {"README", "PHOTOS.JPG", "nothing", "LINK.TXT", "PIPE.TXT"})
    EXPECT_FALSE(NamesDirectory(path)) << path;
}

void SetWriteTime(const char* path, int64_t unix_seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

TEST_F(SearchTest, ReportsSizeAndLocalWriteTime) {
  // With local time equal to UTC the expected fields hold on every machine.
  setenv("TZ", "UTC0", 1);
  tzset();
  WriteTestFile("SMALL.DAT", "hello");
  SetWriteTime("SMALL.DAT", 951831930);  // 2000-02-29 13:45:30
  // A sparse file past 4 GiB, and a time past 2038, must read the same in both builds.
  int fd = open("HUGE.DAT", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 5 GiB and one byte: cut to 32 bits, the size would read 1073741825.
  ASSERT_EQ(ftruncate(fd, INT64_C(5368709121)), 0);
  close(fd);
  SetWriteTime("HUGE.DAT", INT64_C(4116744000));  // 2100-06-15 12:00:00
  DirectorySearch search;
  ASSERT_TRUE(FindFirstFile(search, "*.DAT"));
  FoundFile huge;
  FoundFile small;
  ASSERT_TRUE(FindNextFile(search, huge));
  ASSERT_TRUE(FindNextFile(search, small));
  EXPECT_STREQ(huge.name, "HUGE.DAT");
  EXPECT_EQ(huge.size, INT64_C(5368709121));
  // An hour counts 2048, a minute 32 and two seconds 1, so the 30 seconds below give 15. A date
  // counts years from 1980: 2100 gives 61647 in all, which needs the full 16 bits.
  EXPECT_EQ(huge.time, 12 * 2048);
  EXPECT_EQ(huge.date, 120 * 512 + 6 * 32 + 15);
  EXPECT_STREQ(small.name, "SMALL.DAT");
  EXPECT_EQ(small.size, 5);
  EXPECT_EQ(small.time, 13 * 2048 + 45 * 32 + 15);
  EXPECT_EQ(small.date, 20 * 512 + 2 * 32 + 29);
}

}  // namespace
