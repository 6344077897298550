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

VolumeCursor cursor;

namespace {
char DriveLetter(int16_t drive) { return static_cast<char>('A' + drive); }
}  // namespace

bool FloppyMode(const VolumeCursor& volumes) { return volumes.drive != -1; }

void TakeVolumeSet(VolumeCursor& volumes) {
  volumes.set = *file_specs.first;
  volumes.set.next = nullptr;
  volumes.index = 0;
  volumes.stream = nullptr;
  // Naming a set on A: or B: switches floppy mode on; a -f drive names the volumes.
  volumes.drive = options.drive;
  if (volumes.drive == -1 && (volumes.set.drive == 0 || volumes.set.drive == 1)) {
    volumes.drive = volumes.set.drive;
  } else if (volumes.drive != -1) {
    volumes.set.drive = volumes.drive;
  }
}

Stream* SubstituteOf(const VolumeCursor& volumes, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < volumes.substitutes.size() ? volumes.substitutes[index] : nullptr;
}

void SetSubstitute(VolumeCursor& volumes, int32_t index, Stream* stream) {
  if (static_cast<size_t>(index) >= volumes.substitutes.size()) volumes.substitutes.resize(index + 1, nullptr);
  volumes.substitutes[index] = stream;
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

std::string MemberPath(const VolumeCursor& volumes, char kind, int32_t index) {
  std::string path;
  if (volumes.set.drive != -1) {
    path += DriveLetter(volumes.set.drive);
    path += ':';
  }
  path += volumes.set.dir + volumes.set.name + MemberSuffix(kind, index);
  UpperCase(path);
  return path;
}

}  // namespace

std::string VolumePath(const VolumeCursor& volumes, int32_t index) { return MemberPath(volumes, 's', index); }

std::string RecoveryVolumePath(const VolumeCursor& volumes, int16_t row) { return MemberPath(volumes, 'r', row); }

Stream* FetchSetMember(const VolumeCursor& volumes, char kind, int32_t number) {
  std::string name = volumes.set.name + MemberSuffix(kind == 'r' ? 'R' : 'S', number);
  UpperCase(name);
  return FetchMember(kind, number, MemberPath(volumes, kind, number), volumes.set.dir + name);
}

void FetchVolumeAhead(const VolumeCursor& volumes, int32_t index) {
  if (!FromCommand() || index > LastVolumeOf(volumes) || SubstituteOf(volumes, index) != nullptr) return;
  const int32_t known = FetchedLastVolume();
  if (known >= 0 && index > known) return;
  std::string name = volumes.set.name + MemberSuffix('S', index);
  UpperCase(name);
  FetchMemberAhead('s', index, VolumePath(volumes, index), volumes.set.dir + name);
}

std::string VolumeHostPathToCreate(const VolumeCursor& volumes, int32_t index) {
  const std::string path = VolumePath(volumes, index);
  if (!volumes.listed) return HostPathToCreate(path);
  auto entry = volumes.host_names.find(index);
  return volumes.host_prefix + (entry != volumes.host_names.end() ? entry->second : std::string(LastComponentOf(path)));
}

namespace {

// The listing VolumeHostPathToCreate looks in.
void ListVolumeNames(VolumeCursor& volumes) {
  const std::string first = VolumePath(volumes, 0);
  const std::string host_first = HostPathToCreate(first);
  volumes.host_prefix = host_first.substr(0, host_first.rfind('/') + 1);
  const std::string_view first_name = LastComponentOf(first);
  const std::string_view set_name = first_name.substr(0, first_name.size() - 4);
  volumes.host_names.clear();
  for (const DirectoryEntry& entry : ListDirectory(HostDirectoryOf(first))) {
    const std::string& name = entry.host_name;
    if (name.size() < set_name.size() + 4 || !EqualIgnoringCase(name.substr(0, set_name.size()), set_name)) continue;
    int32_t number = MemberNumber(std::string_view(name).substr(set_name.size()), 'S', LAST_LONG_VOLUME_INDEX);
    if (number >= 0) volumes.host_names.emplace(number, name);
  }
  volumes.listed = true;
}

}  // namespace

