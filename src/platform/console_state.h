// What the console knows about standard output, and the bytes it holds back.
// Only the console itself, its tests and the fuzz targets' reset touch this.
#pragma once

#include <array>
#include <cstdint>

constexpr int32_t CONSOLE_BUFFER_SIZE = 4096;

struct ConsoleOutput {
  bool probed = false;    // terminal and utf8 are known; they are asked once
  bool terminal = false;  // standard output is a terminal: nothing is held back
  bool utf8 = false;      // a terminal whose locale is UTF-8: code page 437 is translated
  bool mid_line = false;  // the last byte written is not a line end
  int32_t waiting = 0;    // bytes waiting in buffer
  std::array<char, CONSOLE_BUFFER_SIZE> buffer{};
};
extern ConsoleOutput console_output;
