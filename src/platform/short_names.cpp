// 8.3 names for host names, and the listing of a directory under them.
#include "platform/short_names.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/upper_case.h"

namespace {

constexpr size_t NAME_FIELD = 8;
constexpr size_t EXTENSION_FIELD = 3;

// The characters DOS accepts in a name, besides letters and digits:
// ! # $ % & ' ( ) - @ ^ _ ` { } ~. Everything else (control bytes, space,
// " * + , . / : ; < = > ? [ \ ] |, DEL and every byte from 0x80 up) becomes '_'.
bool IsShortNameCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

void AppendField(std::string& out, std::string_view part, size_t width, bool keep_wildcards) {
  for (size_t i = 0; i < part.size() && i < width; ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (IsShortNameCharacter(c) || (keep_wildcards && (c == '*' || c == '?'))) {
      out += UpperCaseOf(static_cast<char>(c));
    } else {
      out += '_';
    }
  }
}

// The extension follows the last dot; a dot in front (a hidden name such as
// ".profile") starts no extension, so such a name never has an empty name field.
// Dots before the last one are not allowed in the name field and become '_'.
std::string ShortForm(std::string_view name, bool keep_wildcards) {
  size_t dot = name.rfind('.');
  if (dot == 0) dot = std::string_view::npos;
  std::string out;
  AppendField(out, name.substr(0, dot), NAME_FIELD, keep_wildcards);
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    out += '.';
    AppendField(out, name.substr(dot + 1), EXTENSION_FIELD, keep_wildcards);
  }
  return out;
}

// The first of NAME~1.EXT, NAME~2.EXT, ... that no entry holds, the name part
// shortened so that it stays within 8 characters.
std::string NumericTail(const std::string& form, std::set<std::string>& taken,
                        std::map<std::string, uint32_t>& next_number) {
  size_t dot = form.find('.');
  std::string base = form.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : form.substr(dot);
  uint32_t& number = next_number[form];
  while (true) {
    std::string tail = "~" + std::to_string(++number);
    std::string candidate = base.substr(0, NAME_FIELD > tail.size() ? NAME_FIELD - tail.size() : 0) + tail + extension;
    if (taken.insert(candidate).second) return candidate;
  }
}

// An entry keeps its 8.3 form when neither a name already given nor another
// entry of the group wants it; the colliding ones take numeric tails in the
// group's order (ascending host names).
void GiveShortNames(const std::vector<DirectoryEntry*>& group, std::set<std::string>& taken) {
  std::map<std::string, int32_t> wanted;
  for (const DirectoryEntry* entry : group) ++wanted[entry->short_name];
  std::vector<DirectoryEntry*> colliding;
  for (DirectoryEntry* entry : group) {
    if (wanted[entry->short_name] == 1 && taken.count(entry->short_name) == 0) {
      taken.insert(entry->short_name);
    } else {
      colliding.push_back(entry);
    }
  }
  std::map<std::string, uint32_t> next_number;
  for (DirectoryEntry* entry : colliding) entry->short_name = NumericTail(entry->short_name, taken, next_number);
}

// A name that is a valid 8.3 name apart from case keeps that name whatever else
// the directory holds: first the names that are their own upper-case 8.3 form,
// as a DOS directory would hold them, then the others of that kind in byte
// order (so that of readme.txt and README.TXT only one can have it). Only the
// rest, names that had to be cut or changed, and those that lost their name to
// another spelling, are left to GiveShortNames. Hidden entries come last, so
// that a hidden file can never change the name under which a visible one is
// found.
void AssignShortNames(std::vector<DirectoryEntry>& entries) {
  std::set<std::string> taken;
  std::vector<bool> named(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    DirectoryEntry& entry = entries[i];
    entry.short_name = ShortForm(entry.host_name, false);
    if (entry.short_name == entry.host_name) named[i] = taken.insert(entry.short_name).second;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    DirectoryEntry& entry = entries[i];
    if (!named[i] && entry.short_name == UpperCased(entry.host_name)) named[i] = taken.insert(entry.short_name).second;
  }
  std::vector<DirectoryEntry*> visible;
  std::vector<DirectoryEntry*> hidden;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (named[i]) continue;
    if (entries[i].host_name[0] == '.') {
      hidden.push_back(&entries[i]);
    } else {
      visible.push_back(&entries[i]);
    }
  }
  GiveShortNames(visible, taken);
  GiveShortNames(hidden, taken);
}

}  // namespace

std::string ShortNameOf(std::string_view name) { return ShortForm(name, true); }

std::vector<DirectoryEntry> ListDirectory(const std::string& host_dir) {
  std::vector<DirectoryEntry> entries;
  DIR* dir = opendir(host_dir.empty() ? "." : host_dir.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), std::string()});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.host_name < b.host_name; });
  AssignShortNames(entries);
  return entries;
}