std::vector<int32_t> VolumesInDirectory(const VolumeCursor& volumes) {
  if (FromCommand()) return HeldVolumes();
  const std::string first = VolumePath(volumes, 0);
  const std::string_view first_name = LastComponentOf(first);
  const std::string_view set_name = first_name.substr(0, first_name.size() - 4);
  std::vector<int32_t> numbers;
  for (const DirectoryEntry& entry : ListDirectory(HostDirectoryOf(first))) {
    // An entry is the volume its host name names, and the one its 8.3 name
    // names where that is the volume's name (EntryAnswersTo).
    for (const std::string& name : {entry.host_name, entry.short_name}) {
      if (name.size() < set_name.size() + 4 || !EqualIgnoringCase(name.substr(0, set_name.size()), set_name)) continue;
      int32_t number = MemberNumber(std::string_view(name).substr(set_name.size()), 'S', LAST_LONG_VOLUME_INDEX);
      if (number >= 0 && EntryAnswersTo(entry, LastComponentOf(VolumePath(volumes, number)))) numbers.push_back(number);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void VolumeName(VolumeCursor& volumes) { volumes.path = VolumePath(volumes, volumes.index); }

namespace {

void PromptForDiskOf(const VolumeCursor& volumes, char kind, int32_t index) {
  std::string prompt = "Insert disk for " + volumes.set.name + MemberSuffix(kind, index) + " into drive " +
                       DriveLetter(volumes.drive) + ": and press a key...";
  ConsoleWrite(prompt.data(), prompt.size());
  WaitForKey();
  for (size_t i = 0; i < prompt.size(); ++i) ConsoleWrite("\b \b", 3);
}

}  // namespace

void PromptForDisk(const VolumeCursor& volumes) { PromptForDiskOf(volumes, 's', volumes.index); }

void PromptForRecoveryDisk(const VolumeCursor& volumes, int16_t row) { PromptForDiskOf(volumes, 'r', row); }

void RefuseLimitAboveDisk(const VolumeCursor& volumes, int32_t index) {
  if (options.limit == -1) return;
  const std::string path = VolumePath(volumes, index);
  const int64_t largest = LargestFileOn(path);
  if (options.limit <= largest) return;
  FatalError(1, "\nSundra file %s cannot be larger than %" PRId64 " bytes on a FAT disk. Choose a smaller size.\n",
             path.c_str(), largest);
}

namespace {

constexpr int32_t FILTER_BUFFER_SIZE = 1 << 20;

}  // namespace

bool Filtering() { return !options.filter.empty(); }

std::string FilterName(const VolumeCursor& volumes, const std::string& path) {
  return volumes.set.dir + std::string(LastComponentOf(path));
}

Stream* OpenFilteredMember(VolumeCursor& volumes, const std::string& path) {
  if (!StartCommand(volumes.filter, options.filter, FilterName(volumes, path), CommandDirection::INTO)) {
    FatalSystemError(1, "\nUnable to start the command for sundra file %s. Halted.\n", path.c_str());
  }
  Stream* stream = StreamOfCommand(volumes.filter);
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

void CloseFilteredMember(VolumeCursor& volumes, Stream* stream) {
  const std::string name = volumes.filter.name;
  const bool taken = CommandTookAll(stream);
  const bool written = CloseStream(stream) && taken;
  const CommandStatus status = EndCommand(volumes.filter);
  if (!written || !CommandSucceeded(status)) StopForCommand(name, status);
}

void FilteredMemberFailed(VolumeCursor& volumes, Stream* stream) {
  const std::string name = volumes.filter.name;
  CloseStream(stream);
  if (volumes.stream == stream) volumes.stream = nullptr;
  StopForCommand(name, EndCommand(volumes.filter));
}

int64_t CreateVolume(VolumeCursor& volumes, const FileIdentity& keep) {
  HideProgress();
  Print("\n");
  VolumeName(volumes);
  int64_t capacity = options.limit;
  if (FloppyMode(volumes)) {
    PromptForDisk(volumes);
    RefuseLimitAboveDisk(volumes, volumes.index);
    DiskFree free = GetDiskFree(volumes.path);
    if (free.sectors_per_cluster == 0xFFFF) FatalError(1, "\nError in getdfree() call. Halted.\n");
    capacity = static_cast<int64_t>(static_cast<uint32_t>(free.available_clusters) * free.bytes_per_sector *
                                    free.sectors_per_cluster);
    if (options.limit != -1) capacity = options.limit;
  }
  // The file of the volume's name is replaced: it must not be one the run stores.
  const std::string target = VolumeHostPathToCreate(volumes, volumes.index);
  if (SameFile(IdentifyHostPath(target), keep)) {
    FatalError(1, "\nSundra file %s would overwrite the file being stored. Halted.\n", volumes.path.c_str());
  }
  if (Filtering()) {
    volumes.stream = OpenFilteredMember(volumes, volumes.path);
    const VolumeSignature& signature = options.long_form ? SIGNATURE_LONG : SIGNATURE_V2;
    if (!WriteBlock(volumes.stream, signature.data(), SIGNATURE_SIZE)) FilteredMemberFailed(volumes, volumes.stream);
    if (capacity == -1) return -1;
    return capacity > SIGNATURE_SIZE ? capacity - SIGNATURE_SIZE : 0;
  }
  // A floppy's volume is emptied only once it is locked: another run's volume
  // is left as it is.
  Stream* stream = volumes.staged ? OpenStagedFile(volumes.path, target) : OpenStreamKeeping(volumes.path, true);
  if (stream == nullptr) FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", volumes.path.c_str());
  if (!LockStream(stream))
    FatalSystemError(1, "\nSundra file %s is in use by another run. Halted.\n", volumes.path.c_str());
  if (!TruncateStream(stream))
    FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", volumes.path.c_str());
  volumes.stream = stream;
  if (volumes.index == 0 && volumes.keep_first_volume) volumes.first_volume = stream;
  // The signature must reach the file now: a mask like *.* may match this
  // volume while it is open, and the skip test reads its first bytes through a
  // second stream.
  const VolumeSignature& signature = options.long_form ? SIGNATURE_LONG : SIGNATURE_V2;
  if (!WriteBlock(volumes.stream, signature.data(), SIGNATURE_SIZE) || !FlushStream(volumes.stream)) {
    FatalSystemError(1, "\nError writing sundra file %s.\n", volumes.path.c_str());
  }
  // A disk with no room beyond the signature gives a volume that is closed at
  // once; a negative count would move the writer backwards.
  if (capacity == -1) return -1;
  return capacity > SIGNATURE_SIZE ? capacity - SIGNATURE_SIZE : 0;
}

void OpenNextVolume(VolumeCursor& volumes) {
  VolumeName(volumes);
  // A set of the 2.00 form ends at volume 99, a long-form set at its last:
  // a file named like a volume past it is not part of the set.
  if (volumes.index > LastVolumeIndex(IsLongForm(volumes.version)))
    FatalError(1, "Unable to open sundra file %s. Halted.\n", volumes.path.c_str());
  Stream* substitute = SubstituteOf(volumes, volumes.index);
  if (FromCommand()) {
    // The volumes before this one are done with: their work files go.
    ReleaseFetchedBefore(volumes.index, false);
    if (substitute == nullptr) substitute = FetchSetMember(volumes, 's', volumes.index);
    if (substitute == nullptr) FatalError(1, "Unable to open sundra file %s. Halted.\n", volumes.path.c_str());
  }
  if (substitute != nullptr) {
    if (!SeekStream(substitute, 0)) FatalError(1, "Unable to open sundra file %s. Halted.\n", volumes.path.c_str());
    volumes.stream = substitute;
    volumes.length = StreamLength(substitute);
    return;
  }
  if (FloppyMode(volumes)) PromptForDisk(volumes);
  volumes.stream = OpenStream(volumes.path, StreamMode::READ);
  if (volumes.stream == nullptr) FatalSystemError(1, "Unable to open sundra file %s. Halted.\n", volumes.path.c_str());
  if (!LockStream(volumes.stream))
    FatalSystemError(1, "Sundra file %s is in use by another run. Halted.\n", volumes.path.c_str());
  if (volumes.index == 0 && volumes.keep_first_volume) {
    if (volumes.first_volume != nullptr) CloseStream(volumes.first_volume);
    volumes.first_volume = volumes.stream;
  }
  volumes.length = StreamLength(volumes.stream);
}

void ReadVolumeSignature(VolumeCursor& volumes) {
  uint8_t bytes[SIGNATURE_SIZE];
  int16_t version = 0;
  if (ReadBlock(volumes.stream, bytes, SIGNATURE_SIZE) == SIGNATURE_SIZE) version = SignatureVersion(bytes);
  if (version == 0) FatalError(1, "\nNot a sundra file or wrong version.\n");
  volumes.version = version;
}

bool VolumeThere(const VolumeCursor& volumes, int32_t index) {
  if (index < 0 || index > LastVolumeOf(volumes)) return false;
  if (FromCommand()) return SubstituteOf(volumes, index) != nullptr || FetchSetMember(volumes, 's', index) != nullptr;
  return SubstituteOf(volumes, index) != nullptr || IdentifyPath(VolumePath(volumes, index)).exists;
}

int32_t LastVolumeOf(const VolumeCursor& volumes) { return LastVolumeIndex(IsLongForm(volumes.version)); }

int32_t NextVolumeThere(const VolumeCursor& volumes, int32_t index) {
  const int32_t last = LastVolumeOf(volumes);
  int32_t next = last + 1;
  if (FromCommand()) {
    // Nothing lists the volumes a command gives: each is asked for, as far
    // as the recovery index says the set goes, else a few past the gap.
    const int32_t known = FetchedLastVolume();
    const int32_t until = known >= 0 ? std::min(known, last) : std::min(last, index + FETCH_LOOK_AHEAD - 1);
    for (int32_t i = std::max(index, 0); i <= until; ++i)
      if (VolumeThere(volumes, i)) return i;
    return next;
  }
  for (int32_t number : VolumesInDirectory(volumes)) {
    if (number >= index) {
      next = std::min(number, next);
      break;
    }
  }
  for (int32_t i = std::max(index, 0); i < next && i <= LAST_VOLUME_INDEX; ++i) {
    if (SubstituteOf(volumes, i) != nullptr) next = i;
  }
  return next;
}

bool StreamGoesOn(VolumeCursor& volumes, int32_t from, int64_t from_length, bool in_record) {
  if (FloppyMode(volumes) || from >= LastVolumeOf(volumes)) return true;
  if (!VolumeThere(volumes, from + 1)) return false;
  for (int pass = 0; pass < 2; ++pass) {
    if (volumes.volume_size < 0) return true;
    bool whole = in_record ? from_length == volumes.volume_size
                           : volumes.volume_size - from_length < LargestHeaderSize(volumes.version);
    if (whole || volumes.volume_size_checked) return whole;
    volumes.volume_size_checked = true;
    // A set written disk by disk and copied into a directory has volumes of
    // as many lengths as its disks had room: volume 00's length holds only
    // where no volume is longer and at least half of the volumes before the
    // last have it.
    // The volumes there, from one listing of the directory and the substitutes.
    const int32_t last_volume = LastVolumeOf(volumes);
    std::vector<int64_t> lengths(LAST_VOLUME_INDEX + 1, -1);
    for (int32_t index : VolumesInDirectory(volumes)) {
      if (index > last_volume) break;
      if (static_cast<size_t>(index) >= lengths.size()) lengths.resize(static_cast<size_t>(index) + 1, -1);
      lengths[index] = FromCommand() ? StreamLength(HeldMember('s', index)) : PathLength(VolumePath(volumes, index));
    }
    for (int32_t index = 0; index < static_cast<int32_t>(volumes.substitutes.size()); ++index) {
      if (SubstituteOf(volumes, index) == nullptr) continue;
      if (static_cast<size_t>(index) >= lengths.size()) lengths.resize(static_cast<size_t>(index) + 1, -1);
      lengths[index] = StreamLength(SubstituteOf(volumes, index));
    }
    int32_t last = 0;
    for (int32_t index = 0; index < static_cast<int32_t>(lengths.size()); ++index) {
      if (lengths[index] >= 0) last = index;
    }
    const int64_t size = volumes.volume_size;
    bool longer = false;
    int32_t before_last = 0, of_size = 0;
    for (int32_t index = 0; index < static_cast<int32_t>(lengths.size()); ++index) {
      longer = longer || lengths[index] > size;
      if (lengths[index] < 0 || index >= last) continue;
      ++before_last;
      if (lengths[index] == size) ++of_size;
    }
    if (longer || 2 * of_size < before_last) volumes.volume_size = -1;
  }
  return true;
}

void LockVolumeSet(VolumeCursor& volumes, StreamMode mode) {
  // The volumes a command takes are nowhere this run could lock them.
  volumes.keep_first_volume = !FloppyMode(volumes) && !(mode == StreamMode::WRITE && Filtering());
  volumes.staged = volumes.keep_first_volume && mode == StreamMode::WRITE;
  if (!volumes.staged) return;
  std::string first = VolumePath(volumes, 0);
  // Another run may create volume 00 between the two opens: it is opened
  // again, and its lock tells, so that two runs never write one set unlocked.
  for (int attempt = 0; attempt < 3 && volumes.older == nullptr; ++attempt) {
    volumes.older = OpenStreamKeeping(first, false);
    if (volumes.older != nullptr) break;
    volumes.older = OpenStandIn(first);
    if (volumes.older != nullptr) volumes.stand_in = IdentifyStream(volumes.older);
    if (!IdentifyPath(first).exists) break;
  }
  if (volumes.older != nullptr && !LockStream(volumes.older)) {
    FatalSystemError(1, "\nSundra file %s is in use by another run. Halted.\n", first.c_str());
  }
  ListVolumeNames(volumes);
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

void CompleteVolumeSet(VolumeCursor& volumes, const std::vector<FileIdentity>& stored) {
  if (!volumes.staged) return;
  std::string failed = CommitStagedFiles();
  if (!failed.empty()) FatalSystemError(1, "\nUnable to create sundra file %s. Halted.\n", failed.c_str());
  // A reader stops at the new set's end record and never opens them, but
  // they would go wherever the set's volumes are copied, as if part of it;
  // those past a gap in the older set's numbers too.
  for (int32_t index : VolumesInDirectory(volumes)) {
    if (index <= volumes.index) continue;
    std::string path = VolumePath(volumes, index);
    FileIdentity file = IdentifyPath(path);
    if (!file.exists) continue;
    bool kept = false;
    for (const FileIdentity& s : stored) kept = kept || SameFile(s, file);
    if (!kept && IsVolume(path)) DeleteFile(path);
  }
}

void ReleaseVolumeSet(VolumeCursor& volumes) {
  if (volumes.older != nullptr) CloseStream(volumes.older);
  volumes.older = nullptr;
  volumes.stand_in = FileIdentity{};
  volumes.listed = false;
  volumes.host_names.clear();
  if (volumes.first_volume == nullptr) return;
  bool writing = volumes.first_volume->mode == StreamMode::WRITE;
  bool closed = CloseStream(volumes.first_volume);
  volumes.first_volume = nullptr;
  if (writing && !closed) FatalSystemError(1, "\nError writing sundra file %s.\n", VolumePath(volumes, 0).c_str());
}

bool PatchVolume(const VolumeCursor& volumes, int32_t index, int64_t position, const void* bytes, int64_t count) {
  std::string path = VolumePath(volumes, index);
  if (!volumes.staged) return PatchFile(path, position, bytes, count);
  std::string staged = StagedFileOf(path);
  return !staged.empty() && PatchHostFile(staged, position, bytes, count);
}

void CloseVolume(VolumeCursor& volumes) {
  if (volumes.stream == nullptr) return;
  if (volumes.stream == SubstituteOf(volumes, volumes.index) || volumes.stream == HeldMember('s', volumes.index)) {
    volumes.stream = nullptr;
    return;
  }
  bool writing = volumes.stream->mode == StreamMode::WRITE;
  if (writing && Filtering()) {
    Stream* stream = volumes.stream;
    volumes.stream = nullptr;
    CloseFilteredMember(volumes, stream);
    return;
  }
  // Volume 00 stays open while its lock holds the set; its bytes go out now.
  if (volumes.stream == volumes.first_volume) {
    bool flushed = FlushStream(volumes.stream);
    volumes.stream = nullptr;
    if (writing && !flushed) FatalSystemError(1, "\nError writing sundra file %s.\n", volumes.path.c_str());
    return;
  }
  // A removable disk may be taken out at the next prompt or once the summary
  // is shown: its volume, and the volume's entry in the directory, must be on
  // it by then.
  bool sync = writing && FloppyMode(volumes);
  bool closed = !sync || SyncStream(volumes.stream);
  if (!CloseStream(volumes.stream)) closed = false;
  volumes.stream = nullptr;
  if (sync && closed) closed = SyncDirectoryOf(volumes.path);
  if (writing && !closed) FatalSystemError(1, "\nError writing sundra file %s.\n", volumes.path.c_str());
}
