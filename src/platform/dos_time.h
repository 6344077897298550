// File times in the DOS packed form.
#pragma once

#include <cstdint>

// DOS packed time and date of a moment in local time, held within 1980-01-01
// 00:00:00 and 2107-12-31 23:59:58.
struct PackedTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
PackedTime PackDosTime(int64_t unix_seconds);

// The moment a DOS packed time and date name in local time, in seconds since
// 1970 UTC; false when the fields name no moment (a month 0 or 13, an hour 24,
// ...).
bool UnpackDosTime(PackedTime packed, int64_t& unix_seconds);
