// The progress spinner: a character that turns while a long operation runs.
#pragma once

#include <cstdint>

struct Spinner {
  int32_t interval = 40;   // clock ticks between two steps
  int32_t next_tick = -1;  // tick after which the next step is drawn: the first call draws at once
  uint16_t position = 0;   // glyph drawn last
  int32_t countdown = 1;   // calls left before the clock is read again
};
extern Spinner spinner;

// Reading the clock costs far more than a byte of work, so Spin only looks at
// it every SPIN_CALLS_PER_CLOCK_READ calls; a step is still drawn at most once
// per interval, and the first call draws at once.
constexpr int32_t SPIN_CALLS_PER_CLOCK_READ = 4096;

void SpinStep();

// Draws the next spinner step if it is due.
inline void Spin() {
  if (--spinner.countdown <= 0) SpinStep();
}

// Stands for `calls` calls of Spin in a loop that moves a block of bytes per
// step: the countdown sees the same number of calls, and a block takes far
// less than an interval, so at most one step is due within it.
inline void SpinCalls(int32_t calls) {
  spinner.countdown -= calls;
  if (spinner.countdown <= 0) SpinStep();
}
