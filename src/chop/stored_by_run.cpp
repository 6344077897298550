#include "chop/stored_by_run.h"

#include <string_view>

#include "chop/mask_text.h"
#include "chop/prepare.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "volume/command_cursor.h"
#include "volume/sequence.h"

namespace {

// Whether a file found for storing is stored once its turn comes, rather
// than skipped as a volume.
bool WillBeStored(const FoundFile& found) {
  if (found.named && IsVolumeOfThisSet(found)) return false;
  Stream* input = OpenHostStream(found.host_path, StreamMode::READ);
  if (input == nullptr) return true;  // its turn stops the run
  bool stored = LookAtFile(input, found) != FirstLook::VOLUME;
  CloseStream(input);
  return stored;
}

}  // namespace

bool StoredByRun(const RunFiles& files, const FileIdentity& file) {
  if (!file.exists) return false;
  if (SameFile(file, files.keep)) return true;
  for (const StoredFile& stored : files.stored) {
    if (SameFile(stored.identity, file)) return true;
  }
  std::vector<FoundFile> coming;
  if (files.pool != nullptr) {
    for (int64_t number = files.pool->written; number < files.pool->submitted; ++number)
      coming.push_back(files.pool->jobs[number % MAX_JOBS].found);
  }
  if (files.matches != nullptr)
    coming.insert(coming.end(), files.matches->begin() + files.next_match, files.matches->end());
  for (const FileSpec* later = files.mask == nullptr ? nullptr : files.mask->next; later != nullptr;
       later = later->next) {
    if (IsStandardStream(*later)) continue;
    std::vector<FoundFile> found = SearchMask(*later);
    coming.insert(coming.end(), found.begin(), found.end());
  }
  for (const FoundFile& found : coming) {
    if (SameFile(found.identity, file) && WillBeStored(found)) return true;
  }
  return false;
}

// The matches of one mask, without a work file left by a failed run. A name
// without wildcards stores the file of that very name when there is one
// (report.docx, not the REPORT.DOC beside it), and so does a name whose
// brackets may be its own (photo[1].jpg); only then are the 8.3 names
// searched, and in the long form the Linux names by the mask as typed whole.
std::vector<FoundFile> SearchMask(const FileSpec& mask) {
  std::vector<FoundFile> matches;
  DirectorySearch search;
  const bool named = !HasDosWildcards(mask) && FindNamedFile(search, TypedPath(mask));
  const std::string host_pattern = options.long_form ? mask.name + mask.ext : "";
  if (named || FindFirstFile(search, MaskText(mask), host_pattern)) {
    FileIdentity work = IdentifyPathToCreate(LEFT_WORK_FILE);
    for (FoundFile found; FindNextFile(search, found);) {
      if (SameFile(found.identity, work) || SameFile(found.identity, cursor.stand_in)) continue;
      found.named = named || !HasWildcards(mask);
      matches.push_back(found);
    }
  }
  return matches;
}

// A volume of the set being written, or one of its recovery volumes, named on
// the command line: storing it would put the set into itself, and its name is
// the new set's. The shell's * names ALL.S00 to a second "sundra c all *".
// Only a file that begins like a volume is one; any other file of such a name
// is stored, as a named file always is.
bool IsVolumeOfThisSet(const FoundFile& found) {
  std::string_view name = found.host_path;
  name.remove_prefix(name.rfind('/') + 1);
  const std::string& set_name = cursor.set.name;
  if (name.size() < set_name.size() + 4 || !EqualIgnoringCase(name.substr(0, set_name.size()), set_name)) return false;
  std::string_view suffix = name.substr(set_name.size());
  const int32_t index = MemberNumber(suffix, 'S', LAST_LONG_VOLUME_INDEX);
  const int32_t row = MemberNumber(suffix, 'R', LAST_VOLUME_INDEX);
  if (index < 0 && row < 0) return false;
  const std::string path =
      index >= 0 ? VolumePath(cursor, index) : RecoveryVolumePath(cursor, static_cast<int16_t>(row));
  if (!SameFile(found.identity, IdentifyPath(path))) return false;
  FoundFile masked = found;
  masked.named = false;
  Stream* input = OpenHostStream(found.host_path, StreamMode::READ);
  if (input == nullptr) return false;
  const bool volume = LookAtFile(input, masked) == FirstLook::VOLUME;
  CloseStream(input);
  return volume;
}
