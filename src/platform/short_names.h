// 8.3 names for host names, and the listing of a directory under them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The 8.3 form of a single name: upper case, the part before its last dot cut
// to 8 and the extension to 3 characters, characters DOS does not allow in a
// name replaced by '_'. Wildcards '*' and '?' are kept, so a mask can be
// brought into the same form.
std::string ShortNameOf(std::string_view name);

struct DirectoryEntry {
  std::string host_name;   // as it stands on disk
  std::string short_name;  // its 8.3 name, unique within the directory
};

// Every entry of a host directory (not "." or ".."), each with its 8.3 name,
// in ascending byte order of the host names. A name that is a valid 8.3 name
// apart from case keeps it whatever the directory holds (of several spellings
// of one name, the upper-case one, else the first in byte order). Names that
// had to be cut or changed get their 8.3 form when no other entry wants it,
// else a numeric tail (NAME~1.EXT, NAME~2.EXT, ...) in byte order of the host
// names, never one that another entry holds.
std::vector<DirectoryEntry> ListDirectory(const std::string& host_dir);
