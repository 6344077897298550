// The timer ticks and the calendar clock.
#pragma once

#include <cstdint>

// Timer ticks since start, 18.2 a second, from a monotonic clock.
int32_t ClockTicks();

// Calendar time in seconds; only differences are used.
int32_t CalendarSeconds();

// The calendar time to the nanosecond, since 1970-01-01 UTC.
int64_t CalendarNanoseconds();
