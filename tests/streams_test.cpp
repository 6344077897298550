// Standard input as the one file a chop stores ('-'), in every mode and both
// forms: the volumes are those of the same bytes chopped from a file of the
// stored name, but for the time; the refusals that come before anything is
// written; floppy mode with its keys from the terminal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_text.h"
#include "program_run.h"
#include "test_files.h"
#include "volume_sets.h"

namespace {

const std::string PAD(12, '\b');
const std::string STORED_NAME = "photos.tar";  // the stored name of standard input: the set's argument

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The volumes of set PHOTOS in `dir`, in order.
std::vector<std::string> Volumes(const std::string& dir) {
  std::vector<std::string> volumes;
  while (FileExists(dir + "/" + VolumeFile("PHOTOS", volumes.size())))
    volumes.push_back(ReadFile(dir + "/" + VolumeFile("PHOTOS", volumes.size())));
  return volumes;
}

// The first record's time, which for standard input is when the run started:
// the DOS time and date, and the long form's nanoseconds and the header's
// check, which covers them.
std::vector<std::string> WithoutTimes(std::vector<std::string> volumes, bool long_form) {
  const size_t at = SIGNATURE_BYTES;
  if (!volumes.empty() && volumes[0].size() >= at + AT_SIZE) volumes[0].replace(at + AT_TIME, 4, 4, '#');
  const size_t check = at + AT_HOST_NAME + STORED_NAME.size();
  if (long_form && !volumes.empty() && volumes[0].size() >= check + CHECK_BYTES) {
    volumes[0].replace(at + AT_MODIFIED_NS, 8, 8, '#');
    volumes[0].replace(check, CHECK_BYTES, CHECK_BYTES, '#');
  }
  return volumes;
}

int64_t StoredNs(const std::string& volume) {
  uint64_t ns = 0;
  for (int i = 7; i >= 0; --i) ns = ns << 8 | static_cast<uint8_t>(volume[SIGNATURE_BYTES + AT_MODIFIED_NS + i]);
  return static_cast<int64_t>(ns);
}

// The console of a chop from standard input is that of the file's, with "-"
// where the file's path stands.
std::string AsPiped(std::string console) {
  const std::string path = Upper(STORED_NAME) + "  ";
  for (size_t at; (at = console.find(path)) != std::string::npos;) console.replace(at, path.size(), "-           ");
  return console;
}

class Streams : public BothBinaries {
 protected:
  // Chops `bytes` from standard input and, elsewhere, from a file of the
  // stored name and permission bits, and compares the two sets.
  void ChopBothWays(const std::vector<std::string>& switches, const std::string& bytes, const std::string& label);
};

void Streams::ChopBothWays(const std::vector<std::string>& switches, const std::string& bytes,
                           const std::string& label) {
  const bool long_form = std::find(switches.begin(), switches.end(), "-l") != switches.end();
  const std::string piped = dir / ("piped-" + label), from_file = dir / ("file-" + label);
  const std::string out = dir / ("out-" + label);
  for (const std::string& d : {piped, from_file, out}) mkdir(d.c_str(), 0755);
  std::vector<std::string> args = {"c"};
  args.insert(args.end(), switches.begin(), switches.end());

  std::vector<std::string> piped_args = args;
  piped_args.insert(piped_args.end(), {STORED_NAME, "-"});
  const int64_t before = NowNs();
  RunResult r = RunIn(piped, GetParam(), piped_args, bytes);
  const int64_t after = NowNs();
  ASSERT_EQ(r.exit_code, 0) << r.out;

  WriteFile(from_file + "/" + STORED_NAME, bytes);
  chmod((from_file + "/" + STORED_NAME).c_str(), 0644 & ~CurrentUmask());
  std::vector<std::string> file_args = args;
  file_args.insert(file_args.end(), {STORED_NAME, STORED_NAME});
  RunResult f = RunIn(from_file, GetParam(), file_args);
  ASSERT_EQ(f.exit_code, 0) << f.out;

  EXPECT_EQ(Console(r.out), AsPiped(Console(f.out)));
  std::vector<std::string> volumes = Volumes(piped);
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(WithoutTimes(volumes, long_form), WithoutTimes(Volumes(from_file), long_form));
  if (long_form) {
    EXPECT_GE(StoredNs(volumes[0]), before);
    EXPECT_LE(StoredNs(volumes[0]), after);
  }

  RunResult s = RunIn(out, GetParam(), {"s", DosPath(piped) + "\\photos"});
  EXPECT_EQ(s.exit_code, 0) << s.out;
  const std::string rebuilt = long_form ? STORED_NAME : Upper(STORED_NAME);
  EXPECT_EQ(ListNames(out), std::vector<std::string>{rebuilt});
  EXPECT_TRUE(ReadFile(out + "/" + rebuilt) == bytes);

  // To standard output: the same bytes, the same texts on standard error, and
  // nothing in the current directory.
  const std::string quiet = dir / ("quiet-" + label);
  mkdir(quiet.c_str(), 0755);
  RunSetup to_file;
  to_file.output_path = dir / ("stdout-" + label);
  RunResult o = RunWith(quiet, GetParam(), {"s", DosPath(piped) + "\\photos", "-"}, to_file);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  EXPECT_EQ(Console(o.out), Console(s.out));
  EXPECT_TRUE(ReadFile(to_file.output_path) == bytes);
  EXPECT_EQ(ListNames(quiet), std::vector<std::string>{});
}

// 0 bytes, 1 byte, the data room of a first volume of 1024 bytes exactly (its
// header is 26 bytes in the 2.0 form and 45, the name and the check in the
// long form),
// and several volumes.
TEST_P(Streams, StoresStandardInputAsAFileOfTheSetsName) {
  for (int mode = 0; mode <= 2; ++mode) {
    for (bool long_form : {false, true}) {
      const size_t exactly = 1024 - 12 - (long_form ? 45 + STORED_NAME.size() + 4 : 26);
      for (size_t size : {size_t{0}, size_t{1}, exactly, size_t{5000}}) {
        const std::string label = std::to_string(mode) + (long_form ? "l" : "") + "-" + std::to_string(size);
        SCOPED_TRACE(label);
        std::vector<std::string> switches = {"-c:" + std::to_string(mode), "-s:1024"};
        if (long_form) switches.push_back("-l");
        ChopBothWays(switches, TextLike(size, static_cast<uint32_t>(size)), label);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Without a size limit, a few megabytes into one volume: the one-pass copy
// runs through blocks of standard input.
TEST_P(Streams, StoresMegabytesInOneVolume) {
  ChopBothWays({}, RandomBytes(3 << 20, 7) + TextLike(1 << 20, 8), "0");
  ChopBothWays({"-l"}, RandomBytes((3 << 20) + 5, 9), "0l");
}

// Standard input beside masks: it is stored in its turn, under the set's name.
TEST_P(Streams, StoresStandardInputBesideFiles) {
  WriteFile(dir / "a.txt", "first");
  WriteFile(dir / "b.txt", "last");
  RunResult r = Run({"c", "-c:1", STORED_NAME, "a.txt", "-", "b.txt"}, "between");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping PHOTOS.S00 :             " + PAD + "A.TXT       " + PAD +
                                "-           " + PAD + "B.TXT       " + "\n3 files added to 1 sundra file.\n" +
                                "Runtime: # seconds.\n");
  RunResult t = Run({"t", "photos"});
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_NE(t.out.find("\nPHOTOS.TAR           7 "), std::string::npos) << t.out;

  RunSetup to_file;
  to_file.output_path = dir / "stdout";
  RunResult o = RunWith(dir.path, GetParam(), {"s", "photos", "-"}, to_file);
  EXPECT_EQ(o.exit_code, 0) << o.out;
  EXPECT_EQ(ReadFile(dir / "stdout"), "firstbetweenlast");
}

// Each file's bytes go out as they are checked: a file that fails its CRC is
// out by then, and the run says so on standard error and ends with 1.
TEST_P(Streams, ReportsAFileThatFailsItsCheckOnStandardError) {
  WriteFile(dir / "a.txt", "first");
  WriteFile(dir / "b.txt", "second file");
  ASSERT_EQ(Run({"c", "set", "a.txt", "b.txt"}).exit_code, 0);
  std::string volume = ReadFile(dir / "SET.S00");
  volume[SIGNATURE_BYTES + HEADER_BYTES + 5 + HEADER_BYTES + 1] ^= 0x10;  // the second file's second byte
  WriteFile(dir / "SET.S00", volume);
  const std::string quiet = dir / "quiet";
  mkdir(quiet.c_str(), 0755);
  RunSetup to_file;
  to_file.output_path = dir / "stdout";
  RunResult r = RunWith(quiet, GetParam(), {"s", "..\\set", "-"}, to_file);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out), BANNER + "\nSplicing ..\\set.s00 :             " + PAD + "A.TXT       " + PAD +
                                "B.TXT       " +
                                "\nFailed CRC!\n\n2 files extracted from 1 sundra file.\n1 file failed: B.TXT\n"
                                "Runtime: # seconds.\n");
  EXPECT_EQ(ReadFile(dir / "stdout"), "firsts" + std::string(1, 'e' ^ 0x10) + "cond file");
  EXPECT_EQ(ListNames(quiet), std::vector<std::string>{});
}

// Standard output whose reader has gone ends the run with 1 and a message on
// standard error, whether the bytes were due at once or at the end.
TEST_P(Streams, StopsWhenStandardOutputIsGone) {
  ASSERT_EQ(Run({"c", "-c:1", "small", "-"}, "a few bytes").exit_code, 0);
  ASSERT_EQ(Run({"c", "large", "-"}, RandomBytes(1 << 20, 4)).exit_code, 0);
  const std::string quiet = dir / "quiet";
  mkdir(quiet.c_str(), 0755);
  RunSetup gone;
  gone.output_gone = true;
  for (const std::string set : {"small", "large"}) {
    SCOPED_TRACE(set);
    RunResult r = RunWith(quiet, GetParam(), {"s", "../" + set, "-"}, gone);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + "\nSplicing ../" + set + ".s00 :             " + PAD + Upper(set) +
                         std::string(12 - set.size(), ' ') +
                         "\nError writing standard output.\nsundra: -: Broken pipe\n");
    EXPECT_EQ(ListNames(quiet), std::vector<std::string>{});
  }
}

// A tree through real tar and back: tar cf - | sundra c -l set -, then
// sundra s set - | tar xf -.
TEST_P(Streams, CarriesATarStreamBothWays) {
  const std::string tree = dir / "tree";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/sub dir").c_str(), 0750);
  WriteFile(tree + "/notes.txt", TextLike(20000, 1));
  WriteFile(tree + "/sub dir/image.bin", RandomBytes(300000, 2));
  WriteFile(tree + "/sub dir/empty", "");
  chmod((tree + "/sub dir/image.bin").c_str(), 0600);
  ASSERT_EQ(symlink("../notes.txt", (tree + "/sub dir/link").c_str()), 0);
  const std::string out = dir / "out";
  mkdir(out.c_str(), 0755);
  const std::string program = "'" + GetParam() + "'";
  RunResult chop = RunIn(dir.path, "/bin/bash",
                         {"-o", "pipefail", "-c", "tar cf - tree | " + program + " c -l -s:100000 backup.tar -"});
  ASSERT_EQ(chop.exit_code, 0) << chop.out;
  RunResult splice = RunIn(out, "/bin/bash", {"-o", "pipefail", "-c", program + " s ../backup - | tar xf -"});
  ASSERT_EQ(splice.exit_code, 0) << splice.out;
  EXPECT_EQ(ListNames(out), std::vector<std::string>{"tree"});
  // Contents, types, link targets, permission bits and times to the second (tar's).
  const std::string listing = "find . -exec stat -c '%N %F %a %s %Y' {} + | sort";
  RunResult compared = RunIn(dir.path, "/bin/bash",
                             {"-c", "diff -r --no-dereference tree out/tree && cmp <(cd tree && " + listing +
                                        ") <(cd out/tree && " + listing + ")"});
  EXPECT_EQ(compared.exit_code, 0) << compared.out;
}

// Refused before anything is written: no set name to store under, standard
// input that is a terminal, and floppy mode without a terminal for the keys.
TEST_P(Streams, RefusesStandardInputItCannotUse) {
  struct Refusal {
    std::vector<std::string> args;
    bool on_terminal;  // standard input, output and error
    TerminalSetup controlling;
    std::string message;
  };
  const Refusal refusals[] = {
      {{"c", "sub/", "-"}, false, TerminalSetup::INHERITED, "\nStandard input needs a set name to be stored under.\n"},
      {{"c", "set", "-"},
       true,
       TerminalSetup::INHERITED,
       "\nStandard input is a terminal: pipe the data to store into sundra.\n"},
      {{"c", "-f:a", "set", "-"},
       false,
       TerminalSetup::NONE,
       "\nFloppy mode waits for keys from the terminal, and there is none: standard input holds the data.\n"},
      {{"c", "-c:2", "a:set", "a.txt", "-"},
       false,
       TerminalSetup::NONE,
       "\nFloppy mode waits for keys from the terminal, and there is none: standard input holds the data.\n"},
  };
  WriteFile(dir / "a.txt", "a file");
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    RunSetup setup;
    setup.terminal = c.on_terminal;
    setup.controlling = c.controlling;
    RunResult r = RunWith(dir.path, GetParam(), c.args, setup, c.on_terminal ? "" : "some data");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER + c.message);
    EXPECT_EQ(ListNames(dir.path), std::vector<std::string>{"a.txt"});
  }
}

