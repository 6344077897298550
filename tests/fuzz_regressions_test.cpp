// Replays every input in fuzz/regressions (see the README there) through both
// real programs: inputs that once broke a fuzz target must now end as any
// damaged set or command line may, with exit 0 or 1 (or 2, a set read
// through its recovery volumes), within the time limit. The file name says
// which target the input was for.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../fuzz/recovery_input.h"
#include "../fuzz/walk_input.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string REGRESSIONS =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) + "/fuzz/regressions";

class FuzzRegressions : public BothBinaries {
 protected:
  // Runs one job in a fresh directory `name` under the test's tree.
  RunResult RunJob(const std::string& name, const std::vector<std::string>& args) {
    std::string cwd = dir / name;
    mkdir(cwd.c_str(), 0755);
    return RunAll(GetParam(), {{cwd, args}}, 60)[0];
  }

  void ReplayWalk(const std::string& data) {
    WalkInput input = SplitWalkInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (input.volumes.empty()) return;
    mkdir((dir / "VOL").c_str(), 0755);
    for (size_t i = 0; i < input.volumes.size(); ++i)
      WriteFile(dir / "VOL" + "/" + VolumeFile("F", i), input.volumes[i]);
    std::vector<std::string> args = {input.splice ? "s" : "t"};
    if (input.splice && input.command_mode >= 0) args.push_back("-c:" + std::to_string(input.command_mode));
    args.push_back("..\\VOL\\f");
    RunResult r = RunJob("OUT", args);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit " << r.exit_code << "\n" << r.out;
  }

  // The set is read through its recovery volumes, as t reads it, and where
  // the input asks for it repaired as r repairs it.
  void ReplayRecovery(const std::string& data) {
    RecoveryInput input = SplitRecoveryInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    mkdir((dir / "VOL").c_str(), 0755);
    for (size_t i = 0; i < input.data.size(); ++i) {
      if (!input.data[i].empty()) WriteFile(dir / "VOL" + "/" + VolumeFile("F", i), input.data[i]);
    }
    for (size_t i = 0; i < input.recovery.size(); ++i)
      WriteFile(dir / "VOL" + "/F.R0" + std::to_string(i), input.recovery[i]);
    std::vector<std::string> commands = {"t"};
    if (input.with_recovery) commands.push_back("r");
    for (const std::string& command : commands) {
      RunResult r = RunJob("OUT", {command, "..\\VOL\\f"});
      EXPECT_TRUE(r.exit_code >= 0 && r.exit_code <= 2) << command << ": exit " << r.exit_code << "\n" << r.out;
    }
  }

  // An even first byte: the rest is coded data, read as a record of mode
  // `mode` that claims more bytes than any input holds. An odd one: the rest
  // is a file, which must come back whole through chop and splice.
  void ReplayCodec(const std::string& data, int mode) {
    if (data.empty()) return;
    std::string rest = data.substr(1);
    if ((data[0] & 1) == 0) {
      mkdir((dir / "VOL").c_str(), 0755);
      WriteFile(dir / "VOL/F.S00", Signature() + Header("X.BIN", 0, 0, 0xFFFFFFFFu, 0, mode) + rest);
      RunResult r = RunJob("OUT", {"t", "..\\VOL\\f"});
      EXPECT_EQ(r.exit_code, 1) << r.out;
      return;
    }
    WriteFile(dir / "X.BIN", rest);
    ASSERT_EQ(RunJob("VOL", {"c", "-c:" + std::to_string(mode), "f", "..\\X.BIN"}).exit_code, 0);
    ASSERT_EQ(RunJob("OUT", {"s", "..\\VOL\\f"}).exit_code, 0);
    EXPECT_EQ(ReadFile(dir / "OUT/X.BIN"), rest);
  }

  void ReplayCommandLine(const std::string& data) {
    std::vector<std::string> args;
    for (size_t start = 0; args.size() < 15;) {
      size_t end = data.find('\0', start);
      args.push_back(data.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    RunResult r = RunJob("CWD", args);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit " << r.exit_code << "\n" << r.out;
  }
};

TEST_P(FuzzRegressions, EveryKeptInputEndsCleanly) {
  for (const std::string& name : ListNames(REGRESSIONS)) {
    if (name == "README.md") continue;
    SCOPED_TRACE(name);
    std::string data = ReadFile(REGRESSIONS + "/" + name);
    TempDir fresh;
    std::swap(dir.path, fresh.path);  // each input in a tree of its own
    if (name.rfind("walk-", 0) == 0)
      ReplayWalk(data);
    else if (name.rfind("rle-", 0) == 0)
      ReplayCodec(data, 1);
    else if (name.rfind("huffman-", 0) == 0)
      ReplayCodec(data, 2);
    else if (name.rfind("recovery-", 0) == 0)
      ReplayRecovery(data);
    else if (name.rfind("command_line-", 0) == 0)
      ReplayCommandLine(data);
    else
      ADD_FAILURE() << "no fuzz target is named in " << name;
    std::swap(dir.path, fresh.path);
  }
}

BOTH_BINARIES(FuzzRegressions);

}  // namespace
