// The directory search: DOS masks over 8.3 names.
#include "platform/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dos_time.h"
#include "platform/paths.h"
#include "platform/short_names.h"

namespace {

constexpr size_t NAME_FIELD = 8;
// Both fields together; the dot is not stored, which leaves 3 for the extension.
constexpr size_t FIELDS = 11;

// An 8.3 name (or mask) as DOS compares it: the name padded to 8 characters and
// the extension to 3, a '*' turned into '?' up to the end of its field.
std::array<char, FIELDS> FieldsOf(std::string_view short_name) {
  std::array<char, FIELDS> fields;
  fields.fill(' ');
  size_t dot = short_name.find('.');
  std::string_view name = short_name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : short_name.substr(dot + 1);
  auto fill = [&fields](std::string_view part, size_t start, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        // A star ends its field, so what follows it there is dropped: "A*B" compares like "A*".
        std::fill(fields.begin() + start + i, fields.begin() + start + width, '?');
        return;
      }
      fields[start + i] = part[i];
    }
  };
  fill(name, 0, NAME_FIELD);
  fill(extension, NAME_FIELD, FIELDS - NAME_FIELD);
  return fields;
}

bool MaskMatches(const std::array<char, FIELDS>& mask, const std::array<char, FIELDS>& name) {
  for (size_t i = 0; i < FIELDS; ++i) {
    if (mask[i] != '?' && mask[i] != name[i]) return false;
  }
  return true;
}

// Adds the entry of `dir` to the matches when it is a regular file (links
// followed).
bool AddMatch(DirectorySearch& search, const std::string& dir, const DirectoryEntry& entry) {
  FoundFile found;
  found.host_path = dir + '/' + entry.host_name;
  struct stat status;
  // A link that leads nowhere, or a file gone since the listing, fails here and is passed over.
  if (stat(found.host_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // The name starts out zeroed and at most 12 characters are copied, so the terminator survives.
  std::memcpy(found.name, entry.short_name.data(), std::min(entry.short_name.size(), sizeof found.name - 1));
  PackedTime written = PackDosTime(static_cast<int64_t>(status.st_mtime));
  found.time = written.time;
  found.date = written.date;
  found.size = static_cast<int64_t>(status.st_size);
  found.identity.exists = true;
  found.identity.device = static_cast<uint64_t>(status.st_dev);
  found.identity.inode = static_cast<uint64_t>(status.st_ino);
  search.matches.push_back(found);
  return true;
}

}  // namespace

bool FindFirstFile(DirectorySearch& search, std::string_view mask) {
  search.matches.clear();
  search.next = 0;
  std::string dir = HostDirectoryOf(mask);
  // The mask is cut and upper-cased like the names it is compared with, so a long mask can still
  // match.
  std::array<char, FIELDS> mask_fields = FieldsOf(ShortNameOf(LastComponentOf(mask)));
  for (const DirectoryEntry& entry : ListDirectory(dir)) {
    // Tested on the real name, since the 8.3 form of a hidden file starts with '_' instead of a
    // dot.
    if (entry.host_name[0] == '.') continue;
    if (MaskMatches(mask_fields, FieldsOf(entry.short_name))) AddMatch(search, dir, entry);
  }
  // The listing comes in order of real names, which can differ: "B.TXT" precedes "a.txt" there,
  // but A.TXT must come first here.
  std::sort(search.matches.begin(), search.matches.end(),
            [](const FoundFile& a, const FoundFile& b) { return std::strcmp(a.name, b.name) < 0; });
  return !search.matches.empty();
}

bool FindNextFile(DirectorySearch& search, FoundFile& found) {
  if (search.next >= search.matches.size()) return false;
  // The first match is handed out here too; the Find calls that start a search just fill the list
  // and reset the position.
  found = search.matches[search.next++];
  return true;
}

bool FindNamedFile(DirectorySearch& search, std::string_view path) {
  search.matches.clear();
  search.next = 0;
  // First the path is taken as a Linux path, in which a backslash is part of a name. Hidden files
  // are found as well, unlike in a mask search.
  std::string_view exact = WithoutDrive(path);
  size_t slash = exact.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(exact.substr(0, slash));
  std::string_view name = slash == std::string_view::npos ? exact : exact.substr(slash + 1);
  // The directory is listed, rather than the file looked up directly, because the match needs its
  // 8.3 name.
  for (const DirectoryEntry& entry : ListDirectory(dir)) {
    if (entry.host_name == name && AddMatch(search, dir, entry)) return true;
  }
  dir = HostDirectoryOf(path);
  name = LastComponentOf(path);
  for (const DirectoryEntry& entry : ListDirectory(dir)) {
    // An entry that is no regular file is refused by AddMatch, and the search goes on to the next
    // that differs only in case.
    if (EqualIgnoringCase(entry.host_name, name) && AddMatch(search, dir, entry)) return true;
  }
  return false;
}
