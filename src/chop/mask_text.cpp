/*
 * Puts a parsed mask back together as text and looks for wildcards in its name and extension, not
 * its directory.
 */
#include "chop/mask_text.h"

std::string TypedPath(const FileSpec& entry) {
  // Drive 2 gives "C:", and -1 gives no prefix.
  std::string drive = entry.drive == -1 ? "" : std::string(1, static_cast<char>('A' + entry.drive)) + ":";
  return drive + entry.dir + entry.name + entry.ext;
}

bool HasDosWildcards(const FileSpec& entry) {
  return (entry.name + entry.ext).find_first_of("*?") != std::string::npos;
}

bool HasWildcards(const FileSpec& entry) {
  return HasDosWildcards(entry) || (options.long_form && (entry.name + entry.ext).find('[') != std::string::npos);
}
