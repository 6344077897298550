/*
 * Checks searches by mask and by plain name against real files, links and directories made for
 * each test. A search is started by FindFirstFile or FindNamedFile, and its matches, the first
 * included, are then fetched with FindNextFile until it gives false. The tests compare them with
 * lists of expected 8.3 names, sizes and times.
 */
#include "platform/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/temp_dir_test.h"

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
