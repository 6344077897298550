// Sets read back through a command (--from=COMMAND): t, s and r run the
// command for each volume they need, FILE set to its name, and read its
// standard output as the volume. A set read so lists, rebuilds and repairs as
// it does from its files; a command that fails is a missing volume, which the
// recovery volumes rebuild; a damaged volume is named as it comes. Real
// sources: cat, rclone over a local directory and over a WebDAV server on
// 127.0.0.1, gpg decrypting volumes encrypted in the setup.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "support/webdav_server.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

// Files over several volumes of 4096 bytes: A.BIN, stored, fills volumes
// whole; B.TXT and C.TXT are small and compress.
struct Tree {
  std::string a = RandomBytes(20000, 7), b = TextLike(3000, 8), c = "gamma\n";
};

class ReadFromCommand : public BothBinaries {
 protected:
  Tree tree;

  void SetUp() override {
    WriteFile(dir / "a.bin", tree.a);
    WriteFile(dir / "b.txt", tree.b);
    WriteFile(dir / "c.txt", tree.c);
    mkdir((dir / "store").c_str(), 0755);
    mkdir((dir / "out").c_str(), 0755);
  }

  // Chops the three files into store/SET with `switches`.
  void Chop(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"c"};
    args.insert(args.end(), switches.begin(), switches.end());
    for (const char* arg : {"set", "../a.bin", "../b.txt", "../c.txt"}) args.push_back(arg);
    RunResult r = RunIn(dir / "store", GetParam(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }

  std::vector<std::string> Volumes() const {
    std::vector<std::string> names;
    for (const std::string& name : ListNames(dir / "store"))
      if (name.rfind("SET.S", 0) == 0) names.push_back(name);
    return names;
  }

  void ExpectRebuilt(const std::string& where, bool long_form) {
    EXPECT_EQ(ReadFile(where + (long_form ? "/a.bin" : "/A.BIN")), tree.a);
    EXPECT_EQ(ReadFile(where + (long_form ? "/b.txt" : "/B.TXT")), tree.b);
    EXPECT_EQ(ReadFile(where + (long_form ? "/c.txt" : "/C.TXT")), tree.c);
  }
};

constexpr const char* CAT = "--from=cat ../store/$FILE";

// What the readers print of a set read through a command is what they print
// of its files, and s rebuilds the same files.
TEST_P(ReadFromCommand, ReadsASetAsItsFilesAreRead) {
  for (int mode = 0; mode <= 2; ++mode) {
    for (bool long_form : {false, true}) {
      for (bool recovery : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (long_form ? " -l" : "") + (recovery ? " -r:2" : ""));
        for (const std::string& name : ListNames(dir / "store")) std::remove((dir / ("store/" + name)).c_str());
        std::vector<std::string> switches = {"-c:" + std::to_string(mode), "-s:4096"};
        if (long_form) switches.push_back("-l");
        if (recovery) switches.push_back("-r:2");
        Chop(switches);
        RunResult local = RunIn(dir / "store", GetParam(), {"t", "set"});
        RunResult fetched = RunIn(dir / "out", GetParam(), {"t", CAT, "set"});
        EXPECT_EQ(local.exit_code, 0) << local.out;
        EXPECT_EQ(fetched.exit_code, 0) << fetched.out;
        EXPECT_EQ(Console(fetched.out), Console(local.out));
        RunResult local_json = RunIn(dir / "store", GetParam(), {"t", "--json", "set"});
        RunResult fetched_json = RunIn(dir / "out", GetParam(), {"t", "--json", CAT, "set"});
        EXPECT_EQ(fetched_json.exit_code, 0);
        EXPECT_EQ(fetched_json.out, local_json.out);

        RunResult spliced = RunIn(dir / "out", GetParam(), {"s", CAT, "set"});
        EXPECT_EQ(spliced.exit_code, 0) << spliced.out;
        ExpectRebuilt(dir / "out", long_form);
        for (const std::string& name : ListNames(dir / "out")) std::remove((dir / ("out/" + name)).c_str());

        // r of a whole set: nothing to rebuild, or no recovery files to rebuild from.
        RunResult local_repair = RunIn(dir / "store", GetParam(), {"r", "set"});
        RunResult repaired = RunIn(dir / "out", GetParam(), {"r", CAT, "set"});
        EXPECT_EQ(repaired.exit_code, local_repair.exit_code);
        EXPECT_EQ(Console(repaired.out), Console(local_repair.out));
        EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{});

        RunResult piped = RunIn(dir / "out", GetParam(), {"s", CAT, "set", "-"});
        EXPECT_EQ(piped.exit_code, 0);
        EXPECT_EQ(piped.out, tree.a + tree.b + tree.c);
        // Nothing of the set is left behind: its volumes had no names.
        EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{});
      }
    }
  }
}

