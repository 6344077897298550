// The directory search: DOS masks over 8.3 names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One match of a directory search.
struct FoundFile {
  char name[13] = {};   // 8.3 form, upper case, zero-terminated
  uint16_t time = 0;    // DOS packed last-write time
  uint16_t date = 0;    // DOS packed last-write date
  int64_t size = 0;
};

struct DirectorySearch {
  std::vector<FoundFile> matches;
  size_t next = 0;
};

// Searches for the ordinary files a mask matches, with DOS mask semantics over
// the 8.3 names: the name and the extension are compared as fields of 8 and 3
// characters; '*' matches the rest of its field, '?' one character or the
// padding. Only regular files (links followed) that are not hidden match.
// Matches come in ascending byte order of their 8.3 names. Gives false when
// nothing matches.
bool FindFirstFile(DirectorySearch& search, std::string_view mask);
bool FindNextFile(DirectorySearch& search, FoundFile& found);
