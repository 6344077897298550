#include "cli/spin.h"

#include "platform/clock.h"
#include "platform/console.h"

Spinner spinner;

namespace {
// Code page 437: space, middle dot, bullet, small square, full block, ...
constexpr uint8_t GLYPHS[8] = {0x20, 0xFA, 0xF9, 0xFE, 0xDB, 0xFE, 0xF9, 0xFA};
}  // namespace

// A log or a pipe gets no steps: a glyph and a backspace every two seconds
// would only break its lines for grep and the like.
void SpinStep() {
  spinner.countdown = SPIN_CALLS_PER_CLOCK_READ;
  if (!ConsoleIsTerminal()) return;
  if (!(ClockTicks() > spinner.next_tick)) return;
  spinner.position = static_cast<uint16_t>((spinner.position + 1) % 8);
  Print("%c\b", GLYPHS[spinner.position]);
  spinner.next_tick = ClockTicks() + spinner.interval;
}
