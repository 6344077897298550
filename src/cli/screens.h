// The banner, the help and information screens.
#pragma once

constexpr const char* VERSION = "2.00";

void ShowBanner();
[[noreturn]] void ShowHelp();
[[noreturn]] void ShowInfo();
