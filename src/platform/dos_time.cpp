// File times in the DOS packed form.
#include "platform/dos_time.h"

#include <time.h>

#include <limits>

namespace {

constexpr PackedTime EARLIEST = {0, (0 << 9) | (1 << 5) | 1};                                    // 1980-01-01 00:00:00
constexpr PackedTime LATEST = {(23 << 11) | (59 << 5) | (58 / 2), (127 << 9) | (12 << 5) | 31};  // 2107-12-31 23:59:58

// 1980-01-01 00:00:00 and 2108-01-01 00:00:00 UTC. Local time is never two days
// away from UTC, so moments further out need no calendar, and no year overflows
// the calendar's int.
constexpr int64_t FIRST_SECOND_UTC = 315532800;
constexpr int64_t END_SECOND_UTC = 4354819200;
constexpr int64_t TWO_DAYS = 2 * 86400;

}  // namespace

PackedTime PackDosTime(int64_t unix_seconds) {
  if (unix_seconds < FIRST_SECOND_UTC - TWO_DAYS) return EARLIEST;
  if (unix_seconds >= END_SECOND_UTC + TWO_DAYS) return LATEST;
  // Where time_t has 32 bits, later moments are held at its end.
  time_t moment = unix_seconds > std::numeric_limits<time_t>::max() ? std::numeric_limits<time_t>::max()
                                                                    : static_cast<time_t>(unix_seconds);
  struct tm local;
  if (localtime_r(&moment, &local) == nullptr) return unix_seconds < FIRST_SECOND_UTC ? EARLIEST : LATEST;
  int32_t year = local.tm_year + 1900;
  if (year < 1980) return EARLIEST;
  if (year > 2107) return LATEST;
  int32_t second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  PackedTime packed;
  packed.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
  packed.date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return packed;
}

DosFields UnpackDosFields(PackedTime packed) {
  DosFields fields;
  fields.year = (packed.date >> 9) + 1980;
  fields.month = (packed.date >> 5) & 0x0F;
  fields.day = packed.date & 0x1F;
  fields.hour = packed.time >> 11;
  fields.minute = (packed.time >> 5) & 0x3F;
  fields.second = (packed.time & 0x1F) * 2;
  return fields;
}

bool DosFieldsInRange(const DosFields& fields) {
  return fields.hour <= 23 && fields.minute <= 59 && fields.second <= 59 && fields.month >= 1 && fields.month <= 12 &&
         fields.day >= 1;
}

bool UnpackDosTime(PackedTime packed, int64_t& unix_seconds) {
  const DosFields fields = UnpackDosFields(packed);
  if (!DosFieldsInRange(fields)) return false;
  struct tm local = {};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  local.tm_isdst = -1;  // whichever of summer and winter time held then
  time_t moment = mktime(&local);
  // The 31st of a short month would be taken as a day of the next one.
  if (moment == static_cast<time_t>(-1) || local.tm_mday != fields.day) return false;
  unix_seconds = static_cast<int64_t>(moment);
  return true;
}
