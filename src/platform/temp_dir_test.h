// A fresh temporary directory as the current directory of a platform test, and
// small files written into it.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

inline void WriteTestFile(const std::string& path, std::string_view bytes = "x") {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

inline int RemoveTreeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;  // go on with the rest whatever happens to one entry
}

// The program's spelling of an absolute host path: upper case, backslashes,
// on drive C:.
inline std::string ProgramSpelling(const std::string& host_path) {
  std::string spelled = "C:";
  for (char c : host_path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    spelled += c;
  }
  return spelled;
}

// TZ as a test found it, put back afterwards: the packed times depend on it.
struct SavedTimeZone {
  bool had = false;
  std::string value;
  void Save() {
    const char* tz = getenv("TZ");
    had = tz != nullptr;
    if (had) value = tz;
  }
  void Restore() {
    if (had) {
      setenv("TZ", value.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
};

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_dir = previous;
    char name[] = "/tmp/sundra-platform-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_dir.c_str()), 0);
    nftw(dir.c_str(), RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string dir;
  std::string previous_dir;
};
