// The input of the walk fuzz target: a flags byte (bit 0 splice, bits 1-2 the
// -c switch for splice, 3 none), then up to three volumes separated by
// VOLUME_SEPARATOR. The test suite replays fuzz/regressions in the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* VOLUME_SEPARATOR = "#VOLUME#";

struct WalkInput {
  bool splice = false;
  int command_mode = -1;  // the -c:N switch for splice, -1 none
  std::vector<std::string> volumes;
};

inline WalkInput SplitWalkInput(const uint8_t* data, size_t size) {
  WalkInput input;
  if (size == 0) return input;
  uint8_t flags = data[0];
  input.splice = (flags & 1) != 0;
  int mode = (flags >> 1) & 3;
  input.command_mode = mode == 3 ? -1 : mode;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string separator = VOLUME_SEPARATOR;
  size_t start = 0;
  while (input.volumes.size() < 2) {
    size_t at = rest.find(separator, start);
    if (at == std::string::npos) break;
    input.volumes.push_back(rest.substr(start, at - start));
    start = at + separator.size();
  }
  input.volumes.push_back(rest.substr(start));
  return input;
}
