// The banner, the help and information screens.
#pragma once

constexpr const char* VERSION = "2.00";

void ShowBanner();
[[noreturn]] void ShowHelp();
[[noreturn]] void ShowInfo();
// The usage text of --help, -h and help: every command and switch with its units.
[[noreturn]] void ShowUsage();
// The program's name and version on a line of their own, for --version.
[[noreturn]] void ShowVersion();
