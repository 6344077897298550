// What the programs print, for the expected output of end-to-end tests: the
// banner, the floppy prompts and the listing of command t, and the parts of
// the output that vary from run to run taken out.
#pragma once

#include <cstdint>
#include <string>

const std::string BANNER = "\nSundra  Version 2.00, the file splitter for Linux\n";

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
inline bool IsPrefixOf(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// The run-time line varies with the clock; it is replaced by "Runtime: # seconds.\n".
std::string MaskRuntime(const std::string& out);

// Removes the spinner's steps (a glyph and a backspace); the blank glyph is
// left alone, since it only turns up after many seconds and "\b \b" wipes prompts.
std::string StripSpinner(const std::string& out);

// What the end of every completed command looks like: the summary line, then the run time.
std::string Console(const std::string& out);  // MaskRuntime(StripSpinner(out))

// The floppy prompt for volume `index` of a set, and that prompt as the
// console holds it once it has been wiped again ("\b \b" per character).
std::string PromptFor(const std::string& name, int index, char drive = 'A');
std::string Prompted(const std::string& prompt);

// StripSpinner for runs long enough to draw the blank step too: a blank
// followed by a backspace is a step unless it belongs to a prompt's wipe or is
// the last blank before the twelve backspaces that bring a file name in.
std::string StripAllSpinnerSteps(const std::string& out);
std::string LongConsole(const std::string& out);  // MaskRuntime(StripAllSpinnerSteps(out))

// Lines of the listing of command t.
std::string ListedVolume(const std::string& name, int64_t length);
// The line of a volume that the check against the recovery volumes found
// missing or damaged, or of a file of a recovery volume's name it ignored:
// the volume line with `status` in place of "Sundra file".
std::string ListedVolumeState(const std::string& name, int64_t length, const std::string& status);
std::string ListedFile(const std::string& name, uint32_t size, uint16_t time, uint16_t date, uint32_t crc,
                       const char* mode);
// A long-form record's line: version 2.02 (or 2.01 for the long form's first
// revision), and the host name after two blanks when it differs from the alias.
std::string ListedLongFile(const std::string& name, uint64_t size, uint16_t time, uint16_t date, uint32_t crc,
                           const char* mode, const std::string& host_name, const char* version = "2.02");
