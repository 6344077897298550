#include "recovery/scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "cli/fatal.h"
#include "codec/crc32c.h"
#include "platform/files.h"
#include "platform/page_buffer.h"
#include "platform/paths.h"
#include "platform/short_names.h"
#include "platform/stream.h"
#include "volume/fetch.h"

namespace {

constexpr int64_t LARGEST_WINDOW = 256 << 10;
constexpr int16_t LAST_RECOVERY_NUMBER = 99;

// CRC-32C of `count` bytes of a volume from `offset`, read through `window`;
// false when the file ends before them.
bool CrcOfBytes(Stream& stream, int64_t offset, int64_t count, uint8_t* window, int64_t window_size, uint32_t& crc) {
  uint32_t running = CRC32C_START;
  while (count > 0) {
    int64_t piece = std::min(count, window_size);
    if (ReadVolumeBytes(stream, offset, window, piece) != piece) return false;
    running = UpdateCrc32c(static_cast<uint32_t>(piece), running, window);
    offset += piece;
    count -= piece;
  }
  crc = ~running;
  return true;
}

void MarkLost(VolumeLoss& volume, uint64_t block) {
  if (volume.lost[block] != 0) return;
  volume.lost[block] = 1;
  ++volume.lost_blocks;
}

// Where the blocks of one volume lie in its file and what they are checked
// against.
struct BlockCheck {
  std::string path;
  int64_t offset = 0;   // of the first block in the file
  uint64_t length = 0;  // of the blocks
  uint32_t block_size = 0;
  const uint32_t* crcs = nullptr;  // of each block
  int64_t expected_length = 0;     // of the file
  FileIdentity stand_in;           // a file of the volume's name that is no volume
};

// The buffer the volumes are read through.
struct ScanWindow {
  uint8_t* bytes = nullptr;
  int64_t size = 0;
};

// Opens the volume; false, with every block lost, when it is not there.
bool OpenCheckedVolume(VolumeLoss& loss, const BlockCheck& check, uint64_t blocks, VolumeFile& volume) {
  loss.present = OpenVolumeFile(volume, check.path);
  // The empty file that holds a missing first volume's name while the run
  // repairs the set is no volume.
  if (loss.present && SameFile(IdentifyStream(&volume.stream), check.stand_in)) {
    CloseVolumeFile(volume);
    loss.present = false;
  }
  if (loss.present) return true;
  for (uint64_t j = 0; j < blocks; ++j) MarkLost(loss, j);
  loss.damaged = true;
  return false;
}

// Runs the `count` bytes of the window, `read` of them from the file, at `at`
// of the blocks through the CRC of each block they lie in; `held` is how far
// the file holds the blocks. Gives the CRC carried into the next window.
uint32_t CheckWindow(VolumeLoss& loss, const BlockCheck& check, const uint8_t* window, uint64_t at, uint64_t count,
                     int64_t read, uint64_t held, uint32_t running) {
  for (uint64_t from = at; from < at + count;) {
    uint64_t j = from / check.block_size;
    uint64_t to = std::min<uint64_t>({(j + 1) * check.block_size, held, at + count});
    running = UpdateCrc32c(static_cast<uint32_t>(to - from), running, window + (from - at));
    if (to == std::min<uint64_t>((j + 1) * check.block_size, check.length)) {
      // The file must hold the whole block.
      if (static_cast<int64_t>(to - at) > read || ~running != check.crcs[j]) MarkLost(loss, j);
      running = CRC32C_START;
    } else if (to == held) {
      MarkLost(loss, j);  // the file ends inside it
    }
    from = to;
  }
  return running;
}

// Checks blocks of B bytes of a volume, from `offset` in its file, against
// their CRCs; a block the file does not hold whole is lost.
void CheckBlocks(VolumeLoss& loss, const BlockCheck& check, ScanWindow window) {
  uint64_t blocks = BlocksOf(check.length, check.block_size);
  loss.lost.assign(blocks, 0);
  VolumeFile volume;
  if (!OpenCheckedVolume(loss, check, blocks, volume)) return;
  loss.found_length = StreamLength(&volume.stream);
  // A window at a time: a read for every block would cost more than the CRCs.
  // Blocks past the file's end are lost unread, however long the index
  // says the volume is.
  const uint64_t held =
      std::min<uint64_t>(check.length, static_cast<uint64_t>(std::max<int64_t>(0, loss.found_length - check.offset)));
  for (uint64_t j = BlocksOf(held, check.block_size); j < blocks; ++j) MarkLost(loss, j);
  uint32_t running = CRC32C_START, whole = CRC32C_START;
  for (uint64_t at = 0; at < held; at += static_cast<uint64_t>(window.size)) {
    int64_t count = static_cast<int64_t>(std::min<uint64_t>(window.size, held - at));
    int64_t read = ReadVolumeBytes(volume.stream, check.offset + static_cast<int64_t>(at), window.bytes, count);
    whole = UpdateCrc32c(static_cast<uint32_t>(count), whole, window.bytes);
    running = CheckWindow(loss, check, window.bytes, at, static_cast<uint64_t>(count), read, held, running);
  }
  CloseVolumeFile(volume);
  loss.whole_crc = ~whole;
  loss.damaged = loss.lost_blocks > 0 || loss.found_length != check.expected_length;
}

// A recovery volume found under its name, with the index it holds.
struct Candidate {
  int16_t number = 0;
  int64_t length = 0;
  RecoveryIndex index;  // header fields only, but for the first of its kind
};

bool SameKind(const RecoveryIndex& a, const RecoveryIndex& b) {
  return a.identity == b.identity && a.n == b.n && a.k == b.k && a.block_size == b.block_size && a.blocks == b.blocks &&
         a.index_size == b.index_size;
}

// Whether the first `size` bytes of a file end with the CRC-32C of those
// before it, read a window at a time: nothing is allocated for an index
// before its bytes are known to be whole.
bool IndexCrcHolds(Stream& stream, int64_t size) {
  alignas(PAGE_ALIGNMENT) uint8_t window[64 << 10];
  uint32_t running = CRC32C_START;
  for (int64_t at = 0; at < size - 4;) {
    int64_t count = std::min<int64_t>(sizeof window, size - 4 - at);
    if (ReadVolumeBytes(stream, at, window, count) != count) return false;
    running = UpdateCrc32c(static_cast<uint32_t>(count), running, window);
    at += count;
  }
  uint8_t stored[4];
  if (ReadVolumeBytes(stream, size - 4, stored, 4) != 4) return false;
  uint32_t crc = static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
                 static_cast<uint32_t>(stored[2]) << 16 | static_cast<uint32_t>(stored[3]) << 24;
  return ~running == crc;
}

// A recovery volume's index is written in one piece, so its bytes are on the
// disk: one that a sparse file claims (a hole read as zeros) is no index. The
// slack is a file system's way of keeping a small file's bytes.
constexpr int64_t ALLOCATION_SLACK = 64 << 10;

// Reads the index of NAME.Rnn; false, with the reason when the file is there,
// when it holds no index of any set's recovery volume n.
bool ReadCandidate(const std::string& path, Candidate& candidate, bool& found, IgnoredWhy& why) {
  VolumeFile volume;
  found = OpenVolumeFile(volume, path);
  if (!found) return false;
  candidate.length = StreamLength(&volume.stream);
  uint8_t header[RECOVERY_HEADER_SIZE];
  int64_t read = ReadVolumeBytes(volume.stream, 0, header, RECOVERY_HEADER_SIZE);
  why = read >= RECOVERY_SIGNATURE_SIZE && std::memcmp(header, RECOVERY_SIGNATURE.data(), RECOVERY_SIGNATURE_SIZE) == 0
            ? IgnoredWhy::DAMAGED_INDEX
            : IgnoredWhy::NOT_RECOVERY;
  FileHolding holding = HoldingOfStream(&volume.stream);
  if (why == IgnoredWhy::DAMAGED_INDEX && !holding.owned_by_runner) why = IgnoredWhy::OTHER_USER;
  bool ok = why == IgnoredWhy::DAMAGED_INDEX && read == RECOVERY_HEADER_SIZE &&
            ParseRecoveryHeader(header, RECOVERY_HEADER_SIZE, candidate.index);
  const int64_t size = static_cast<int64_t>(candidate.index.index_size);
  ok = ok && size <= candidate.length && size <= holding.allocated + ALLOCATION_SLACK &&
       IndexCrcHolds(volume.stream, size);
  if (!ok && why != IgnoredWhy::NOT_RECOVERY) {
    // The header's k is told only where the header reads.
    RecoveryIndex header_only;
    candidate.index.k = read == RECOVERY_HEADER_SIZE && ParseRecoveryHeader(header, RECOVERY_HEADER_SIZE, header_only)
                            ? header_only.k
                            : 0;
  }
  if (ok) {
    uint8_t* bytes = TakeBuffer(size);
    ok = ReadVolumeBytes(volume.stream, 0, bytes, size) == size &&
         ParseRecoveryIndex(bytes, static_cast<size_t>(size), candidate.index) &&
         candidate.index.row == candidate.number;
    DeletePageBuffer(bytes);
  }
  CloseVolumeFile(volume);
  return ok;
}

// How many of the data volumes found have the length and CRC-32C an index
// gives them.
int MatchingVolumes(const RecoveryIndex& index, const std::vector<int64_t>& lengths,
                    const std::vector<uint32_t>& crcs) {
  int matching = 0;
  for (int c = 0; c < index.n && c < static_cast<int>(lengths.size()); ++c) {
    if (lengths[c] >= 0 && static_cast<uint64_t>(lengths[c]) == index.lengths[c] && crcs[c] == index.volume_crcs[c])
      ++matching;
  }
  return matching;
}

// With recovery volumes of several sets, the set is the one whose volume
// table matches most of the data volumes found, ties to the lowest number.
size_t ChooseSet(const VolumeCursor& cursor, const std::vector<Candidate>& firsts) {
  if (firsts.size() == 1) return 0;
  int most_volumes = 0;
  for (const Candidate& c : firsts) most_volumes = std::max(most_volumes, c.index.n);
  std::vector<int64_t> lengths(most_volumes, -1);
  std::vector<uint32_t> crcs(most_volumes, 0);
  uint8_t* window = TakeBuffer(LARGEST_WINDOW);
  for (int c = 0; c < most_volumes; ++c) {
    VolumeFile volume;
    if (!OpenVolumeFile(volume, VolumePath(cursor, c))) continue;
    int64_t length = StreamLength(&volume.stream);
    if (CrcOfBytes(volume.stream, 0, length, window, LARGEST_WINDOW, crcs[c])) lengths[c] = length;
    CloseVolumeFile(volume);
  }
  DeletePageBuffer(window);
  size_t best = 0;
  int best_matching = -1;
  for (size_t i = 0; i < firsts.size(); ++i) {
    int matching = MatchingVolumes(firsts[i].index, lengths, crcs);
    if (matching > best_matching) best = i, best_matching = matching;
  }
  return best;
}

void PlanRepair(SetScan& scan) {
  const RecoveryIndex& index = scan.index;
  scan.stripe_lost.assign(index.blocks, 0);
  for (uint64_t j = 0; j < index.blocks; ++j) {
    uint64_t lost = 0, good = 0;
    for (const VolumeLoss& v : scan.data) lost += j < v.lost.size() && v.lost[j] != 0;
    for (const VolumeLoss& v : scan.recovery) good += v.lost[j] == 0;
    if (lost > good) {
      scan.stripe_lost[j] = 1;
      ++scan.stripes_lost;
      scan.blocks_lost += lost;
    }
  }
}

// The recovery volumes found, by kind: the first of each kind with its
// index, and every volume of each kind as it is ignored when the set is
// another kind's.
struct RecoveryKinds {
  std::vector<Candidate> firsts;
  std::vector<std::vector<IgnoredRecoveryVolume>> members;
};

// Reads the index of every file NAME.R00 to NAME.R99 there is; the files that
// hold none go into scan.ignored.
RecoveryKinds FindRecoveryVolumes(const VolumeCursor& cursor, SetScan& scan) {
  RecoveryKinds kinds;
  // A set read through a command has the recovery volumes fetched, and no directory.
  std::vector<DirectoryEntry> entries;
  if (!FromCommand()) entries = ListDirectory(HostDirectoryOf(RecoveryVolumePath(cursor, 0)));
  for (int16_t number = 0; number <= LAST_RECOVERY_NUMBER; ++number) {
    const std::string path = RecoveryVolumePath(cursor, number);
    if (FromCommand() ? !PathHeld(path) : !ListingHolds(entries, path)) continue;
    Candidate candidate;
    candidate.number = number;
    bool found = false;
    IgnoredWhy why = IgnoredWhy::NOT_RECOVERY;
    if (!ReadCandidate(path, candidate, found, why)) {
      if (found) scan.ignored.push_back({number, candidate.length, why, candidate.index.k});
      continue;
    }
    size_t kind = 0;
    while (kind < kinds.firsts.size() && !SameKind(kinds.firsts[kind].index, candidate.index)) ++kind;
    if (kind == kinds.firsts.size()) {
      kinds.firsts.push_back(candidate);
      kinds.members.emplace_back();
    }
    kinds.members[kind].push_back({number, candidate.length, IgnoredWhy::OTHER_SET, candidate.index.k});
  }
  return kinds;
}

void CheckDataVolumes(SetScan& scan, const VolumeCursor& cursor, ScanWindow window) {
  const RecoveryIndex& index = scan.index;
  scan.data.resize(index.n);
  for (int c = 0; c < index.n; ++c) {
    BlockCheck check;
    check.path = VolumePath(cursor, c);
    check.length = index.lengths[c];
    check.block_size = index.block_size;
    check.crcs = index.data_block_crcs.data() + FirstDataBlock(index.lengths, index.block_size, c);
    check.expected_length = static_cast<int64_t>(index.lengths[c]);
    check.stand_in = cursor.stand_in;
    VolumeLoss& loss = scan.data[c];
    CheckBlocks(loss, check, window);
    loss.exact = loss.present && !loss.damaged && loss.whole_crc == index.volume_crcs[c];
  }
}

uint64_t RecoveryVolumeLength(const RecoveryIndex& index) { return index.index_size + index.blocks * index.block_size; }

// `members` are the recovery volumes found of the set's kind; the others are
// lost whole.
void CheckRecoveryVolumes(SetScan& scan, const VolumeCursor& cursor, const std::vector<IgnoredRecoveryVolume>& members,
                          ScanWindow window) {
  const RecoveryIndex& index = scan.index;
  scan.recovery.resize(index.k);
  for (int r = 0; r < index.k; ++r) {
    VolumeLoss& loss = scan.recovery[r];
    bool member = false;
    for (const IgnoredRecoveryVolume& v : members) member = member || v.number == r;
    if (!member) {
      loss.lost.assign(index.blocks, 1);
      loss.lost_blocks = index.blocks;
      loss.damaged = true;
      continue;
    }
    BlockCheck check;
    check.path = RecoveryVolumePath(cursor, static_cast<int16_t>(r));
    check.offset = static_cast<int64_t>(index.index_size);
    check.length = index.blocks * index.block_size;
    check.block_size = index.block_size;
    check.crcs = index.recovery_block_crcs.data() + r * index.blocks;
    check.expected_length = static_cast<int64_t>(RecoveryVolumeLength(index));
    CheckBlocks(loss, check, window);
  }
}

void SortIgnored(std::vector<IgnoredRecoveryVolume>& ignored) {
  std::sort(ignored.begin(), ignored.end(),
            [](const IgnoredRecoveryVolume& a, const IgnoredRecoveryVolume& b) { return a.number < b.number; });
}

// The files not of the set chosen go into scan.ignored.
void IgnoreOtherRecoveryVolumes(SetScan& scan, const RecoveryKinds& kinds, size_t chosen) {
  // A file of the length of one of the set's recovery volumes whose
  // signature is gone is taken for a damaged one.
  for (IgnoredRecoveryVolume& file : scan.ignored) {
    if (file.why == IgnoredWhy::NOT_RECOVERY && file.length == static_cast<int64_t>(RecoveryVolumeLength(scan.index)))
      file.why = IgnoredWhy::DAMAGED_INDEX;
  }
  for (size_t kind = 0; kind < kinds.firsts.size(); ++kind) {
    if (kind == chosen) continue;
    for (const IgnoredRecoveryVolume& v : kinds.members[kind]) scan.ignored.push_back(v);
  }
  SortIgnored(scan.ignored);
}

}  // namespace