// A volume whose command fails is missing: without recovery volumes the
// readers say what they say of a missing file; with them, t names it and
// exits 2, s rebuilds every file, and r writes the volume into the set's
// directory, byte for byte.
TEST_P(ReadFromCommand, AFailingCommandIsAMissingVolume) {
  mkdir((dir / "repaired").c_str(), 0755);
  for (int mode = 0; mode <= 2; ++mode) {
    for (bool long_form : {false, true}) {
      for (bool recovery : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (long_form ? " -l" : "") + (recovery ? " -r:2" : ""));
        for (const char* where : {"store", "out", "repaired"}) {
          for (const std::string& name : ListNames(dir / where))
            std::remove((dir / (std::string(where) + "/" + name)).c_str());
        }
        std::vector<std::string> switches = {"-c:" + std::to_string(mode), "-s:4096"};
        if (long_form) switches.push_back("-l");
        if (recovery) switches.push_back("-r:2");
        Chop(switches);
        const std::string lost = ReadFile(dir / "store/SET.S02");
        std::rename((dir / "store/SET.S02").c_str(), (dir / "SET.S02").c_str());
        RunResult local = RunIn(dir / "store", GetParam(), {"t", "set"});
        RunResult fetched = RunIn(dir / "out", GetParam(), {"t", CAT, "set"});
        EXPECT_EQ(fetched.exit_code, local.exit_code);
        EXPECT_EQ(fetched.exit_code, recovery ? 2 : 1) << fetched.out;
        if (!recovery) {
          EXPECT_EQ(Console(fetched.out), Console(local.out));
          continue;
        }
        EXPECT_NE(fetched.out.find(ListedVolumeState("SET.S02", 4096, "Missing, can be rebuilt")), std::string::npos)
            << fetched.out;
        EXPECT_NE(fetched.out.find("enter sundra r '--from=cat ../store/$FILE' set to rebuild them."),
                  std::string::npos)
            << fetched.out;
        RunResult spliced = RunIn(dir / "out", GetParam(), {"s", CAT, "set"});
        EXPECT_EQ(spliced.exit_code, 0) << spliced.out;
        ExpectRebuilt(dir / "out", long_form);
        RunResult repaired = RunIn(dir / "repaired", GetParam(), {"r", CAT, "set"});
        EXPECT_EQ(repaired.exit_code, 0) << repaired.out;
        EXPECT_NE(repaired.out.find("\n1 sundra file rebuilt.\n"), std::string::npos) << repaired.out;
        EXPECT_EQ(ListNames(dir / "repaired"), std::vector<std::string>{"SET.S02"});
        EXPECT_EQ(ReadFile(dir / "repaired/SET.S02"), lost);
      }
    }
  }
}

