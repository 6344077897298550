// ParseCommandLine over arbitrary argument vectors: the input is split at 0x00
// bytes into the command and its arguments. A parse that succeeds must leave a
// list that the commands can use: a set and at least one more entry, each
// within the host's limits, and volume paths that fit.
#include <climits>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_support.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  EnterScratchTree();
  std::vector<std::string> texts = {"sundra"};
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; texts.size() < 16;) {
    size_t end = text.find('\0', start);
    texts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const Arguments arguments(texts);
  RunGuarded([&] {
    ParseCommandLine(arguments.argc(), arguments.argv.data());
    if (file_specs.count < 2) Broken("fewer than two entries after a parse");
    int16_t counted = 0;
    for (FileSpec* entry = file_specs.first; entry != nullptr; entry = entry->next) {
      ++counted;
      if (entry->dir.size() + entry->name.size() + entry->ext.size() >= PATH_MAX) {
        Broken("an entry beyond the host's limits");
      }
      if (!entry->ext.empty() && entry->ext[0] != '.') Broken("an extension without its dot");
      if (entry->drive < -1 || entry->drive > 25) Broken("a drive that is no letter");
    }
    if (counted != file_specs.count) Broken("the list's count is wrong");
    if (options.mode > MODE_HUFFMAN) Broken("a compression mode out of range");
    if (options.limit != -1 && options.limit < 1024) Broken("a size limit below 1024");
    TakeVolumeSet(cursor);
    // The drive prefix, a path the host takes, and ".S99".
    const size_t longest = 2 + (PATH_MAX - 1) + 4;
    if (VolumePath(cursor, 0).size() > longest || VolumePath(cursor, LAST_VOLUME_INDEX).size() > longest) {
      Broken("a volume path too long");
    }
  });
  return 0;
}
