/*
 * Gives the fuzz targets a private directory tree, helpers that fill and read it, and a way to put
 * the program's global state back between inputs. The tree has to be entered first: scratch_root
 * is empty until then, and the volume helpers build their paths from it. Targets then write a set
 * into VOL, and the program reaches it as ..\VOL\f because the current directory is OUT.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/spin.h"
#include "codec/crc.h"
#include "platform/console.h"
#include "platform/console_state.h"
#include "platform/run_end.h"
#include "reader/read_through.h"
#include "reader/walk.h"
#include "recovery/rebuild.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

std::string scratch_root;

namespace {
void RemoveScratchTree() {
  // rmdir takes only an empty directory, so the files go first and the root last.
  for (const char* sub : {"/VOL", "/OUT"}) {
    std::string dir = scratch_root + sub;
    for (const std::string& name : NamesIn(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
  rmdir(scratch_root.c_str());
}
}  // namespace

void EnterScratchTree() {
  // A filled scratch_root marks the tree as made, so later runs neither create another nor
  // register the exit handler twice.
  if (!scratch_root.empty()) return;
  // A writable array, since mkdtemp replaces the X characters in place.
  char root[] = "/tmp/sundra-fuzz-XXXXXX";
  if (mkdtemp(root) == nullptr) Broken("no scratch directory");
  scratch_root = root;
  if (mkdir((scratch_root + "/VOL").c_str(), 0755) != 0 || mkdir((scratch_root + "/OUT").c_str(), 0755) != 0 ||
      chdir((scratch_root + "/OUT").c_str()) != 0) {
    Broken("no scratch tree");
  }
  std::atexit(RemoveScratchTree);
  // Only stdout is redirected; Broken reports on stderr.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  BuildCrcTable();
}

void ResetProgramState() {
  // A stop between the check of the set and the end of the walk leaves the
  // rebuilt volumes open; read_through.damaged only ever turns true.
  ReleaseRebuiltVolumes(read_through.rebuilt);
  read_through = ReadThrough{};
  EndRunAtStop();
  // Freed before the assignment below drops the pointer, or each input would leak a buffer.
  std::free(walk.buffer);
  walk = Walk{};
  ClearFileSpecs();
  options = Options{};
  cursor = VolumeCursor{};
  spinner = Spinner{};
  progress = Progress{};
  // The console's waiting bytes and where its line stands belong to the run.
  FlushConsole();
  console_output = ConsoleOutput{};
}

Arguments::Arguments(std::vector<std::string> all) : texts(std::move(all)) {
  // The pointers lead into the strings of texts, which must not change afterwards. Three texts
  // give argc() 3 and four entries in argv, the last null.
  for (const std::string& a : texts) argv.push_back(a.c_str());
  argv.push_back(nullptr);
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

void OpenFirstVolume() {
  static const Arguments volume_set({"sundra", "t", "..\\VOL\\f"});
  ParseCommandLine(volume_set.argc(), volume_set.argv.data());
  TakeVolumeSet(cursor);
  OpenNextVolume(cursor);
  ReadVolumeSignature(cursor);
}

bool StartRun(size_t size) {
  // Refusing empty input lets targets read data[0] and take size - 1 unchecked.
  if (size == 0 || size > 65536) return false;
  EnterScratchTree();
  return true;
}

// Every target starts in the scratch tree, also for libFuzzer's own first steps.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterScratchTree();
  return 0;
}

void ClearVolumes() {
  std::string dir = scratch_root + "/VOL/";
  for (const std::string& name : NamesIn(dir)) unlink((dir + name).c_str());
}

void WriteSetFile(const std::string& name, const std::string& bytes) {
  FILE* f = std::fopen((scratch_root + "/VOL/" + name).c_str(), "wb");
  // Empty bytes pass, as fwrite then returns 0, equal to the size.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Broken("cannot write a volume");
  std::fclose(f);
}

void WriteVolumes(const std::vector<std::string>& volumes) {
  // Without this, a one-volume set could inherit F.S01 from an earlier input.
  ClearVolumes();
  for (size_t i = 0; i < volumes.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F.S%02d", static_cast<int>(i));
    WriteSetFile(name, volumes[i]);
  }
}

void Broken(const char* what) {
  std::fprintf(stderr, "\n*** %s\n", what);
  // abort runs no atexit handlers, so the scratch tree stays on disk after a finding.
  std::abort();
}
