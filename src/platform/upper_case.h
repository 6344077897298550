// Upper-casing as the program does it for names, masks, commands and switches:
// the letters a to z only, so that every byte above 0x7F stays as it is.
#pragma once

#include <string>

constexpr char UpperCaseOf(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases a to z in place; nothing else changes.
inline void UpperCase(std::string& text) {
  for (char& c : text) c = UpperCaseOf(c);
}

inline std::string UpperCased(std::string text) {
  UpperCase(text);
  return text;
}
