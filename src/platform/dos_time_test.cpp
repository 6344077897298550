#include "platform/dos_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "support/temp_dir_test.h"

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
      {315532800, FIRST_TIME, FIRST_DATE},  // 1980-01-01 00:00:00
      {315532801, FIRST_TIME, FIRST_DATE},  // two-second steps
      {315532802, 1, FIRST_DATE},
      {951831930, 13 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 29},  // 2000-02-29 13:45:30
      {951831931, 13 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 29},
      {INT64_C(2147483648), 3 * 2048 + 14 * 32 + 4, 58 * 512 + 1 * 32 + 19},  // 2038-01-19 03:14:08
      {INT64_C(4354819198), LAST_TIME, LAST_DATE},                            // 2107-12-31 23:59:58
      {315532799, FIRST_TIME, FIRST_DATE},                                    // 1979: held at the start
      {0, FIRST_TIME, FIRST_DATE},
      {-1, FIRST_TIME, FIRST_DATE},
      {INT64_MIN, FIRST_TIME, FIRST_DATE},
      {INT64_C(4354819199), LAST_TIME, LAST_DATE},
      {INT64_C(4354819200), LAST_TIME, LAST_DATE},  // 2108: held at the end
      {INT64_MAX, LAST_TIME, LAST_DATE},
  };
  for (const TimeCase& c : cases) {
    PackedTime packed = PackDosTime(c.unix_seconds);
    EXPECT_EQ(packed.time, c.time) << c.unix_seconds;
    EXPECT_EQ(packed.date, c.date) << c.unix_seconds;
  }
}

TEST_F(DosTimeTest, UsesLocalTime) {
  UseTimeZone("XST-2");                         // two hours ahead of UTC
  PackedTime packed = PackDosTime(1000000000);  // 2001-09-09 01:46:40 UTC
  EXPECT_EQ(packed.time, 3 * 2048 + 46 * 32 + 20);
  EXPECT_EQ(packed.date, 21 * 512 + 9 * 32 + 9);
  packed = PackDosTime(315532800 - 7200 + 2);  // 1980-01-01 00:00:02 here, still 1979 in UTC
  EXPECT_EQ(packed.time, 1);
  EXPECT_EQ(packed.date, FIRST_DATE);

  UseTimeZone("YST+2");                              // two hours behind UTC
  packed = PackDosTime(INT64_C(4354819200) + 3600);  // 2108-01-01 01:00 UTC is 2107-12-31 23:00 here
  EXPECT_EQ(packed.time, 23 * 2048);
  EXPECT_EQ(packed.date, LAST_DATE);
}

// What splice gives a rebuilt file back: the moment the packed fields name in
// local time, summer time included; no moment for fields out of range.
TEST_F(DosTimeTest, UnpacksToTheLocalMoment) {
  UseTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const TimeCase cases[] = {
      {315529200, FIRST_TIME, FIRST_DATE},                        // 1980-01-01 00:00:00 CET
      {981169506, 4 * 2048 + 5 * 32 + 3, 21 * 512 + 2 * 32 + 3},  // 2001-02-03 04:05:06 CET
      {1751612400, 9 * 2048, 45 * 512 + 7 * 32 + 4},              // 2025-07-04 09:00:00 CEST
      {INT64_C(2219472000), 10 * 2048, 60 * 512 + 5 * 32 + 1},    // 2040-05-01 10:00:00 CEST
      {INT64_C(4354815598), LAST_TIME, LAST_DATE},                // 2107-12-31 23:59:58 CET
  };
  for (const TimeCase& c : cases) {
    int64_t unix_seconds = 0;
    ASSERT_TRUE(UnpackDosTime(PackedTime{c.time, c.date}, unix_seconds)) << c.unix_seconds;
    EXPECT_EQ(unix_seconds, c.unix_seconds);
    PackedTime again = PackDosTime(unix_seconds);
    EXPECT_EQ(again.time, c.time) << c.unix_seconds;
    EXPECT_EQ(again.date, c.date) << c.unix_seconds;
  }
  const PackedTime no_moments[] = {
      {0, 0},                             // month 0, day 0
      {0, 21 * 512 + 13 * 32 + 1},        // month 13
      {0, 21 * 512 + 1 * 32},             // day 0
      {0, 21 * 512 + 2 * 32 + 30},        // 30 February
      {24 * 2048, FIRST_DATE},            // hour 24
      {12 * 2048 + 60 * 32, FIRST_DATE},  // minute 60
      {12 * 2048 + 30, FIRST_DATE},       // second 60
  };
  for (const PackedTime& packed : no_moments) {
    int64_t unix_seconds = 0;
    EXPECT_FALSE(UnpackDosTime(packed, unix_seconds)) << packed.time << " " << packed.date;
  }
}


// The fields as they stand, whatever they name: the listing and the JSON
// document show them so, and a field out of its range is refused by it alone.
TEST(DosFields, UnpacksEveryFieldAndRefusesEachOutOfItsRange) {
  struct FieldsCase {
    PackedTime packed;
    DosFields fields;
    bool in_range;
  };
  const FieldsCase cases[] = {
      {{FIRST_TIME, FIRST_DATE}, {1980, 1, 1, 0, 0, 0}, true},
      {{LAST_TIME, LAST_DATE}, {2107, 12, 31, 23, 59, 58}, true},
      {{13 * 2048 + 45 * 32 + 15, 20 * 512 + 2 * 32 + 30}, {2000, 2, 30, 13, 45, 30}, true},  // a 30 February passes
      {{0, 0}, {1980, 0, 0, 0, 0, 0}, false},
      {{0, 21 * 512 + 13 * 32 + 1}, {2001, 13, 1, 0, 0, 0}, false},
      {{24 * 2048, FIRST_DATE}, {1980, 1, 1, 24, 0, 0}, false},
      {{12 * 2048 + 60 * 32, FIRST_DATE}, {1980, 1, 1, 12, 60, 0}, false},
      {{12 * 2048 + 30, FIRST_DATE}, {1980, 1, 1, 12, 0, 60}, false},
      {{0xFFFF, 0xFFFF}, {2107, 15, 31, 31, 63, 62}, false},
  };
  for (const FieldsCase& c : cases) {
    const DosFields f = UnpackDosFields(c.packed);
    EXPECT_EQ(f.year, c.fields.year) << c.packed.time << " " << c.packed.date;
    EXPECT_EQ(f.month, c.fields.month) << c.packed.time << " " << c.packed.date;
    EXPECT_EQ(f.day, c.fields.day) << c.packed.time << " " << c.packed.date;
    EXPECT_EQ(f.hour, c.fields.hour) << c.packed.time << " " << c.packed.date;
    EXPECT_EQ(f.minute, c.fields.minute) << c.packed.time << " " << c.packed.date;
    EXPECT_EQ(f.second, c.fields.second) << c.packed.time << " " << c.packed.date;
    EXPECT_EQ(DosFieldsInRange(f), c.in_range) << c.packed.time << " " << c.packed.date;
  }
}

}  // namespace
