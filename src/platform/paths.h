// Paths as the program writes them, and the Linux files they name.
//
// The program speaks DOS paths: an optional drive prefix "X:", '\' or '/' as
// separators, names upper-cased. There is one Linux tree, so the drive is kept
// in every text but ignored here: a drive-relative path is relative to the
// current directory and a rooted one to /. Each component is found the way DOS
// would find it: the entry spelled exactly so, else the entry whose 8.3 name it
// is, else the first entry (in byte order) that differs from it only in case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Linux path for a program path. Components that name nothing are kept as
// spelled, so a file about to be created gets the program's own spelling.
std::string HostPath(std::string_view path);

// The 8.3 form of a single name: upper case, the part before its last dot cut
// to 8 and the extension to 3 characters, characters DOS does not allow in a
// name replaced by '_'. Wildcards '*' and '?' are kept, so a mask can be
// brought into the same form.
std::string ShortNameOf(std::string_view name);

// Upper-cases a to z in place; nothing else changes.
void UpperCase(std::string& text);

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

// The Linux directory that holds the file a program path names: its part up to
// the last separator (or the drive prefix), through HostPath; "." when that
// part is empty.
std::string HostDirectoryOf(std::string_view path);

// The part of a program path after its directory part.
std::string_view LastComponentOf(std::string_view path);
