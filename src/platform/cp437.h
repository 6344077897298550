// How the console's code page 437 text reaches a terminal that speaks UTF-8.
#pragma once

#include <cstdint>

// Writes the UTF-8 form of one code page 437 byte to `out` (room for 3 bytes)
// and gives its length. Bytes below 0x80, control bytes included, stay as they are.
int32_t Cp437ToUtf8(uint8_t byte, char* out);

// Whether the locale named by the environment is UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty decides. Null means unset.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);