bool OpenVolumeFile(VolumeFile& volume, const std::string& path) {
  volume.open = OpenOwnStream(volume.stream, MemberHostPath(path), volume.buffer, VOLUME_FILE_BUFFER);
  return volume.open;
}

void CloseVolumeFile(VolumeFile& volume) {
  if (volume.open) CloseStream(&volume.stream);
  volume.open = false;
}

uint8_t* TakeBuffer(int64_t size) {
  uint8_t* bytes = NewPageBuffer(size);
  if (bytes == nullptr) FatalError(1, "Unable to allocate I/O buffer.\n");
  return bytes;
}

int64_t ReadVolumeBytes(Stream& stream, int64_t offset, uint8_t* into, int64_t count) {
  int64_t read = 0;
  if (SeekStream(&stream, offset)) read = ReadBlock(&stream, into, count);
  if (read < count) std::memset(into + read, 0, static_cast<size_t>(count - read));
  return read;
}

void AllowSetOpen(int volumes, int64_t count) {
  const int64_t allowed = AllowOpenFiles(count);
  if (allowed < count) {
    FatalError(1,
               "\nA set of %d sundra files needs %" PRId64 " files open at once, and this system allows %" PRId64
               " (ulimit -Hn): raise the limit. Halted.\n",
               volumes, count, allowed);
  }
}

