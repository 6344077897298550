// File times: a rebuilt file gets the time and date stored with it, and times
// past January 2038 are stored, listed and rebuilt the same by both programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string PAD(12, '\b');
const std::string COLUMNS = "FILENAME          SIZE TIME     DATE     VERSION CRC      STATUS\n";

// Central European time with its summer time, as a rule that needs no time
// zone files; the programs inherit it.
class Times : public BothBinaries {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz = tz != nullptr;
    if (had_tz) saved_tz = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz) {
      setenv("TZ", saved_tz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz = false;
  std::string saved_tz;
};

void SetWriteTime(const std::string& path, int64_t unix_seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

int64_t WriteTimeOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_mtime);
}

struct TimeCase {
  const char* host_name;
  const char* stored;
  int64_t written;  // the file's last-write time, seconds since 1970 UTC
  uint16_t time;    // as stored: local time, 2-second steps
  uint16_t date;
  int64_t rebuilt;  // the rebuilt file's last-write time
};

constexpr uint16_t Time(int hour, int minute, int second) { return uint16_t(hour * 2048 + minute * 32 + second / 2); }
constexpr uint16_t Date(int year, int month, int day) { return uint16_t((year - 1980) * 512 + month * 32 + day); }

const TimeCase TIME_CASES[] = {
    {"winter.txt", "WINTER.TXT", 981169507, Time(4, 5, 6), Date(2001, 2, 3), 981169506},         // 04:05:07 CET
    {"summer.txt", "SUMMER.TXT", 1751612400, Time(9, 0, 0), Date(2025, 7, 4), 1751612400},       // 09:00:00 CEST
    {"y2k.txt", "Y2K.TXT", 946681199, Time(23, 59, 58), Date(1999, 12, 31), 946681198},          // 23:59:59 CET
    {"past2038.txt", "PAST2038.TXT", 2219472000, Time(10, 0, 0), Date(2040, 5, 1), 2219472000},  // 10:00:00 CEST
    // Beyond the DOS calendar: held at its last moment.
    {"far.txt", "FAR.TXT", 7258118400, Time(23, 59, 58), Date(2107, 12, 31), 4354815598},
};

// Both programs store the same bytes and list the same lines, also for times
// that a 32-bit time_t cannot hold.
TEST_P(Times, StoresAndListsEveryTimeAsBothProgramsDo) {
  std::string volume = Signature();
  std::string listing;
  std::string chopped;
  for (const TimeCase& c : TIME_CASES) {
    std::string data = std::string("written at ") + c.stored;
    WriteFile(dir / c.host_name, data);
    SetWriteTime(dir / c.host_name, c.written);
    volume += Header(c.stored, c.time, c.date, static_cast<uint32_t>(data.size()), ArchiveCrc(data), 0) + data;
    listing += ListedFile(c.stored, static_cast<uint32_t>(data.size()), c.time, c.date, ArchiveCrc(data), "Stored");
    chopped += PAD + std::string(c.stored) + std::string(12 - std::string(c.stored).size(), ' ');
  }
  volume += EndRecord();
  RunResult r = Run({"c", "set", "winter.txt", "summer.txt", "y2k.txt", "past2038.txt", "far.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + chopped +
                                "\n5 files added to 1 sundra file.\nRuntime: # seconds.\n");
  EXPECT_TRUE(ReadFile(dir / "SET.S00") == volume);
  r = Run({"t", "set"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Console(r.out), BANNER + "\n" + COLUMNS + ListedVolume("SET.S00", static_cast<int64_t>(volume.size())) +
                                listing + "\n5 files tested in 1 sundra file.\nRuntime: # seconds.\n");
}

// Splice gives each rebuilt file the stored time and date, as every archiver
// does, in local time and to the 2 seconds the DOS time holds.
TEST_P(Times, SpliceGivesEachFileItsStoredTime) {
  std::string volume = Signature();
  for (const TimeCase& c : TIME_CASES) {
    volume += Header(c.stored, c.time, c.date, 1, ArchiveCrc("x"), 0) + "x";
  }
  // A time and date that name no moment leave the file with the time it was written.
  const uint16_t no_moments[][2] = {{0, 0},
                                    {Time(24, 0, 0), Date(2001, 1, 1)},
                                    {Time(12, 0, 0), Date(2001, 13, 1)},
                                    {Time(12, 60, 0), Date(2001, 1, 1)},
                                    {uint16_t(Time(12, 0, 0) | 30), Date(2001, 1, 1)}};
  for (size_t i = 0; i < sizeof no_moments / sizeof no_moments[0]; ++i) {
    volume +=
        Header("ODD" + std::to_string(i) + ".TXT", no_moments[i][0], no_moments[i][1], 1, ArchiveCrc("x"), 0) + "x";
  }
  WriteFile(dir / "SET.S00", volume + EndRecord());
  TempDir out;
  int64_t before = static_cast<int64_t>(time(nullptr));
  RunResult r = RunIn(out.path, GetParam(), {"s", DosPath(dir / "set")});
  int64_t after = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\n10 files extracted from 1 sundra file.\n"), std::string::npos) << r.out;
  for (const TimeCase& c : TIME_CASES) EXPECT_EQ(WriteTimeOf(out / c.stored), c.rebuilt) << c.stored;
  for (size_t i = 0; i < sizeof no_moments / sizeof no_moments[0]; ++i) {
    int64_t written = WriteTimeOf(out / ("ODD" + std::to_string(i) + ".TXT"));
    EXPECT_GE(written, before - 1) << i;
    EXPECT_LE(written, after + 1) << i;
  }
}

BOTH_BINARIES(Times);

}  // namespace