// A damaged volume is named as the walk comes to it, after the volumes
// before it are listed, and s still gives back every file.
TEST_P(ReadFromCommand, ADamagedVolumeIsNamedAsItComes) {
  Chop({"-s:4096", "-r:1"});
  std::string volume = ReadFile(dir / "store/SET.S03");
  volume[1000] = static_cast<char>(volume[1000] ^ 0x40);
  WriteFile(dir / "store/SET.S03", volume);
  RunResult fetched = RunIn(dir / "out", GetParam(), {"t", CAT, "set"});
  EXPECT_EQ(fetched.exit_code, 2) << fetched.out;
  const size_t named = fetched.out.find(ListedVolumeState("SET.S03", 4096, "Damaged, can be rebuilt"));
  ASSERT_NE(named, std::string::npos) << fetched.out;
  EXPECT_LT(fetched.out.find(ListedVolume("SET.S02", 4096)), named);
  EXPECT_LT(named, fetched.out.find(ListedVolume("SET.S03", 4096)));
  RunResult piped = RunIn(dir / "out", GetParam(), {"s", CAT, "set", "-"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out, tree.a + tree.b + tree.c);
}

// Where the first recovery volume's command fails, the index comes from the
// second: t names both volumes lost, s gives back every file, and r writes
// both into the set's directory.
TEST_P(ReadFromCommand, TheIndexComesFromTheSecondRecoveryVolume) {
  Chop({"-l", "-c:1", "-s:4096", "-r:2"});
  const std::string row = ReadFile(dir / "store/SET.R00"), volume = ReadFile(dir / "store/SET.S01");
  std::remove((dir / "store/SET.R00").c_str());
  std::remove((dir / "store/SET.S01").c_str());
  RunResult listed = RunIn(dir / "out", GetParam(), {"t", CAT, "set"});
  EXPECT_EQ(listed.exit_code, 2) << listed.out;
  EXPECT_NE(listed.out.find(ListedVolumeState("SET.S01", 4096, "Missing, can be rebuilt")), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find(ListedVolumeState("SET.R00", static_cast<int64_t>(row.size()), "Missing, can be rebuilt")),
            std::string::npos)
      << listed.out;
  RunResult spliced = RunIn(dir / "out", GetParam(), {"s", CAT, "set"});
  EXPECT_EQ(spliced.exit_code, 0) << spliced.out;
  ExpectRebuilt(dir / "out", true);
  mkdir((dir / "repaired").c_str(), 0755);
  RunResult repaired = RunIn(dir / "repaired", GetParam(), {"r", CAT, "set"});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.out;
  EXPECT_EQ(ListNames(dir / "repaired"), (std::vector<std::string>{"SET.R00", "SET.S01"}));
  EXPECT_EQ(ReadFile(dir / "repaired/SET.R00"), row);
  EXPECT_EQ(ReadFile(dir / "repaired/SET.S01"), volume);
}

// A recovery volume after the one that gave the index is checked once t has
// walked the data volumes: damaged, it is named and t exits with 2, as from
// the files; s, which does not need it, gives back every file.
TEST_P(ReadFromCommand, ADamagedRecoveryVolumeIsNamedAfterTheWalk) {
  Chop({"-s:4096", "-r:2"});
  std::string row = ReadFile(dir / "store/SET.R01");
  row[row.size() - 10] = static_cast<char>(row[row.size() - 10] ^ 1);
  WriteFile(dir / "store/SET.R01", row);
  RunResult local = RunIn(dir / "store", GetParam(), {"t", "set"});
  RunResult listed = RunIn(dir / "out", GetParam(), {"t", CAT, "set"});
  EXPECT_EQ(local.exit_code, 2) << local.out;
  EXPECT_EQ(listed.exit_code, 2) << listed.out;
  const std::string line = ListedVolumeState("SET.R01", static_cast<int64_t>(row.size()), "Damaged, can be rebuilt");
  EXPECT_NE(local.out.find(line), std::string::npos) << local.out;
  const size_t named = listed.out.find(line);
  EXPECT_NE(named, std::string::npos) << listed.out;
  EXPECT_LT(listed.out.find("C.TXT "), named) << listed.out;
  RunResult piped = RunIn(dir / "out", GetParam(), {"s", CAT, "set", "-"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out, tree.a + tree.b + tree.c);
}

// FILE is the volume's name as it would be on disk: the directory as typed,
// the name upper-cased. s SET NAME runs the command for the volumes that hold
// the files chosen alone: the first volume, those the file lies in, and the
// one where a record passed over ends, which holds the next header.
TEST_P(ReadFromCommand, FetchesOnlyTheVolumesAFileNeeds) {
  mkdir((dir / "store/part").c_str(), 0755);
  RunResult chopped =
      RunIn(dir / "store/part", GetParam(), {"c", "-l", "-s:4096", "set", "../../a.bin", "../../b.txt", "../../c.txt"});
  ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
  const std::string logged = "--from=echo \"$FILE\" >> ../fetched; cat ../store/$FILE";
  RunResult spans = RunIn(dir / "out", GetParam(), {"t", "--spans", logged, "part/set"});
  EXPECT_EQ(spans.exit_code, 0) << spans.out;
  // A.BIN's 20000 bytes begin in volume 00 and end in 04, where B.TXT begins.
  EXPECT_NE(spans.out.find(" Stored  a.bin  S00-S04\n"), std::string::npos) << spans.out;
  EXPECT_NE(spans.out.find(" Stored  b.txt  S04-S05\n"), std::string::npos) << spans.out;
  EXPECT_NE(spans.out.find(" Stored  c.txt  S05\n"), std::string::npos) << spans.out;
  EXPECT_EQ(ReadFile(dir / "fetched"),
            "part/SET.R00\npart/SET.R01\npart/SET.S00\npart/SET.S01\npart/SET.S02\n"
            "part/SET.S03\npart/SET.S04\npart/SET.S05\n");
  std::remove((dir / "fetched").c_str());
  RunResult chosen = RunIn(dir / "out", GetParam(), {"s", logged, "part/set", "b.txt", "-"});
  EXPECT_EQ(chosen.exit_code, 0);
  EXPECT_EQ(chosen.out, tree.b);
  // Volumes 01 to 03, which A.BIN fills, are not fetched.
  EXPECT_EQ(ReadFile(dir / "fetched"), "part/SET.R00\npart/SET.R01\npart/SET.S00\npart/SET.S04\npart/SET.S05\n");
}

// A run stopped by a signal while a volume is being fetched ends the command
// too, and leaves nothing in TMPDIR, where the volumes fetched are kept.
TEST_P(ReadFromCommand, ASignalEndsTheCommandAndLeavesNoWorkFile) {
  Chop({"-s:4096"});
  const std::string work = dir / "work";
  mkdir(work.c_str(), 0755);
  setenv("TMPDIR", work.c_str(), 1);
  // Volume 01's command writes its process number and waits.
  const std::string from =
      "--from=cat ../store/$FILE; case $FILE in *S01) echo $$ > ../waiting.tmp; mv ../waiting.tmp ../waiting; "
      "exec sleep 60;; esac";
  Session session = StartIn(dir / "out", GetParam(), {"t", from, "set"});
  for (int tries = 0; tries < 500 && !FileExists(dir / "waiting"); ++tries) usleep(10000);
  ASSERT_TRUE(FileExists(dir / "waiting"));
  const int command = std::stoi(ReadFile(dir / "waiting"));
  kill(session.pid, SIGTERM);
  RunResult r = Finish(session);
  unsetenv("TMPDIR");
  EXPECT_EQ(r.exit_code, 128 + SIGTERM);
  EXPECT_EQ(kill(command, 0), -1) << "the command still runs";
  EXPECT_EQ(ListNames(work), std::vector<std::string>{});
}

// Where a stored file runs on into the next volume, that volume's command
// runs while the walk still reads this one: with the program's standard
// output not read, the walk stops inside SET.S00 once the pipe is full, and
// SET.S01's command has started all the same. The file comes back whole.
TEST_P(ReadFromCommand, FetchesTheNextVolumeWhileTheWalkReadsThisOne) {
  const std::string big = RandomBytes(5 << 20, 10);
  WriteFile(dir / "big.bin", big);
  RunResult chopped = RunIn(dir / "store", GetParam(), {"c", "-s:2M", "set", "../big.bin"});
  ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
  const std::string from = "--from=case $FILE in *S01) : > ../started;; esac; cat ../store/$FILE";
  Session session = StartIn(dir / "out", GetParam(), {"s", from, "set", "-"});
  for (int tries = 0; tries < 1000 && !FileExists(dir / "started"); ++tries) usleep(10000);
  EXPECT_TRUE(FileExists(dir / "started"));
  RunResult r = Finish(session);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out == big) << r.out.size();
}

// The long form's volumes past 99 come through the command by their names,
// SET.S100 on: a file over 159 volumes comes back whole, listed as it spans.
TEST_P(ReadFromCommand, FollowsTheLongFormPastVolume99) {
  const std::string big = RandomBytes(160000, 9);
  WriteFile(dir / "big.bin", big);
  RunResult chopped = RunIn(dir / "store", GetParam(), {"c", "-l", "-s:1024", "set", "../big.bin"});
  ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
  ASSERT_TRUE(FileExists(dir / "store/SET.S158"));
  RunResult piped = RunIn(dir / "out", GetParam(), {"s", CAT, "set", "-"});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_TRUE(piped.out == big) << piped.out.size();
  RunResult spans = RunIn(dir / "out", GetParam(), {"t", "--spans", CAT, "set"});
  EXPECT_EQ(spans.exit_code, 0) << spans.out;
  EXPECT_NE(spans.out.find(" Stored  big.bin  S00-S158\n"), std::string::npos) << spans.out;
  EXPECT_NE(spans.out.find("\n1 files tested in 159 sundra files.\n"), std::string::npos) << spans.out;
}

TEST_P(ReadFromCommand, IsRefusedWhereNoVolumeIsRead) {
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {{"c", CAT, "set", "../a.bin"}, "Do not specify --from with chop command: only the readers take it.\n"},
      {{"t", CAT, "-f:A", "set"}, "Do not specify --from with floppy mode: the command gives every volume.\n"},
      {{"s", CAT, "a:set"}, "Do not specify --from with floppy mode: the command gives every volume.\n"},
      {{"t", CAT, "--from=cat $FILE", "set"}, "Specify --from only once: every volume comes from one command.\n"},
      {{"t", "--from=", "set"}, "No command specified: --from=COMMAND, run by /bin/sh with $FILE.\n"},
      {{"r", CAT, "-r:2", "set"},
       "\nDo not specify --from with r -r: recovery files are computed from a set on disk.\n"},
      {{"s", "--spans", "set"}, "Do not specify --spans with splice command: only test lists a set.\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.args[0] + " " + refusal.args[1]);
    RunResult r = RunIn(dir / "out", GetParam(), refusal.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(EndsWith(r.out, refusal.message)) << r.out;
  }
}

// The cloud pipeline: a tree as tar streams it, chopped with recovery
// volumes, each volume uploaded by rclone rcat as it is made and read back
// through rclone cat.
class ReadFromRclone : public BothBinaries {
 protected:
  std::string tar;

  void SetUp() override {
    setenv("RCLONE_CONFIG", "/dev/null", 1);
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    WriteFile(dir / "tree/one.bin", RandomBytes(30000, 11));
    WriteFile(dir / "tree/sub/two.txt", TextLike(12000, 12));
    ASSERT_EQ(std::system(("cd " + dir.path + " && tar cf tree.tar tree").c_str()), 0);
    tar = ReadFile(dir / "tree.tar");
    mkdir((dir / "made").c_str(), 0755);
  }

  // With the set uploaded to `remote` (an rclone path) as it is made, one
  // volume deleted and one damaged on `served`, the directory behind it: t
  // names both, and s streams the tar back byte for byte, which tar then
  // unpacks.
  void ReadBackDamaged(const std::string& remote, const std::string& served) {
    const std::string filter = "--filter=rclone rcat " + remote + "/$FILE";
    RunResult chopped = RunIn(dir / "made", GetParam(), {"c", "-l", "-s:8192", "-r:2", filter, "set", "-"}, tar);
    ASSERT_EQ(chopped.exit_code, 0) << chopped.out;
    EXPECT_TRUE(ListNames(dir / "made").empty());
    const std::string from = "--from=rclone cat " + remote + "/$FILE";
    RunResult whole = RunIn(dir / "made", GetParam(), {"s", from, "set", "-"});
    EXPECT_EQ(whole.exit_code, 0);
    EXPECT_TRUE(whole.out == tar) << whole.out.size() << " bytes of " << tar.size();

    std::remove((served + "/SET.S01").c_str());
    std::string volume = ReadFile(served + "/SET.S03");
    volume[5000] = static_cast<char>(volume[5000] ^ 1);
    WriteFile(served + "/SET.S03", volume);
    mkdir((dir / "back").c_str(), 0755);
    RunResult listed = RunIn(dir / "back", GetParam(), {"t", from, "set"});
    EXPECT_EQ(listed.exit_code, 2) << listed.out;
    EXPECT_NE(listed.out.find(ListedVolumeState("SET.S01", 8192, "Missing, can be rebuilt")), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(ListedVolumeState("SET.S03", 8192, "Damaged, can be rebuilt")), std::string::npos)
        << listed.out;
    RunResult piped = RunIn(dir / "back", GetParam(), {"s", from, "set", "-"});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_TRUE(piped.out == tar) << piped.out.size() << " bytes of " << tar.size();
    WriteFile(dir / "back/got.tar", piped.out);
    ASSERT_EQ(std::system(("cd " + dir.path + "/back && tar xf got.tar").c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "back/tree/one.bin"), ReadFile(dir / "tree/one.bin"));
    EXPECT_EQ(ReadFile(dir / "back/tree/sub/two.txt"), ReadFile(dir / "tree/sub/two.txt"));
  }
};

TEST_P(ReadFromRclone, FromALocalDirectory) { ReadBackDamaged(dir / "bucket", dir / "bucket"); }

TEST_P(ReadFromRclone, FromAWebdavServer) {
  mkdir((dir / "served").c_str(), 0755);
  WebdavServer server;
  ASSERT_TRUE(StartWebdavServer(server, dir / "served"));
  for (const auto& [name, value] : RemoteVariables(server, "w")) setenv(name.c_str(), value.c_str(), 1);
  ReadBackDamaged("w:bucket", dir / "served/bucket");
  StopWebdavServer(server);
}

// Volumes encrypted one by one with gpg in the setup are read back through
// its decryption.
TEST_P(ReadFromCommand, DecryptsThroughGpg) {
  Chop({"-l", "-c:2", "-s:4096"});
  const std::string home = dir / "gnupg";
  mkdir(home.c_str(), 0700);
  setenv("GNUPGHOME", home.c_str(), 1);
  WriteFile(dir / "pass", "a passphrase\n");
  mkdir((dir / "sealed").c_str(), 0755);
  for (const std::string& name : Volumes()) {
    const std::string seal = "gpg --batch --quiet --passphrase-file " + dir.path + "/pass --symmetric -o " + dir.path +
                             "/sealed/" + name + ".gpg " + dir.path + "/store/" + name;
    ASSERT_EQ(std::system(seal.c_str()), 0) << name;
  }
  const std::string from = "--from=gpg --batch --quiet --decrypt --passphrase-file ../pass ../sealed/$FILE.gpg";
  RunResult spliced = RunIn(dir / "out", GetParam(), {"s", from, "set"});
  EXPECT_EQ(spliced.exit_code, 0) << spliced.out;
  ExpectRebuilt(dir / "out", true);
  std::system("gpgconf --kill gpg-agent");
  unsetenv("GNUPGHOME");
}

BOTH_BINARIES(ReadFromCommand);
BOTH_BINARIES(ReadFromRclone);

}  // namespace
