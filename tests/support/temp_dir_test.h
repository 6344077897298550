// The temporary directory every test works in, and small files written into it.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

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

// A fresh directory under /tmp, removed with everything in it at the end; one
// that is entered is the current directory while it lives.
struct TempDir {
  enum Entry { STAY, ENTER };
  std::string path;
  std::string previous;  // the current directory it was entered from
  explicit TempDir(Entry entry = STAY) {
    char name[] = "/tmp/sundra-test-XXXXXX";
    if (mkdtemp(name) == nullptr) abort();
    path = name;
    if (entry == ENTER) {
      char here[4096];
      if (getcwd(here, sizeof here) == nullptr || chdir(path.c_str()) != 0) abort();
      previous = here;
    }
  }
  ~TempDir() {
    if (!previous.empty() && chdir(previous.c_str()) != 0) abort();
    nftw(path.c_str(), RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A test that runs in a fresh directory of its own.
class InTempDir : public ::testing::Test {
 protected:
  TempDir temp{TempDir::ENTER};
  const std::string dir = temp.path;
};
