/*
 * Turns captured program output into text that can be compared exactly, and builds the lines a
 * test expects to find in it. The cleaning functions drop spinner steps and replace the run time,
 * which differ from run to run; the others format prompts and listing lines from plain values.
 * They share no state beyond constant patterns built on first use, so they can be called in any
 * order.
 */
#include "console_text.h"

#include <cstdio>
#include <regex>

std::string MaskRuntime(const std::string& out) {
  // The optional minus also covers a negative run time.
  static const std::regex runtime("Runtime: -?[0-9]+ seconds\\.\n");
  return std::regex_replace(out, runtime, "Runtime: # seconds.\n");
}

std::string StripSpinner(const std::string& out) {
  static const std::regex step("[\xFA\xF9\xFE\xDB]\x08");
  return std::regex_replace(out, step, "");
}

// The spinner goes first, so that a step drawn inside the run-time line cannot keep the pattern
// from matching.
std::string Console(const std::string& out) { return MaskRuntime(StripSpinner(out)); }

std::string PromptFor(const std::string& name, int index, char drive) {
  char prompt[160];
  // Name SET, index 3 and drive A give "Insert disk for SET.s03 into drive A: and press a key...".
  snprintf(prompt, sizeof prompt, "Insert disk for %s.s%02d into drive %c: and press a key...", name.c_str(), index,
           drive);
  return prompt;
}

std::string Prompted(const std::string& prompt) {
  std::string wiped = prompt;
  for (size_t i = 0; i < prompt.size(); ++i) wiped += "\b \b";
  return wiped;
}

std::string StripAllSpinnerSteps(const std::string& out) {
  static const std::string ASK = "Insert disk for ";
  static const std::string KEY = "and press a key...";
  std::string kept;
  size_t i = 0;
  while (i < out.size()) {
    // A prompt is copied whole together with its wipe, because the blanks in "\b \b" would
    // otherwise be taken for spinner steps.
    if (out.compare(i, ASK.size(), ASK) == 0) {
      size_t end = out.find(KEY, i);
      if (end != std::string::npos) {
        end += KEY.size();
        while (out.compare(end, 3, "\b \b") == 0) end += 3;
        kept.append(out, i, end - i);
        i = end;
        continue;
      }
    }
    // char may be signed, and then a glyph such as 0xFA would be negative and never equal the
    // constants below.
    unsigned char c = static_cast<unsigned char>(out[i]);
    bool before_backspace = i + 1 < out.size() && out[i + 1] == '\b';
    if (before_backspace && (c == 0xFA || c == 0xF9 || c == 0xFE || c == 0xDB)) {
      i += 2;
      continue;
    }
    if (before_backspace && c == ' ') {
      size_t run = 0;
      while (i + 1 + run < out.size() && out[i + 1 + run] == '\b') ++run;
      // Exactly 12 backspaces mark the return to the start of a name field, so that blank stays;
      // with any other count the blank and one backspace are dropped.
      if (run != 12) {
        i += 2;
        continue;
      }
    }
    kept += out[i++];
  }
  return kept;
}

std::string LongConsole(const std::string& out) { return MaskRuntime(StripAllSpinnerSteps(out)); }

std::string ListedVolume(const std::string& name, int64_t length) {
  char line[128];
  snprintf(line, sizeof line, "%-12s %9lld ---------------------------------- Sundra file\n", name.c_str(),
           static_cast<long long>(length));
  return line;
}

std::string ListedVolumeState(const std::string& name, int64_t length, const std::string& status) {
  char line[160];
  snprintf(line, sizeof line, "%-12s %9lld ---------------------------------- %s\n", name.c_str(),
           static_cast<long long>(length), status.c_str());
  return line;
}

std::string ListedFile(const std::string& name, uint32_t size, uint16_t time, uint16_t date, uint32_t crc,
                       const char* mode) {
  char line[160];
  // Unpacks DOS stamps: time 0x6C4F gives 13:34:30, as seconds are stored halved, and date 0x5865
  // gives 03/05/24, with years counted from 1980.
  snprintf(line, sizeof line, "%-12s %9u %02d:%02d:%02d %02d/%02d/%02d 2.00    %08X %s\n", name.c_str(), size,
           time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, (date >> 5) & 0x0F, date & 0x1F,
           ((date >> 9) + 1980) % 100, crc, mode);
  return line;
}

std::string ListedLongFile(const std::string& name, uint64_t size, uint16_t time, uint16_t date, uint32_t crc,
                           const char* mode, const std::string& host_name, const char* version) {
  char line[160];
  snprintf(line, sizeof line, "%-12s %9llu %02d:%02d:%02d %02d/%02d/%02d %s    %08X %s", name.c_str(),
           static_cast<unsigned long long>(size), time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, (date >> 5) & 0x0F,
           date & 0x1F, ((date >> 9) + 1980) % 100, version, crc, mode);
  // The host name is added outside the fixed buffer, so a long one is not cut.
  return std::string(line) + (host_name != name ? "  " + host_name : std::string()) + "\n";
}