int64_t RecoveryWindow(const RecoveryIndex& index, int buffers, int64_t largest, int64_t budget) {
  int64_t window = largest;
  while (window > MIN_RECOVERY_BLOCK_SIZE && window * buffers > budget) window /= 2;
  // No larger than the volumes: a set of small volumes takes small buffers.
  int64_t whole = static_cast<int64_t>(index.blocks * index.block_size);
  while (window > index.block_size && window / 2 >= whole) window /= 2;
  return window;
}

SetScan ScanVolumeSet(const VolumeCursor& cursor) {
  SetScan scan;
  RecoveryKinds kinds = FindRecoveryVolumes(cursor, scan);
  if (kinds.firsts.empty()) return scan;
  const size_t chosen = ChooseSet(cursor, kinds.firsts);
  scan.index = kinds.firsts[chosen].index;
  scan.indexed = true;
  const int64_t window_size = RecoveryWindow(scan.index, 1, LARGEST_WINDOW, LARGEST_WINDOW);
  ScanWindow window{TakeBuffer(window_size), window_size};
  CheckDataVolumes(scan, cursor, window);
  for (int32_t c : VolumesInDirectory(cursor)) scan.unindexed_volumes += c >= scan.index.n;
  CheckRecoveryVolumes(scan, cursor, kinds.members[chosen], window);
  DeletePageBuffer(window.bytes);
  PlanRepair(scan);
  IgnoreOtherRecoveryVolumes(scan, kinds, chosen);
  return scan;
}

