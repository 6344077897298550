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
// in ascending byte order of the host names. Each entry gets its 8.3 form;
// names whose form collides with another entry's get a numeric tail
// (NAME~1.EXT, NAME~2.EXT, ...) in a deterministic order, names that are their
// own upper-case 8.3 form keeping it.
std::vector<DirectoryEntry> ListDirectory(const std::string& host_dir);
