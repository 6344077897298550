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

// The fields of a packed time and date as DOS lays them out, as they stand:
// the year in full, the month and day from 1, the seconds in steps of two.
struct DosFields {
  int32_t year = 0, month = 0, day = 0;
  int32_t hour = 0, minute = 0, second = 0;
};
DosFields UnpackDosFields(PackedTime packed);
// Whether each field is within its range (an hour below 24, a month of 1 to
// 12, a day from 1); a 31st of a short month passes.
bool DosFieldsInRange(const DosFields& fields);

// The moment a DOS packed time and date name in local time, in seconds since
// 1970 UTC; false when the fields name no moment (a month 0 or 13, an hour 24,
// ...).
bool UnpackDosTime(PackedTime packed, int64_t& unix_seconds);
