// The whole read walk of commands t and s over a set of one to three volumes
// taken from the input (layout in walk_input.h). Besides the sanitizers it
// checks what no damaged set may cause: a volume changed, a file written
// outside the current directory, a file written by t, or anything but a plain
// file created by s.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_support.h"
#include "reader/splice.h"
#include "reader/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartRun(size)) return -1;
  WalkInput input = SplitWalkInput(data, size);
  WriteVolumes(input.volumes);

  std::vector<std::string> texts = {"sundra", input.splice ? "s" : "t"};
  if (input.splice && input.command_mode >= 0) texts.push_back("-c:" + std::to_string(input.command_mode));
  texts.push_back("..\\VOL\\f");
  const Arguments arguments(texts);
  RunGuarded([&] {
    ParseCommandLine(arguments.argc(), arguments.argv.data());
    if (input.splice) {
      Splice();
    } else {
      Verify();
    }
  });

  const std::string volume_dir = scratch_root + "/VOL/";
  if (NamesIn(volume_dir).size() != input.volumes.size()) Broken("a file appeared beside the volumes");
  for (size_t i = 0; i < input.volumes.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F.S%02d", static_cast<int>(i));
    if (ReadWholeFile(volume_dir + name) != input.volumes[i]) Broken("a volume was changed");
  }
  if (NamesIn(scratch_root).size() != 2) Broken("a file appeared outside the current directory");
  std::vector<std::string> made = NamesIn(".");
  if (!input.splice && !made.empty()) Broken("command t wrote a file");
  for (const std::string& name : made) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Broken("command s made something other than a file");
    unlink(name.c_str());
  }
  return 0;
}
