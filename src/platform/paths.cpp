// Program paths to Linux paths.
#include "platform/paths.h"

#include <sys/stat.h>

#include <vector>

#include "platform/short_names.h"
#include "platform/upper_case.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrivePrefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// A name that its 8.3 form gives back, apart from case.
bool IsShortName(std::string_view name) { return EqualIgnoringCase(ShortNameOf(name), name); }

// The first entry of host_dir (in byte order) that differs from `name` only in
// ASCII case; an all upper-case spelling sorts before every other.
bool FindEntryIgnoringCase(const std::vector<DirectoryEntry>& entries, std::string_view name, std::string& host_name) {
  for (const DirectoryEntry& entry : entries) {
    if (EqualIgnoringCase(entry.host_name, name)) {
      host_name = entry.host_name;
      return true;
    }
  }
  return false;
}

// The entry of host_dir that a component names: the one spelled exactly so,
// else the first that differs only in case, else the one whose 8.3 name it is.
// An alias comes last, since it is made up: "ARCHIVE-2024" is archive-2024
// even when the alias ARCHIVE- belongs to another entry, and a component that
// is no 8.3 name is never taken for its cut form. Gives false when there is
// none.
bool FindEntry(const std::string& host_dir, std::string_view component, std::string& host_name) {
  struct stat status;
  if (lstat(Join(host_dir, component).c_str(), &status) == 0) {
    host_name = std::string(component);
    return true;
  }
  std::vector<DirectoryEntry> entries = ListDirectory(host_dir);
  if (FindEntryIgnoringCase(entries, component, host_name)) return true;
  if (!IsShortName(component)) return false;
  std::string short_name = ShortNameOf(component);
  for (const DirectoryEntry& entry : entries) {
    if (entry.short_name == short_name) {
      host_name = entry.host_name;
      return true;
    }
  }
  return false;
}

// Where the directory part of a path ends: after its last separator, or after
// the drive prefix when it has no separator.
size_t DirectoryPartLength(std::string_view path) {
  size_t last = path.find_last_of("\\/");
  if (last != std::string_view::npos) return last + 1;
  return HasDrivePrefix(path) ? 2 : 0;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseOf(a[i]) != UpperCaseOf(b[i])) return false;
  }
  return true;
}

bool EntryAnswersTo(const DirectoryEntry& entry, std::string_view component) {
  return EqualIgnoringCase(entry.host_name, component) ||
         (IsShortName(component) && entry.short_name == ShortNameOf(component));
}

bool ListingHolds(const std::vector<DirectoryEntry>& entries, std::string_view path) {
  std::string_view name = path.substr(DirectoryPartLength(path));
  for (const DirectoryEntry& entry : entries) {
    if (EntryAnswersTo(entry, name)) return true;
  }
  return false;
}

std::string_view WithoutDrive(std::string_view path) { return HasDrivePrefix(path) ? path.substr(2) : path; }

std::string HostPath(std::string_view path) {
  if (HasDrivePrefix(path)) path.remove_prefix(2);
  std::string host = !path.empty() && IsSeparator(path[0]) ? "/" : "";
  // Once a component names nothing, the ones below it cannot exist either.
  bool found = true;
  while (!path.empty()) {
    size_t end = 0;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view component = path.substr(0, end);
    path.remove_prefix(end < path.size() ? end + 1 : end);
    if (component.empty()) continue;
    std::string host_name(component);
    if (found && component != "." && component != "..") found = FindEntry(host, component, host_name);
    host = Join(host, host_name);
  }
  return host;
}

std::string HostPathToCreate(std::string_view path) {
  size_t dir_length = DirectoryPartLength(path);
  std::string dir = HostPath(path.substr(0, dir_length));
  std::string_view name = path.substr(dir_length);
  if (name.empty() || name == "." || name == "..") return Join(dir, name);
  struct stat status;
  std::string host_name(name);
  if (lstat(Join(dir, name).c_str(), &status) != 0) {
    FindEntryIgnoringCase(ListDirectory(dir.empty() ? "." : dir), name, host_name);
  }
  return Join(dir, host_name);
}

std::string HostDirectoryOf(std::string_view path) {
  std::string dir = HostPath(path.substr(0, DirectoryPartLength(path)));
  return dir.empty() ? "." : dir;
}

std::string_view LastComponentOf(std::string_view path) { return path.substr(DirectoryPartLength(path)); }

std::string ShellWord(std::string_view text) {
  bool literal = !text.empty() && text[0] != '~';
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("%+,-./:=@_").find(c) != std::string_view::npos ||
                       static_cast<unsigned char>(c) >= 0x80;
    literal = literal && plain;
  }
  if (literal) return std::string(text);
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
