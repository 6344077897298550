#include "platform/dos_time.h"

#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/temp_dir_test.h"

namespace {

// Runs a test in a time zone of its own, given as a POSIX TZ string.
class DosTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { saved.Save(); }
  void TearDown() override { saved.Restore(); }
  void UseTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  SavedTimeZone saved;
};

constexpr uint16_t FIRST_TIME = 0;
constexpr uint16_t FIRST_DATE = 1 * 32 + 1;
constexpr uint16_t LAST_TIME = 23 * 2048 + 59 * 32 + 29;
constexpr uint16_t LAST_DATE = 127 * 512 + 12 * 32 + 31;

struct TimeCase {
  int64_t unix_seconds;
  uint16_t time;
  uint16_t date;
};

TEST_F(DosTimeTest, PacksKnownMomentsAndHoldsTheEnds) {
  UseTimeZone("UTC0");
  const TimeCase cases[] = {
      {315532800, FIRST_TIME, FIRST_DATE},                                   // 1980-01-01 00:00:00
      {315532801, FIRST_TIME, FIRST_DATE},                                   // two-second steps
      {315532802, 1, FIRST_DATE},
      {951831930, 13 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 29},         // 2000-02-29 13:45:30
      {951831931, 13 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 29},
      {INT64_C(2147483648), 3 * 2048 + 14 * 32 + 4, 58 * 512 + 1 * 32 + 19},  // 2038-01-19 03:14:08
      {INT64_C(4354819198), LAST_TIME, LAST_DATE},                           // 2107-12-31 23:59:58
      {315532799, FIRST_TIME, FIRST_DATE},                                   // 1979: held at the start
      {0, FIRST_TIME, FIRST_DATE},
      {-1, FIRST_TIME, FIRST_DATE},
      {INT64_MIN, FIRST_TIME, FIRST_DATE},
      {INT64_C(4354819199), LAST_TIME, LAST_DATE},
      {INT64_C(4354819200), LAST_TIME, LAST_DATE},                           // 2108: held at the end
      {INT64_MAX, LAST_TIME, LAST_DATE},
  };
  for (const TimeCase& c : cases) {
    PackedTime packed = PackDosTime(c.unix_seconds);
    EXPECT_EQ(packed.time, c.time) << c.unix_seconds;
    EXPECT_EQ(packed.date, c.date) << c.unix_seconds;
  }
}

TEST_F(DosTimeTest, UsesLocalTime) {
  UseTimeZone("XST-2");  // two hours ahead of UTC
  PackedTime packed = PackDosTime(1000000000);  // 2001-09-09 01:46:40 UTC
  EXPECT_EQ(packed.time, 3 * 2048 + 46 * 32 + 20);
  EXPECT_EQ(packed.date, 21 * 512 + 9 * 32 + 9);
  packed = PackDosTime(315532800 - 7200 + 2);  // 1980-01-01 00:00:02 here, still 1979 in UTC
  EXPECT_EQ(packed.time, 1);
  EXPECT_EQ(packed.date, FIRST_DATE);

  UseTimeZone("YST+2");  // two hours behind UTC
  packed = PackDosTime(INT64_C(4354819200) + 3600);  // 2108-01-01 01:00 UTC is 2107-12-31 23:00 here
  EXPECT_EQ(packed.time, 23 * 2048);
  EXPECT_EQ(packed.date, LAST_DATE);
}

}  // namespace
