// The banner, the help and information screens, and the name of the file at
// work on a volume's line.
#pragma once

#include <cstdint>

constexpr const char* VERSION = "2.00";

void ShowBanner();
[[noreturn]] void ShowHelp();
[[noreturn]] void ShowInfo();
// The usage text of --help, -h and help: every command and switch with its units.
[[noreturn]] void ShowUsage();
// The program's name and version on a line of their own, for --version.
[[noreturn]] void ShowVersion();

// The name of the file being stored or rebuilt, in the 12 columns a volume's
// line keeps blank for it, over the name before it, the spinner turning after
// it. A log gets the twelve backspaces and the name padded to twelve columns;
// on a terminal a longer name is wiped whole by the next one, and a name that
// would run past the end of the line is shown by its end, after "...".
// StartNameField is given the columns of the line before the field.
void StartNameField(int64_t columns_before);
void ShowFileName(const char* name);
