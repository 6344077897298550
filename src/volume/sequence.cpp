#include "volume/sequence.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/fatal.h"
#include "cli/progress.h"
#include "platform/console.h"
#include "platform/disk_free.h"
#include "platform/file_patch.h"
#include "platform/files.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/short_names.h"
#include "platform/staged_files.h"
#include "platform/stream.h"
#include "platform/upper_case.h"
#include "volume/fetch.h"
#include "volume/format.h"

namespace {
char DriveLetter(int16_t drive) { return static_cast<char>('A' + drive); }
}  // namespace

bool FloppyMode(const VolumeCursor& cursor) { return cursor.drive != -1; }

void TakeVolumeSet(VolumeCursor& cursor) {
  cursor.set = *file_specs.first;
  cursor.set.next = nullptr;
  cursor.index = 0;
  cursor.stream = nullptr;
  // Naming a set on A: or B: switches floppy mode on; a -f drive names the volumes.
  cursor.drive = options.drive;
  if (cursor.drive == -1 && (cursor.set.drive == 0 || cursor.set.drive == 1)) {
    cursor.drive = cursor.set.drive;
  } else if (cursor.drive != -1) {
    cursor.set.drive = cursor.drive;
  }
}

Stream* SubstituteOf(const VolumeCursor& cursor, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < cursor.substitutes.size() ? cursor.substitutes[index] : nullptr;
}

void SetSubstitute(VolumeCursor& cursor, int32_t index, Stream* stream) {
  if (static_cast<size_t>(index) >= cursor.substitutes.size()) cursor.substitutes.resize(index + 1, nullptr);
  cursor.substitutes[index] = stream;
}

int32_t LastVolumeIndex(bool long_form) { return long_form ? LAST_LONG_VOLUME_INDEX : LAST_VOLUME_INDEX; }

std::string MemberSuffix(char kind, int32_t number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%c%02" PRId32, kind, number);
  return suffix;
}

int32_t MemberNumber(std::string_view suffix, char kind, int32_t last) {
  if (suffix.size() < 4 || suffix[0] != '.' || UpperCaseOf(suffix[1]) != UpperCaseOf(kind)) return -1;
  std::string_view digits = suffix.substr(2);
  // Two digits, or more without a leading zero: one name for each number.
  if (digits.size() > 2 && digits[0] == '0') return -1;
  if (digits.size() > 5) return -1;
  int32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  if (digits.size() > 2 && number < 100) return -1;
  return number <= last ? number : -1;
}

namespace {

std::string MemberPath(const VolumeCursor& cursor, char kind, int32_t index) {
  std::string path;
  if (cursor.set.drive != -1) {
    path += DriveLetter(cursor.set.drive);
    path += ':';
  }
  path += cursor.set.dir + cursor.set.name + MemberSuffix(kind, index);
  UpperCase(path);
  return path;
}

}  // namespace

std::string VolumePath(const VolumeCursor& cursor, int32_t index) { return MemberPath(cursor, 's', index); }

std::string RecoveryVolumePath(const VolumeCursor& cursor, int16_t row) { return MemberPath(cursor, 'r', row); }

Stream* FetchSetMember(const VolumeCursor& cursor, char kind, int32_t number) {
  std::string name = cursor.set.name + MemberSuffix(kind == 'r' ? 'R' : 'S', number);
  UpperCase(name);
  return FetchMember(kind, number, MemberPath(cursor, kind, number), cursor.set.dir + name);
}

void FetchVolumeAhead(const VolumeCursor& cursor, int32_t index) {
  if (!FromCommand() || index > LastVolumeOf(cursor) || SubstituteOf(cursor, index) != nullptr) return;
  const int32_t known = FetchedLastVolume();
  if (known >= 0 && index > known) return;
  std::string name = cursor.set.name + MemberSuffix('S', index);
  UpperCase(name);
  FetchMemberAhead('s', index, VolumePath(cursor, index), cursor.set.dir + name);
}

std::string VolumeHostPathToCreate(const VolumeCursor& cursor, int32_t index) {
  const std::string path = VolumePath(cursor, index);
  if (!cursor.listed) return HostPathToCreate(path);
  auto entry = cursor.host_names.find(index);
  return cursor.host_prefix + (entry != cursor.host_names.end() ? entry->second : std::string(LastComponentOf(path)));
}