bool ReadRecoveryIndex(const std::string& path, int16_t number, RecoveryIndex& index) {
  Candidate candidate;
  candidate.number = number;
  bool found = false;
  IgnoredWhy why = IgnoredWhy::NOT_RECOVERY;
  if (!ReadCandidate(path, candidate, found, why)) return false;
  index = candidate.index;
  return true;
}

bool VolumeMatchesIndex(const std::string& path, const RecoveryIndex& index, int column) {
  // A small window: the walk's buffers and mapped window are held meanwhile.
  constexpr int64_t MATCH_WINDOW = 64 << 10;
  VolumeFile volume;
  if (column >= index.n || !OpenVolumeFile(volume, path)) return false;
  const int64_t length = StreamLength(&volume.stream);
  bool matches = static_cast<uint64_t>(length) == index.lengths[column];
  if (matches) {
    uint8_t* window = TakeBuffer(MATCH_WINDOW);
    uint32_t crc = 0;
    matches = CrcOfBytes(volume.stream, 0, length, window, MATCH_WINDOW, crc) && crc == index.volume_crcs[column];
    DeletePageBuffer(window);
  }
  CloseVolumeFile(volume);
  return matches;
}

bool RecoveryVolumeMatchesIndex(const std::string& path, const RecoveryIndex& index, int16_t row) {
  RecoveryIndex own;
  if (row >= index.k || !ReadRecoveryIndex(path, row, own) || own.identity != index.identity) return false;
  constexpr int64_t MATCH_WINDOW = 64 << 10;
  uint8_t* window = TakeBuffer(MATCH_WINDOW);
  VolumeLoss loss;
  BlockCheck check;
  check.path = path;
  check.offset = static_cast<int64_t>(index.index_size);
  check.length = index.blocks * index.block_size;
  check.block_size = index.block_size;
  check.crcs = index.recovery_block_crcs.data() + row * index.blocks;
  check.expected_length = static_cast<int64_t>(index.index_size + check.length);
  CheckBlocks(loss, check, ScanWindow{window, MATCH_WINDOW});
  DeletePageBuffer(window);
  return loss.present && !loss.damaged;
}

void DropIndex(SetScan& scan) {
  for (int r = 0; r < static_cast<int>(scan.recovery.size()); ++r) {
    const VolumeLoss& loss = scan.recovery[r];
    bool ignored = false;
    for (const IgnoredRecoveryVolume& file : scan.ignored) ignored = ignored || file.number == r;
    if (loss.present && !ignored) {
      scan.ignored.push_back({static_cast<int16_t>(r), loss.found_length, IgnoredWhy::OTHER_SET, scan.index.k});
    }
  }
  SortIgnored(scan.ignored);
  std::vector<IgnoredRecoveryVolume> ignored = std::move(scan.ignored);
  scan = SetScan{};
  scan.ignored = std::move(ignored);
}

bool SetIsWhole(const SetScan& scan) {
  for (const VolumeLoss& v : scan.data)
    if (v.damaged) return false;
  for (const VolumeLoss& v : scan.recovery)
    if (v.damaged) return false;
  return true;
}

bool CanRebuild(const SetScan& scan, const VolumeLoss& volume) {
  for (uint64_t j = 0; j < volume.lost.size(); ++j) {
    if (volume.lost[j] != 0 && scan.stripe_lost[j] != 0) return false;
  }
  return true;
}
