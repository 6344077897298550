#include "cli/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/fatal.h"
#include "platform/upper_case.h"

Options options;
FileSpecList file_specs;

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A size as people write it: a decimal number, with the leading white space
// and sign that the C library's atol takes, in 64 bits in both builds, then
// nothing or a unit: K, M or G for 1024, 1024² or 1024³, KB, MB or GB for
// 1000, 1000² or 1000³, in either case. Any other text is refused, since
// reading a number up to its first other character makes "2048.5K" a size of
// 2 KB. Values are held within 64 bits instead of wrapping.
int64_t ParseSize(const char* argument) {
  const char* text = argument + 3;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  const char* digits = text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int64_t digit = *text - '0';
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  char unit = UpperCaseOf(text[0]);
  int32_t steps = unit == 'K' ? 1 : unit == 'M' ? 2 : unit == 'G' ? 3 : 0;
  bool decimal = steps > 0 && UpperCaseOf(text[1]) == 'B';
  const char* end = text + (steps > 0 ? 1 : 0) + (decimal ? 1 : 0);
  if (text == digits || *end != '\0') {
    FatalError(1,
               "Invalid file size: %s\n"
               "Give a whole number of bytes, which may end in K, M or G (1024, 1024^2 or\n"
               "1024^3 bytes) or in KB, MB or GB (1000, 1000^2 or 1000^3): -s:1440K, -s:1MB.\n",
               argument);
  }
  int64_t multiplier = 1;
  for (int32_t i = 0; i < steps; ++i) multiplier *= decimal ? 1000 : 1024;
  value = value > INT64_MAX / multiplier ? INT64_MAX : value * multiplier;
  return negative ? -value : value;
}

// 1 to 100 in decimal digits and nothing else: a count is not a size, and a
// typing slip must not write another number of volumes than meant.
int16_t ParseRecoveryCount(const char* text) {
  int32_t count = 0;
  size_t digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9' && digits < 4; ++digits) count = count * 10 + (text[digits] - '0');
  if (digits == 0 || text[digits] != '\0' || count < 1 || count > 100) {
    FatalError(1, "Invalid number of recovery volumes: give 1 to 100.\n");
  }
  return static_cast<int16_t>(count);
}

// The switches of Linux words: they are typed as Linux programs spell theirs.
constexpr const char* JSON_SWITCH = "--json";
constexpr const char* SPANS_SWITCH = "--spans";
constexpr std::string_view FILTER_SWITCH = "--filter=";
constexpr std::string_view FROM_SWITCH = "--from=";

// The command every volume goes through (--filter, as GNU split takes it) or
// comes from (--from): one, run by the shell, so two would leave one of them
// unused.
void TakeCommand(std::string& taken, const char* name, const char* command, const char* way) {
  if (!taken.empty()) FatalError(1, "Specify %s only once: every volume %s one command.\n", name, way);
  if (*command == '\0') FatalError(1, "No command specified: %s=COMMAND, run by /bin/sh with $FILE.\n", name);
  taken = command;
}

// The switches of more than a letter; false for any other argument.
bool ParseWordSwitch(const char* argument) {
  if (std::strcmp(argument, JSON_SWITCH) == 0) {
    options.json = true;
  } else if (std::string_view(argument).substr(0, FILTER_SWITCH.size()) == FILTER_SWITCH) {
    TakeCommand(options.filter, "--filter", argument + FILTER_SWITCH.size(), "goes through");
  } else if (std::strcmp(argument, SPANS_SWITCH) == 0) {
    options.spans = true;
  } else if (std::string_view(argument).substr(0, FROM_SWITCH.size()) == FROM_SWITCH) {
    TakeCommand(options.from, "--from", argument + FROM_SWITCH.size(), "comes from");
  } else {
    return false;
  }
  return true;
}

void ParseSwitch(const char* argument) {
  if (ParseWordSwitch(argument)) return;
  switch (UpperCaseOf(argument[1])) {
    case 'C':
      if (argument[2] != ':') {
        options.mode = MODE_HUFFMAN;
      } else {
        options.mode = static_cast<uint8_t>(UpperCaseOf(argument[3]) - '0');
        if (options.mode > LAST_MODE) FatalError(1, "Invalid compression type.\n");
      }
      break;
    case 'F':
      // Anything but a letter would name the volumes "/:WORK.S00" or ".:WORK.S00".
      if (argument[2] != ':' || UpperCaseOf(argument[3]) < 'A' || UpperCaseOf(argument[3]) > 'Z') {
        FatalError(1, "No drive letter specified.\n");
      }
      options.drive = static_cast<int16_t>(UpperCaseOf(argument[3]) - 'A');
      break;
    case 'S':
      if (argument[2] != ':') FatalError(1, "No file size specified.\n");
      options.limit = ParseSize(argument);
      if (options.limit < 1024) FatalError(1, "Minimum sundra filesize is 1024 bytes.\n");
      break;
    case 'L':
      options.long_form = true;
      break;
    case 'P':
      options.progress = true;
      break;
    case 'R':
      if (argument[2] != ':') FatalError(1, "No number of recovery volumes specified.\n");
      options.recovery = ParseRecoveryCount(argument + 3);
      break;
    default:
      FatalErrorNaming(1, "sundra: " + std::string(argument) + ": unknown switch; sundra help lists them\n",
                       "Unknown switch.\n");
  }
}

