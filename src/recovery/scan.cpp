#include "recovery/scan.h"

#include <algorithm>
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

constexpr int64_t WINDOW_BUDGET = 8 << 20;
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

// Checks blocks of B bytes of a volume, from `offset` in its file, against
// their CRCs; a block the file does not hold whole is lost.
void CheckBlocks(VolumeLoss& loss, const std::string& path, int64_t offset, uint64_t length, uint32_t block_size,
                 const uint32_t* crcs, int64_t expected_length, uint8_t* window, int64_t window_size,
                 const FileIdentity& stand_in) {
  uint64_t blocks = BlocksOf(length, block_size);
  loss.lost.assign(blocks, 0);
  VolumeFile volume;
  loss.present = OpenVolumeFile(volume, path);
  // The empty file that holds a missing first volume's name while the run
  // repairs the set is no volume.
  if (loss.present && SameFile(IdentifyStream(&volume.stream), stand_in)) {
    CloseVolumeFile(volume);
    loss.present = false;
  }
  if (!loss.present) {
    for (uint64_t j = 0; j < blocks; ++j) MarkLost(loss, j);
    loss.damaged = true;
    return;
  }
  loss.found_length = StreamLength(&volume.stream);
  // A window at a time: a read for every block would cost more than the CRCs.
  // Blocks past the file's end are lost unread, however long the index
  // says the volume is.
  const uint64_t held =
      std::min<uint64_t>(length, static_cast<uint64_t>(std::max<int64_t>(0, loss.found_length - offset)));
  for (uint64_t j = BlocksOf(held, block_size); j < blocks; ++j) MarkLost(loss, j);
  uint32_t running = CRC32C_START, whole = CRC32C_START;
  for (uint64_t at = 0; at < held; at += static_cast<uint64_t>(window_size)) {
    int64_t count = static_cast<int64_t>(std::min<uint64_t>(window_size, held - at));
    int64_t read = ReadVolumeBytes(volume.stream, offset + static_cast<int64_t>(at), window, count);
    whole = UpdateCrc32c(static_cast<uint32_t>(count), whole, window);
    for (uint64_t from = at; from < at + static_cast<uint64_t>(count);) {
      uint64_t j = from / block_size;
      uint64_t to = std::min<uint64_t>({(j + 1) * block_size, held, at + static_cast<uint64_t>(count)});
      running = UpdateCrc32c(static_cast<uint32_t>(to - from), running, window + (from - at));
      if (to == std::min<uint64_t>((j + 1) * block_size, length)) {
        // The file must hold the whole block.
        if (static_cast<int64_t>(to - at) > read || ~running != crcs[j]) MarkLost(loss, j);
        running = CRC32C_START;
      } else if (to == held) {
        MarkLost(loss, j);  // the file ends inside it
      }
      from = to;
    }
  }
  CloseVolumeFile(volume);
  loss.whole_crc = ~whole;
  loss.damaged = loss.lost_blocks > 0 || loss.found_length != expected_length;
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
size_t ChooseSet(const VolumeCursor& volumes, const std::vector<Candidate>& firsts) {
  if (firsts.size() == 1) return 0;
  int most_volumes = 0;
  for (const Candidate& c : firsts) most_volumes = std::max(most_volumes, c.index.n);
  std::vector<int64_t> lengths(most_volumes, -1);
  std::vector<uint32_t> crcs(most_volumes, 0);
  uint8_t* window = TakeBuffer(LARGEST_WINDOW);
  for (int c = 0; c < most_volumes; ++c) {
    VolumeFile volume;
    if (!OpenVolumeFile(volume, VolumePath(volumes, c))) continue;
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

int64_t RecoveryWindow(const RecoveryIndex& index, int buffers) {
  int64_t window = LARGEST_WINDOW;
  while (window > MIN_RECOVERY_BLOCK_SIZE && window * buffers > WINDOW_BUDGET) window /= 2;
  // No larger than the volumes: a set of small volumes takes small buffers.
  int64_t whole = static_cast<int64_t>(index.blocks * index.block_size);
  while (window > index.block_size && window / 2 >= whole) window /= 2;
  return window;
}

SetScan ScanVolumeSet(const VolumeCursor& volumes) {
  SetScan scan;
  std::vector<Candidate> firsts;                          // the first recovery volume of each kind
  std::vector<std::vector<IgnoredRecoveryVolume>> kinds;  // every volume of each kind, as it would be ignored
  // A set read through a command has the recovery volumes fetched, and no directory.
  std::vector<DirectoryEntry> entries;
  if (!FromCommand()) entries = ListDirectory(HostDirectoryOf(RecoveryVolumePath(volumes, 0)));
  for (int16_t number = 0; number <= LAST_RECOVERY_NUMBER; ++number) {
    const std::string path = RecoveryVolumePath(volumes, number);
    if (FromCommand() ? !PathHeld(path) : !ListingHolds(entries, path)) continue;
    Candidate candidate;
    candidate.number = number;
    bool found = false;
    IgnoredWhy why = IgnoredWhy::NOT_RECOVERY;
    if (!ReadCandidate(RecoveryVolumePath(volumes, number), candidate, found, why)) {
      if (found) scan.ignored.push_back({number, candidate.length, why, candidate.index.k});
      continue;
    }
    size_t kind = 0;
    while (kind < firsts.size() && !SameKind(firsts[kind].index, candidate.index)) ++kind;
    if (kind == firsts.size()) {
      firsts.push_back(candidate);
      kinds.emplace_back();
    }
    kinds[kind].push_back({number, candidate.length, IgnoredWhy::OTHER_SET, candidate.index.k});
  }
  if (firsts.empty()) return scan;

  size_t chosen = ChooseSet(volumes, firsts);
  scan.index = firsts[chosen].index;
  const RecoveryIndex& index = scan.index;
  int64_t window_size = RecoveryWindow(index, 1);
  uint8_t* window = TakeBuffer(window_size);

  scan.indexed = true;
  scan.data.resize(index.n);
  for (int c = 0; c < index.n; ++c) {
    uint64_t first = FirstDataBlock(index.lengths, index.block_size, c);
    CheckBlocks(scan.data[c], VolumePath(volumes, c), 0, index.lengths[c], index.block_size,
                index.data_block_crcs.data() + first, static_cast<int64_t>(index.lengths[c]), window, window_size,
                volumes.stand_in);
    VolumeLoss& loss = scan.data[c];
    loss.exact = loss.present && !loss.damaged && loss.whole_crc == index.volume_crcs[c];
  }
  for (int32_t c : VolumesInDirectory(volumes)) scan.unindexed_volumes += c >= index.n;
  scan.recovery.resize(index.k);
  uint64_t recovery_length = index.index_size + index.blocks * index.block_size;
  for (int r = 0; r < index.k; ++r) {
    VolumeLoss& loss = scan.recovery[r];
    bool member = false;
    for (const IgnoredRecoveryVolume& v : kinds[chosen]) member = member || v.number == r;
    if (!member) {
      loss.lost.assign(index.blocks, 1);
      loss.lost_blocks = index.blocks;
      loss.damaged = true;
      continue;
    }
    CheckBlocks(loss, RecoveryVolumePath(volumes, static_cast<int16_t>(r)), static_cast<int64_t>(index.index_size),
                index.blocks * index.block_size, index.block_size, index.recovery_block_crcs.data() + r * index.blocks,
                static_cast<int64_t>(recovery_length), window, window_size, FileIdentity{});
  }
  PlanRepair(scan);
  // A file of the length of one of the set's recovery volumes whose
  // signature is gone is taken for a damaged one.
  for (IgnoredRecoveryVolume& file : scan.ignored) {
    if (file.why == IgnoredWhy::NOT_RECOVERY && file.length == static_cast<int64_t>(recovery_length))
      file.why = IgnoredWhy::DAMAGED_INDEX;
  }
  DeletePageBuffer(window);
  for (size_t kind = 0; kind < firsts.size(); ++kind) {
    if (kind == chosen) continue;
    for (const IgnoredRecoveryVolume& v : kinds[kind]) scan.ignored.push_back(v);
  }
  std::sort(scan.ignored.begin(), scan.ignored.end(),
            [](const IgnoredRecoveryVolume& a, const IgnoredRecoveryVolume& b) { return a.number < b.number; });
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
  const uint64_t rows = index.blocks * index.block_size;
  CheckBlocks(loss, path, static_cast<int64_t>(index.index_size), rows, index.block_size,
              index.recovery_block_crcs.data() + row * index.blocks, static_cast<int64_t>(index.index_size + rows),
              window, MATCH_WINDOW, FileIdentity{});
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
  std::sort(scan.ignored.begin(), scan.ignored.end(),
            [](const IgnoredRecoveryVolume& a, const IgnoredRecoveryVolume& b) { return a.number < b.number; });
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
