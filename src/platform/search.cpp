// The directory search: DOS masks over 8.3 names, and in the long form the
// shell's patterns over the Linux names.
#include "platform/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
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

// One character of a Linux name or pattern: a whole UTF-8 sequence, or one
// byte that begins none, given a code above every code point so that it
// equals only itself.
struct Character {
  uint32_t code = 0;
  size_t size = 1;
};
constexpr uint32_t NOT_UTF8 = 0x110000;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

Character CharacterAt(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return Character{lead, 1};
  const Character lone{NOT_UTF8 + lead, 1};
  const size_t size = lead >= 0xC2 && lead <= 0xDF   ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                     : 1;
  if (size == 1 || at + size > text.size()) return lone;
  uint32_t code = lead & (0x7Fu >> size);
  for (size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(next)) return lone;
    code = (code << 6) | (next & 0x3Fu);
  }
  return Character{code, size};
}

// The classes of [:name:], over ASCII alone: the same in every locale.
bool InNamedClass(std::string_view name, uint32_t code) {
  if (code >= 0x80) return false;
  const int c = static_cast<int>(code);
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "punct") return std::ispunct(c) != 0;
  if (name == "xdigit") return std::isxdigit(c) != 0;
  if (name == "cntrl") return std::iscntrl(c) != 0;
  if (name == "graph") return std::isgraph(c) != 0;
  if (name == "print") return std::isprint(c) != 0;
  return false;
}

// Where the class that `[` opens at `open` ends, one past its ']'; npos when
// no ']' closes it. A ']' first in the class is one of its characters.
size_t ClassEnd(std::string_view pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  while (at < pattern.size() && pattern[at] != ']') {
    size_t close = pattern.compare(at, 2, "[:") == 0 ? pattern.find(":]", at + 2) : std::string_view::npos;
    at = close != std::string_view::npos ? close + 2 : at + 1;
  }
  return at < pattern.size() ? at + 1 : std::string_view::npos;
}

bool InClass(std::string_view pattern, size_t open, size_t end, uint32_t code) {
  size_t at = open + 1;
  const size_t last = end - 1;  // the closing ']'
  const bool negated = pattern[at] == '!' || pattern[at] == '^';
  if (negated) ++at;
  bool found = false;
  while (at < last) {
    size_t close = pattern.compare(at, 2, "[:") == 0 ? pattern.find(":]", at + 2) : std::string_view::npos;
    if (close != std::string_view::npos && close < last) {
      found = found || InNamedClass(pattern.substr(at + 2, close - at - 2), code);
      at = close + 2;
      continue;
    }
    const Character low = CharacterAt(pattern, at);
    at += low.size;
    if (at + 1 < last && pattern[at] == '-') {
      const Character high = CharacterAt(pattern, at + 1);
      at += 1 + high.size;
      found = found || (low.code <= code && code <= high.code);
    } else {
      found = found || low.code == code;
    }
  }
  return found != negated;
}

// Whether the pattern's element at `at`, not a '*', matches the character
// `c` of the name; `step` is the element's length in the pattern.
bool ElementMatches(std::string_view pattern, size_t at, Character c, std::string_view bytes, size_t& step) {
  if (pattern[at] == '?') {
    step = 1;
    return true;
  }
  size_t end = pattern[at] == '[' ? ClassEnd(pattern, at) : std::string_view::npos;
  if (end != std::string_view::npos) {
    step = end - at;
    return InClass(pattern, at, end, c.code);
  }
  step = CharacterAt(pattern, at).size;
  return pattern.substr(at, step) == bytes;
}

}  // namespace

// A '*' first matches nothing and takes one more character of the name each
// time the rest fails; only the last '*' need be tried again, since an earlier
// one could only give the later one less to match.
bool MatchesHostPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_n = n;
      continue;
    }
    const Character c = CharacterAt(name, n);
    size_t step = 0;
    if (p < pattern.size() && ElementMatches(pattern, p, c, name.substr(n, c.size), step)) {
      p += step;
      n += c.size;
      continue;
    }
    if (star == std::string_view::npos) return false;
    p = star;
    star_n += CharacterAt(name, star_n).size;
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool NamesDirectory(std::string_view path) {
  struct stat status;
  return stat(HostPath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FindFirstFile(DirectorySearch& search, std::string_view mask, std::string_view host_pattern) {
  search.matches.clear();
  search.next = 0;
  std::string dir = HostDirectoryOf(mask);
  std::string_view name_mask = LastComponentOf(mask);
  for (const DirectoryEntry& entry : ListDirectory(dir)) {
    if (entry.host_name[0] == '.') continue;
    if (MatchesDosMask(name_mask, entry.short_name) ||
        (!host_pattern.empty() && MatchesHostPattern(host_pattern, entry.host_name))) {
      AddMatch(search, dir, entry);
    }
  }
  std::sort(search.matches.begin(), search.matches.end(),
            [](const FoundFile& a, const FoundFile& b) { return std::strcmp(a.name, b.name) < 0; });
  return !search.matches.empty();
}

bool MatchesDosMask(std::string_view mask, std::string_view short_name) {
  return MaskMatches(FieldsOf(ShortNameOf(mask)), FieldsOf(short_name));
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