// Standard input that cannot be read (here a directory) is the usual read
// error, naming '-'; in mode 0 its header is out by then.
TEST_P(Streams, ReportsAReadErrorOfStandardInput) {
  RunSetup setup;
  setup.input_path = dir.path;
  RunResult r = RunWith(dir.path, GetParam(), {"c", "set", "-"}, setup);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Console(r.out), BANNER + "\nChopping SET.S00 :             " + PAD + "-           \nError reading -.\n");
  r = RunWith(dir.path, GetParam(), {"c", "-c:2", "coded", "-"}, setup);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, BANNER + "\nError reading -.\n");
  EXPECT_FALSE(FileExists(dir / "CODED.S00"));
}

// Floppy mode spools standard input first and then prompts for each disk;
// the keys come from the terminal, not from the data.
TEST_P(Streams, TakesFloppyKeysFromTheTerminal) {
  const std::string bytes = TextLike(3000, 3);
  RunSetup setup;
  setup.controlling = TerminalSetup::KEYS;
  Session session = StartIn(dir.path, GetParam(), {"c", "-f:a", "-s:1024", STORED_NAME, "-"}, setup);
  ASSERT_EQ(write(session.to_program, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(session.to_program);
  session.to_program = -1;
  int index = 0;
  for (std::string prompt; !(prompt = WaitForPrompt(session)).empty(); ++index) {
    EXPECT_EQ(prompt, PromptFor("photos", index));
    PressKey(session);
  }
  const int terminal = dup(session.terminal);
  RunResult r = Finish(session);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(index, 4);  // 986, 1012 and 1002 bytes of data, then the end record
  // Every key was taken from the terminal: none waits there still.
  const int reader = open(ptsname(terminal), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  int waiting = -1;
  EXPECT_EQ(ioctl(reader, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
  close(reader);
  close(terminal);

  const std::string from_file = dir / "file";
  mkdir(from_file.c_str(), 0755);
  WriteFile(from_file + "/" + STORED_NAME, bytes);
  ASSERT_EQ(RunIn(from_file, GetParam(), {"c", "-s:1024", STORED_NAME, STORED_NAME}).exit_code, 0);
  EXPECT_EQ(WithoutTimes(Volumes(dir.path), false), WithoutTimes(Volumes(from_file), false));
}

BOTH_BINARIES(Streams);

}  // namespace
