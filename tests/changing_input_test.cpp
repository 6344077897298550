// A file that another process writes while chop stores it: the run stops with
// a message that names the file, and the set it leaves is never taken for a
// whole one. The chop is stopped at a chosen point, the file is rewritten
// with other bytes of the same length (or replaced by another file of the
// name), and the chop goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "trace.h"

namespace {

// A last-write time long past, so that a rewrite changes it whatever the
// clock's grain.
void Age(const std::string& path) {
  const struct timespec long_ago[2] = {{978307200, 0}, {978307200, 0}};
  utimensat(AT_FDCWD, path.c_str(), long_ago, 0);
}

void Overwrite(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class ChangingInput : public BothBinaries {};

TEST_P(ChangingInput, AFileWrittenWhileItIsStoredStopsTheRun) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  const std::string log = dir / "APP.LOG";
  const std::string data = TextLike(1000000, 1), other = TextLike(1000000, 2);
  struct Case {
    const char* what;
    const char* mode;
    StopPoint point;
    bool replaced;  // by another file of the name, rather than written in place
  };
  const Case cases[] = {
      // Volume 00 gets its signature after the file's first read and before
      // its bytes are copied.
      {"rewritten between the CRC pass and the copy", "-c:0", {FileCall::WRITE, "SET.S00", "", 1}, false},
      {"replaced between the CRC pass and the copy", "-c:0", {FileCall::WRITE, "SET.S00", "", 1}, true},
      // The work file's first write comes while the encoder has read only
      // the start of the file.
      {"rewritten while it is run-length coded", "-c:1", {FileCall::WRITE, dir.path + "/", "SET.S", 1}, false},
      {"rewritten while it is Huffman coded", "-c:2", {FileCall::WRITE, dir.path + "/", "SET.S", 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : ListNames(dir.path)) unlink((dir / name).c_str());
    WriteFile(log, data);
    Age(log);
    Session session;
    ASSERT_TRUE(StartAndStopAt(session, dir.path, GetParam(), {"c", c.mode, "set", "app.log"}, c.point));
    if (c.replaced) {
      WriteFile(dir / "APP.NEW", data);
      ASSERT_EQ(rename((dir / "APP.NEW").c_str(), log.c_str()), 0);
    } else {
      Overwrite(log, other);
    }
    Resume(session);
    RunResult r = Finish(session);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, "\nAPP.LOG changed while it was being stored.\n")) << r.out;
    EXPECT_EQ(r.out.find("files added"), std::string::npos);
    RunResult t = Run({"t", "set"});
    EXPECT_EQ(t.exit_code, 1) << t.out;
    EXPECT_EQ(t.out.find("files tested"), std::string::npos) << t.out;
  }
}

// A file that is only read meanwhile is stored as always.
TEST_P(ChangingInput, AFileReadMeanwhileIsStored) {
  if (!TracingWorks()) GTEST_SKIP() << "no tracing here";
  const std::string log = dir / "APP.LOG";
  WriteFile(log, TextLike(200000, 3));
  Age(log);
  Session session;
  ASSERT_TRUE(
      StartAndStopAt(session, dir.path, GetParam(), {"c", "set", "app.log"}, {FileCall::WRITE, "SET.S00", "", 1}));
  EXPECT_EQ(ReadFile(log).size(), 200000u);
  Resume(session);
  RunResult r = Finish(session);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Run({"t", "set"}).exit_code, 0);
}

BOTH_BINARIES(ChangingInput);

}  // namespace
