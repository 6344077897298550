// Files for end-to-end tests: reading and writing them whole, listing a
// directory, and deterministic data to store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
std::vector<std::string> ListNames(const std::string& dir);  // sorted, without "." and ".."

// A Linux path as the program takes it: a leading '/' would be a switch.
inline std::string DosPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Deterministic test data.
std::string RandomBytes(size_t count, uint32_t seed);
std::string TextLike(size_t count, uint32_t seed);

std::string Upper(std::string text);