namespace {

// The listing VolumeHostPathToCreate looks in.
void ListVolumeNames(VolumeCursor& cursor) {
  const std::string first = VolumePath(cursor, 0);
  const std::string host_first = HostPathToCreate(first);
  cursor.host_prefix = host_first.substr(0, host_first.rfind('/') + 1);
  const std::string_view first_name = LastComponentOf(first);
  const std::string_view set_name = first_name.substr(0, first_name.size() - 4);
  cursor.host_names.clear();
  for (const DirectoryEntry& entry : ListDirectory(HostDirectoryOf(first))) {
    const std::string& name = entry.host_name;
    if (name.size() < set_name.size() + 4 || !EqualIgnoringCase(name.substr(0, set_name.size()), set_name)) continue;
    int32_t number = MemberNumber(std::string_view(name).substr(set_name.size()), 'S', LAST_LONG_VOLUME_INDEX);
    if (number >= 0) cursor.host_names.emplace(number, name);
  }
  cursor.listed = true;
}

}  // namespace

std::vector<int32_t> VolumesInDirectory(const VolumeCursor& cursor) {
  if (FromCommand()) return HeldVolumes();
  const std::string first = VolumePath(cursor, 0);
  const std::string_view first_name = LastComponentOf(first);
  const std::string_view set_name = first_name.substr(0, first_name.size() - 4);
  std::vector<int32_t> numbers;
  for (const DirectoryEntry& entry : ListDirectory(HostDirectoryOf(first))) {
    // An entry is the volume its host name names, and the one its 8.3 name
    // names where that is the volume's name (EntryAnswersTo).
    for (const std::string& name : {entry.host_name, entry.short_name}) {
      if (name.size() < set_name.size() + 4 || !EqualIgnoringCase(name.substr(0, set_name.size()), set_name)) continue;
      int32_t number = MemberNumber(std::string_view(name).substr(set_name.size()), 'S', LAST_LONG_VOLUME_INDEX);
      if (number >= 0 && EntryAnswersTo(entry, LastComponentOf(VolumePath(cursor, number)))) numbers.push_back(number);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void VolumeName(VolumeCursor& cursor) { cursor.path = VolumePath(cursor, cursor.index); }

namespace {

void PromptForDiskOf(const VolumeCursor& cursor, char kind, int32_t index) {
  std::string prompt = "Insert disk for " + cursor.set.name + MemberSuffix(kind, index) + " into drive " +
                       DriveLetter(cursor.drive) + ": and press a key...";
  ConsoleWrite(prompt.data(), prompt.size());
  WaitForKey();
  for (size_t i = 0; i < prompt.size(); ++i) ConsoleWrite("\b \b", 3);
}

}  // namespace

void PromptForDisk(const VolumeCursor& cursor) { PromptForDiskOf(cursor, 's', cursor.index); }

void PromptForRecoveryDisk(const VolumeCursor& cursor, int16_t row) { PromptForDiskOf(cursor, 'r', row); }

void RefuseLimitAboveDisk(const VolumeCursor& cursor, int32_t index) {
  if (options.limit == -1) return;
  const std::string path = VolumePath(cursor, index);
  const int64_t largest = LargestFileOn(path);
  if (options.limit <= largest) return;
  FatalError(1, "\nSundra file %s cannot be larger than %" PRId64 " bytes on a FAT disk. Choose a smaller size.\n",
             path.c_str(), largest);
}

namespace {

constexpr int32_t FILTER_BUFFER_SIZE = 1 << 20;

}  // namespace

bool Filtering() { return !options.filter.empty(); }

std::string FilterName(const VolumeCursor& cursor, const std::string& path) {
  return cursor.set.dir + std::string(LastComponentOf(path));
}

Stream* OpenFilteredMember(VolumeCursor& cursor, const std::string& path) {
  if (!StartCommand(cursor.filter, options.filter, FilterName(cursor, path))) {
    FatalSystemError(1, "\nUnable to start the command for sundra file %s. Halted.\n", path.c_str());
  }
  Stream* stream = StreamOfCommand(cursor.filter);
  if (stream == nullptr) FatalError(1, "\nUnable to start the command for sundra file %s. Halted.\n", path.c_str());
  // The pipe takes a megabyte at a time, so that the command wakes a few
  // times a megabyte rather than at every 64 KiB.
  static uint8_t* pipe_buffer = NewPageBuffer(FILTER_BUFFER_SIZE);
  if (pipe_buffer == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  SetStreamBuffer(stream, pipe_buffer, FILTER_BUFFER_SIZE);
  return stream;
}

namespace {

// How the command ended, for a member whose bytes it may not all have read.
[[noreturn]] void StopForCommand(const std::string& name, const CommandStatus& status) {
  if (!status.exited) {
    FatalError(1, "\nThe command for sundra file %s was ended by signal %d (%s). Halted.\n", name.c_str(),
               status.signal_number, strsignal(status.signal_number));
  }
  if (status.code != 0) {
    FatalError(1, "\nThe command for sundra file %s exited with code %d. Halted.\n", name.c_str(), status.code);
  }
  FatalError(1, "\nThe command for sundra file %s stopped reading before the end of it. Halted.\n", name.c_str());
}

}  // namespace

void CloseFilteredMember(VolumeCursor& cursor, Stream* stream) {
  const std::string name = cursor.filter.name;
  const bool taken = CommandTookAll(stream);
  const bool written = CloseStream(stream) && taken;
  const CommandStatus status = EndCommand(cursor.filter);
  if (!written || !CommandSucceeded(status)) StopForCommand(name, status);
}

void FilteredMemberFailed(VolumeCursor& cursor, Stream* stream) {
  const std::string name = cursor.filter.name;
  CloseStream(stream);
  if (cursor.stream == stream) cursor.stream = nullptr;
  StopForCommand(name, EndCommand(cursor.filter));
}

namespace {

// The room a floppy's disk has for the volume, as DOS counts its free
// clusters, unless the size is given.
int64_t FloppyCapacity(VolumeCursor& cursor) {
  PromptForDisk(cursor);
  RefuseLimitAboveDisk(cursor, cursor.index);
  DiskFree free = GetDiskFree(cursor.path);
  if (free.sectors_per_cluster == 0xFFFF) FatalError(1, "\nError in getdfree() call. Halted.\n");
  const int64_t capacity = static_cast<int64_t>(static_cast<uint32_t>(free.available_clusters) * free.bytes_per_sector *
                                                free.sectors_per_cluster);
  return options.limit != -1 ? options.limit : capacity;
}

// A disk with no room beyond the signature gives a volume that is closed at
// once; a negative count would move the writer backwards.
int64_t RoomAfterSignature(int64_t capacity) {
  if (capacity == -1) return -1;
  return capacity > SIGNATURE_SIZE ? capacity - SIGNATURE_SIZE : 0;
}

// The volume's file, locked and emptied, at `target` (a staged file's name).
void CreateVolumeFile(VolumeCursor& cursor, const std::string& target) {
  // A floppy's volume is emptied only once it is locked: another run's volume
  // is left as it is.
  Stream* stream = cursor.staged ? OpenStagedFile(cursor.path, target) : OpenStreamKeeping(cursor.path, true);
  if (stream == nullptr) FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", cursor.path.c_str());
  if (!LockStream(stream))
    FatalSystemError(1, "\nSundra file %s is in use by another run. Halted.\n", cursor.path.c_str());
  if (!TruncateStream(stream)) FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", cursor.path.c_str());
  cursor.stream = stream;
  if (cursor.index == 0 && cursor.keep_first_volume) cursor.first_volume = stream;
}

}  // namespace

int64_t CreateVolume(VolumeCursor& cursor, const FileIdentity& keep) {
  HideProgress();
  Print("\n");
  VolumeName(cursor);
  const int64_t capacity = FloppyMode(cursor) ? FloppyCapacity(cursor) : options.limit;
  // The file of the volume's name is replaced: it must not be one the run stores.
  const std::string target = VolumeHostPathToCreate(cursor, cursor.index);
  if (SameFile(IdentifyHostPath(target), keep)) {
    FatalError(1, "\nSundra file %s would overwrite the file being stored. Halted.\n", cursor.path.c_str());
  }
  const VolumeSignature& signature = SignatureOf(cursor.written_version);
  if (Filtering()) {
    cursor.stream = OpenFilteredMember(cursor, cursor.path);
    if (!WriteBlock(cursor.stream, signature.data(), SIGNATURE_SIZE)) FilteredMemberFailed(cursor, cursor.stream);
    return RoomAfterSignature(capacity);
  }
  CreateVolumeFile(cursor, target);
  // The signature must reach the file now: a mask like *.* may match this
  // volume while it is open, and the skip test reads its first bytes through a
  // second stream.
  if (!WriteBlock(cursor.stream, signature.data(), SIGNATURE_SIZE) || !FlushStream(cursor.stream)) {
    FatalSystemError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
  }
  return RoomAfterSignature(capacity);
}

void OpenNextVolume(VolumeCursor& cursor) {
  VolumeName(cursor);
  // A set of the 2.00 form ends at volume 99, a long-form set at its last:
  // a file named like a volume past it is not part of the set.
  if (cursor.index > LastVolumeIndex(IsLongForm(cursor.version)))
    FatalError(1, "Unable to open sundra file %s. Halted.\n", cursor.path.c_str());
  Stream* substitute = SubstituteOf(cursor, cursor.index);
  if (FromCommand()) {
    // The volumes before this one are done with: their work files go.
    ReleaseFetchedBefore(cursor.index, false);
    if (substitute == nullptr) substitute = FetchSetMember(cursor, 's', cursor.index);
    if (substitute == nullptr) FatalError(1, "Unable to open sundra file %s. Halted.\n", cursor.path.c_str());
  }
  if (substitute != nullptr) {
    if (!SeekStream(substitute, 0)) FatalError(1, "Unable to open sundra file %s. Halted.\n", cursor.path.c_str());
    cursor.stream = substitute;
    cursor.length = StreamLength(substitute);
    return;
  }
  if (FloppyMode(cursor)) PromptForDisk(cursor);
  cursor.stream = OpenStream(cursor.path, StreamMode::READ);
  if (cursor.stream == nullptr) FatalSystemError(1, "Unable to open sundra file %s. Halted.\n", cursor.path.c_str());
  if (!LockStream(cursor.stream))
    FatalSystemError(1, "Sundra file %s is in use by another run. Halted.\n", cursor.path.c_str());
  if (cursor.index == 0 && cursor.keep_first_volume) {
    if (cursor.first_volume != nullptr) CloseStream(cursor.first_volume);
    cursor.first_volume = cursor.stream;
  }
  cursor.length = StreamLength(cursor.stream);
}

void ReadVolumeSignature(VolumeCursor& cursor) {
  uint8_t bytes[SIGNATURE_SIZE];
  int16_t version = 0;
  if (ReadBlock(cursor.stream, bytes, SIGNATURE_SIZE) == SIGNATURE_SIZE) version = SignatureVersion(bytes);
  if (version == 0) FatalError(1, "\nNot a sundra file or wrong version.\n");
  cursor.version = version;
}

bool VolumeThere(const VolumeCursor& cursor, int32_t index) {
  if (index < 0 || index > LastVolumeOf(cursor)) return false;
  if (FromCommand()) return SubstituteOf(cursor, index) != nullptr || FetchSetMember(cursor, 's', index) != nullptr;
  return SubstituteOf(cursor, index) != nullptr || IdentifyPath(VolumePath(cursor, index)).exists;
}

int32_t LastVolumeOf(const VolumeCursor& cursor) { return LastVolumeIndex(IsLongForm(cursor.version)); }

int32_t NextVolumeThere(const VolumeCursor& cursor, int32_t index) {
  const int32_t last = LastVolumeOf(cursor);
  int32_t next = last + 1;
  if (FromCommand()) {
    // Nothing lists the volumes a command gives: each is asked for, as far
    // as the recovery index says the set goes, else a few past the gap.
    const int32_t known = FetchedLastVolume();
    const int32_t until = known >= 0 ? std::min(known, last) : std::min(last, index + FETCH_LOOK_AHEAD - 1);
    for (int32_t i = std::max(index, 0); i <= until; ++i)
      if (VolumeThere(cursor, i)) return i;
    return next;
  }
  for (int32_t number : VolumesInDirectory(cursor)) {
    if (number >= index) {
      next = std::min(number, next);
      break;
    }
  }
  for (int32_t i = std::max(index, 0); i < next && i <= LAST_VOLUME_INDEX; ++i) {
    if (SubstituteOf(cursor, i) != nullptr) next = i;
  }
  return next;
}

namespace {

// The lengths of the volumes there, by number (-1 for none), from one
// listing of the directory and the substitutes.
std::vector<int64_t> VolumeLengthsThere(const VolumeCursor& cursor) {
  const int32_t last_volume = LastVolumeOf(cursor);
  std::vector<int64_t> lengths(LAST_VOLUME_INDEX + 1, -1);
  for (int32_t index : VolumesInDirectory(cursor)) {
    if (index > last_volume) break;
    if (static_cast<size_t>(index) >= lengths.size()) lengths.resize(static_cast<size_t>(index) + 1, -1);
    lengths[index] = FromCommand() ? StreamLength(HeldMember('s', index)) : PathLength(VolumePath(cursor, index));
  }
  for (int32_t index = 0; index < static_cast<int32_t>(cursor.substitutes.size()); ++index) {
    if (SubstituteOf(cursor, index) == nullptr) continue;
    if (static_cast<size_t>(index) >= lengths.size()) lengths.resize(static_cast<size_t>(index) + 1, -1);
    lengths[index] = StreamLength(SubstituteOf(cursor, index));
  }
  return lengths;
}

// A set written disk by disk and copied into a directory has volumes of as
// many lengths as its disks had room: volume 00's length, `size`, holds only
// where no volume is longer and at least half of the volumes before the last
// have it.
bool VolumeSizeHolds(const std::vector<int64_t>& lengths, int64_t size) {
  int32_t last = 0;
  for (int32_t index = 0; index < static_cast<int32_t>(lengths.size()); ++index) {
    if (lengths[index] >= 0) last = index;
  }
  bool longer = false;
  int32_t before_last = 0, of_size = 0;
  for (int32_t index = 0; index < static_cast<int32_t>(lengths.size()); ++index) {
    longer = longer || lengths[index] > size;
    if (lengths[index] < 0 || index >= last) continue;
    ++before_last;
    if (lengths[index] == size) ++of_size;
  }
  return !longer && 2 * of_size >= before_last;
}

}  // namespace

bool StreamGoesOn(VolumeCursor& cursor, int32_t from, int64_t from_length, bool in_record) {
  if (FloppyMode(cursor) || from >= LastVolumeOf(cursor)) return true;
  if (!VolumeThere(cursor, from + 1)) return false;
  for (int pass = 0; pass < 2; ++pass) {
    if (cursor.volume_size < 0) return true;
    bool whole = in_record ? from_length == cursor.volume_size
                           : cursor.volume_size - from_length < LargestHeaderSize(cursor.version);
    if (whole || cursor.volume_size_checked) return whole;
    cursor.volume_size_checked = true;
    if (!VolumeSizeHolds(VolumeLengthsThere(cursor), cursor.volume_size)) cursor.volume_size = -1;
  }
  return true;
}

void LockVolumeSet(VolumeCursor& cursor, StreamMode mode) {
  // The volumes a command takes are nowhere this run could lock them.
  cursor.keep_first_volume = !FloppyMode(cursor) && !(mode == StreamMode::WRITE && Filtering());
  cursor.staged = cursor.keep_first_volume && mode == StreamMode::WRITE;
  if (!cursor.staged) return;
  std::string first = VolumePath(cursor, 0);
  // Another run may create volume 00 between the two opens: it is opened
  // again, and its lock tells, so that two runs never write one set unlocked.
  for (int attempt = 0; attempt < 3 && cursor.older == nullptr; ++attempt) {
    cursor.older = OpenStreamKeeping(first, false);
    if (cursor.older != nullptr) break;
    cursor.older = OpenStandIn(first);
    if (cursor.older != nullptr) cursor.stand_in = IdentifyStream(cursor.older);
    if (!IdentifyPath(first).exists) break;
  }
  if (cursor.older != nullptr && !LockStream(cursor.older)) {
    FatalSystemError(1, "\nSundra file %s is in use by another run. Halted.\n", first.c_str());
  }
  ListVolumeNames(cursor);
}

namespace {

// A file of a volume's name that a reader would open and take for a volume.
bool IsVolume(const std::string& path) {
  Stream* stream = OpenStream(path, StreamMode::READ);
  if (stream == nullptr) return false;
  uint8_t bytes[SIGNATURE_SIZE];
  bool volume = ReadBlock(stream, bytes, SIGNATURE_SIZE) == SIGNATURE_SIZE && SignatureVersion(bytes) != 0;
  CloseStream(stream);
  return volume;
}

}  // namespace

void CompleteVolumeSet(VolumeCursor& cursor, const std::vector<FileIdentity>& stored) {
  if (!cursor.staged) return;
  std::string failed = CommitStagedFiles();
  if (!failed.empty()) FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", failed.c_str());
  // A reader stops at the new set's end record and never opens them, but
  // they would go wherever the set's volumes are copied, as if part of it;
  // those past a gap in the older set's numbers too.
  for (int32_t index : VolumesInDirectory(cursor)) {
    if (index <= cursor.index) continue;
    std::string path = VolumePath(cursor, index);
    FileIdentity file = IdentifyPath(path);
    if (!file.exists) continue;
    bool kept = false;
    for (const FileIdentity& s : stored) kept = kept || SameFile(s, file);
    if (!kept && IsVolume(path)) DeleteFile(path);
  }
}

void ReleaseVolumeSet(VolumeCursor& cursor) {
  if (cursor.older != nullptr) CloseStream(cursor.older);
  cursor.older = nullptr;
  cursor.stand_in = FileIdentity{};
  cursor.listed = false;
  cursor.host_names.clear();
  if (cursor.first_volume == nullptr) return;
  bool writing = cursor.first_volume->mode == StreamMode::WRITE;
  bool closed = CloseStream(cursor.first_volume);
  cursor.first_volume = nullptr;
  if (writing && !closed) FatalSystemError(1, "\nError writing sundra file %s.\n", VolumePath(cursor, 0).c_str());
}

bool PatchVolume(const VolumeCursor& cursor, int32_t index, int64_t position, const void* bytes, int64_t count) {
  std::string path = VolumePath(cursor, index);
  if (!cursor.staged) return PatchFile(path, position, bytes, count);
  std::string staged = StagedFileOf(path);
  return !staged.empty() && PatchHostFile(staged, position, bytes, count);
}

void CloseVolume(VolumeCursor& cursor) {
  if (cursor.stream == nullptr) return;
  if (cursor.stream == SubstituteOf(cursor, cursor.index) || cursor.stream == HeldMember('s', cursor.index)) {
    cursor.stream = nullptr;
    return;
  }
  bool writing = cursor.stream->mode == StreamMode::WRITE;
  if (writing && Filtering()) {
    Stream* stream = cursor.stream;
    cursor.stream = nullptr;
    CloseFilteredMember(cursor, stream);
    return;
  }
  // Volume 00 stays open while its lock holds the set; its bytes go out now.
  if (cursor.stream == cursor.first_volume) {
    bool flushed = FlushStream(cursor.stream);
    cursor.stream = nullptr;
    if (writing && !flushed) FatalSystemError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
    return;
  }
  // A removable disk may be taken out at the next prompt or once the summary
  // is shown: its volume, and the volume's entry in the directory, must be on
  // it by then.
  bool sync = writing && FloppyMode(cursor);
  bool closed = !sync || SyncStream(cursor.stream);
  if (!CloseStream(cursor.stream)) closed = false;
  cursor.stream = nullptr;
  if (sync && closed) closed = SyncDirectoryOf(cursor.path);
  if (writing && !closed) FatalSystemError(1, "\nError writing sundra file %s.\n", cursor.path.c_str());
}
