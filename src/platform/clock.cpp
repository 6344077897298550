// The timer ticks and the calendar clock.
#include "platform/clock.h"

#include <time.h>

namespace {

int64_t MonotonicMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t StartMicroseconds() {
  static const int64_t start = MonotonicMicroseconds();
  return start;
}

// Ticks count from the start of the program, not from the first call.
const int64_t PROGRAM_START = StartMicroseconds();

}  // namespace

// 18.2 ticks a second is 91 ticks in 5 seconds. The count wraps as a signed
// 32-bit value would, after about three and a half years.
int32_t ClockTicks() {
  int64_t ticks = (MonotonicMicroseconds() - StartMicroseconds()) * 91 / 5000000;
  return static_cast<int32_t>(static_cast<uint32_t>(ticks));
}

int32_t CalendarSeconds() { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(time(nullptr)))); }

int64_t CalendarNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