// A switch never holds a second '/': "/mnt/usb/work" is a Linux path, while
// "/s:1024" and a one-level "/name" are switches, as on DOS. A '-' alone is
// standard input or output.
bool IsSwitch(const char* argument) {
  if (argument[0] == '-') return argument[1] != '\0';
  return argument[0] == '/' && std::strchr(argument + 1, '/') == nullptr;
}

void AppendFileSpec(FileSpec* entry) {
  FileSpec** end = &file_specs.first;
  while (*end != nullptr) end = &(*end)->next;
  *end = entry;
  ++file_specs.count;
}

// Whether a path fits the host's limits: the whole of it, and each name in it.
bool FitsHostLimits(std::string_view path) {
  if (path.size() >= PATH_MAX) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

// Drive, directory, name and extension of a file argument. A path the host
// cannot open is refused rather than cut, since cutting it would name another
// directory.
FileSpec* SplitFileArgument(const char* argument) {
  std::string_view text(argument);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);

  int16_t drive = -1;
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') {
    drive = static_cast<int16_t>(UpperCaseOf(text[0]) - 'A');
    text.remove_prefix(2);
  }
  if (!FitsHostLimits(text)) FatalError(1, "\nFile name too long: %s\n", argument);
  size_t last_separator = text.find_last_of("\\/");
  size_t component_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  std::string_view component = text.substr(component_start);
  if (component == "." || component == "..") component_start = text.size();
  std::string_view dir = text.substr(0, component_start);

  auto* entry = new FileSpec;
  entry->drive = drive;
  entry->dir = std::string(dir);

  component = text.substr(component_start);
  size_t dot = component.rfind('.');
  std::string_view name = component.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : component.substr(dot);
  entry->name = std::string(name);
  entry->ext = std::string(ext);
  return entry;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `width` bytes of a typed name, as DOS cut it, but never half of a
// UTF-8 sequence; bytes that are no UTF-8 are cut where DOS cut them.
std::string_view CutName(std::string_view name, size_t width) {
  if (name.size() <= width) return name;
  size_t cut = width;
  while (cut + 3 > width && cut > 0 && IsUtf8Continuation(name[cut])) --cut;
  return name.substr(0, IsUtf8Continuation(name[cut]) ? width : cut);
}

}  // namespace

std::string WithDrive(const FileSpec& entry, const std::string& rest) {
  if (entry.drive == -1) return UpperCased(rest);
  return UpperCased(std::string(1, static_cast<char>('A' + entry.drive)) + ":" + rest);
}

std::string MaskText(const FileSpec& entry) {
  return WithDrive(entry, entry.dir + std::string(CutName(entry.name, 8)) + std::string(CutName(entry.ext, 4)));
}

bool IsStandardStream(const FileSpec& entry) {
  return entry.drive == -1 && entry.dir.empty() && entry.name == "-" && entry.ext.empty();
}

int16_t StandardStreamsAfterSet() {
  int16_t count = 0;
  for (const FileSpec* entry = file_specs.first->next; entry != nullptr; entry = entry->next) {
    if (IsStandardStream(*entry)) ++count;
  }
  return count;
}

std::vector<const FileSpec*> NamesAfterSet() {
  std::vector<const FileSpec*> names;
  if (file_specs.set_alone) return names;
  for (const FileSpec* entry = file_specs.first->next; entry != nullptr; entry = entry->next) {
    if (!IsStandardStream(*entry) && !entry->switch_shaped) names.push_back(entry);
  }
  return names;
}

bool NamesStandardStreamAfterSet(int argc, const char* const* argv) {
  int next = 2;
  while (next < argc && IsSwitch(argv[next])) ++next;
  for (++next; next < argc; ++next) {
    const char* argument = argv[next];
    while (*argument == ' ') ++argument;
    if (std::strcmp(argument, "-") == 0) return true;
  }
  return false;
}

bool NamesJsonSwitch(int argc, const char* const* argv) {
  for (int next = 2; next < argc && IsSwitch(argv[next]); ++next) {
    if (std::strcmp(argv[next], JSON_SWITCH) == 0) return true;
  }
  return false;
}

void ClearFileSpecs() {
  while (file_specs.first != nullptr) {
    FileSpec* entry = file_specs.first;
    file_specs.first = entry->next;
    delete entry;
  }
  file_specs.count = 0;
  file_specs.set_alone = false;
}

void ParseCommandLine(int argc, const char* const* argv) {
  options = Options{};
  ClearFileSpecs();
  int next = 2;
  for (;;) {
    if (next >= argc) FatalError(1, "No filename specified.\n");
    if (!IsSwitch(argv[next])) break;
    ParseSwitch(argv[next]);
    ++next;
  }
  for (; next < argc; ++next) {
    FileSpec* entry = SplitFileArgument(argv[next]);
    entry->switch_shaped = IsSwitch(argv[next]);
    AppendFileSpec(entry);
  }
  if (file_specs.count == 1) {
    file_specs.set_alone = true;
    // A single argument names both the set (without its extension) and the file.
    auto* copy = new FileSpec(*file_specs.first);
    copy->next = nullptr;
    AppendFileSpec(copy);
    file_specs.first->ext.clear();
  }
}
