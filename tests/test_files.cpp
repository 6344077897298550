/*
 * Gives tests whole-file reading and writing, sorted directory listings and data that comes out
 * the same for the same count and seed. Failures are not reported: an unreadable file reads as ""
 * and an unopenable directory lists as empty, so a caller that must tell these apart has to check
 * for itself.
 */
#include "test_files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string RandomBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  // A xorshift state of 0 would stay 0 and give only zero bytes; seed 0 starts from 1.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string TextLike(size_t count, uint32_t seed) {
  static const char* words[] = {"the ",    "volume ", "set ",   "of ",   "sundra ", "splits ", "files ", "into ",
                                "pieces ", "and ",    "joins ", "them ", "back\n",  "again, ", "byte ",  "for "};
  std::string text;
  uint32_t x = seed * 2654435761u + 7;
  while (text.size() < count) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 16];
  }
  // The last word may overshoot: for a count of 5, "the " and "set " make 8 bytes, cut to "the s".
  text.resize(count);
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}
