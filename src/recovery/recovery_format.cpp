/*
 * Lays out, writes and checks the index at the head of a recovery volume. For writing,
 * LayOutRecoveryIndex fixes block size and counts from the lengths, the caller fills the CRC
 * tables and sets the identity from RecoveryIdentity, and EncodeRecoveryIndex serialises the
 * result. For reading, ParseRecoveryIndex runs ParseRecoveryHeader first, then the CRC, the tables
 * and the identity. Both directions share the same size arithmetic, so a stored index size must
 * agree with its own tables. No state is kept outside the RecoveryIndex passed in.
 */
#include "recovery/recovery_format.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32c.h"

namespace {

// The Put functions overwrite bytes in place and never grow `out`, so it must already reach past
// the field.
void Put16(std::vector<uint8_t>& out, uint64_t at, uint32_t value) {
  for (int i = 0; i < 2; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put32(std::vector<uint8_t>& out, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put64(std::vector<uint8_t>& out, uint64_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
// Each byte is widened to unsigned before its shift, so a high byte of 0x80 or more cannot shift
// into a sign bit.
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

// CRC-32C of a table of little-endian 32-bit CRCs, as it stands in the index.
uint32_t TableCrc(const std::vector<uint32_t>& table) {
  uint32_t crc = CRC32C_START;
  // Serialised 1024 CRCs at a time, low byte first, so the result is the same whatever the host's
  // byte order.
  uint8_t bytes[4096];
  size_t at = 0;
  while (at < table.size()) {
    size_t count = std::min<size_t>(table.size() - at, sizeof bytes / 4);
    for (size_t i = 0; i < count; ++i) {
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(table[at + i] >> (8 * b));
    }
    crc = UpdateCrc32c(static_cast<uint32_t>(4 * count), crc, bytes);
    at += count;
  }
  return ~crc;
}

// Hashes 12 bytes a volume, length then CRC, the very bytes EncodeRecoveryIndex writes for the
// table. The CRC runs on across entries and is inverted once at the end.
uint32_t VolumeTableCrc(const RecoveryIndex& index) {
  uint32_t crc = CRC32C_START;
  for (int c = 0; c < index.n; ++c) {
    uint8_t entry[12];
    for (int b = 0; b < 8; ++b) entry[b] = static_cast<uint8_t>(index.lengths[c] >> (8 * b));
    for (int b = 0; b < 4; ++b) entry[8 + b] = static_cast<uint8_t>(index.volume_crcs[c] >> (8 * b));
    crc = UpdateCrc32c(12, crc, entry);
  }
  return ~crc;
}

// Zero needs its own test, since 0 & (0 - 1) is 0 too. 0x3000 fails: 0x3000 & 0x2FFF leaves
// 0x2000.
bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

uint64_t BlocksPerVolume(const std::vector<uint64_t>& lengths, uint32_t block_size) {
  uint64_t longest = 0;
  for (uint64_t length : lengths) longest = std::max(longest, length);
  return BlocksOf(longest, block_size);
}

uint64_t DataBlocks(const std::vector<uint64_t>& lengths, uint32_t block_size) {
  uint64_t blocks = 0;
  for (uint64_t length : lengths) blocks += BlocksOf(length, block_size);
  return blocks;
}

// Lengths 9000, 12 and 8192 with blocks of 8192 fill 2, 1 and 1 blocks, so column 2 starts at
// entry 3. A column equal to n gives the whole count D.
uint64_t FirstDataBlock(const std::vector<uint64_t>& lengths, uint32_t block_size, int column) {
  uint64_t blocks = 0;
  for (int c = 0; c < column; ++c) blocks += BlocksOf(lengths[c], block_size);
  return blocks;
}

uint64_t RecoveryIndexSize(int n, int k, uint64_t blocks, uint64_t data_blocks) {
  return RECOVERY_HEADER_SIZE + 12 * static_cast<uint64_t>(n) + 4 * data_blocks +
         4 * static_cast<uint64_t>(k) * blocks + 4;
}

namespace {

// 99 I < n m B, without overflow: n m B is past 64 bits for the largest sets.
bool BelowOnePercentOfSet(uint64_t index_size, int n, uint64_t blocks, uint32_t block_size) {
  // The division rounds down yet decides exactly, as the right side is an integer: with n = 3, 100
  // / 3 = 33 is below 34 just as 100 is below 102, and not below 33 just as 100 is not below 99.
  return 99 * index_size / static_cast<uint64_t>(n) < blocks * block_size;
}

uint32_t WideBlockSize(const std::vector<uint64_t>& lengths, int k) {
  const int n = static_cast<int>(lengths.size());
  // For 2000 volumes of 1 GiB and k = 5, 1 MiB blocks need about 8 MB of index; 2 MiB blocks need
  // 4130288 bytes, within the budget of 4194304. The largest size is returned untested when no
  // smaller one passes.
  uint32_t block_size = MIN_RECOVERY_BLOCK_SIZE;
  for (; block_size < MAX_RECOVERY_BLOCK_SIZE; block_size *= 2) {
    uint64_t blocks = BlocksPerVolume(lengths, block_size);
    uint64_t index_size = RecoveryIndexSize(n, k, blocks, DataBlocks(lengths, block_size));
    if (index_size <= WIDE_INDEX_BUDGET && BelowOnePercentOfSet(index_size, n, blocks, block_size)) break;
  }
  return block_size;
}

}  // namespace

uint32_t RecoveryBlockSize(const std::vector<uint64_t>& lengths, int k, bool wide) {
  const int n = static_cast<int>(lengths.size());
  if (wide) return WideBlockSize(lengths, k);
  // The floor comes first: n = 10, k = 2 asks for 6144 and so starts at 8192.
  uint32_t block_size = MIN_RECOVERY_BLOCK_SIZE;
  while (block_size < 512u * static_cast<uint32_t>(n + k)) block_size *= 2;
  for (; block_size < MAX_RECOVERY_BLOCK_SIZE; block_size *= 2) {
    uint64_t blocks = BlocksPerVolume(lengths, block_size);
    uint64_t index_size = RecoveryIndexSize(n, k, blocks, DataBlocks(lengths, block_size));
    if (99 * index_size < blocks * block_size) break;
  }
  return block_size;
}

// Each step uses the one before: the code picks the block size rule, the block size gives m, and
// both give I. n, k and the lengths must be set beforehand.
void LayOutRecoveryIndex(RecoveryIndex& index, bool streamed) {
  index.wide = WideRecovery(index.n, streamed);
  index.block_size = RecoveryBlockSize(index.lengths, index.k, index.wide);
  index.blocks = BlocksPerVolume(index.lengths, index.block_size);
  index.index_size = RecoveryIndexSize(index.n, index.k, index.blocks, DataBlocks(index.lengths, index.block_size));
}

// Neither the row nor the recovery block CRCs enter, so all recovery volumes of one set carry the
// same identity.
uint64_t RecoveryIdentity(const RecoveryIndex& index) {
  return static_cast<uint64_t>(VolumeTableCrc(index)) | static_cast<uint64_t>(TableCrc(index.data_block_crcs)) << 32;
}

// The tables must hold exactly the counts index_size was laid out for: the writes are not
// bounds-checked, and the closing CRC has to land in the last 4 bytes.
std::vector<uint8_t> EncodeRecoveryIndex(const RecoveryIndex& index) {
  std::vector<uint8_t> out(index.index_size, 0);
  std::memcpy(out.data(), RECOVERY_SIGNATURE.data(), RECOVERY_SIGNATURE_SIZE);
  Put64(out, 12, index.identity);
  Put16(out, 20, static_cast<uint32_t>(index.n));
  Put16(out, 22, static_cast<uint32_t>(index.k));
  Put16(out, 24, static_cast<uint32_t>(index.row));
  Put16(out, 26, index.wide ? 1u : 0u);
  Put32(out, 28, index.block_size);
  Put64(out, 32, index.blocks);
  Put32(out, 40, static_cast<uint32_t>(index.index_size));
  uint64_t at = RECOVERY_HEADER_SIZE;
  for (int c = 0; c < index.n; ++c, at += 12) {
    Put64(out, at, index.lengths[c]);
    Put32(out, at + 8, index.volume_crcs[c]);
  }
  for (uint32_t crc : index.data_block_crcs) Put32(out, at, crc), at += 4;
  for (uint32_t crc : index.recovery_block_crcs) Put32(out, at, crc), at += 4;
  Put32(out, at, ~UpdateCrc32c(static_cast<uint32_t>(at), CRC32C_START, out.data()));
  return out;
}

// Fields are stored before they are checked, so after a false return `index` may hold refused
// values.
bool ParseRecoveryHeader(const uint8_t* bytes, size_t count, RecoveryIndex& index) {
  if (count < RECOVERY_HEADER_SIZE) return false;
  if (std::memcmp(bytes, RECOVERY_SIGNATURE.data(), RECOVERY_SIGNATURE_SIZE) != 0) return false;
  index.identity = Get64(bytes + 12);
  index.n = static_cast<int>(Get16(bytes + 20));
  index.k = static_cast<int>(Get16(bytes + 22));
  index.row = static_cast<int>(Get16(bytes + 24));
  index.block_size = Get32(bytes + 28);
  index.blocks = Get64(bytes + 32);
  index.index_size = Get32(bytes + 40);
  const uint32_t field = Get16(bytes + 26);
  if (field > 1) return false;
  index.wide = field == 1;
  // GF(2^8) up to 100 data volumes; GF(2^16) past them, and for a streamed
  // set of any size.
  if (index.n < 1 || (!index.wide && WideRecovery(index.n, false)) || index.n > MAX_WIDE_SET_VOLUMES || index.k < 1 ||
      index.k > MAX_RECOVERY_SET_VOLUMES || index.n + index.k > MAX_RECOVERY_POINTS) {
    return false;
  }
  if (index.row >= index.k) return false;
  if (!PowerOfTwo(index.block_size) || index.block_size < MIN_RECOVERY_BLOCK_SIZE ||
      index.block_size > MAX_RECOVERY_BLOCK_SIZE) {
    return false;
  }
  // The index must fit in its 32-bit size field, which bounds m too.
  if (index.blocks < 1 || index.blocks > 0xFFFFFFFFu) return false;
  // Between one block and m blocks a data volume.
  const uint64_t fewest = RecoveryIndexSize(index.n, index.k, index.blocks, static_cast<uint64_t>(index.n));
  // With n below 2^16 and m below 2^32, these products stay well inside 64 bits.
  const uint64_t most =
      RecoveryIndexSize(index.n, index.k, index.blocks, static_cast<uint64_t>(index.n) * index.blocks);
  // Every index is written below 1 % of its volume's blocks, or over
  // GF(2^16) of the set's (RecoveryBlockSize).
  if (index.wide ? !BelowOnePercentOfSet(index.index_size, index.n, index.blocks, index.block_size)
                 : 99 * index.index_size >= index.blocks * index.block_size) {
    return false;
  }
  // Only a range can be tested before the lengths are read. For n = 3, k = 2, m = 2 it is 112 to
  // 124 bytes; four data blocks give 116.
  return index.index_size >= fewest && index.index_size <= most;
}

bool ParseRecoveryIndex(const uint8_t* bytes, size_t count, RecoveryIndex& index) {
  if (!ParseRecoveryHeader(bytes, count, index) || count != index.index_size) return false;
  // The header check has already held count to at least the smallest index, so this cannot wrap
  // below zero.
  const size_t crc_at = count - 4;
  if (~UpdateCrc32c(static_cast<uint32_t>(crc_at), CRC32C_START, bytes) != Get32(bytes + crc_at)) return false;
  index.lengths.assign(index.n, 0);
  index.volume_crcs.assign(index.n, 0);
  const uint8_t* p = bytes + RECOVERY_HEADER_SIZE;
  for (int c = 0; c < index.n; ++c, p += 12) {
    index.lengths[c] = Get64(p);
    index.volume_crcs[c] = Get32(p + 8);
  }
  if (BlocksPerVolume(index.lengths, index.block_size) != index.blocks) return false;
  const uint64_t data_blocks = DataBlocks(index.lengths, index.block_size);
  // The longest volume has m blocks by now, so D is at most n m. Equality here makes both CRC
  // tables end exactly at crc_at, which keeps the unchecked reads below within `bytes`; it must
  // precede them and the resizes.
  if (RecoveryIndexSize(index.n, index.k, index.blocks, data_blocks) != index.index_size) return false;
  index.data_block_crcs.resize(data_blocks);
  for (uint32_t& crc : index.data_block_crcs) crc = Get32(p), p += 4;
  index.recovery_block_crcs.resize(static_cast<uint64_t>(index.k) * index.blocks);
  for (uint32_t& crc : index.recovery_block_crcs) crc = Get32(p), p += 4;
  return RecoveryIdentity(index) == index.identity;
}
