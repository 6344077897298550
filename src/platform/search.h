// The directory search: DOS masks over 8.3 names, and in the long form the
// shell's patterns over the Linux names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

// One match of a directory search.
struct FoundFile {
  char name[13] = {};  // 8.3 form, upper case, zero-terminated
  uint16_t time = 0;   // DOS packed last-write time
  uint16_t date = 0;   // DOS packed last-write date
  int64_t size = 0;
  std::string host_path;  // the Linux file, to be opened as it is
  FileIdentity identity;
  bool named = false;  // named without wildcards, rather than matched by a mask (the caller's to say)
};

struct DirectorySearch {
  std::vector<FoundFile> matches;
  size_t next = 0;
};

// Searches for the ordinary files a mask matches, with DOS mask semantics over
// the 8.3 names: the name and the extension are compared as fields of 8 and 3
// characters; '*' matches the rest of its field, '?' one character or the
// padding. A file whose Linux name `host_pattern` matches (MatchesHostPattern)
// matches as well; an empty pattern matches nothing. Only regular files (links
// followed) that are not hidden match. Matches come in ascending byte order of
// their 8.3 names. Gives false when nothing matches.
bool FindFirstFile(DirectorySearch& search, std::string_view mask, std::string_view host_pattern = {});
// Whether an 8.3 name matches a DOS mask (a single name, no directory) as
// FindFirstFile compares them.
bool MatchesDosMask(std::string_view mask, std::string_view short_name);
bool FindNextFile(DirectorySearch& search, FoundFile& found);

// The one file that a path without wildcards names by its own name, never by
// an 8.3 name: the bytes after the drive prefix naming a regular file exactly,
// else the first entry (in byte order) of its directory, found as by HostPath,
// that differs from its last name only in ASCII case. The match carries the
// file's 8.3 name in its directory. Gives false when there is neither.
bool FindNamedFile(DirectorySearch& search, std::string_view path);

// Whether a Linux name matches a pattern by the shell's rules (fnmatch without
// flags): '*' any run of characters, dots too, '?' one character, '[...]' one
// of a class ('!' or '^' first negates it; ranges and [:alpha:] and the like
// inside), anything else itself, case and all; a '[' that no ']' closes is
// itself. A character is a whole UTF-8 sequence, or one byte that begins none.
bool MatchesHostPattern(std::string_view pattern, std::string_view name);

// Whether a path names a directory, found as by HostPath (the name given to
// chop where a file was meant).
bool NamesDirectory(std::string_view path);
